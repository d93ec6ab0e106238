// The agent jar in the data folder: written when missing or wrong, left
// alone when right.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "core/sha256.h"
#include "launch/agent.h"
#include "launch_fixtures.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Compares the agent jar on disk with the bytes built into the program, which builtin copies into
// a string for comparison and for setting up files. The tests put a correct, damaged or blocked
// jar into a temporary data folder, call ensure_agent_jar and look at the file, its inode and
// time, or the error chain. The digest is also requested from several threads at once, and the
// last test checks how the jar path and the login URL are joined into one Java argument.
std::string builtin() {
    auto b = builtin_agent_jar();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(AgentJar, BuiltInJarAndItsDigest) {
    std::string jar = builtin();
    ASSERT_GT(jar.size(), 100u);
    EXPECT_EQ(jar.substr(0, 2), "PK") << "a jar is a ZIP archive";
    // Sized before the threads start, so each thread writes to its own element and the references
    // stay valid; the joins come before the strings are read.
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back([&s] { s = authlib_injector_sha(); });
    for (auto& t : threads)
        t.join();
    for (const auto& s : seen)
        EXPECT_EQ(s, sha256_hex(jar));
}

TEST(AgentJar, WrittenWhenMissingOrWrong) {
    struct Case {
        std::string_view name;
        std::function<void(const fs::path& jar)> damage;
    };
    const Case cases[] = {
        {"no data folder", [](const fs::path& jar) { fs::remove_all(jar.parent_path()); }},
        {"missing", [](const fs::path& jar) { fs::remove(jar); }},
        {"one byte changed",
         [](const fs::path& jar) {
             std::string b = read_file(jar);
             // Flips the lowest bit of the middle byte, so the length stays right and a check of
             // size alone would miss it.
             b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x01);
             write_file(jar, b);
         }},
        {"truncated",
         [](const fs::path& jar) {
             std::string b = read_file(jar);
             write_file(jar, b.substr(0, b.size() - 1));
         }},
        {"one byte longer", [](const fs::path& jar) { write_file(jar, read_file(jar) + "x"); }},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path data = tmp / "data";
        const fs::path jar = data / "authlib-injector.jar";
        write_file(jar, builtin());
        c.damage(jar);
        auto placed = ensure_agent_jar(data);
        ASSERT_TRUE(placed) << c.name << ": " << placed.error().to_string();
        EXPECT_EQ(*placed, jar) << c.name;
        EXPECT_EQ(read_file(jar), builtin()) << c.name;
        EXPECT_FALSE(fs::exists(data / "authlib-injector.jar.tmp")) << c.name;
    }
}

TEST(AgentJar, CorrectJarIsNotWritten) {
    TempDir tmp;
    const fs::path jar = tmp / "authlib-injector.jar";
    write_file(jar, builtin());
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(jar, old_time);
    struct stat before {};
    ASSERT_EQ(::stat(jar.c_str(), &before), 0);
    ASSERT_TRUE(ensure_agent_jar(tmp.path()));
    struct stat after {};
    ASSERT_EQ(::stat(jar.c_str(), &after), 0);
    // A rename over the jar would bring another inode, and a rewrite in place would move the time
    // away from 48 hours ago, so the two checks cover both ways of writing.
    EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(fs::last_write_time(jar), old_time) << "not written";
}

TEST(AgentJar, FolderInTheWayFailsWithTheChain) {
    TempDir tmp;
    const fs::path jar = tmp / "authlib-injector.jar";
    // A file cannot be renamed onto a folder, so putting the finished jar in place fails.
    fs::create_directories(jar / "inside");
    auto placed = ensure_agent_jar(tmp.path());
    ASSERT_FALSE(placed);
    const auto& chain = placed.error().chain();
    // The chain runs from the outer action inwards; a third entry means that a cause stands below
    // the rename step. The size is asserted first because the entries are indexed below.
    ASSERT_GE(chain.size(), 3u) << placed.error().to_string();
    EXPECT_EQ(chain[0], "extract authlib-injector.jar");
    EXPECT_EQ(chain[1], fmt::format("rename {} -> {}", (tmp / "authlib-injector.jar.tmp").native(),
                                    jar.native()));
}

TEST(AgentArg, OneArgumentEvenWithSpaces) {
    TempDir tmp;
    Config config = testing_support::test_config();
    config.auth_url = "http://127.0.0.1:1/auth path/yggdrasil";
    LaunchCtx ctx;
    // A plain pointer, so config has to outlive ctx.
    ctx.config = &config;
    ctx.data_dir = tmp.path();
    JavaCommand cmd;
    cmd.arg("-Xms1G");
    ASSERT_TRUE(authlib_injector_arg(cmd, ctx));
    // The space in the URL neither splits the argument nor adds quotes, and the argument already
    // present stays in front.
    EXPECT_EQ(cmd.args, (std::vector<std::string>{
                            "-Xms1G", "-javaagent:" + (tmp / "authlib-injector.jar").native() +
                                          "=http://127.0.0.1:1/auth path/yggdrasil"}));
}

} // namespace
} // namespace ezu
