// Ordering of dotted version texts ("0.1.91"), as used to decide whether a
// release is newer than the running build and which builds are the newest.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ezu {

// One number per "."-separated part: the value of the part's leading ASCII
// digits; 0 when the part does not begin with a digit or its digits do not
// fit in 64 bits. "0.1.91a" gives {0, 1, 91}, "1.x" gives {1, 0}, "" gives {0}.
std::vector<uint64_t> version_parts(std::string_view version);

// <0, 0 or >0 as a is older than, equal to or newer than b. Parts compare as
// unsigned numbers in order; a missing part counts as 0 ("1.2" == "1.2.0",
// "1.10" > "1.9").
int compare_versions(std::string_view a, std::string_view b);

} // namespace ezu
