// The credential store against a real Secret Service (gnome-keyring on a
// private bus), against a bus where nobody serves secrets, and with no bus
// at all; and the owner-only file beside it.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "support/leftover_processes.h"
#include "support/private_session.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::TestHome;

constexpr std::string_view kService = "ezu-launcher-test";
constexpr std::string_view kUser = "someone";

std::string repeat(std::string_view unit, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

class CredentialStore : public ::testing::Test {
protected:
    TestHome home_;
};

void expect_every_call_unavailable() {
    auto read = credential_read(kService, kUser);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::Unavailable) << read.error().to_string();
    auto written = credential_write(kService, kUser, "secret");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), ErrorKind::Unavailable) << written.error().to_string();
    auto removed = credential_delete(kService, kUser);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), ErrorKind::Unavailable) << removed.error().to_string();
}

TEST_F(CredentialStore, WithoutABusEveryCallIsUnavailable) {
    expect_every_call_unavailable();
}

// The blob limit is checked before the store is asked: a secret within it
// reaches the (absent) store and comes back Unavailable, one over it is
// refused as such. The limit counts UTF-16 units, not UTF-8 bytes.
TEST_F(CredentialStore, RefusesSecretsOverTheBlobLimit) {
    struct Case {
        std::string_view name;
        std::string secret;
        bool within;
    };
    const Case cases[] = {
        {"1280 ASCII units", repeat("a", 1280), true},
        {"1281 ASCII units", repeat("a", 1281), false},
        {"1280 euro signs (3,840 UTF-8 bytes)", repeat("\u20ac", 1280), true},
        {"1281 euro signs", repeat("\u20ac", 1281), false},
        {"640 astral characters (two units each)", repeat("\U0001F600", 640), true},
        {"641 astral characters", repeat("\U0001F600", 641), false},
    };
    for (const Case& c : cases) {
        auto written = credential_write(kService, kUser, c.secret);
        ASSERT_FALSE(written) << c.name;
        if (c.within) {
            EXPECT_EQ(written.error().kind(), ErrorKind::Unavailable) << c.name;
        } else {
            EXPECT_NE(written.error().kind(), ErrorKind::Unavailable) << c.name;
            EXPECT_NE(written.error().to_string().find("over the limit of 2560"), std::string::npos)
                << c.name << ": " << written.error().to_string();
        }
    }
    auto invalid = credential_write(kService, kUser, "\xff\xfe");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind(), ErrorKind::Other) << invalid.error().to_string();
}

// The display the tests were given, read before any test home took it away.
const std::string g_display = [] {
    const char* d = std::getenv("DISPLAY");
    return std::string(d != nullptr ? d : "");
}();

// Every way of having no session bus, on the test's display: the store is
// unavailable and starts nothing. Asked for a session bus that is not
// configured, GLib would auto-launch one through X11 wherever dbus-x11 is
// installed, and that bus a keyring daemon which then asks, in a window of
// its own, for a new keyring's password; both outlive the launcher.
TEST_F(CredentialStore, NoSessionBusStartsNoDaemon) {
    if (g_display.empty()) std::cerr << "[ note ] no display: auto-launch could not start anyway\n";
    if (::access("/usr/bin/dbus-launch", X_OK) != 0)
        std::cerr << "[ note ] dbus-launch is not installed: nothing here could auto-launch\n";
    const std::string dead = "unix:path=" + (home_.runtime() / "no-bus").native();
    struct Case {
        std::string_view name;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"unset", std::nullopt},
        {"empty", ""},
        {"auto-launch asked for", "autolaunch:"},
        {"a socket that does not exist", dead},
        {"auto-launch after a dead socket", dead + ";autolaunch:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScopedEnv env;
        const auto mark = testing_support::fresh_process_mark();
        env.set(mark.first, mark.second);
        if (!g_display.empty()) env.set("DISPLAY", g_display);
        if (c.address)
            env.set("DBUS_SESSION_BUS_ADDRESS", *c.address);
        else
            env.unset("DBUS_SESSION_BUS_ADDRESS");
        expect_every_call_unavailable();
        const auto left = testing_support::processes_marked(mark);
        EXPECT_TRUE(left.empty()) << "started and left behind:\n"
                                  << testing_support::describe(left);
        testing_support::kill_marked(left);
        EXPECT_FALSE(fs::exists(home_.home() / ".dbus")) << "an auto-launched bus recorded itself";
    }
}

TEST_F(CredentialStore, ABusWithoutSecretServiceIsUnavailable) {
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::BusOnly);
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    expect_every_call_unavailable();
}

TEST_F(CredentialStore, KeepsReplacesAndDeletesSecrets) {
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::SecretService);

    auto missing = credential_read(kService, kUser);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound) << missing.error().to_string();
    auto nothing_to_delete = credential_delete(kService, kUser);
    ASSERT_FALSE(nothing_to_delete);
    EXPECT_EQ(nothing_to_delete.error().kind(), ErrorKind::NotFound);

    struct Case {
        std::string_view name;
        std::string secret;
    };
    const Case cases[] = {
        {"ascii", "tok-123"},
        {"replaced by another", "tok-456"},
        {"empty", ""},
        {"non-ASCII", "\u0442\u043e\u043a\u0435\u043d \U0001F600"},
        {"at the limit", repeat("\u20ac", 1280)},
    };
    for (const Case& c : cases) {
        auto written = credential_write(kService, kUser, c.secret);
        ASSERT_TRUE(written) << c.name << ": " << written.error().to_string();
        auto read = credential_read(kService, kUser);
        ASSERT_TRUE(read) << c.name << ": " << read.error().to_string();
        EXPECT_EQ(*read, c.secret) << c.name;
    }

    // Another user of the same service is another secret.
    ASSERT_TRUE(credential_write(kService, "other", "theirs"));
    EXPECT_EQ(credential_read(kService, kUser).value_or("?"), repeat("\u20ac", 1280));

    ASSERT_TRUE(credential_delete(kService, kUser));
    auto gone = credential_read(kService, kUser);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(credential_read(kService, "other").value_or("?"), "theirs");
}

TEST_F(CredentialStore, OwnerOnlyFileIsPrivateFromTheStart) {
    const fs::path dir = home_.root() / "secrets";
    fs::create_directories(dir);
    const fs::path target = dir / "session.secret";
    const fs::path temp = dir / "session.secret.tmp";
    { std::ofstream(target) << "old"; }
    ::chmod(target.c_str(), 0644);

    // Even with nothing masked, the file never carries more than the owner's bits.
    const mode_t old_mask = ::umask(0);
    auto written = write_owner_only_file(target, temp, "new-token");
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(slurp(target), "new-token");
    EXPECT_TRUE(S_ISREG(mode_of(target)));
    EXPECT_EQ(mode_of(target) & 07777, 0600u);
    EXPECT_FALSE(fs::exists(temp));

    // A restrictive umask does not take the owner's own bits away.
    const mode_t tight = ::umask(0277);
    written = write_owner_only_file(target, temp, "again");
    ::umask(tight);
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(mode_of(target) & 07777, 0600u);
}

TEST_F(CredentialStore, OwnerOnlyFileNeverWritesThroughLinks) {
    const fs::path dir = home_.root() / "secrets";
    fs::create_directories(dir);
    const fs::path victim = home_.root() / "victim";
    const fs::path target = dir / "session.secret";
    const fs::path temp = dir / "session.secret.tmp";

    struct Case {
        std::string_view name;
        fs::path link;
    };
    for (const Case& c : {Case{"link planted at the temporary", temp},
                          Case{"link planted at the target", target}}) {
        { std::ofstream(victim) << "precious"; }
        fs::remove(target);
        fs::remove(temp);
        fs::create_symlink(victim, c.link);
        auto written = write_owner_only_file(target, temp, "token");
        ASSERT_TRUE(written) << c.name << ": " << written.error().to_string();
        EXPECT_EQ(slurp(victim), "precious") << c.name;
        EXPECT_TRUE(S_ISREG(mode_of(target))) << c.name;
        EXPECT_EQ(slurp(target), "token") << c.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << c.name;
    }
}

TEST_F(CredentialStore, FailedOwnerOnlyWriteLeavesTargetAndNoTemporary) {
    const fs::path dir = home_.root() / "secrets";
    fs::create_directories(dir);
    const fs::path target = dir / "session.secret";
    { std::ofstream(target) << "kept"; }
    // The rename cannot put a file where a folder is.
    const fs::path blocked = dir / "folder";
    fs::create_directories(blocked / "inside");
    const fs::path temp = dir / "session.secret.tmp";
    auto written = write_owner_only_file(blocked, temp, "token");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().to_string().find("rename"), std::string::npos)
        << written.error().to_string();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(slurp(target), "kept");

    // A temporary whose folder is missing cannot be created.
    auto missing = write_owner_only_file(dir / "none" / "x", dir / "none" / "x.tmp", "token");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("open"), std::string::npos);
}

} // namespace
} // namespace ezu
