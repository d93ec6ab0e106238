// The ban screen's reason line made safe to draw: the service's text comes
// from outside, so nothing in it may steer the screen (control characters,
// direction overrides) or run past the card.
//
//     std::string line = ban_reason_for_display(app.ban_reason);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ezu {

inline constexpr size_t kBanReasonMaxChars = 100;

// The reason as shown: invalid UTF-8 becomes U+FFFD; tab, line feed and
// carriage return become a space; terminal escape sequences (CSI, OSC and
// the short ones) are removed whole; every other control character (C0, DEL,
// C1) and every bidirectional override or isolate is removed. A result of
// more than 100 characters keeps its first 100 (never cutting a character
// in two) followed by "…".
std::string ban_reason_for_display(std::string_view reason);

} // namespace ezu
