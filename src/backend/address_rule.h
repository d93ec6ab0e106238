// The outside-address rule: what a request for content named by the service
// (pictures, backgrounds, videos) may reach. Such addresses are outside
// input, so they may speak only http or https, follow only a few redirects,
// and connect only to public addresses: every address a name resolves to is
// checked at connect time, also after a redirect, so neither a literal
// address nor a name that resolves inward reaches loopback, private,
// link-local, multicast, reserved or NAT64 ranges. The configured service
// origin (scheme, host and port) is exempt: paths given by the service
// resolve against it, and it may well live on a private network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include "core/result.h"

namespace ezu::http {

// An absolute http or https URL taken apart by libcurl's URL parser.
struct UrlParts {
    std::string scheme; // "http" or "https", lower case
    std::string host;   // lower case, IPv6 without brackets
    int port = 0;       // the explicit port, else the scheme's default
    bool has_user = false;
};

// Parses an absolute URL; only http and https are accepted.
Result<UrlParts> parse_outside_url(std::string_view url);

// Whether an IPv4 address (in host byte order) may be reached from outside
// input: not 0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.0.0/24,
// 192.0.2/24, 192.88.99/24, 192.168/16, 198.18/15, 198.51.100/24,
// 203.0.113/24, 224/4 (multicast) or 240/4 (reserved and broadcast).
bool is_public_ipv4(uint32_t address);
// The same for IPv6 (16 bytes): not ::, ::1, fe80::/10, fc00::/7, ff00::/8,
// 2001:db8::/32, 64:ff9b::/96 and 64:ff9b:1::/48 (NAT64), 100::/64, and an
// IPv4-mapped or IPv4-compatible address is judged as its IPv4 address.
bool is_public_ipv6(const uint8_t (&address)[16]);
// The same for a text address ("10.0.0.1", "::1"); none when the text is not
// an IP address at all.
std::optional<bool> is_public_ip_text(std::string_view text);
// The same for a socket address; false for other families.
bool is_public_sockaddr(const sockaddr* address, socklen_t length);

class AddressRule {
public:
    // `service_origin`: the configured service URL; its scheme, host and
    // port are exempt. Empty: nothing is exempt.
    explicit AddressRule(std::string_view service_origin = {});

    // Whether a connection for `url` (the request's current URL, also after
    // a redirect) to `address` may be made.
    bool allows(std::string_view url, const sockaddr* address, socklen_t length) const;
    // Whether the URL names the service origin itself.
    bool is_service_origin(std::string_view url) const;

    // The address a content URL given by the service stands for: a path
    // ("/...") resolves against the service origin; an absolute URL must be
    // http or https, carry no user information and, when its host is an
    // address or a local name ("localhost", "*.localhost", "*.local"),
    // name a public one unless it is the service origin. Anything else is
    // refused with the reason.
    Result<std::string> resolve(std::string_view url) const;

private:
    std::optional<UrlParts> origin_;
    std::string origin_text_;
};

// Redirects a request under the rule may follow.
inline constexpr long kOutsideMaxRedirects = 3;

} // namespace ezu::http
