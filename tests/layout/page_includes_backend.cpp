// Compiled only by the layout test, which expects it not to compile: it links
// what a page links (ezu_ui_pages), and a page sees the application's views,
// never the service client behind them.
#include "app/app.h"
#include "backend/http.h"
