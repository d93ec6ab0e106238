/*
 * Decides whether a URL or a socket address may be reached, in two stages that share the same
 * range tests. resolve() works on text before a request: it completes service paths and turns away
 * bad schemes, user information, local names and literal addresses that are not public. allows()
 * works on the actual address of a connection, which is what catches a name pointing inward. Both
 * make an exception for the service origin, which the constructor parses once and which is
 * compared by its parts, not as text. The range tests list what is refused, so an address matching
 * no entry counts as public.
 */
#include "backend/address_rule.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/text.h"

namespace ezu::http {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextDeleter {
    void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// A part the URL does not have comes back as none, which is how the user and password checks tell
// absent from present.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    // Ownership is taken before the copy, so libcurl's buffer is freed even if building the string
    // throws.
    CurlText owned(out);
    return std::string(out);
}

// Changes ASCII letters only and ignores the locale, so equal hosts compare equal on every system.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool in_net(uint32_t a, uint32_t net, int bits) {
    // Shifting a 32-bit value by 32 is undefined, so a prefix of 0 bits gets its mask separately.
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (a & mask) == (net & mask);
}

constexpr uint32_t v4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// The size test has to come first: with a suffix longer than s the subtraction would wrap around.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

Result<UrlParts> parse_outside_url(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return fail("URL parser unavailable");
    std::string text(url);
    // c_str() ends at the first NUL, so the parser would otherwise judge a shorter URL than the
    // one the caller holds.
    if (text.find('\0') != std::string::npos) return fail("malformed URL");
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return fail(fmt::format("malformed URL: {}", curl_url_strerror(rc)));
    UrlParts parts;
    parts.scheme = lower(url_part(u.get(), CURLUPART_SCHEME).value_or(""));
    if (parts.scheme != "http" && parts.scheme != "https")
        return fail(fmt::format("scheme {} is not allowed", parts.scheme));
    std::string host = lower(url_part(u.get(), CURLUPART_HOST).value_or(""));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // A zone suffix takes no part in comparisons or range tests: fe80::1%eth0 is judged as
    // fe80::1.
    if (auto zone = host.find('%'); zone != std::string::npos) host.resize(zone);
    if (host.empty()) return fail("URL without a host");
    parts.host = std::move(host);
    auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!port) return fail("URL without a port");
    parts.port = std::atoi(port->c_str());
    // Only recorded here; is_service_origin and resolve are the ones that turn such URLs down.
    parts.has_user = url_part(u.get(), CURLUPART_USER).has_value() ||
                     url_part(u.get(), CURLUPART_PASSWORD).has_value();
    return parts;
}

bool is_public_ipv4(uint32_t a) {
    struct Net {
        uint32_t net;
        int bits;
    };
    static constexpr Net kNotPublic[] = {
        {v4(0, 0, 0, 0), 8},      {v4(10, 0, 0, 0), 8},     {v4(100, 64, 0, 0), 10},
        {v4(127, 0, 0, 0), 8},    {v4(169, 254, 0, 0), 16}, {v4(172, 16, 0, 0), 12},
        {v4(192, 0, 0, 0), 24},   {v4(192, 0, 2, 0), 24},   {v4(192, 88, 99, 0), 24},
        {v4(192, 168, 0, 0), 16}, {v4(198, 18, 0, 0), 15},  {v4(198, 51, 100, 0), 24},
        {v4(203, 0, 113, 0), 24}, {v4(224, 0, 0, 0), 4},    {v4(240, 0, 0, 0), 4},
    };
    for (const Net& n : kNotPublic)
        if (in_net(a, n.net, n.bits)) return false;
    return true;
}

bool is_public_ipv6(const uint8_t (&b)[16]) {
    auto zero = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (b[i] != 0) return false;
        return true;
    };
    auto v4_at = [&](int i) {
        return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 |
               uint32_t(b[i + 3]);
    };
    // ::, ::1 and the IPv4-compatible form ::a.b.c.d.
    if (zero(0, 12)) return v4_at(12) > 1 && is_public_ipv4(v4_at(12));
    // IPv4-mapped ::ffff:a.b.c.d.
    if (zero(0, 10) && b[10] == 0xff && b[11] == 0xff) return is_public_ipv4(v4_at(12));
    // The mask drops the lowest bit, so both fc and fd as first byte match.
    if ((b[0] & 0xfe) == 0xfc) return false;                 // fc00::/7 unique local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false; // fe80::/10 link-local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false; // fec0::/10 site-local
    if (b[0] == 0xff) return false;                          // ff00::/8 multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false; // docs
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) return false;       // Teredo
    if (b[0] == 0 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
        // 64:ff9b::/96 carries an IPv4 address a NAT64 gateway reaches on
        // our behalf; 64:ff9b:1::/48 is for local translation.
        return false;
    }
    if (b[0] == 0x01 && b[1] == 0 && zero(2, 8)) return false;         // 100::/64 discard
    if (b[0] == 0x20 && b[1] == 0x02) return is_public_ipv4(v4_at(2)); // 6to4
    return true;
}

// None and false mean different things: none says the text is not an address, and callers must not
// take it for a refusal.
std::optional<bool> is_public_ip_text(std::string_view text) {
    std::string s(text);
    in_addr a4{};
    // inet_pton stores network byte order, while the table is built with the first octet in the
    // highest bits, hence ntohl.
    if (inet_pton(AF_INET, s.c_str(), &a4) == 1) return is_public_ipv4(ntohl(a4.s_addr));
    in6_addr a6{};
    if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
        uint8_t b[16];
        std::memcpy(b, a6.s6_addr, 16);
        return is_public_ipv6(b);
    }
    return std::nullopt;
}

bool is_public_sockaddr(const sockaddr* address, socklen_t length) {
    if (address == nullptr) return false;
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        sockaddr_in in{};
        // Copying into a local of the right type avoids reading through a cast pointer whose
        // alignment is not known. The length test above guarantees enough bytes.
        std::memcpy(&in, address, sizeof in);
        return is_public_ipv4(ntohl(in.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        uint8_t b[16];
        std::memcpy(b, in6.sin6_addr.s6_addr, 16);
        return is_public_ipv6(b);
    }
    return false;
}

AddressRule::AddressRule(std::string_view service_origin) {
    std::string_view origin = trim_ascii(service_origin);
    while (!origin.empty() && origin.back() == '/')
        origin.remove_suffix(1);
    if (origin.empty()) return;
    // Both members are set together or not at all. An origin that does not parse raises no error;
    // it leaves nothing exempt and makes resolve() refuse paths.
    if (auto parts = parse_outside_url(origin)) {
        origin_ = std::move(*parts);
        origin_text_ = std::string(origin);
    }
}

bool AddressRule::is_service_origin(std::string_view url) const {
    if (!origin_) return false;
    auto parts = parse_outside_url(url);
    return parts && !parts->has_user && parts->scheme == origin_->scheme &&
           parts->host == origin_->host && parts->port == origin_->port;
}

bool AddressRule::allows(std::string_view url, const sockaddr* address, socklen_t length) const {
    return is_public_sockaddr(address, length) || is_service_origin(url);
}

Result<std::string> AddressRule::resolve(std::string_view url) const {
    std::string_view u = trim_ascii(url);
    if (u.empty()) return fail("empty address");
    // "//host/x" names a host of its own, so it goes to the full parse below instead of being
    // appended to the origin.
    if (u.front() == '/' && (u.size() < 2 || u[1] != '/')) {
        if (!origin_) return fail("a path without a service origin");
        return origin_text_ + std::string(u);
    }
    auto parts = parse_outside_url(u);
    if (!parts) return std::unexpected(parts.error());
    if (parts->has_user) return fail("user information in the address");
    // This must stay ahead of the host checks, or a service on localhost or a private address
    // would be refused.
    if (is_service_origin(u)) return std::string(u);
    const std::string& host = parts->host;
    if (host == "localhost" || ends_with(host, ".localhost") || ends_with(host, ".local") ||
        ends_with(host, ".localhost.") || ends_with(host, ".local."))
        return fail(fmt::format("local host name {}", host));
    // A host name yields none and passes; its addresses are unknown until a connection is made,
    // when allows() judges them.
    if (auto pub = is_public_ip_text(host); pub && !*pub)
        return fail(fmt::format("address {} is not public", host));
    return std::string(u);
}

} // namespace ezu::http
