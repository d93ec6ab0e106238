#include "sync/download.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "backend/user_errors.h"
#include "core/fs.h"
#include "core/sha256.h"
#include "core/text.h"
#include "sync/events.h"
#include "sync/pool.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBodyPiece = 64 * 1024;
constexpr size_t kFileBuffer = 4 * 1024 * 1024;
// CDN failures of any kind after which a file comes from the backend.
constexpr int kCdnFailuresBeforeBackend = 2;

bool stopped(const SingleFileJob& job) {
    return job.stop.stop_requested();
}

int64_t ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
}

bool regular_of_size(const fs::path& p, uint64_t size) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    auto n = fs::file_size(p, ec);
    return !ec && n == size;
}

Error with_context(Error e, std::string text) {
    return std::move(e).context(std::move(text));
}

// The instance folder: every file a download writes lies beneath it, and is
// opened from it without following a link.
fs::path write_root(const SingleFileJob& job) {
    return job.pack_dir.parent_path();
}

// The temporary file of one attempt: buffered appends, kept on failure so a
// later attempt resumes it. The buffer holds what is left of the file at
// most: twelve workers on small files hold no 4 MiB each.
Result<BufferedWriter> open_temp(const SingleFileJob& job, const fs::path& tmp, bool append,
                                 uint64_t left) {
    const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    const size_t capacity =
        static_cast<size_t>(std::clamp<uint64_t>(left, kBodyPiece, kFileBuffer));
    return BufferedWriter(TRY(open_beneath(write_root(job), tmp, flags, 0600)), capacity);
}

// Feeds an existing temporary file into the hash; its length.
Result<uint64_t> hash_existing(const SingleFileJob& job, const fs::path& tmp, Sha256& hash) {
    Fd fd =
        TRY_CTX(open_beneath(write_root(job), tmp, O_RDONLY), "open existing tmp {}", tmp.native());
    return TRY_CTX(sha256_update_fd(hash, fd.get()), "read existing tmp");
}

// A failed write ends the file's attempts: another request would meet the
// same disk. The partial temporary goes, so that a full disk gets its space
// back and no resume builds on bytes that were never written.
Error write_failure(const Error& e, const fs::path& tmp) {
    const int err = e.sys_errno().value_or(EIO);
    (void)remove_file(tmp);
    return Error::from_errno(disk_error_text(err).value_or("Не удалось записать файл на диск"), err)
        .context(fmt::format("write {}", tmp.native()));
}

struct AttemptState {
    bool use_cdn = false;
    bool version_query = false;
    int cdn_failures = 0;
    // What the last busy answer (429, 503) asked to wait, capped.
    std::optional<std::chrono::seconds> retry_after;
};

bool busy_status(int status) {
    return status == 429 || status == 503;
}

// Whether an answer to "Range: bytes={offset}-" continues the temporary:
// a 206 that starts at the offset and, when it names a total, names the
// manifest's size.
bool matching_partial(const http::Response& resp, uint64_t offset, uint64_t size) {
    if (resp.status() != 206) return false;
    auto range = resp.header("Content-Range");
    if (!range) return false;
    auto start = content_range_start(*range);
    if (!start || *start != offset) return false;
    auto total = content_range_total(*range);
    return !total || *total == size;
}

// Removes an empty folder at `path` (beneath the instance folder, from its
// folder opened without following a link); true when nothing stands there
// any more. A folder that holds anything stays.
bool remove_empty_folder(const SingleFileJob& job, const fs::path& path) {
    auto parent = open_beneath(write_root(job), path.parent_path(), O_PATH | O_DIRECTORY);
    if (!parent) return false;
    const std::string name = path.filename().native();
    if (::unlinkat(parent->get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return false;
    launcher_log(job.pack_dir, fmt::format("removed an empty folder at {}", path.native()));
    return true;
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The temporary an attempt writes: the file's own (download_temp_path),
// unless a folder stands at its name. The launcher never makes a folder
// there, so one there is not the launcher's by what it is, though its name
// is: an empty one holds nothing to lose and goes; one that holds anything
// stays, and the download writes beside it under a second name of the
// launcher's, "." and 32 hex digits of the file's name, then
// ".tmp.tmp.tmp" (no pack file's name may end in ".tmp", so it is no
// file's and no other file's temporary, short ones included). That folder is then one the manifest
// does not list, which the sync's clean-up at its end treats as it treats any other.
fs::path attempt_temp_path(const SingleFileJob& job, const fs::path& dest) {
    const fs::path tmp = download_temp_path(dest);
    if (!is_folder(tmp) || remove_empty_folder(job, tmp)) return tmp;
    const fs::path aside =
        dest.parent_path() /
        fmt::format(".{}.tmp.tmp.tmp", sha256_hex(dest.filename().native()).substr(0, 32));
    launcher_log(job.pack_dir, fmt::format("a folder that holds files stands at {}; writing {} "
                                           "instead",
                                           tmp.native(), aside.native()));
    if (is_folder(aside)) (void)remove_empty_folder(job, aside);
    return aside;
}

// One attempt: request (again from 0, without Range, when the answer to the
// Range request cannot continue the temporary), body into the temporary
// file, hash check, pool promote.
// What one attempt counted into the partial bytes, taken back when it ends
// however it ends: the file then counts as done or not at all.
class PartialCount {
public:
    explicit PartialCount(std::atomic<uint64_t>* to) : to_(to) {}
    PartialCount(const PartialCount&) = delete;
    PartialCount& operator=(const PartialCount&) = delete;
    ~PartialCount() {
        if (to_ && added_ > 0) to_->fetch_sub(added_);
    }
    void add(uint64_t n) {
        if (!to_) return;
        to_->fetch_add(n);
        added_ += n;
    }

private:
    std::atomic<uint64_t>* to_;
    uint64_t added_ = 0;
};

Result<void> attempt_once(const SingleFileJob& job, const ManifestFile& file, const fs::path& dest,
                          const std::string& url, AttemptState& st, bool& write_failed) {
    const fs::path tmp = attempt_temp_path(job, dest);
    PartialCount partial(job.partial_bytes);
    uint64_t offset = 0;
    // The entry itself: a link planted at the temporary is no temporary,
    // and its target's size is no offset.
    auto tmp_state = stat_entry(tmp);
    if (tmp_state && tmp_state->regular && tmp_state->size > 0 && tmp_state->size < file.size) {
        offset = tmp_state->size;
    } else {
        (void)remove_file(tmp);
    }

    for (int request = 0;; ++request) {
        auto req = http::Request::get(url);
        req.headers.emplace_back("Accept-Encoding", "identity");
        req.stop = job.stop;
        if (offset > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", offset));
        const auto t0 = std::chrono::steady_clock::now();
        auto sent = job.client->send(req);
        if (!sent)
            return std::unexpected(with_context(Error(sent.error()), fmt::format("GET {}", url)));
        http::Response resp = std::move(*sent);
        launcher_log(job.pack_dir,
                     fmt::format("HTTP {} in {}ms — {}{}", resp.status(), ms_since(t0), file.path,
                                 offset > 0 ? fmt::format(" (resume from {})", offset) : ""));
        if (busy_status(resp.status())) {
            // A busy service says nothing about the range: the temporary
            // stays for the next attempt, which waits as asked.
            if (auto value = resp.header("Retry-After"))
                st.retry_after = http::retry_after(*value, kRetryAfterCap);
            return std::unexpected(http::http_status_error(resp.status()));
        }

        bool resume = false;
        if (offset > 0 && resp.status() != 200) {
            resume = matching_partial(resp, offset, file.size);
            if (!resume && request == 0) {
                // A refused or mismatched resume (416, another start or
                // total, any other answer) would be asked again by every
                // later attempt and run: the temporary goes, once per attempt.
                auto range = resp.header("Content-Range");
                launcher_log(job.pack_dir,
                             fmt::format("HTTP {} (Content-Range {}) to Range from {} for {} — "
                                         "dropping tmp, restarting from 0",
                                         resp.status(), range ? *range : "none", offset,
                                         file.path));
                (void)remove_file(tmp);
                offset = 0;
                continue;
            }
        }
        if (!resp.success()) return std::unexpected(http::http_status_error(resp.status()));

        Sha256 hash;
        uint64_t written = 0;
        std::optional<BufferedWriter> out;
        if (resume) {
            written = TRY(hash_existing(job, tmp, hash));
            out.emplace(TRY_CTX(open_temp(job, tmp, true, file.size - std::min(written, file.size)),
                                "open tmp for append {}", tmp.native()));
        } else {
            (void)remove_file(tmp);
            out.emplace(TRY_CTX(open_temp(job, tmp, false, file.size), "create {}", tmp.native()));
        }

        const auto body_t0 = std::chrono::steady_clock::now();
        std::vector<char> piece(kBodyPiece);
        if (stopped(job)) {
            (void)out->flush();
            return fail("отменено", ErrorKind::Cancelled);
        }
        for (;;) {
            auto n = resp.read_some(piece);
            if (!n) {
                (void)out->flush();
                return std::unexpected(with_context(Error(n.error()), "read body"));
            }
            if (*n == 0) break;
            if (*n > file.size - written) {
                // The manifest signed the size: whatever comes beyond it is
                // not the file, however long the answer would go on.
                out.reset();
                (void)remove_file(tmp);
                launcher_log(job.pack_dir, fmt::format("size mismatch: {} sends more than {} B",
                                                       file.path, file.size));
                return failf("size mismatch: more than the expected {} bytes", file.size);
            }
            hash.update(piece.data(), *n);
            if (auto w = out->write(std::string_view(piece.data(), *n)); !w) {
                out.reset();
                write_failed = true;
                return std::unexpected(write_failure(w.error(), tmp));
            }
            written += *n;
            if (job.received_bytes) job.received_bytes->fetch_add(*n);
            partial.add(*n);
            if (stopped(job)) {
                (void)out->flush();
                return fail("отменено", ErrorKind::Cancelled);
            }
        }
        if (auto f = out->close(); !f) {
            out.reset();
            write_failed = true;
            return std::unexpected(write_failure(f.error(), tmp));
        }
        launcher_log(job.pack_dir,
                     fmt::format("body {} B in {}ms — {}", written, ms_since(body_t0), file.path));
        std::string digest = hash.finish_hex();
        if (!iequals_ascii(digest, file.sha256)) {
            (void)remove_file(tmp);
            launcher_log(job.pack_dir, fmt::format("HASH MISMATCH {} expected={} got={}", file.path,
                                                   file.sha256, digest));
            return std::unexpected(
                Error(fmt::format("sha256 mismatch (expected {}, got {})", file.sha256, digest))
                    .set_errno(EBADMSG));
        }
        if (auto r = pool_promote_file(job.data_dir, file.sha256, tmp, dest, file.path); !r) {
            return std::unexpected(
                with_context(std::move(r.error()), pool_promote_context(tmp, dest)));
        }
        return {};
    }
}

} // namespace

std::string encode_url_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size() * 3);
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

Result<std::string> sha256_file(const fs::path& path) {
    return sha256_file_hex(path);
}

fs::path download_temp_path(const fs::path& dest) {
    // The whole name and a suffix no manifest path may end in: two files
    // never share a temporary ("x" and "x.part" once both wrote
    // "x.part.tmp"), and the name stays the same from one sync to the next
    // so that a later attempt resumes it. A name at the file-name limit
    // gets a short one of its own.
    return pack_temp_path(dest, ".tmp");
}

std::chrono::milliseconds retry_pause(std::chrono::milliseconds first_pause, int attempt) {
    return first_pause * (1 << (attempt - 1));
}

std::optional<uint64_t> content_range_total(std::string_view value) {
    if (!content_range_start(value)) return std::nullopt;
    size_t slash = value.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view num = value.substr(slash + 1);
    if (num.empty() || num.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : num) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

std::optional<uint64_t> content_range_start(std::string_view value) {
    for (char c : value) {
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return std::nullopt;
    }
    if (value.starts_with("bytes ")) value.remove_prefix(6);
    size_t dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view num = value.substr(0, dash);
    if (num.starts_with('+')) num.remove_prefix(1);
    if (num.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : num) {
        if (c < '0' || c > '9') return std::nullopt;
        if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

Result<std::optional<PackFileState>> download_single_file(const SingleFileJob& job,
                                                          const ManifestFile& file) {
    if (stopped(job)) return fail("отменено", ErrorKind::Cancelled);
    auto dest_r = resolve_pack_path(job.pack_dir, file.path);
    if (!dest_r) {
        return std::unexpected(with_context(std::move(dest_r.error()),
                                            fmt::format("manifest path rejected: {}", file.path)));
    }
    const fs::path dest = *dest_r;
    // A link of the sealed pool entry holds verified bytes; it is left to
    // the pack verification, which reads every file once.
    if (pool_sealed_link(job.data_dir, file.sha256, file.size, dest, file.path)) {
        launcher_log(job.pack_dir, fmt::format("skip (pool link): {}", file.path));
        return std::optional<PackFileState>{};
    }
    if (regular_of_size(dest, file.size)) {
        auto hashed = hash_pack_file(dest);
        if (hashed && hashed->size == file.size && iequals_ascii(hashed->sha256, file.sha256)) {
            launcher_log(job.pack_dir, fmt::format("skip (hash ok): {}", file.path));
            if (hashed->state) {
                if (auto sealed = pool_seal_linked(job.data_dir, file.sha256, dest, file.path))
                    return sealed;
            }
            return hashed->state;
        }
    }
    // A link in place of one of the pack's folders is replaced by the
    // folder: nothing of the pack is written through it.
    TRY(make_dirs_beneath(write_root(job), dest.parent_path()));

    AttemptState st;
    st.use_cdn = !job.cdn_base.empty();
    const std::string encoded = encode_url_path(file.path);
    Error last;
    for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
        if (stopped(job)) return fail("отменено", ErrorKind::Cancelled);
        std::string url =
            st.use_cdn ? fmt::format("{}/{}/{}", job.cdn_base,
                                     job.cdn_prefix.empty() ? http::path_segment(job.instance_id)
                                                            : job.cdn_prefix,
                                     encoded)
                       : fmt::format("{}/api/launcher/instances/{}/files/{}", job.backend_base,
                                     http::path_segment(job.instance_id), encoded);
        if (st.use_cdn && st.version_query && file.sha256.size() >= 8) {
            url += fmt::format("?v={}", file.sha256.substr(0, 8));
        }
        st.retry_after.reset();
        bool write_failed = false;
        auto r = attempt_once(job, file, dest, url, st, write_failed);
        if (r) {
            launcher_log(job.pack_dir, fmt::format("done: {}", file.path));
            if (attempt > 1) {
                launcher_log(job.pack_dir,
                             fmt::format("retry OK on attempt {}: {}", attempt, file.path));
            }
            return pool_linked_state(job.data_dir, file.sha256, dest, file.path);
        }
        const std::string text = r.error().to_string();
        launcher_log(job.pack_dir, fmt::format("attempt {}/{} failed for {}: {}", attempt,
                                               kDownloadAttempts, file.path, text));
        st.version_query = false;
        if (st.use_cdn) {
            // A stale CDN copy gets one more try with the digest as a query;
            // any two CDN failures send the file to the backend.
            if (r.error().sys_errno() == EBADMSG) st.version_query = true;
            if (++st.cdn_failures >= kCdnFailuresBeforeBackend) {
                launcher_log(job.pack_dir,
                             fmt::format("cdn failed x{} for {}, falling back to backend",
                                         st.cdn_failures, file.path));
                st.use_cdn = false;
                st.version_query = false;
            }
        }
        // A name the disk cannot hold stays too long for every attempt.
        if (write_failed || r.error().sys_errno() == ENAMETOOLONG)
            return std::unexpected(std::move(r.error()));
        last = std::move(r.error());
        if (attempt < kDownloadAttempts) {
            auto pause = retry_pause(job.first_pause, attempt);
            if (st.retry_after) {
                launcher_log(job.pack_dir, fmt::format("Retry-After {}s for {}",
                                                       st.retry_after->count(), file.path));
                pause = std::max<std::chrono::milliseconds>(pause, *st.retry_after);
            }
            if (job.clock && !sleep_unless_stopped(*job.clock, pause, job.stop))
                return fail("отменено", ErrorKind::Cancelled);
        }
    }
    return std::unexpected(std::move(last));
}

} // namespace ezu
