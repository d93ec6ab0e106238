// Diagnostic lines on standard error: one line per call, written with a single
// write under one lock so lines of different threads never interleave.
#pragma once

#include <string>
#include <string_view>

namespace ezu {

// Writes tag + text + "\n", the text escaped (escape_for_log): texts from
// outside (a ban reason, a server's error) never forge a second line or
// steer the terminal. The tag is spelled by the caller exactly as the area
// uses it ("[ezu-pool] ", "cleanup: ").
void log_line(std::string_view tag, std::string_view text);

// The text with every control character written out: "\r", "\n", and
// "\xNN" for the other C0 characters and DEL, "\uNNNN" for the C1 ones
// (U+0080 to U+009F); tab and everything else stay as they are.
std::string escape_for_log(std::string_view text);

// What a secret (token, password, payment id) becomes before it is logged.
std::string mask_secret(std::string_view secret);

} // namespace ezu
