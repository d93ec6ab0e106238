// How long the calling thread has waited for a CPU while it was ready to
// run (the scheduler's run-queue delay). A frame's time minus this is the
// time the frame itself took or blocked, whatever else the machine was
// doing; none where the kernel keeps no such count.
#pragma once

#include <chrono>
#include <optional>

namespace ezu {

std::optional<std::chrono::nanoseconds> thread_run_queue_wait();

} // namespace ezu
