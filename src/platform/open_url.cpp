#include "platform/open_url.h"

#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "platform/process.h"

namespace ezu {

namespace {

constexpr std::string_view kTag = "open_url: ";

// The scheme as it may be shown in a log line: letters, digits, "+", "-"
// and "." only, and short; anything else is not named.
std::string loggable_scheme(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 32) return "none";
    std::string_view scheme = url.substr(0, colon);
    for (char c : scheme) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '-' || c == '.';
        if (!ok) return "none";
    }
    return to_lower_ascii(scheme);
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

} // namespace

bool is_web_url(std::string_view url) {
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    for (std::string_view prefix : {std::string_view("http://"), std::string_view("https://")}) {
        if (starts_with_ci(url, prefix) && url.size() > prefix.size()) return true;
    }
    return false;
}

Result<void> open_url(std::string_view url) {
    if (!is_web_url(url)) {
        // The link itself may carry payment data; only its scheme is named.
        log_line(kTag, fmt::format("refused a link that is not http or https (scheme: {})",
                                   loggable_scheme(url)));
        return fail("refused: not an http or https link");
    }
    SpawnRequest request;
    request.program = "xdg-open";
    request.args.emplace_back(url);
    auto child = spawn_process(request);
    if (!child) return std::unexpected(std::move(child.error().error).context("xdg-open"));
    // The browser may outlive us; the child is reaped in the background.
    return {};
}

} // namespace ezu
