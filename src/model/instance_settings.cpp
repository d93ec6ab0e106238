/*
 * Reads the per-instance settings map and turns theme colour texts into byte triples.
 */
#include "model/instance_settings.h"

#include "core/text.h"

namespace ezu {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

Result<InstanceSettingsMap> parse_instance_settings_map(std::string_view doc) {
    return json::parse<InstanceSettingsMap>(doc);
}

std::optional<Rgb> parse_hex_color(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view t = trim_unicode(*text);
    // Seven bytes after trimming keep the highest index read below, t[6], in range.
    if (t.size() != 7 || t[0] != '#') return std::nullopt;
    uint8_t parts[3];
    for (int k = 0; k < 3; ++k) {
        // Pair k starts at 1 + 2k: in "#FF8000", k = 1 reads '8' and '0', giving 8 * 16 + 0 = 128.
        int hi = hex_digit(t[1 + 2 * k]);
        int lo = hex_digit(t[2 + 2 * k]);
        if (hi < 0 || lo < 0) return std::nullopt;
        parts[k] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return Rgb{parts[0], parts[1], parts[2]};
}

} // namespace ezu
