/*
 * Decides whether the jars lying directly in a pack's "mods" folder let the launch go on.
 * check_mods pools the SHA-256 digests of the manifest's mod jars with those of the whitelist
 * fetched from the backend, then hashes each jar on disk and looks its digest up. Symbolic links
 * are refused outright. Offending entries are gathered first and reported together, with a
 * different message when the whitelist could not be had.
 */
#include "launch/mods_check.h"

#include <unordered_set>

#include <fmt/format.h>

#include "core/sha256.h"
#include "core/text.h"
#include "model/paths.h"
#include "model/version_profile.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

// A whitelist is a short list; anything bigger is no whitelist.
constexpr size_t kWhitelistMaxBytes = size_t{8} << 20;

} // namespace

http::ClientSettings mods_whitelist_settings() {
    http::ClientSettings s;
    s.connect_timeout = std::chrono::seconds(5);
    s.timeout = std::chrono::seconds(15);
    s.user_agent = std::string(http::kUserAgent);
    return s;
}

std::string mods_whitelist_url(std::string_view backend_url, std::string_view instance_id) {
    return http::join_url(backend_url, "/api/mods/whitelist?instance=") +
           http::path_segment(instance_id);
}

Result<std::vector<std::string>> fetch_mods_whitelist(std::string_view backend_url,
                                                      std::string_view instance_id,
                                                      const http::ClientSettings& settings,
                                                      std::stop_token stop) {
    auto client = http::Client::build(settings);
    if (!client) return std::unexpected(http::http_client_error(client.error()));
    http::Request request = http::Request::get(mods_whitelist_url(backend_url, instance_id));
    request.stop = std::move(stop);
    auto res = client->send(request);
    if (!res) return std::unexpected(Error(std::move(res.error())));
    if (!res->success()) return std::unexpected(http::http_status_error(res->status()));
    auto body = res->read_all(kWhitelistMaxBytes);
    // A body that cannot be read gets the same parse error as one that is malformed.
    if (!body) return fail("parse whitelist", ErrorKind::Parse);
    auto list = parse_whitelist_resp(*body);
    if (!list) return fail("parse whitelist", ErrorKind::Parse);
    std::vector<std::string> digests;
    digests.reserve(list->mods.size());
    // Lower case here matches the lower-casing in check_mods, since digests are compared there as
    // plain strings.
    for (const auto& m : list->mods)
        digests.push_back(to_lower_ascii(m.sha256));
    return digests;
}

Result<void> check_mods(const fs::path& pack_dir, std::string_view backend_url,
                        std::string_view instance_id, const std::vector<ManifestFile>& files,
                        const http::ClientSettings& settings, std::stop_token stop) {
    const fs::path mods = pack_dir / "mods";
    std::error_code ec;
    // A pack without a "mods" folder passes here, before any request is made.
    if (!fs::exists(fs::status(mods, ec))) return {};

    std::unordered_set<std::string> allowed;
    // Only digests are kept, so a listed jar passes under whatever file name it has on disk.
    // Backslashes count as separators: "mods\a.jar" is treated as "mods/a.jar".
    for (const auto& f : files) {
        std::string p = f.path;
        for (char& c : p) {
            if (c == '\\') c = '/';
        }
        if (p.size() >= 5 && p.starts_with("mods/") && p.ends_with(".jar"))
            allowed.insert(to_lower_ascii(f.sha256));
    }

    // A failed fetch is not final: the check goes on with the manifest's digests alone.
    auto whitelist = fetch_mods_whitelist(backend_url, instance_id, settings, stop);
    // Tested before the result is used, so that a cancelled launch ends as Cancelled and not as a
    // network failure.
    if (stop.stop_requested()) return fail("отменено", ErrorKind::Cancelled);
    if (whitelist) {
        for (auto& d : *whitelist)
            allowed.insert(std::move(d));
    }

    std::vector<std::string> offenders;
    fs::directory_iterator it(mods, ec);
    // Without this test an unreadable folder would look like an empty one and pass.
    if (ec) {
        return std::unexpected(Error(ec.message())
                                   .set_errno(ec.value())
                                   .context(fmt::format("read {}", mods.native())));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return std::unexpected(Error(ec.message())
                                       .set_errno(ec.value())
                                       .context(fmt::format("read {}", mods.native())));
        }
        const fs::path& p = it->path();
        const std::string name = p.filename().native();
        std::error_code sec;
        // Looks at the entry itself without following it. This must come before the fs::status
        // call below, which follows links and would show only the target. A link is refused
        // whatever its name or target.
        fs::file_status link = fs::symlink_status(p, sec);
        if (!sec && fs::is_symlink(link)) {
            offenders.push_back(fmt::format("{} (символическая ссылка — запрещено)",
                                            is_valid_utf8(name) ? name : "<ссылка>"));
            continue;
        }
        fs::file_status st = fs::status(p, sec);
        if (sec || !fs::is_regular_file(st) || !is_valid_utf8(name) || !name.ends_with(".jar"))
            continue;
        // A jar that cannot be hashed ends the whole check with that error instead of being passed
        // over.
        std::string digest = TRY(sha256_file_hex(p));
        if (!allowed.contains(to_lower_ascii(digest)))
            offenders.push_back(fmt::format("{} (sha256 {})", name, digest.substr(0, 12)));
    }
    // This holds even when the fetch failed: a pack whose jars are all in the manifest can start
    // without the backend.
    if (offenders.empty()) return {};

    const std::string list = fmt::format("{}", fmt::join(offenders, ", "));
    // Moving the digests out above left the result itself holding a value, so this still tells
    // whether the fetch succeeded. Only the message below may call error().
    if (whitelist) {
        return failf(
            "лишние моды в pack/mods/: {}. Эти файлы не опубликованы владельцем сервера и не "
            "входят в его список разрешённых модов. Удали их вручную или попроси владельца "
            "сервера их разрешить.",
            list);
    }
    return failf(
        "не удалось проверить моды по списку разрешённых (сеть: {}); и эти jar-файлы не входят в "
        "список файлов "
        "сервера: {}. Запуск заблокирован для безопасности — проверь интернет или убери лишние "
        "моды из pack/mods/.",
        whitelist.error().message(), list);
}

} // namespace ezu
