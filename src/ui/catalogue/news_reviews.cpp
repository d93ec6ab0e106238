#include "ui/catalogue/news_reviews.h"

namespace ezu {

void project_news_tab(ui::Ui&, const app::LauncherApp&, const ServerPages&, const InstanceInfo&,
                      const ui::Rect&, float) {}

void project_reviews_tab(ui::Ui&, const app::LauncherApp&, const ServerPages&, const InstanceInfo&,
                         const ui::Rect&, float) {}

} // namespace ezu
