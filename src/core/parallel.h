// Many independent items on a few threads: the one pool the pack download,
// the pool pre-link and the pack verification share.
//
// `parallel_for` hands out the items 0..count-1 in order, each to exactly one
// body, on at most `workers` threads, and returns only once every thread it
// started has ended. A body that fails (an error, or an exception, which
// becomes an error) ends the run: the others are asked to stop through their
// token, no further item starts, and the first failure is the answer. A stop
// of the caller's token does the same, and the answer is then a
// cancellation unless every item had already run. Workers that cannot start
// leave their items to the others; with none at all, the calling thread runs
// the items itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>

#include "core/result.h"

namespace ezu {

struct ParallelOptions {
    // Names the threads "{name}-{k}".
    std::string name{};
    // At most this many threads (and never more than items); 0 and 1 run
    // every item on the calling thread, unless there is a tick: then on one
    // thread while the calling thread ticks.
    unsigned workers = 1;
    std::stop_token stop{};
    // Run on the calling thread every `tick_every` while it waits for the
    // workers (progress reports); never after the last item has ended.
    std::function<void()> tick{};
    std::chrono::milliseconds tick_every{100};
};

using ParallelBody = std::function<Result<void>(size_t item, std::stop_token stop)>;

// Errors: the first body's failure as it returned it ("{name}: {what}" for
// an exception); "отменено" (kind Cancelled) for a stop before every item ran.
Result<void> parallel_for(size_t count, const ParallelOptions& options, const ParallelBody& body);

} // namespace ezu
