// The development builds' check that application state is worked on from
// the GUI thread only: starting a job from any other thread, once the GUI
// thread is known, ends the process and names the caller.
#include "core/gui_thread.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/job.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;

// Marking happens only inside the death tests' child processes: the rest
// of this binary runs jobs from threads of its own.
TEST(GuiThreadDeathTest, AJobStartedOffTheGuiThreadEndsTheProcess) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled into development builds only";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            mark_gui_thread();
            JobSet jobs;
            // From the GUI thread itself: no complaint.
            auto here = jobs.run<int>("here", [](std::stop_token) { return Result<int>(1); });
            std::thread other([&] {
                (void)jobs.run<int>("there", [](std::stop_token) { return Result<int>(2); });
            });
            other.join();
        },
        "JobSet::run: called off the GUI thread");
}

TEST(GuiThreadDeathTest, NothingIsCheckedBeforeAThreadIsMarked) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            JobSet jobs;
            std::thread other([&] {
                auto job = jobs.run<int>("there", [](std::stop_token) { return Result<int>(2); });
                (void)job.rx.recv_for(10s);
            });
            other.join();
            assert_gui_thread("anywhere");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace ezu
