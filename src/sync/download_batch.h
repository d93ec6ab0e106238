// Batch downloads: many small pack files in one request, answered as one
// zstd-compressed tar stream that is decompressed and unpacked while it
// arrives. Every entry is checked (name, size, digest) before it enters the
// pool; each requested file ends with one outcome, so the caller knows which
// files still have to be fetched singly. Decompression is bounded: a stream
// that inflates beyond what was asked for, or holds too many entries, ends
// the batch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "sync/manifest.h"
#include "sync/verify.h"

namespace ezu {

struct BatchOutcome {
    std::string path;
    bool ok = false;
    uint64_t size = 0; // when ok: the manifest size, reported through the callback
    std::string error; // when not ok: why the file still has to be fetched
    // When ok: the state the file at its destination was confirmed in by
    // hash; none when it cannot be told (a private copy, a file that changed).
    std::optional<PackFileState> state;
};

// Pulls the next piece of a body into buf: the bytes read, 0 at the end, or
// the transport's error.
using BodyReader = std::function<Result<size_t>(char* buf, size_t cap)>;
using BatchDoneFn = std::function<void(std::string_view manifest_path, uint64_t size)>;

struct BatchJob {
    std::filesystem::path data_dir;
    std::filesystem::path pack_dir;
    const std::vector<ManifestFile>* files = nullptr;
    std::vector<size_t> chunk; // indices into files
    std::stop_token stop{};
    BatchDoneFn done;
};

// Files of the chunk already in place (outcomes, in chunk order) and the
// manifest paths to request.
struct BatchPlan {
    std::vector<BatchOutcome> in_place;
    std::vector<std::string> request;
};
BatchPlan plan_batch(const BatchJob& job);

// "{"paths":[...]}"
std::string batch_request_body(const std::vector<std::string>& paths);

// Data budget: 11/10 of the requested files' sizes, saturating.
uint64_t batch_data_budget(const BatchJob& job, const std::vector<std::string>& requested);

// Reads one answer body (zstd around tar) for the requested paths, storing
// good entries in the pool and reporting them through job.done. Outcomes for
// the stream's entries, then "not received in batch" for requested files not
// accounted for. Fails as a whole only for a decompressor that cannot start
// ("init zstd") or a stop ("отменено").
Result<std::vector<BatchOutcome>>
read_batch_stream(const BatchJob& job, const std::vector<std::string>& requested, BodyReader body);

} // namespace ezu
