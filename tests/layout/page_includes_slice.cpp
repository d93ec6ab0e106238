// Compiled only by the layout test, which expects it not to compile: a page
// reads the application's views, never the slices behind them.
#include "app/app.h"
#include "app/parts.h"
