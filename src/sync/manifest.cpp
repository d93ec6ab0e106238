/*
 * Downloads a pack's manifest, checks that it is signed and well formed, and turns the paths it
 * lists into paths beneath the pack folder. The fetch goes from the address in the base URL to a
 * trial TCP connection, the HTTP request, a bounded read of the body, JSON parsing, the signature
 * check and finally the per-file rules; the first failure ends it, so a caller gets either a
 * manifest that passed everything or an error. Path handling rests on one normalised form, shared
 * by the duplicate check and the building of full paths, so two spellings of a path count as the
 * same file. Nothing is kept between calls except the decoded public key.
 */
#include "sync/manifest.h"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "build_inputs.h"
#include "core/ed25519.h"
#include "core/sha256.h"
#include "core/text.h"
#include "platform/tcp.h"
#include "sync/events.h"

namespace ezu {

// Builds the exact bytes the signature covers: a header line, then "path<TAB>digest" and a newline
// for each file. Paths and digests go in as the manifest spells them, not normalised, so changing
// the case of a digest changes the message. Sorting pointers leaves the manifest itself untouched
// and makes the listing order irrelevant.
std::string manifest_signed_message(const Manifest& m) {
    std::vector<const ManifestFile*> order;
    order.reserve(m.files.size());
    // 21 is the length of the header line with its newline; the 2 added per file below stands for
    // the tab and the newline. The sum only sizes the buffer.
    size_t bytes = 21;
    for (const auto& f : m.files) {
        order.push_back(&f);
        bytes += f.path.size() + f.sha256.size() + 2;
    }
    // Byte order: std::string compares as unsigned bytes.
    std::stable_sort(order.begin(), order.end(), [](const ManifestFile* a, const ManifestFile* b) {
        return a->path < b->path;
    });
    std::string msg;
    msg.reserve(bytes);
    msg += "ezu-pack-manifest-v1\n";
    for (const auto* f : order) {
        msg += f->path;
        msg += '\t';
        msg += f->sha256;
        msg += '\n';
    }
    return msg;
}

// Decoded on the first call and kept for the life of the program, so the returned span stays
// valid. Text that is not hex gives an empty key, which verify_manifest_signature refuses by its
// length.
std::span<const uint8_t> manifest_public_key() {
    static const std::vector<uint8_t> key = [] {
        auto decoded = hex_decode(build_inputs::kManifestPubkeyHex);
        return decoded ? *decoded : std::vector<uint8_t>{};
    }();
    return key;
}

// The cheap format checks come first, each with its own message, and the message text is built
// only once signature and key have the right lengths.
Result<void> verify_manifest_signature(const Manifest& m, std::span<const uint8_t> public_key) {
    // A missing signature and one of nothing but white space both end up empty here and get the
    // same error.
    std::string_view sig = m.sig ? trim_unicode(*m.sig) : std::string_view();
    if (sig.empty()) return fail("манифест без подписи (sig отсутствует)");
    auto bytes = hex_decode(sig);
    if (!bytes) return fail("манифест: подпись не hex");
    if (bytes->size() != 64) return fail("манифест: подпись не 64 байта");
    if (public_key.size() != 32) {
        return failf("bad embedded pubkey: {}",
                     fmt::format("expected 32 bytes, got {}", public_key.size()));
    }
    const std::string msg = manifest_signed_message(m);
    if (!ed25519_verify(public_key,
                        std::span(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()),
                        *bytes)) {
        return fail("подпись манифеста НЕВЕРНА — возможна подмена пака");
    }
    return {};
}

// Both letter cases pass, so digests that come through here have to be compared without regard to
// case.
bool is_sha256_hex(std::string_view s) {
    if (s.size() != 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Rebuilds the path from its parts, taking either slash as a separator and dropping empty and "."
// parts: "mods\.//a.jar" becomes "mods/a.jar". A leading slash, or a colon followed by a slash
// anywhere, is refused before the split, and ".." is refused rather than resolved.
Result<std::string> normalize_pack_path(std::string_view p) {
    if (p.empty() || p.front() == '/' || p.front() == '\\' ||
        p.find(":\\") != std::string_view::npos || p.find(":/") != std::string_view::npos) {
        return failf("absolute or invalid path in manifest: {}", p);
    }
    std::string out;
    size_t start = 0;
    // With "a/" the last round starts at the end of the text and sees one empty part, which is
    // skipped; after it `start` is past the size and the loop ends.
    while (start <= p.size()) {
        size_t end = p.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = p.size();
        std::string_view part = p.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        // The cast matters where char is signed: the bytes of a UTF-8 name would be negative there
        // and pass for control characters.
        bool control = std::any_of(part.begin(), part.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        });
        if (part == ".." || control) return failf("disallowed path component in manifest: {}", p);
        if (!out.empty()) out += '/';
        out += part;
    }
    // Reached by paths such as "." or "./", which are not empty but name nothing.
    if (out.empty()) return failf("absolute or invalid path in manifest: {}", p);
    return out;
}

Result<std::filesystem::path> resolve_pack_path(const std::filesystem::path& pack_dir,
                                                std::string_view manifest_path) {
    std::string rel = TRY(normalize_pack_path(manifest_path));
    // Built as one text, parsed once: every file of a pack goes through here
    // on each Play, several times.
    const std::string& base = pack_dir.native();
    // An empty pack folder gets no slash, so the result stays relative instead of starting at the
    // root.
    std::string joined;
    joined.reserve(base.size() + 1 + rel.size());
    joined += base;
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += rel;
    std::filesystem::path full(std::move(joined));
    // Whatever the parts were, the result must stay under the pack folder:
    // the normalised path is relative and has no "..", so the folder's own
    // text is its start, and no part of it names a parent.
    if (rel.front() == '/' || rel == ".." || rel.starts_with("../") || rel.ends_with("/..") ||
        rel.find("/../") != std::string::npos)
        return failf("path escapes pack_dir: {}", manifest_path);
    return full;
}

namespace {

// Names the launcher writes in the pack folder itself, and the endings of
// its temporaries there: a pack file under such a name would be written
// over by the launcher's own lines or locks, or the other way round. The
// temporaries' endings are compared as written: a pack's "notes.TMP" is
// its own file, which no temporary of the launcher's is ever named.
constexpr std::string_view kOwnedTopNames[] = {"launcher.log", "sync.lock", "manifest.json"};
constexpr std::string_view kOwnedEndings[] = {".tmp", ".copytmp"};
// No pack needs folders this deep, and a path thousands of folders deep only
// makes every walk of the pack folder long.
constexpr size_t kMaxPathDepth = 64;

// Needs both forms: the trailing slash that marks a folder is gone from `rel`, while lengths and
// depth count only on the normalised parts.
Result<void> check_manifest_path(std::string_view path, const std::string& rel) {
    if (path.ends_with('/') || path.ends_with('\\'))
        return failf("manifest path names a folder: {}", path);
    size_t start = 0;
    size_t depth = 0;
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        if (end - start > kMaxNameBytes)
            return failf("manifest path has a name longer than {} bytes: {}", kMaxNameBytes, path);
        // Level 64 passes and level 65 fails. By then `start` is just past the slash after level
        // 64, so the text cut at `start - 1` holds exactly the first 64 levels.
        if (++depth > kMaxPathDepth) {
            // Named up to the bound only: the rest may run to thousands of levels.
            return failf("manifest path is more than {} levels deep: {}/…", kMaxPathDepth,
                         std::string_view(rel).substr(0, start - 1));
        }
        start = end + 1;
    }
    // The lowered text is compared whole, so "Manifest.JSON" at the top is refused while
    // "config/manifest.json" is allowed. The endings are tested on `rel` at any depth.
    const std::string lower = to_lower_ascii(rel);
    for (auto name : kOwnedTopNames) {
        if (lower == name) return failf("manifest path is the launcher's own file: {}", path);
    }
    for (auto ending : kOwnedEndings) {
        if (rel.ends_with(ending))
            return failf("manifest path is the launcher's own file: {}", path);
    }
    return {};
}

} // namespace

// The temporary lies in the folder of `dest`, and the same `dest` and ending give the same name
// each time. When the ending would push the name over the limit, 32 hex digits of the name's hash
// replace it, so the length no longer depends on the file's own name.
std::filesystem::path pack_temp_path(const std::filesystem::path& dest, std::string_view ending) {
    const std::string name = dest.filename().native();
    if (name.size() + ending.size() <= kMaxNameBytes) {
        std::filesystem::path tmp = dest;
        tmp += ending;
        return tmp;
    }
    return dest.parent_path() / fmt::format(".{}.tmp{}", sha256_hex(name).substr(0, 32), ending);
}

// Stops at the first bad entry. Duplicates are found on normalised paths, so "mods/a.jar" and
// "mods//a.jar" collide; letter case still tells two paths apart.
Result<void> validate_manifest(const Manifest& m) {
    std::unordered_set<std::string> seen;
    seen.reserve(m.files.size());
    for (const auto& f : m.files) {
        std::string rel = TRY(normalize_pack_path(f.path));
        TRY(check_manifest_path(f.path, rel));
        if (!is_sha256_hex(f.sha256))
            return failf("invalid sha256 in manifest for {}: {}", f.path, f.sha256);
        // `rel` is moved away here, so every check that reads it has to come before.
        if (!seen.insert(std::move(rel)).second)
            return failf("duplicate path in manifest: {}", f.path);
    }
    return {};
}

Result<BackendAddress> backend_address(std::string_view base_url) {
    std::string_view base = trim_unicode(base_url);
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    std::string_view rest = base;
    uint16_t port = 80;
    if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
        port = 443;
    }
    std::string_view authority = rest.substr(0, rest.find('/'));
    size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) return BackendAddress{std::string(authority), port};
    std::string_view port_text = authority.substr(colon + 1);
    if (port_text.starts_with('+')) port_text.remove_prefix(1);
    uint32_t value = 0;
    bool ok = !port_text.empty();
    for (char c : port_text) {
        // Testing the value before the next digit is added keeps it at 655359 or less, so a long
        // row of digits cannot wrap around. A number such as 65536, too large only with its last
        // digit, is caught after the loop.
        if (c < '0' || c > '9' || value > 65535) {
            ok = false;
            break;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (!ok || value > 65535) return failf("invalid backend URL: {}", base);
    return BackendAddress{std::string(authority.substr(0, colon)), static_cast<uint16_t>(value)};
}

namespace {

bool cancelled(const ManifestFetch& req) {
    return req.stop.stop_requested();
}

// Tries the addresses in order and is content with the first that accepts; the connection is not
// used further. The timeout applies to each address separately, so several dead ones add up, and
// only the last failure is reported.
Result<void> check_reachable(const BackendAddress& addr, std::chrono::milliseconds timeout) {
    auto addrs = tcp::resolve(addr.host, addr.port);
    if (!addrs) return failf("DNS lookup failed: {}", addrs.error().to_string());
    // Without this the loop would not run and the error below would carry no reason.
    if (addrs->empty()) return fail("DNS lookup returned no addresses");
    std::string last;
    for (const auto& a : *addrs) {
        auto s = tcp::Stream::connect(a, timeout);
        if (s) return {};
        last = s.error().to_string();
    }
    return failf("TCP connect failed: {}", last);
}

} // namespace

Result<Manifest> fetch_manifest(const ManifestFetch& req,
                                const std::function<void(std::string)>& status) {
    // Trailing slashes go, so that the URL built below has no double slash before "api".
    std::string base(req.base_url);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    BackendAddress addr = TRY(backend_address(base));
    status(fmt::format("Подключение к {}:{}…", addr.host, addr.port));
    if (cancelled(req)) return fail("отменено", ErrorKind::Cancelled);
    TRY_CTX(check_reachable(addr, req.connect_check_timeout), "Не удалось подключиться к серверу");
    status("Подключение установлено, запрашиваю манифест…");
    if (cancelled(req)) return fail("отменено", ErrorKind::Cancelled);

    const std::string url = fmt::format("{}/api/launcher/instances/{}/manifest", base,
                                        http::path_segment(req.instance_id));
    auto client = http::Client::build(req.client_settings);
    if (!client) return std::unexpected(http::client_init_error(client.error()));
    auto get = http::Request::get(url);
    // Asks for an uncompressed body, so that the bytes counted while reading can be set against
    // Content-Length in the status line.
    get.headers.emplace_back("Accept-Encoding", "identity");
    get.stop = req.stop;
    auto sent = client->send(get);
    // Looked at before the result of the send: a request broken off by the stop also fails, and
    // must be reported as a cancel, not as a network error. The read loop keeps the same order.
    if (cancelled(req)) return fail("отменено", ErrorKind::Cancelled);
    // The failures keep their kind and status for the player's text.
    if (!sent) return std::unexpected(Error(sent.error()).context(fmt::format("GET {}", url)));
    http::Response resp = std::move(*sent);
    if (!resp.success())
        return std::unexpected(http::http_status_error(resp.status()).context("manifest"));

    auto expected = http::content_length(resp);
    const std::string total_text = expected ? format_size(*expected) : "?";
    status(fmt::format("Получение манифеста: 0 / {}…", total_text));
    std::string body;
    // The announced length is only a hint for the buffer, so what is reserved for it is capped;
    // the real limit is enforced on the bytes that arrive.
    body.reserve(expected ? std::min<uint64_t>(*expected, kManifestReserveCap) : 512 * 1024);
    const auto t0 = std::chrono::steady_clock::now();
    auto last_status = t0;
    char piece[16 * 1024];
    for (;;) {
        if (cancelled(req)) return fail("отменено", ErrorKind::Cancelled);
        auto n = resp.read_some(piece);
        if (cancelled(req)) return fail("отменено", ErrorKind::Cancelled);
        if (!n) return std::unexpected(Error(n.error()).context("read manifest body"));
        if (*n == 0) break;
        // Tested before the append, so the body never grows past the cap, whatever length was
        // announced.
        if (body.size() + *n > kManifestMaxBytes) {
            Error e(
                fmt::format("read manifest body: larger than {}", format_size(kManifestMaxBytes)));
            return std::unexpected(std::move(e.set_errno(EMSGSIZE)));
        }
        body.append(piece, *n);
        auto now = std::chrono::steady_clock::now();
        // At most one status line per 200 ms. The speed is the average since the read began: 3 MB
        // after 2 seconds shows as 1.5 MB a second.
        if (now - last_status >= std::chrono::milliseconds(200)) {
            last_status = now;
            double secs = std::max(0.01, std::chrono::duration<double>(now - t0).count());
            status(fmt::format(
                "Получение манифеста: {} / {} ({}/с)", format_size(body.size()), total_text,
                format_size(static_cast<uint64_t>(static_cast<double>(body.size()) / secs))));
        }
    }
    status(fmt::format("Манифест получен ({}), разбираю…", format_size(body.size())));

    // A manifest that does not read (nested past the reader's depth, say) or
    // whose paths the pack folder cannot hold is refused as the service's
    // fault, with its own text for the player (EPROTO is how the user texts
    // know it; EMSGSIZE an answer over its cap).
    auto manifest = json::read_document<Manifest>(body);
    if (!manifest) {
        Error e(fmt::format("parse manifest JSON: {}", manifest.error().display()));
        return std::unexpected(std::move(e.set_errno(EPROTO)));
    }
    // The signature comes before the path rules, so those are judged only on a signed manifest.
    // Its failure is not given EPROTO, which keeps it distinct from a malformed manifest.
    TRY_CTX(verify_manifest_signature(*manifest, req.public_key),
            "целостность манифеста не подтверждена");
    if (auto valid = validate_manifest(*manifest); !valid)
        return std::unexpected(std::move(valid.error().set_errno(EPROTO)));
    return std::move(*manifest);
}

} // namespace ezu
