// Ctrl-C for the command line. SIGINT is taken off every thread and waited
// for on one thread of its own, so that no other thread's system call is
// cut short by it and the program decides what the key means: the first
// press is only marked (the program winds down and exits 130), a second
// press ends the process at once with 130.
//
// Standard output is written line by line from the start: whatever the
// way the process ends, no printed line is left in a buffer.
#pragma once

#include "core/result.h"
#include "core/wake.h"

namespace ezu {

// The exit status of a program ended by Ctrl-C, as the shell reports one
// killed by SIGINT.
inline constexpr int kInterruptedExitCode = 130;

// Blocks SIGINT in the calling thread, and so in every thread started from
// it afterwards, and starts the watching thread. Call it before any other
// thread exists; child processes get their signals back at their start.
// Once only; a second call does nothing.
Result<void> watch_interrupts();

// Whether Ctrl-C was pressed since the watch started.
bool interrupted();

// Called on the watching thread at the first press: wakes whoever waits
// for it. Replaces the wake given before.
void set_interrupt_wake(Wake wake);

} // namespace ezu
