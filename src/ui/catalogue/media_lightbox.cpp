#include "ui/catalogue/media_lightbox.h"

namespace ezu {

void media_lightbox(ui::Ui&, ServerPages&, const ui::Rect&, std::vector<app::Intent>&) {}

} // namespace ezu
