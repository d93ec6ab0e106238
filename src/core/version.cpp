/*
 * Reads dotted version texts as lists of numbers and compares them part by part. Parsing has no
 * failure result, so malformed texts are ordered too.
 */
#include "core/version.h"

#include <algorithm>
#include <limits>

namespace ezu {

namespace {

uint64_t part_value(std::string_view part) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so the next line cannot wrap: after 1844674407370955161 a
        // digit 5 just fits, while a 6 makes the part 0.
        if (value > (kMax - digit) / 10) return 0; // too large to mean anything
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::vector<uint64_t> version_parts(std::string_view version) {
    std::vector<uint64_t> parts;
    for (;;) {
        const size_t dot = version.find('.');
        // Without a dot, npos makes substr take the whole rest. "1." gives {1, 0}, as the empty
        // text after the dot is still a part.
        parts.push_back(part_value(version.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return parts;
}

int compare_versions(std::string_view a, std::string_view b) {
    const std::vector<uint64_t> pa = version_parts(a);
    const std::vector<uint64_t> pb = version_parts(b);
    const size_t n = std::max(pa.size(), pb.size());
    for (size_t i = 0; i < n; ++i) {
        const uint64_t x = i < pa.size() ? pa[i] : 0;
        const uint64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace ezu
