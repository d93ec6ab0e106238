#include "ui/catalogue/server_page.h"
