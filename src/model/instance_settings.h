// Per-instance settings: the memory override the settings file keeps for
// an instance, and the parsing of an instance's theme colours.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/reader.h"

namespace ezu {

// One entry of the settings file's "instances" map. A value left none falls
// back to the settings file's own "min_ram_gb" / "max_ram_gb".
struct InstanceSettings {
    std::optional<uint32_t> min_ram_gb;
    std::optional<uint32_t> max_ram_gb;
    bool operator==(const InstanceSettings&) const = default;
};

EZU_JSON_RECORD(InstanceSettings, json::defaulted("min_ram_gb", &InstanceSettings::min_ram_gb),
                json::defaulted("max_ram_gb", &InstanceSettings::max_ram_gb));

// Instance id to its settings.
using InstanceSettingsMap = std::map<std::string, InstanceSettings>;

// Reads a document holding the "instances" map (a key given twice keeps the
// later value).
Result<InstanceSettingsMap> parse_instance_settings_map(std::string_view doc);

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// "#RRGGBB" (hex digits of either case, white space around allowed) to an
// opaque colour; anything else gives none. Never fails.
std::optional<Rgb> parse_hex_color(const std::optional<std::string>& text);

} // namespace ezu
