/*
 * Unpacks one batch answer into the pack directory. plan_batch first sorts a chunk into files
 * already in place and paths to request. read_batch_stream then pulls the body through a chain in
 * which libarchive asks archive_read_cb for bytes, that asks ZstdSource, and that asks the
 * BodyReader, so no stage holds the whole answer. Two budgets run side by side: one on everything
 * decompressed, inside ZstdSource, and one on the entry data read here. A problem confined to one
 * entry yields a failed outcome and the loop moves on, while a broken stream or an exceeded limit
 * ends the loop. What was stored before that stays stored and reported.
 */
#include "sync/download_batch.h"

#include <archive.h>
#include <archive_entry.h>
#include <limits>
#include <unordered_map>
#include <zstd.h>

#include <nlohmann/json.hpp>

#include "core/sha256.h"
#include "core/text.h"
#include "sync/pool.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

// The decompressed stream as a whole may hold twice the data asked for (so
// that the per-entry data budget, which is the finer rule, speaks first),
// the tar framing around each entry (header, long-name or pax record, data
// padding) and the reader's look-ahead. Past that it is a bomb.
constexpr uint64_t kFramingPerEntry = 6 * 1024;
constexpr uint64_t kStreamSlack = 1024 * 1024;

bool stopped(const BatchJob& job) {
    return job.stop.stop_requested();
}

// Clamps at the maximum instead of wrapping, so a huge sum cannot turn into a small limit. The
// test subtracts because a + b could itself wrap: with a = max - 1 and b = 2, a is above max - 2
// and the result is max.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

// The answer body, decompressed on demand for the tar reader, with a cap on
// everything it produces.
class ZstdSource {
public:
    ZstdSource(BodyReader body, uint64_t limit) : body_(std::move(body)), limit_(limit) {}
    ~ZstdSource() { ZSTD_freeDCtx(dctx_); }
    // The archive reader keeps a raw pointer to this object and the destructor frees the context,
    // so a copy would leave two owners of one context.
    ZstdSource(const ZstdSource&) = delete;
    ZstdSource& operator=(const ZstdSource&) = delete;

    // Must succeed before the first next(), which relies on the context and on both buffers having
    // their size.
    Result<void> init() {
        dctx_ = ZSTD_createDCtx();
        if (!dctx_)
            return std::unexpected(
                Error("cannot allocate a decompression context").context("init zstd"));
        size_t r = ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_only);
        if (ZSTD_isError(r))
            return std::unexpected(Error(ZSTD_getErrorName(r)).context("init zstd"));
        in_.resize(ZSTD_DStreamInSize());
        out_.resize(ZSTD_DStreamOutSize());
        return {};
    }

    // Decompressed bytes into out_; 0 at the end of the stream, -1 on error.
    ssize_t next(const void** data) {
        ZSTD_outBuffer ob{out_.data(), out_.size(), 0};
        // One call may consume input without giving output, as with a frame header, so the loop
        // runs until there is something to return. Returning 0 early would tell the tar reader
        // that the stream has ended.
        while (ob.pos == 0) {
            if (ib_.pos == ib_.size) {
                if (body_done_) {
                    if (frame_open_) return fail("compressed stream ends inside a frame");
                    return 0;
                }
                auto n = body_(in_.data(), in_.size());
                if (!n) return fail(n.error().to_string());
                if (*n == 0) {
                    // Remembers the end so that the body is not asked again; the next pass then
                    // decides between a clean end and a cut frame.
                    body_done_ = true;
                    continue;
                }
                ib_ = {in_.data(), *n, 0};
            }
            size_t r = ZSTD_decompressStream(dctx_, &ob, &ib_);
            if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
            // zstd returns 0 once a frame is fully decoded and flushed, and otherwise a hint that
            // more is to come. Frames placed back to back are therefore accepted, and a body
            // ending while this is set is an error.
            frame_open_ = r != 0;
        }
        // Counted before the piece is handed over, so the tar reader does not get the piece that
        // crosses the limit. Exactly reaching the limit is allowed.
        produced_ = saturating_add(produced_, ob.pos);
        if (produced_ > limit_) {
            return fail(
                fmt::format("batch decompressed budget exceeded ({} > {})", produced_, limit_));
        }
        *data = out_.data();
        return static_cast<ssize_t>(ob.pos);
    }

    const std::string& error() const { return error_; }

private:
    ssize_t fail(std::string text) {
        error_ = std::move(text);
        return -1;
    }

    BodyReader body_;
    uint64_t limit_;
    ZSTD_DCtx* dctx_ = nullptr;
    std::vector<char> in_;
    std::vector<char> out_;
    ZSTD_inBuffer ib_{nullptr, 0, 0};
    bool body_done_ = false;
    bool frame_open_ = false;
    uint64_t produced_ = 0;
    std::string error_;
};

// Adapts next() to libarchive's read callback, where 0 is the end and a negative value a fatal
// error. The reason goes through "%s" because it may contain percent signs of its own. The buffer
// belongs to the source and is overwritten by the next call.
la_ssize_t archive_read_cb(struct archive* a, void* client, const void** buffer) {
    auto* src = static_cast<ZstdSource*>(client);
    ssize_t n = src->next(buffer);
    if (n < 0) archive_set_error(a, EIO, "%s", src->error().c_str());
    return n;
}

struct ArchiveReader {
    struct archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
    ArchiveReader() = default;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
};

// The tar reader reports a failed source as a short read; the source's own
// reason (transport error, budget) says more.
std::string reader_error(struct archive* a, const ZstdSource& source) {
    if (!source.error().empty()) return source.error();
    const char* why = archive_error_string(a);
    return why ? why : "unreadable";
}

BatchOutcome failed(std::string path, std::string error) {
    return BatchOutcome{std::move(path), false, 0, std::move(error), std::nullopt};
}

} // namespace

// Touches no network. in_place also receives failures: a path that cannot be resolved is reported
// there and not requested. Files found in place do not go through job.done.
BatchPlan plan_batch(const BatchJob& job) {
    BatchPlan plan;
    for (size_t index : job.chunk) {
        const ManifestFile& f = (*job.files)[index];
        auto dest = resolve_pack_path(job.pack_dir, f.path);
        if (!dest) {
            plan.in_place.push_back(failed(f.path, "unsafe path: " + dest.error().message()));
            continue;
        }
        // A link of the sealed pool entry holds verified bytes; it is left
        // to the pack verification, which reads every file once.
        if (pool_sealed_link(job.data_dir, f.sha256, f.size, *dest, f.path)) {
            plan.in_place.push_back(BatchOutcome{f.path, true, f.size, {}, std::nullopt});
            continue;
        }
        auto before = pack_file_state(*dest);
        // The size comparison is cheap and spares hashing a file that cannot match. The size is
        // compared again after hashing, since the file may have changed in between.
        if (before && before->size == f.size) {
            auto hashed = hash_pack_file(*dest);
            if (hashed && hashed->size == f.size && iequals_ascii(hashed->sha256, f.sha256)) {
                auto state = hashed->state;
                if (state) {
                    // Sealing is tried only when hashing could tell a state. If it yields a state,
                    // that one replaces the earlier one; otherwise the state from hashing stands
                    // and the file still counts as in place.
                    if (auto sealed = pool_seal_linked(job.data_dir, f.sha256, *dest, f.path))
                        state = sealed;
                }
                plan.in_place.push_back(BatchOutcome{f.path, true, f.size, {}, state});
                continue;
            }
        }
        plan.request.push_back(f.path);
    }
    return plan;
}

// The paths must be valid UTF-8, as dump() throws on other bytes.
std::string batch_request_body(const std::vector<std::string>& paths) {
    return nlohmann::json{{"paths", paths}}.dump();
}

// Sizes are looked up by path in the whole manifest list, not just the chunk. A path requested
// twice counts once.
uint64_t batch_data_budget(const BatchJob& job, const std::vector<std::string>& requested) {
    std::unordered_map<std::string_view, bool> wanted;
    for (const auto& p : requested)
        wanted.emplace(p, true);
    unsigned __int128 sum = 0;
    for (const auto& f : *job.files) {
        if (wanted.count(f.path)) sum += f.size;
    }
    // 128-bit arithmetic keeps the sum and the multiplication by 11 from wrapping before the
    // clamp. The division rounds down: 105 bytes give 1155 / 10 = 115.
    unsigned __int128 budget = sum * 11 / 10;
    return budget > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                         : static_cast<uint64_t>(budget);
}

Result<std::vector<BatchOutcome>>
read_batch_stream(const BatchJob& job, const std::vector<std::string>& requested, BodyReader body) {
    const uint64_t data_budget = batch_data_budget(job, requested);
    const uint64_t max_entries = 2 * static_cast<uint64_t>(job.chunk.size()) + 8;
    // For 10 requested files of 10,000,000 bytes together, the data budget is 11,000,000 and the
    // entry limit 28, so the stream may hold 22,000,000 + 28 * 6144 + 1,048,576 = 23,220,608
    // bytes.
    const uint64_t stream_budget = saturating_add(
        saturating_add(saturating_add(data_budget, data_budget), max_entries * kFramingPerEntry),
        kStreamSlack);

    // Declared before the reader, which holds a pointer to it, so that the reader is destroyed
    // first.
    ZstdSource source(std::move(body), stream_budget);
    TRY(source.init());
    ArchiveReader reader;
    if (!reader.a) return fail("cannot allocate a tar reader");
    archive_read_support_format_tar(reader.a);
    archive_read_support_filter_none(reader.a);
    // Opening reads the first block; a stream broken from its start shows
    // as the reader's error on the first entry, so the result is not needed.
    (void)archive_read_open(reader.a, &source, nullptr, archive_read_cb, nullptr);

    std::unordered_map<std::string_view, const ManifestFile*> by_path;
    for (size_t index : job.chunk) {
        const ManifestFile& f = (*job.files)[index];
        by_path.emplace(f.path, &f);
    }

    std::vector<BatchOutcome> outcomes;
    uint64_t data_read = 0;
    uint64_t entries = 0;
    std::string data;
    data.reserve(65536);
    for (;;) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.a, &entry);
        if (r == ARCHIVE_EOF) break;
        // Warnings still leave a usable entry and pass. The stop is checked before the error is
        // reported, so a stream that breaks during a stop comes back as cancelled. The entry has
        // not been counted yet, so the label holds its zero-based index: 2 after two readable
        // entries.
        if (r < ARCHIVE_WARN) {
            if (stopped(job)) return fail("отменено", ErrorKind::Cancelled);
            outcomes.push_back(
                failed(fmt::format("<tar-entry-error-{}>", entries),
                       fmt::format("tar entry: {}", reader_error(reader.a, source))));
            break;
        }
        if (stopped(job)) return fail("отменено", ErrorKind::Cancelled);
        // Every header counts, including those rejected below. With a chunk of 10 the limit is 28,
        // and the 29th header ends the batch under the label 28.
        if (++entries > max_entries) {
            outcomes.push_back(failed(fmt::format("<tar-entry-error-{}>", entries - 1),
                                      fmt::format("tar entry: more than {} entries", max_entries)));
            break;
        }
        const char* raw_name = archive_entry_pathname(entry);
        if (!raw_name || !is_valid_utf8(raw_name)) {
            outcomes.push_back(failed(fmt::format("<unknown-after-{}>", entries - 1),
                                      "entry path: name is not valid UTF-8"));
            break;
        }
        std::string name = raw_name;
        if (auto dest = resolve_pack_path(job.pack_dir, name); !dest) {
            outcomes.push_back(failed(name, "unsafe tar path: " + dest.error().message()));
            continue; // the reader skips the data on the next header
        }
        // A symbolic link stands for a file the backend does not have. It is reported under its
        // own name and nothing is created on disk.
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            outcomes.push_back(failed(name, "backend MISSING: " + name));
            continue;
        }
        // The map covers the whole chunk, not only the requested paths, so an entry for another
        // file of the chunk is also accepted.
        auto it = by_path.find(name);
        if (it == by_path.end()) {
            outcomes.push_back(failed(name, "unexpected entry in batch"));
            continue;
        }
        const ManifestFile& f = *it->second;
        // An unset or negative size becomes the maximum and so fails the comparison below. A size
        // declared too small passes here and is caught by the comparison after reading.
        uint64_t header_size = archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0
                                   ? static_cast<uint64_t>(archive_entry_size(entry))
                                   : std::numeric_limits<uint64_t>::max();
        if (header_size > f.size) {
            outcomes.push_back(
                failed(name, fmt::format("declared entry size {} exceeds expected {}", header_size,
                                         f.size)));
            continue;
        }
        // The header size was checked against the manifest, so the buffer
        // never grows past the signed size.
        data.clear();
        char chunk[65536];
        bool read_failed = false;
        while (data.size() <= f.size) {
            // Asks for up to one byte beyond the expected size, so an overlong entry shows as a
            // size mismatch. For 100,000 bytes the requests are 65,536, then 34,465, then 1, which
            // returns 0 at the proper end.
            size_t want = std::min<uint64_t>(sizeof chunk, f.size + 1 - data.size());
            la_ssize_t n = archive_read_data(reader.a, chunk, want);
            if (n < 0) {
                outcomes.push_back(
                    failed(name, fmt::format("read tar body: {}", reader_error(reader.a, source))));
                read_failed = true;
                break;
            }
            if (n == 0) break;
            data.append(chunk, static_cast<size_t>(n));
        }
        if (read_failed) break;
        // Counts what was read, even if the entry then fails its size or digest. Data of entries
        // skipped above counts only toward the stream budget.
        data_read = saturating_add(data_read, data.size());
        if (data_read > data_budget) {
            outcomes.push_back(
                failed(name, fmt::format("batch decompressed budget exceeded ({} > {})", data_read,
                                         data_budget)));
            break;
        }
        if (data.size() != f.size) {
            outcomes.push_back(failed(
                name, fmt::format("size mismatch: got {} expected {}", data.size(), f.size)));
            continue;
        }
        if (!iequals_ascii(sha256_hex(data), f.sha256)) {
            outcomes.push_back(
                failed(name, fmt::format("sha mismatch in batch: expected {}", f.sha256)));
            continue;
        }
        auto dest = resolve_pack_path(job.pack_dir, f.path);
        if (!dest) {
            outcomes.push_back(failed(name, "unsafe dest path: " + dest.error().message()));
            continue;
        }
        // Reached only once size and digest match, so unverified bytes do not enter the pool. A
        // failure to store concerns this file alone.
        if (auto stored = pool_store_bytes(job.data_dir, f.sha256, data, *dest, f.path); !stored) {
            outcomes.push_back(failed(name, fmt::format("pool promote {}: {}", dest->native(),
                                                        stored.error().message())));
            continue;
        }
        // Called after the file is stored, so progress covers only files that are in place.
        if (job.done) job.done(name, f.size);
        outcomes.push_back(BatchOutcome{
            name, true, f.size, {}, pool_linked_state(job.data_dir, f.sha256, *dest, f.path)});
    }

    // Any outcome accounts for a path, failed ones included, so the specific reason is kept. If a,
    // b and c were requested and the stream breaks after a, the list holds a, the stream error,
    // then b and c as not received.
    for (const auto& p : requested) {
        bool accounted = false;
        for (const auto& o : outcomes) {
            if (o.path == p) {
                accounted = true;
                break;
            }
        }
        if (!accounted) outcomes.push_back(failed(p, "not received in batch"));
    }
    return outcomes;
}

} // namespace ezu
