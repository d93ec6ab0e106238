// Diagnostic lines on standard error: one line per call, written with a single
// write under one lock so lines of different threads never interleave.
#pragma once

#include <string>
#include <string_view>

namespace ezu {

// Writes tag + text + "\n". The tag is spelled by the caller exactly as the
// area uses it ("[ezu-pool] ", "cleanup: ").
void log_line(std::string_view tag, std::string_view text);

// What a secret (token, password, payment id) becomes before it is logged.
std::string mask_secret(std::string_view secret);

} // namespace ezu
