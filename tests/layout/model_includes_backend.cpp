// Compiled only by the layout test, which expects it not to compile: it links
// only the records (ezu_model), and the records must not see the service
// client's headers.
#include "backend/http.h"
