// A home of its own for each test. HOME, the XDG data, config and runtime
// folders point into a fresh temporary folder, the process's data folder
// into "data" inside it, EZU_GAME_DATA is unset, and no session bus can be
// reached whatever the machine has: DISPLAY is unset, the runtime folder is
// empty, and DBUS_SESSION_BUS_ADDRESS names a socket that does not exist.
// Unset, the variable would let a library that asks for the session bus
// while a test's display is set start one by X11 auto-launch (dbus-x11),
// with a keyring daemon behind it that outlives the test. So the credential
// store is unavailable unless the test runs in a private session
// (private_session.h). At the end the variables are put back and the folder
// is removed.
//
// Inside the child process of a private session the home is the parent's:
// the child takes it over as it stands and leaves it to the parent.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "model/paths.h"

namespace ezu::testing_support {

inline constexpr const char* kPrivateSessionEnv = "EZU_TEST_PRIVATE_SESSION";
inline constexpr const char* kHomeRootEnv = "EZU_TEST_HOME_ROOT";

inline bool in_private_session() {
    return std::getenv(kPrivateSessionEnv) != nullptr;
}

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
    }

private:
    void save(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TestHome {
public:
    TestHome() {
        if (in_private_session() && std::getenv(kHomeRootEnv) != nullptr) {
            root_ = std::getenv(kHomeRootEnv);
            owned_ = false;
        } else {
            std::string tmpl =
                (std::filesystem::path(::testing::TempDir()) / "ezu-home-XXXXXX").native();
            if (::mkdtemp(tmpl.data()) == nullptr) {
                ADD_FAILURE() << "mkdtemp " << tmpl << " failed";
                return;
            }
            root_ = tmpl;
            std::filesystem::create_directories(home());
            std::filesystem::create_directories(runtime());
            ::chmod(runtime().c_str(), 0700);
        }
        if (!in_private_session()) {
            env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime() / "no-bus").native());
            env_.unset("DISPLAY");
        }
        env_.set(kHomeRootEnv, root_.native());
        env_.set("HOME", home().native());
        env_.set("XDG_DATA_HOME", local().native());
        env_.set("XDG_CONFIG_HOME", roaming().native());
        env_.set("XDG_RUNTIME_DIR", runtime().native());
        env_.unset("EZU_GAME_DATA");
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;
    ~TestHome() {
        if (!owned_ || root_.empty()) return;
        auto removed = ezu::remove_tree(root_);
        EXPECT_TRUE(removed) << "cleaning " << root_ << ": " << removed.error().to_string();
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path local() const { return home() / ".local" / "share"; }
    std::filesystem::path roaming() const { return home() / ".config"; }
    std::filesystem::path runtime() const { return root_ / "run"; }
    // The data folder a test hands to what it runs (the application's
    // options, the token store, the configuration).
    std::filesystem::path data() const { return root_ / "data"; }

private:
    std::filesystem::path root_;
    bool owned_ = true;
    ScopedEnv env_;
};

} // namespace ezu::testing_support
