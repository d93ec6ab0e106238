// How the pages name a server.
#pragma once

#include <string>

#include "model/instance.h"

namespace ezu {

// An instance's name for the pages: its trimmed server name, else its
// name, else its id.
std::string instance_display_name(const InstanceInfo& instance);

} // namespace ezu
