#include "ui/catalogue/server_body.h"

namespace ezu {

void project_body(ui::Ui&, const app::LauncherApp&, ServerPages&, const InstanceInfo&,
                  const ui::Rect&, float) {}

} // namespace ezu
