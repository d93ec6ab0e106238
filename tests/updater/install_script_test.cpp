// The install script lays out what the host program and the self-update
// expect, from this build's launcher and host: the build verifies against
// the release key it was signed with, the host is what the menu and the
// desktop start, and the install location is recorded for the data folder.
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "build_inputs.h"
#include "support/test_home.h"
#include "updater/bin_dir.h"
#include "updater/shortcuts.h"
#include "updater/verify.h"
#include "updater_support.h"

namespace ezu::updater {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

std::string quoted(const fs::path& p) {
    return "'" + p.native() + "'";
}

TEST(InstallScript, LaysOutAnInstallTheUpdaterAccepts) {
    TempDir home;
    testing_support::ScopedEnv env;
    env.set("HOME", home.path().native());
    env.unset("XDG_DATA_HOME");
    env.unset("XDG_CONFIG_HOME");
    env.unset("XDG_DESKTOP_DIR");
    write_bytes(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
    const fs::path root = home / "Игры/ezu";
    const std::string command =
        fmt::format("{} --from {} --root {} >/dev/null", quoted(EZU_INSTALL_SCRIPT),
                    quoted(EZU_BUILD_DIR), quoted(root));
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const fs::path bin = root / "bin";
    const std::string version(kRunningVersion);
    EXPECT_EQ(read_bytes(bin / "current.txt"), version);
    const fs::path core = core_exe_path(bin, version);
    const std::string bytes = read_bytes(core);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(verify_release_bytes(bytes, read_bytes(core.parent_path() / kCoreShaName),
                                     read_bytes(core.parent_path() / kCoreSigName),
                                     build_inputs::kUpdaterPubkeyHex));
    EXPECT_TRUE(fs::exists(host_exe_path(bin)));
    EXPECT_EQ(read_bytes(home / ".config/ezu-launcher/InstallLocation"), root.native());

    // The icon the entries name is a PNG in the install root.
    const fs::path icon = bin / std::string(kIconFileName);
    EXPECT_TRUE(read_bytes(icon).starts_with("\x89PNG\r\n\x1a\n")) << icon;
    for (const fs::path& dir : {home / ".local/share/applications", home / "Рабочий стол"}) {
        EXPECT_EQ(read_shortcut_target(dir / std::string(kShortcutFileName)), host_exe_path(bin))
            << dir;
        EXPECT_NE(
            read_bytes(dir / std::string(kShortcutFileName)).find("\nIcon=" + icon.native() + "\n"),
            std::string::npos)
            << dir;
    }
}

} // namespace
} // namespace ezu::updater
