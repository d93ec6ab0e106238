#include "sync/runtime.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

#include "core/clock.h"
#include "core/file_lock.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text.h"
#include "sync/download.h"
#include "sync/events.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBodyPiece = 64 * 1024;
constexpr size_t kFileBuffer = 4 * 1024 * 1024;
constexpr size_t kDigestMaxBytes = 64 * 1024;

// The first two (or three) numeric pieces of a Minecraft version.
std::optional<uint32_t> piece_number(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

std::vector<std::string_view> version_pieces(std::string_view v) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= v.size(); ++i) {
        if (i == v.size() || v[i] == ' ' || v[i] == '+' || v[i] == '-' || v[i] == '.' ||
            v[i] == '_') {
            out.push_back(v.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// Whether the version needs Java 21: 1.20.5 and later, or unreadable.
bool needs_java21(std::string_view mc_version) {
    auto pieces = version_pieces(mc_version);
    if (pieces.size() < 2) return true;
    auto major = piece_number(pieces[0]);
    auto minor = piece_number(pieces[1]);
    if (!major || !minor || *major != 1) return true;
    if (*minor < 20) return false;
    if (*minor > 20) return true;
    // 1.20.x: a missing or unreadable patch piece is 1.20 itself.
    auto patch = pieces.size() >= 3 ? piece_number(pieces[2]) : std::nullopt;
    return patch && *patch >= 5;
}

bool has_java(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / "bin" / "java", ec);
}

std::optional<fs::path> find_java_below(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return std::nullopt;
    for (const auto& entry : it) {
        std::error_code e2;
        if (entry.is_directory(e2) && has_java(entry.path())) return entry.path() / "bin" / "java";
    }
    return std::nullopt;
}

Error ctx(Error e, std::string text) {
    return std::move(e).context(std::move(text));
}

// The first white-space separated token of a digest listing.
std::string digest_token(std::string_view body) {
    std::string_view t = trim_unicode(body);
    size_t end = 0;
    while (end < t.size() && t[end] != ' ' && t[end] != '\t' && t[end] != '\n' && t[end] != '\r')
        ++end;
    return std::string(t.substr(0, end));
}

bool cancelled(const RuntimeInstall& req) {
    return req.stop.stop_requested();
}

// The digest comes from the same service as the archive, unsigned: nothing
// the service speaks signs it (the manifest's signature covers the pack's
// files, the release signature the launcher's own program). It guards
// against a damaged transfer, not against a hostile service; a signed
// runtime digest needs the service to publish one.
Result<std::string> fetch_digest(const http::Client& client, const std::string& url,
                                 const std::stop_token& stop) {
    auto get = http::Request::get(url);
    get.stop = stop;
    auto sent = client.send(get);
    if (!sent) return std::unexpected(ctx(Error(sent.error()), fmt::format("GET {}", url)));
    if (!sent->success()) return failf("runtime sha256: HTTP {}", sent->status());
    auto body = sent->read_all(kDigestMaxBytes);
    if (!body) return std::unexpected(ctx(Error(body.error()), "read runtime sha256"));
    return digest_token(*body);
}

// An answer or an unpacked runtime beyond its bound: no real runtime is
// that large, so the service sends something else, and another attempt
// would only fill the disk once more. Told to the player as a damaged Java
// download.
Error oversized(std::string what, uint64_t cap) {
    return Error(fmt::format("{} larger than {} bytes", what, cap)).set_errno(ELIBBAD);
}

// Where a refused archive is remembered: beside the row's folder, never
// inside what an install replaces.
fs::path refusal_path(const fs::path& final_dir) {
    return final_dir.parent_path() / (final_dir.filename().native() + ".refused");
}

// The refusal of the archive with this digest, when it was refused before.
std::optional<Error> earlier_refusal(const fs::path& final_dir, std::string_view digest,
                                     uint8_t java_major) {
    auto text = read_file_capped(refusal_path(final_dir), 4096);
    if (!text) return std::nullopt;
    const std::string_view t = *text;
    const size_t nl = t.find('\n');
    if (nl == std::string_view::npos || !iequals_ascii(t.substr(0, nl), digest))
        return std::nullopt;
    return Error(fmt::format("Java {} archive {} was refused before: {}", java_major, digest,
                             trim_unicode(t.substr(nl + 1))))
        .set_errno(ELIBBAD);
}

// A refusal of the unpacking for what the archive is (its digest matched),
// not for how this machine met it: the same archive would meet it again.
bool refused_for_what_it_is(const Error& e) {
    return e.sys_errno() == ELIBBAD && e.kind() != ErrorKind::Cancelled;
}

void remember_refusal(const fs::path& final_dir, std::string_view digest, const Error& e) {
    if (auto w = write_atomic(refusal_path(final_dir),
                              fmt::format("{}\n{}\n", to_lower_ascii(digest), e.to_string()));
        !w) {
        log_line("", fmt::format("runtime: {}", w.error().to_string()));
    }
}

// One attempt: continues the partial file with Range where one is left
// and the answer continues it (a 206 from its length), else starts again from
// 0; hashes the whole file on the way. `final_failure` tells a refusal of the
// disk or an answer beyond its bound, which another attempt would meet again.
Result<void> download_attempt(const RuntimeInstall& req, const http::Client& client,
                              const std::string& url, const fs::path& part,
                              const std::function<void(std::string)>& status, bool& final_failure,
                              bool& announced) {
    std::error_code ec;
    uint64_t have = fs::is_regular_file(part, ec) ? fs::file_size(part, ec) : 0;
    if (have > req.max_archive_bytes) {
        // No start of an archive within its bound: this attempt begins anew.
        (void)remove_file(part);
        have = 0;
    }
    auto get = http::Request::get(url);
    get.headers.emplace_back("Accept-Encoding", "identity");
    if (have > 0) get.headers.emplace_back("Range", fmt::format("bytes={}-", have));
    get.stop = req.stop;
    auto sent = client.send(get);
    if (!sent) return std::unexpected(ctx(Error(sent.error()), fmt::format("GET {}", url)));
    http::Response resp = std::move(*sent);
    const auto range = resp.header("Content-Range");
    const bool resumes =
        have > 0 && resp.status() == 206 && range && content_range_start(*range) == have;
    if (!resumes && resp.status() != 200) {
        // A refused range (416) leaves a partial file that cannot go on.
        if (have > 0) (void)remove_file(part);
        return std::unexpected(Error(fmt::format("runtime zip: HTTP {}", resp.status()))
                                   .set_http_status(resp.status()));
    }
    const uint64_t total = (resumes ? have : 0) + http::content_length(resp).value_or(0);
    if (total > req.max_archive_bytes) {
        // Said before a byte of it is written.
        final_failure = true;
        return std::unexpected(oversized("runtime zip:", req.max_archive_bytes));
    }
    if (!announced) {
        // The size this archive is said to have, not a figure fixed in the
        // build; the row's own where the answer gives none.
        const uint64_t mb =
            total > 0 ? std::max<uint64_t>(1, (total + (1 << 19)) >> 20) : req.row.size_mb;
        status(fmt::format("Загружаю Java {} (~{} МБ, один раз при первом запуске)…",
                           req.row.java_major, mb));
        announced = true;
    }

    Sha256 hash;
    uint64_t got = 0;
    if (resumes) {
        Fd existing = TRY_CTX(Fd::open(part, O_RDONLY), "open partial runtime zip");
        got = TRY_CTX(sha256_update_fd(hash, existing.get()), "read partial runtime zip");
        if (got > req.max_archive_bytes) {
            // It grew since it was measured: the next attempt begins anew.
            (void)remove_file(part);
            return failf("partial runtime zip larger than {} bytes", req.max_archive_bytes);
        }
    }
    auto opened = Fd::open(part, O_WRONLY | O_CREAT | (resumes ? O_APPEND : O_TRUNC), 0666);
    if (!opened) {
        final_failure = true;
        return std::unexpected(ctx(std::move(opened.error()), "open runtime zip"));
    }
    auto file = std::make_optional<BufferedWriter>(std::move(*opened), kFileBuffer);
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    std::vector<char> piece(kBodyPiece);
    for (;;) {
        if (cancelled(req)) return fail("отменено", ErrorKind::Cancelled);
        auto n = resp.read_some(piece);
        if (!n && cancelled(req)) return fail("отменено", ErrorKind::Cancelled);
        if (!n) {
            // What arrived stays for the next attempt to continue.
            (void)file->close();
            return std::unexpected(ctx(Error(n.error()), "read runtime body"));
        }
        if (*n == 0) break;
        if (*n > req.max_archive_bytes - got) {
            // An answer without a length, or one that runs past it, ends
            // here however long it would go on; the caller drops the file.
            final_failure = true;
            return std::unexpected(oversized("runtime zip:", req.max_archive_bytes));
        }
        hash.update(piece.data(), *n);
        if (auto w = file->write(std::string_view(piece.data(), *n)); !w) {
            final_failure = true;
            return std::unexpected(ctx(std::move(w.error()), "write runtime zip"));
        }
        got += *n;
        auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(200)) {
            double secs = std::max(0.01, std::chrono::duration<double>(now - start).count());
            status(runtime_progress_text(req.row.java_major, got, total,
                                         static_cast<uint64_t>(static_cast<double>(got) / secs)));
            last = now;
        }
    }
    if (auto closed = file->close(); !closed) {
        final_failure = true;
        return std::unexpected(ctx(std::move(closed.error()), "flush runtime zip"));
    }
    file.reset();
    return {};
}

// Downloads the archive into `zip` with the attempts and pauses of a pack
// file, resuming what an earlier attempt left, and checks its digest. A
// digest that does not match drops the file for a whole new attempt. On
// failure nothing of the download is left; `refused` tells that the last
// attempt downloaded a whole archive whose digest did not match, which is
// what the archive's own bytes show.
Result<void> download_archive(const RuntimeInstall& req, const http::Client& client,
                              const std::string& url, const std::string& expected,
                              const fs::path& part, const fs::path& zip,
                              const std::function<void(std::string)>& status, bool& refused) {
    Error last;
    bool announced = false;
    bool mismatch = false;
    for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
        bool final_failure = false;
        auto r = download_attempt(req, client, url, part, status, final_failure, announced);
        mismatch = false;
        if (r) {
            auto digest = sha256_file(part);
            if (digest && iequals_ascii(*digest, expected)) return rename_replacing(part, zip);
            r = digest ? failf("Java {} zip sha256 mismatch (got {}, expected {})",
                               req.row.java_major, *digest, expected)
                       : std::unexpected(std::move(digest.error()));
            if (digest) r.error().set_errno(ELIBBAD);
            mismatch = digest.has_value();
            (void)remove_file(part);
        }
        last = std::move(r.error());
        if (last.kind() == ErrorKind::Cancelled) break;
        // The answer's length or its endless body are not the archive's
        // bytes (those never matched the digest): the next Play asks again.
        if (final_failure) break;
        if (last.http_status() && *last.http_status() >= 400 && *last.http_status() < 500 &&
            *last.http_status() != 408 && *last.http_status() != 416 && *last.http_status() != 429)
            break;
        if (attempt < kDownloadAttempts &&
            !sleep_unless_stopped(system_clock(), retry_pause(req.first_pause, attempt),
                                  req.stop)) {
            last = Error("отменено", ErrorKind::Cancelled);
            mismatch = false;
            break;
        }
    }
    refused = mismatch;
    (void)remove_file(part);
    return std::unexpected(std::move(last));
}

// The entry name as its parts below dest, or none when it would leave it.
std::optional<std::vector<std::string>> safe_parts(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." || part.find(':') != std::string_view::npos) return std::nullopt;
        parts.emplace_back(part);
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

bool starts_with_path(const fs::path& p, const fs::path& root) {
    auto it = p.begin();
    for (const auto& part : root) {
        if (it == p.end() || *it != part) return false;
        ++it;
    }
    return true;
}

Error no_java(const fs::path& final_dir) {
    return Error(fmt::format("no Java executable (bin/java in a sub-folder) found in {} after "
                             "unpacking",
                             final_dir.native()))
        .set_errno(ELIBBAD);
}

Result<void> unpack_into_place(const fs::path& zip, const fs::path& staging,
                               const fs::path& final_dir, UnpackBounds bounds) {
    TRY(remove_tree(staging));
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec)
        return std::unexpected(
            Error(ec.message()).context(fmt::format("create {}", staging.native())));
    TRY(extract_runtime_zip(zip, staging, bounds));
    if (!find_java_below(staging)) return std::unexpected(no_java(final_dir));
    TRY(remove_tree(final_dir));
    return rename_replacing(staging, final_dir);
}

} // namespace

std::string runtime_progress_text(uint8_t java_major, uint64_t got, uint64_t total,
                                  uint64_t per_second) {
    // An answer without a length has no total to show.
    if (total == 0)
        return fmt::format("Java {}: {} ({}/с)", java_major, format_size(got),
                           format_size(per_second));
    return fmt::format("Java {}: {} / {} ({}/с)", java_major, format_size(got), format_size(total),
                       format_size(per_second));
}

RuntimeSpec choose_runtime(std::optional<uint8_t> java_major, std::string_view mc_version) {
    const bool java21 = needs_java21(mc_version);
    if (java_major && *java_major >= 21) return RUNTIME_JAVA21_H1;
    if (java21) return RUNTIME_JAVA21_H1;
    return RUNTIME_JAVA17;
}

fs::path runtime_refusal_path(const fs::path& data_dir, const RuntimeSpec& spec) {
    return refusal_path(data_dir / spec.dir);
}

std::optional<fs::path> java_exe_path(const fs::path& data_dir, const RuntimeSpec& spec) {
    if (spec.java_major == 21 && spec.full) {
        const char* env = std::getenv("EZU_JRE_DIR");
        if (env && *env) {
            fs::path p = fs::path(env) / "bin" / "java";
            std::error_code ec;
            if (fs::exists(p, ec)) return p;
        }
    }
    return find_java_below(data_dir / spec.dir);
}

namespace {

// A failure libarchive reports. Its own codes (a format it cannot read,
// data that does not decode, a bad CRC) speak of the archive's bytes: a
// damaged Java download. A system errno speaks of this machine (the disk,
// memory, descriptors), which the same archive need not meet again.
Error archive_failure(struct archive* a, std::string_view fallback) {
    const char* text = archive_error_string(a);
    Error e(text ? text : std::string(fallback));
    const int err = archive_errno(a);
    const bool archive_own = err == 0 || err == -1 || err == EILSEQ || err == EINVAL;
    return std::move(e).set_errno(archive_own ? ELIBBAD : err);
}

Error beyond(std::string text) {
    return Error(std::move(text)).set_errno(ELIBBAD);
}

// What one unpacking has made, against its bound.
struct Made {
    uint64_t count = 0;
    uint64_t max = 0;
    // Folders known to stand already, by their parts joined with "/".
    std::unordered_set<std::string> folders;

    Result<void> one_more() {
        if (count >= max)
            return std::unexpected(
                beyond(fmt::format("runtime zip makes more than {} folders and files", max)));
        ++count;
        return {};
    }
};

// Makes the folders of the first `levels` parts below dest that are
// missing, each counted. False when one of them is something else than a
// folder (the archive named a file there first): the entry is skipped.
Result<bool> make_folders(const fs::path& dest, const std::vector<std::string>& parts,
                          size_t levels, Made& made) {
    fs::path at = dest;
    std::string key;
    for (size_t i = 0; i < levels; ++i) {
        at /= parts[i];
        if (i > 0) key += '/';
        key += parts[i];
        if (made.folders.contains(key)) continue;
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
        } else {
            TRY(made.one_more());
            if (::mkdir(at.c_str(), 0755) != 0)
                return std::unexpected(
                    Error::from_errno(fmt::format("mkdir {}", at.native()), errno));
        }
        made.folders.insert(key);
    }
    return true;
}

} // namespace

Result<void> extract_runtime_zip(const fs::path& archive_path, const fs::path& dest,
                                 UnpackBounds bounds) {
    const uint64_t max_unpacked = bounds.max_unpacked;
    // Opened here, so that a file this machine cannot open tells its own
    // errno and is never taken for a damaged archive.
    const Fd file = TRY(Fd::open(archive_path, O_RDONLY));
    struct archive* a = archive_read_new();
    std::unique_ptr<struct archive, int (*)(struct archive*)> guard(a, &archive_read_free);
    archive_read_support_format_zip(a);
    if (archive_read_open_fd(a, file.get(), 64 * 1024) != ARCHIVE_OK) {
        return std::unexpected(archive_failure(a, "unreadable")
                                   .context(fmt::format("open {}", archive_path.native())));
    }
    std::error_code ec;
    fs::path root = fs::weakly_canonical(dest, ec);
    if (ec) root = dest;
    // Counted as written, not as the entries claim: a small archive may
    // unpack to any size.
    uint64_t unpacked = 0;
    Made made{.count = 0, .max = bounds.max_made, .folders = {}};
    for (size_t index = 0;; ++index) {
        struct archive_entry* e = nullptr;
        int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
            return std::unexpected(archive_failure(a, "unreadable")
                                       .context(index == 0 ? std::string("read zip header")
                                                           : fmt::format("zip entry #{}", index)));
        }
        // Every entry counts, skipped ones too: each costs a header read,
        // and most cost a file or a folder on the disk.
        if (index >= bounds.max_entries) {
            return std::unexpected(
                beyond(fmt::format("runtime zip holds more than {} entries", bounds.max_entries)));
        }
        const char* raw = archive_entry_pathname(e);
        std::string_view name = raw ? raw : "";
        auto parts = safe_parts(name);
        if (!parts) continue;
        if (parts->size() > bounds.max_depth) {
            // Named up to the bound only: the rest may run to thousands of levels.
            size_t cut = 0;
            for (size_t level = 0; level < bounds.max_depth && cut < name.size(); ++level)
                cut = name.find_first_of("/\\", cut + 1);
            return std::unexpected(beyond(fmt::format("runtime zip entry is more than {} levels "
                                                      "deep: {}…",
                                                      bounds.max_depth, name.substr(0, cut))));
        }
        const auto type = archive_entry_filetype(e);
        if (type != AE_IFREG && type != AE_IFDIR) continue; // links would point anywhere
        const bool folder = type == AE_IFDIR || name.back() == '/' || name.back() == '\\';
        fs::path target = dest;
        for (const auto& part : *parts)
            target /= part;
        if (!TRY(make_folders(dest, *parts, parts->size() - 1, made))) continue;
        fs::path canon = fs::canonical(target.parent_path(), ec);
        if (ec || !starts_with_path(canon, root)) continue;
        if (folder) {
            (void)TRY(make_folders(dest, *parts, parts->size(), made));
            continue;
        }
        const mode_t mode = archive_entry_perm(e);
        TRY(made.one_more());
        Fd out = TRY(Fd::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW,
                              (mode & 0777) ? (mode & 0777) : 0644));
        char buf[8192];
        for (;;) {
            la_ssize_t n = archive_read_data(a, buf, sizeof buf);
            if (n < 0) {
                return std::unexpected(archive_failure(a, "read failed")
                                           .context(fmt::format("write {}", target.native())));
            }
            if (n == 0) break;
            if (static_cast<uint64_t>(n) > max_unpacked - unpacked) {
                return std::unexpected(oversized("unpacked runtime", max_unpacked)
                                           .context(fmt::format("write {}", target.native())));
            }
            unpacked += static_cast<uint64_t>(n);
            TRY_CTX(write_all(out.get(), std::string_view(buf, static_cast<size_t>(n))), "write {}",
                    target.native());
        }
        // The archive's recorded mode carries the execute bits of bin/java.
        if (mode & 0777) (void)set_fd_mode(out.get(), mode & 0777);
    }
    return {};
}

Result<fs::path> ensure_runtime(const RuntimeInstall& req,
                                const std::function<void(std::string)>& status) {
    if (auto exe = java_exe_path(req.data_dir, req.row)) return *exe;

    const fs::path final_dir = req.data_dir / req.row.dir;
    const fs::path parent = final_dir.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
        return std::unexpected(
            Error(ec.message()).context(fmt::format("create {}", parent.native())));
    // Threads and processes installing the same runtime wait for each other.
    const FileLock lock =
        TRY(FileLock::acquire(parent / (final_dir.filename().native() + ".lock"), req.stop));
    // Another sync may have finished the install while this one waited.
    if (auto exe = java_exe_path(req.data_dir, req.row)) return *exe;

    std::string base = req.backend_url;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    const std::string zip_url = base + std::string(req.row.zip_path);
    const std::string sha_url = base + std::string(req.row.sha_path);
    auto client = http::Client::build(req.client_settings);
    if (!client) return std::unexpected(http::client_init_error(client.error()));
    const std::string expected = TRY(fetch_digest(*client, sha_url, req.stop));
    if (cancelled(req)) return fail("отменено", ErrorKind::Cancelled);
    // The archive this digest names was refused already: fetching it again
    // would only meet the same refusal, at every Play.
    if (auto refused = earlier_refusal(final_dir, expected, req.row.java_major)) {
        log_line("", fmt::format("runtime: {}", refused->to_string()));
        return std::unexpected(std::move(*refused));
    }

    // Download and unpack beside the final folder; only a complete runtime
    // is renamed into place.
    const fs::path work = parent / (final_dir.filename().native() + ".download");
    const fs::path staging = parent / (final_dir.filename().native() + ".staging");
    fs::create_directories(work, ec);
    if (ec)
        return std::unexpected(
            Error(ec.message()).context(fmt::format("create {}", work.native())));
    const fs::path zip = work / std::string(req.row.zip_name);
    const fs::path part = work / (std::string(req.row.zip_name) + ".part");
    // The work folder is the launcher's own, removed whole by every install
    // that fails: a folder at the archive's or its partial's name, which
    // would fail every download, goes with what it holds.
    for (const fs::path& file : {zip, part}) {
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) TRY(remove_tree(file));
    }
    bool refused = false;
    if (auto got = download_archive(req, *client, zip_url, expected, part, zip, status, refused);
        !got) {
        (void)remove_tree(work);
        if (refused) remember_refusal(final_dir, expected, got.error());
        return std::unexpected(std::move(got.error()));
    }

    status(fmt::format("Распаковка Java {}…", req.row.java_major));
    // Every way out of the unpacking takes the archive and the half-unpacked
    // copy with it, as a failed download does: a full disk gets its space
    // back, and the next try downloads afresh.
    auto unpacked = unpack_into_place(zip, staging, final_dir,
                                      UnpackBounds{.max_unpacked = req.max_unpacked_bytes,
                                                   .max_entries = req.max_entries,
                                                   .max_made = req.max_made,
                                                   .max_depth = req.max_depth});
    if (auto removed = remove_tree(work); !removed)
        log_line("", fmt::format("runtime: {}", removed.error().to_string()));
    if (!unpacked) {
        if (auto removed = remove_tree(staging); !removed)
            log_line("", fmt::format("runtime: {}", removed.error().to_string()));
        if (refused_for_what_it_is(unpacked.error()))
            remember_refusal(final_dir, expected, unpacked.error());
        return std::unexpected(std::move(unpacked.error()));
    }
    (void)remove_file(refusal_path(final_dir));
    if (auto exe = java_exe_path(req.data_dir, req.row)) return *exe;
    return std::unexpected(no_java(final_dir));
}

} // namespace ezu
