// Read only by the layout tests, which expect the window's include rule to
// refuse it: the window may not speak to the service client, the platform
// layer or the updater itself, nor reach the slices behind the
// application's views.
#include "app/app.h"
#include "app/parts.h"
#include "backend/http.h"
#include "platform/tray.h"
#include "ui/kit/ui.h"
#include "updater/apply.h"
