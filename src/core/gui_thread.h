// The GUI thread, as a checked fact in development builds.
//
// Application state is changed on one thread only. `mark_gui_thread` names
// that thread (the application does it when it is made); from then on
// `assert_gui_thread` ends the process with a line naming the caller when
// it runs on any other thread. Without NDEBUG only: a release build
// compiles both to nothing. Before any thread is marked the check passes,
// so code that runs without an application (tests, tools) is not bound.
#pragma once

#include <string_view>

namespace ezu {

#ifndef NDEBUG
void mark_gui_thread();
void assert_gui_thread(std::string_view where);
#else
inline void mark_gui_thread() {}
inline void assert_gui_thread(std::string_view) {}
#endif

} // namespace ezu
