// The launcher's window as a child process for the tests that drive it with
// a script: a home of its own, the test run's X server and a given service.
// Its output goes to a file in the home, read when it ends.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/fs.h"
#include "platform/process.h"
#include "support/test_files.h"
#include "support/test_home.h"

namespace ezu::testing_support {

// Read before the test home hides the display from everything else.
inline std::string display_name() {
    const char* display = std::getenv("DISPLAY");
    return display ? display : "";
}

struct WindowRun {
    int code = -1;
    std::string output;
};

struct StartedWindow {
    std::optional<ChildProcess> child;
    std::filesystem::path out_file;
};

// Starts the program with its script; its output goes to `name`.txt.
inline StartedWindow start_window(TestHome& home, const std::string& display,
                                  const std::string& service, const std::string& script,
                                  const std::string& name = "window") {
    const std::filesystem::path script_file = home.root() / (name + "-script.txt");
    EXPECT_TRUE(write_atomic(script_file, script));
    ScopedEnv env;
    // Nothing a window test does opens a program on the machine: unless the
    // test put an opener of its own in the home's bin, a stand-in notes what
    // it was given and ends at once. The desktop's own opener, on a busy
    // machine without a desktop, searched for a program for longer than a
    // test waits for what it started.
    const std::filesystem::path bin = home.root() / "bin";
    if (!std::filesystem::exists(bin / "xdg-open")) {
        std::filesystem::create_directories(bin);
        EXPECT_TRUE(write_atomic(
            bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"${0%/*}/../opened.txt\"\n"));
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    const std::string search = path ? path : "/usr/bin:/bin";
    if (!search.starts_with(bin.native() + ":")) env.set("PATH", bin.native() + ":" + search);
    env.set("DISPLAY", display);
    env.set("EZU_UI_SCRIPT", script_file.native());
    env.set("EZU_SCREENSHOT_DIR", EZU_SCREENSHOT_DIR);
    env.set("EZU_GAME_DATA", home.data().native());
    const std::filesystem::path out_file = home.root() / (name + ".txt");
    auto out = open_for_overwrite(out_file);
    EXPECT_TRUE(out);
    if (!out) return {};
    SpawnRequest request;
    request.program = EZU_LAUNCHER_BIN;
    request.args = {"--service", service};
    request.stdout_fd = out->get();
    request.stderr_fd = out->get();
    auto child = spawn_process(request);
    EXPECT_TRUE(child);
    if (!child) return {std::nullopt, out_file};
    return {std::move(*child), out_file};
}

// Waits for the program's end (killing it past `limit`): its code and output.
inline WindowRun finish_window(StartedWindow& started,
                               std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (!started.child) return {};
    auto code = started.child->wait_for(limit);
    if (!code || !code->has_value()) {
        (void)started.child->kill();
        (void)started.child->wait();
        return {-1, read_file(started.out_file)};
    }
    return {**code, read_file(started.out_file)};
}

inline WindowRun run_window(TestHome& home, const std::string& display, const std::string& service,
                            const std::string& script, const std::string& name = "window",
                            std::chrono::seconds limit = std::chrono::seconds(120)) {
    StartedWindow started = start_window(home, display, service, script, name);
    return finish_window(started, limit);
}

// Script lines that log in as a person would: the drawn form's fields are
// found by id and typed into, then its button is pressed.
inline std::string log_in_lines(std::string_view user, std::string_view password) {
    return fmt::format(R"(
        wait-id login_username 20000
        focus-id login_username
        text {}
        focus-id login_password
        text {}
        click-id login_submit
)",
                       user, password);
}

// Width and height from a PNG's header.
inline std::pair<int, int> png_size(const std::filesystem::path& file) {
    const std::string bytes = read_file(file);
    if (bytes.size() < 24) return {0, 0};
    auto be32 = [&](size_t at) {
        return int(uint8_t(bytes[at])) << 24 | int(uint8_t(bytes[at + 1])) << 16 |
               int(uint8_t(bytes[at + 2])) << 8 | int(uint8_t(bytes[at + 3]));
    };
    return {be32(16), be32(20)};
}

// The script with each "screenshot NAME" line preceded by "contrast NAME",
// so that every frame kept to look at also passes the readability check.
inline std::string with_contrast_checks(const std::string& script) {
    std::string checked;
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("screenshot ");
        if (at != std::string::npos)
            checked += line.substr(0, at) + "contrast " + line.substr(at + 11) + "\n";
        checked += line + "\n";
    }
    return checked;
}

// The readability check's complaints in a window's output, one per line;
// empty when every checked text and icon could be read.
inline std::string low_contrast_lines(const std::string& output) {
    std::string low;
    for (size_t at = output.find("contrast-low "); at != std::string::npos;
         at = output.find("contrast-low ", at + 1))
        low += output.substr(at, output.find('\n', at) - at) + "\n";
    return low;
}

// Whether the frame named `shot` was checked for contrast.
inline bool contrast_checked(const std::string& output, std::string_view shot) {
    return output.find(fmt::format("contrast {}: ", shot)) != std::string::npos;
}

} // namespace ezu::testing_support
