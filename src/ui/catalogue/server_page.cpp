#include "ui/catalogue/server_page.h"

namespace ezu {

bool server_page_shown(const app::LauncherApp& app, const ServerPages& pages, float progress) {
    return app.open_project || progress > 0 || pages.detail_source;
}

void project_detail_page(const app::LauncherApp&, ui::Ui&, ServerPages&, const Backdrop*,
                         const ui::Rect&, float, std::vector<app::Intent>&) {}

} // namespace ezu
