// Read only by the layout test, which expects the window's include rule to
// refuse it: the window may not speak to the service client itself, nor
// reach the slices behind the application's views.
#include "app/app.h"
#include "app/parts.h"
#include "backend/http.h"
#include "ui/kit/ui.h"
