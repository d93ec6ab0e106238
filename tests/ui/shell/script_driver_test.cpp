// The window's script driver reads its whole script before anything runs:
// every command of its list is accepted, and a mistake (an unknown command,
// a wrong number of words, a word that cannot be what it stands for) is
// refused with the line and the command named.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ui/shell/script_driver.h"

namespace ezu {
namespace {

// The whole list goes through a single parse call, so one refused line fails the test, and the
// error text is what tells which line it was. Nothing here checks what a command does once it
// runs, only that its form is accepted.
TEST(ScriptDriverParse, EveryCommandOfTheListIsAccepted) {
    // The raw string keeps the indentation, the empty first line and the "#" line, so the parser
    // has to let all of these pass. Some lines are here for their form: "text two words" has a
    // blank inside its string, and in "wait play=игра запущена 1000" the condition itself has two
    // words, so the time can only be told as the last word. "intent open" stands both without an
    // id and with one.
    const auto driver = ScriptDriver::parse(R"(
        # a comment, and a blank line

        click-id login_submit
        hover-id title_bar_close
        focus-id login_username
        wait-id grid_click/vanilla 2000
        move 900 650
        press
        release
        key Enter
        key Ctrl+A
        text two words
        wheel -3
        hold-job ezu-launch
        release-job ezu-launch
        advance 100
        freeze
        thaw
        frames 3
        wait page=home 1000
        wait play=игра запущена 1000
        wait-seen play=игра запущена 1000
        screenshot shot
        resize 800 600
        dump
        intent select vanilla
        intent play
        intent navigate home
        intent open
        intent open fabric
        intent close
        intent reinstall
        intent logout
        intent friends
        intent overlay
        intent quit
        quit
    )",
                                            nullptr);
    // The streamed part is evaluated only when the expectation fails, so error() is not asked of a
    // script that parsed.
    EXPECT_TRUE(driver) << driver.error().to_string();
}

// Each script holds one mistake, and any lines before it are valid, so the line number in the
// message can only come from the faulty line.
TEST(ScriptDriverParse, MistakesAreRefusedWithTheirLineAndCommand) {
    // `want` is a piece of the message, not all of it: "MS must be" leaves the rest of the wording
    // free to change, while the line number and the command stay pinned.
    struct Case {
        std::string_view name;
        std::string_view script;
        std::string_view want;
    };
    const Case cases[] = {
        {"an unknown command", "frames 1\nclickk-id a\n", "line 2: unknown command \"clickk-id\""},
        {"a line counted past comments and blanks", "# one\n\nframes 1\nbogus\n",
         "line 4: unknown command \"bogus\""},
        // Controls are reached by id only: there is no plain "click".
        {"a click without an id", "click\n", "line 1: unknown command \"click\""},
        {"click-id without an id", "click-id\n", "line 1 (click-id): wants \"click-id ID\""},
        {"a wheel turned by a word", "wheel down\n", "line 1 (wheel): N must be a whole number"},
        {"click-id with two ids", "click-id a b\n", "line 1 (click-id): wants \"click-id ID\""},
        {"hover-id without an id", "hover-id\n", "line 1 (hover-id): wants \"hover-id ID\""},
        {"focus-id with two ids", "focus-id a b\n", "line 1 (focus-id): wants \"focus-id ID\""},
        {"wait-id without a time", "wait-id a\n", "line 1 (wait-id): wants \"wait-id ID MS\""},
        {"wait-id with a word for a time", "wait-id a soon\n",
         "line 1 (wait-id): MS must be a whole number of at least 0"},
        {"wait without a time", "wait page=home\n", "line 1 (wait): wants \"wait COND MS\""},
        {"wait with a word for a time", "wait page=home soon\n", "line 1 (wait): MS must be"},
        {"wait-seen without a time", "wait-seen play=загрузка\n",
         "line 1 (wait-seen): wants \"wait-seen COND MS\""},
        // A window settles again and again: what counts is that it is now.
        {"wait-seen for a settled window", "wait-seen settled=yes 1000\n",
         "line 1 (wait-seen): a settled window is waited for with wait"},
        {"no frames", "frames 0\n", "line 1 (frames): N must be a whole number of at least 1"},
        {"a key without a name", "key\n", "line 1 (key): wants \"key NAME\""},
        {"an unknown key", "key Hyper\n", "line 1 (key): no key named \"Hyper\""},
        {"an unknown key held with Control", "key Ctrl+Hyper\n",
         "line 1 (key): no key named \"Ctrl+Hyper\""},
        {"an unknown key held with Shift", "key Shift+Hyper\n",
         "line 1 (key): no key named \"Shift+Hyper\""},
        {"wait-file without a time", "wait-file /tmp/go\n",
         "line 1 (wait-file): wants \"wait-file PATH MS\""},
        {"text of nothing", "text\n", "line 1 (text): wants \"text STRING\""},
        {"move with one number", "move 10\n", "line 1 (move): wants \"move X Y\""},
        {"move with a word", "move 10 up\n", "line 1 (move): X and Y must be whole numbers"},
        {"a negative advance", "advance -5\n", "line 1 (advance): MS must be"},
        {"a window too small", "resize 99 600\n", "line 1 (resize): W and H must be"},
        {"press with a word", "press hard\n", "line 1 (press): wants \"press\""},
        {"quit with a word", "quit now\n", "line 1 (quit): wants \"quit\""},
        {"an unknown intent", "intent dance\n", "line 1 (intent): no intent \"dance\""},
        {"a log-in by intent: the form is drawn", "intent login player pw\n",
         "line 1 (intent): no intent \"login\""},
        {"a navigation to no page", "intent navigate nowhere\n",
         "line 1 (intent): no page \"nowhere\""},
        {"an intent with a word too many", "intent play now\n",
         "line 1 (intent): intent play takes 0 to 0 words"},
    };
    for (const Case& c : cases) {
        const auto driver = ScriptDriver::parse(c.script, nullptr);
        // A script wrongly accepted ends the test here, and the later cases do not run: error()
        // below may only be read from a failed parse.
        ASSERT_FALSE(driver) << c.name;
        // A wrong message does not stop the loop, so one run shows every case whose wording
        // differs, each with its name and the text it got.
        EXPECT_NE(driver.error().to_string().find(c.want), std::string::npos)
            << c.name << ": " << driver.error().to_string();
    }
}

} // namespace
} // namespace ezu
