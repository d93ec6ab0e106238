// The entry of every test program: GoogleTest's, and no test leaves a
// process running (see no_process_left.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/no_process_left.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    ezu::testing_support::NoProcessLeftBehind::install();
    return RUN_ALL_TESTS();
}
