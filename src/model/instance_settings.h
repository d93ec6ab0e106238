// Per-instance settings and the parsing of an instance's theme colours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ezu {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// "#RRGGBB" (hex digits of either case, white space around allowed) to an
// opaque colour; anything else gives none. Never fails.
std::optional<Rgb> parse_hex_color(const std::optional<std::string>& text);

}  // namespace ezu
