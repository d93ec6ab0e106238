// The commands of the Fabric, Quilt, Forge and NeoForge packs as data, built
// through the pipeline's choice of builder.
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "launch/pipeline.h"
#include "loader_packs.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Each table row writes its generated pack, has build_launch_command turn it into a command and
// compares the whole argument list, so a missing, extra or reordered argument fails under that
// row's name. The command is only inspected here, not started.
TEST(LoaderCommand, ArgvOfEachLoader) {
    using Writer =
        testing_support::LoaderPack (*)(const fs::path&, const testing_support::EntryJars&);
    struct Case {
        std::string_view name;
        Writer write;
    };
    const Case cases[] = {
        {"forge, module path from its profile", testing_support::write_forge_pack},
        {"neoforge, module path from the bootstrap jars", testing_support::write_neoforge_pack},
        {"fabric", testing_support::write_fabric_pack},
        {"quilt, default game arguments", testing_support::write_quilt_pack},
    };
    testing_support::ScopedEnv env;
    // An inherited value must not influence the choice of java: the rows expect the bare name
    // `java`.
    env.unset("EZU_JRE_DIR");
    for (const auto& c : cases) {
        TempDir tmp;
        const LaunchFolders f = LaunchFolders::of_instance(tmp / "instances" / "one");
        const auto pack = c.write(f.pack, testing_support::placeholder_entry_jars());
        testing_support::TestLaunch launch(pack, tmp / "data");
        // Only the first option is added to the expected list below, so `-server` has to be
        // dropped on the way.
        launch.config.jvm_args = "-XX:+UseG1GC -server";

        auto cmd = build_launch_command(f, launch.ctx);
        // A failure here ends the whole test, later loaders included; the EXPECT checks below let
        // the loop go on.
        ASSERT_TRUE(cmd) << c.name << ": " << cmd.error().to_string();
        // The order matters: the common head, then the accepted extra option, then the tail that
        // depends on the pack, folders and session.
        std::vector<std::string> expected =
            testing_support::concat(launch.command_head(), {"-XX:+UseG1GC"});
        expected = testing_support::concat(
            expected,
            testing_support::expected_tail(pack, {f, launch.session.token, launch.session.uuid}));
        EXPECT_EQ(cmd->args, expected) << c.name;
        EXPECT_EQ(cmd->program, fs::path("java")) << c.name;
        EXPECT_EQ(cmd->working_dir, f.game) << c.name;
    }
}

} // namespace
} // namespace ezu
