// Size texts and the pack log.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "sync/events.h"

namespace ezu {
namespace {

TEST(FormatSize, StepsOf1024WithOneDecimal) {
    struct Case {
        uint64_t bytes;
        std::string_view text;
    };
    // The unit follows the byte count, not the rounded text: 1048575 / 1024 is 1023.999, which
    // prints as 1024.0 but stays in КБ. ГБ is the largest unit, so 5 << 40 bytes give 5120.0.
    const Case cases[] = {
        {0, "0 Б"},
        {1023, "1023 Б"},
        {1024, "1.0 КБ"},
        {1536, "1.5 КБ"},
        {1048575, "1024.0 КБ"},
        {1048576, "1.0 МБ"},
        {13107200, "12.5 МБ"},
        {1073741823, "1024.0 МБ"},
        {1073741824, "1.0 ГБ"},
        {5ull << 40, "5120.0 ГБ"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

// A file that cannot be opened gives an empty string, so a missing log fails the searches for its
// lines instead of throwing.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(PackLog, FollowsTheLatestFolderWithoutLosingLines) {
    testing_support::TempDir tmp;
    auto a = tmp / "a" / "pack"; // does not exist yet
    auto b = tmp / "b";
    launcher_log(a, "one");
    launcher_log(b, "two"); // switching flushes a
    // Read before any explicit flush, so only the switch to b can have put this line on disk.
    EXPECT_NE(slurp(a / "launcher.log").find("] one\n"), std::string::npos);
    launcher_log(a, "three");
    launcher_log(a, "four");
    flush_launcher_log();
    std::string text_a = slurp(a / "launcher.log");
    std::string text_b = slurp(b / "launcher.log");
    // The "[" after the newline is the start of the next entry: coming back to a appended to its
    // log and did not truncate it.
    EXPECT_NE(text_a.find("] one\n["), std::string::npos);
    EXPECT_NE(text_a.find("] three\n["), std::string::npos);
    EXPECT_NE(text_a.find("] four\n"), std::string::npos);
    EXPECT_EQ(text_b.find("one"), std::string::npos);
    EXPECT_NE(text_b.find("] two\n"), std::string::npos);
    EXPECT_EQ(text_a.front(), '[');

    // The folder removed under the open log (a cancelled play's roll-back)
    // and made again: the next line lands in the new folder's log.
    std::filesystem::remove_all(tmp / "a");
    // The previous call also named a, so no change of folder prompts the reopening here.
    launcher_log(a, "after the roll-back");
    flush_launcher_log();
    EXPECT_NE(slurp(a / "launcher.log").find("] after the roll-back\n"), std::string::npos);
}

TEST(SyncEvents, SendingToAGoneReceiverIsHarmless) {
    auto [tx, rx] = make_channel<SyncEvent>();
    send_status(tx, "x");
    auto got = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<SyncEvent>(got));
    EXPECT_EQ(std::get<sync_event::Status>(std::get<SyncEvent>(got)).text, "x");
    { auto dropped = std::move(rx); }
    // Moving rx into the inner block destroyed the receiver at its closing brace; the check is
    // that this call simply returns.
    send_status(tx, "y");
}

} // namespace
} // namespace ezu
