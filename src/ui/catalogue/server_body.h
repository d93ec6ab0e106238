// The server page's body under the hero card: the live status row of the
// game server, the description and the media gallery, in a scroll area of
// its own per server. The gallery keeps the media list fresh through its
// cache and opens the lightbox on a tile click.
#pragma once

#include "app/app.h"
#include "model/instance.h"
#include "ui/catalogue/home_page.h"
#include "ui/kit/geometry.h"
#include "ui/kit/ui.h"

namespace ezu {

// The body in its scroll area over `body`, at content opacity `a`.
void project_body(ui::Ui& ui, const app::LauncherApp& app, ServerPages& pages,
                  const InstanceInfo& instance, const ui::Rect& body, float a);

} // namespace ezu
