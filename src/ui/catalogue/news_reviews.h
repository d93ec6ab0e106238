// The side column of a wide server page: the server's news above its
// latest reviews. Each section asks its cache every frame, starting the
// background fetch when due, and shows the cached items, a spinner while
// the first fetch runs, or its empty or failure text. Nothing here waits
// for the network. Instance ids reach widget and texture keys only in
// their sanitised form.
#pragma once

#include "app/app.h"
#include "model/instance.h"
#include "ui/catalogue/home_page.h"
#include "ui/kit/geometry.h"
#include "ui/kit/ui.h"

namespace ezu {

// The news panel over `panel`, at content opacity `a`.
void project_news_tab(ui::Ui& ui, const app::LauncherApp& app, const ServerPages& pages,
                      const InstanceInfo& instance, const ui::Rect& panel, float a);

// The reviews panel over `panel`, at content opacity `a`.
void project_reviews_tab(ui::Ui& ui, const app::LauncherApp& app, const ServerPages& pages,
                         const InstanceInfo& instance, const ui::Rect& panel, float a);

} // namespace ezu
