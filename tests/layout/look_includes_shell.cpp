// Compiled only by the layout test, which expects it not to compile: it links
// only the shared look of the pages (ezu_ui_look), which lies below the
// window's shell.
#include "ui/shell/root_layout.h"
