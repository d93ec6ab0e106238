// Read only by the layout tests, which expect the window's include rule to
// refuse it: the shared look draws what the pages hand it and never reads
// the application object.
#include "app/app.h"
#include "ui/kit/ui.h"
