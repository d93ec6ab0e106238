// Runtime choice, lookup and archive unpacking (archives made at test time).
#include <archive.h>
#include <archive_entry.h>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "sync/runtime.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;

TEST(ChooseRuntime, VersionRuleAndPackOverride) {
    struct Case {
        std::optional<uint8_t> java;
        std::string_view mc;
        RuntimeSpec expected;
    };
    const Case cases[] = {
        {std::nullopt, "1.20.1", RUNTIME_JAVA17},
        {std::nullopt, "1.20", RUNTIME_JAVA17},
        {std::nullopt, "1.20.4", RUNTIME_JAVA17},
        {std::nullopt, "1.20.5", RUNTIME_JAVA21_H1}, // no longer starts on Java 17
        {std::nullopt, "1.20.6", RUNTIME_JAVA21_H1},
        {std::nullopt, "1.21", RUNTIME_JAVA21_H1},
        {std::nullopt, "1.21.1", RUNTIME_JAVA21_H1},
        {std::nullopt, "1.7.10", RUNTIME_JAVA17},
        {std::nullopt, "1_19", RUNTIME_JAVA17},
        {std::nullopt, "1 19", RUNTIME_JAVA17},
        {std::nullopt, "1.20-pre1", RUNTIME_JAVA17},
        {std::nullopt, "1", RUNTIME_JAVA21_H1},
        {std::nullopt, "24w14a", RUNTIME_JAVA21_H1},
        {std::nullopt, "", RUNTIME_JAVA21_H1},
        {std::nullopt, "1..2", RUNTIME_JAVA21_H1},
        {17, "1.19.2", RUNTIME_JAVA17},
        {17, "1.21.1", RUNTIME_JAVA21_H1}, // the pack cannot start on 17
        {21, "1.20.4", RUNTIME_JAVA21_H1}, // the pack asks for 21
        {22, "1.18", RUNTIME_JAVA21_H1},
        {8, "1.12.2", RUNTIME_JAVA17},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_runtime(c.java, c.mc), c.expected)
            << (c.java ? std::to_string(*c.java) : "none") << " " << c.mc;
    }
}

struct ZipEntry {
    std::string name;
    std::string data;
    mode_t mode = 0644;
    bool dir = false;
};

void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, path.c_str());
    for (const auto& e : entries) {
        struct archive_entry* h = archive_entry_new();
        archive_entry_set_pathname(h, e.name.c_str());
        archive_entry_set_filetype(h, e.dir ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(h, e.mode);
        archive_entry_set_size(h, static_cast<la_int64_t>(e.data.size()));
        archive_write_header(a, h);
        if (!e.dir) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(h);
    }
    archive_write_close(a);
    archive_write_free(a);
}

TEST(ExtractRuntimeZip, KeepsModesAndSkipsEscapingNames) {
    testing_support::TempDir tmp;
    auto zip = tmp / "jre.zip";
    make_zip(zip, {
                      {"jdk/bin/java", "#!/bin/sh\n", 0755},
                      {"jdk/lib/", "", 0755, true},
                      {"./a/./b", "ab"},
                      {"d/e/", "", 0755, true},
                      {"../x", "escape"},
                      {"a/../b", "escape"},
                      {"/abs", "escape"},
                      {"\\back", "escape"},
                      {"C:/drive", "escape"},
                  });
    auto dest = tmp / "out";
    fs::create_directories(dest);
    auto r = extract_runtime_zip(zip, dest);
    ASSERT_TRUE(r) << r.error().to_string();
    struct stat st {};
    ASSERT_EQ(::stat((dest / "jdk/bin/java").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_TRUE(fs::is_directory(dest / "jdk/lib"));
    EXPECT_TRUE(fs::exists(dest / "a/b"));
    EXPECT_TRUE(fs::is_directory(dest / "d/e"));
    EXPECT_FALSE(fs::exists(tmp / "x"));
    EXPECT_FALSE(fs::exists(dest / "b"));
    EXPECT_FALSE(fs::exists("/abs"));
    EXPECT_FALSE(fs::exists(dest / "back"));
    EXPECT_FALSE(fs::exists(dest / "C:"));
}

TEST(JavaExePath, SubFolderOnlyAndTheOverrideForTheFullRow) {
    testing_support::TempDir tmp;
    auto data = tmp / "data";
    // A java directly in the row's own bin is not an installed runtime.
    fs::create_directories(data / "runtime/linux-x64-java17/bin");
    std::ofstream(data / "runtime/linux-x64-java17/bin/java") << "x";
    EXPECT_FALSE(java_exe_path(data, RUNTIME_JAVA17));
    fs::create_directories(data / "runtime/linux-x64-java17/jdk-17/bin");
    std::ofstream(data / "runtime/linux-x64-java17/jdk-17/bin/java") << "x";
    EXPECT_EQ(java_exe_path(data, RUNTIME_JAVA17),
              data / "runtime/linux-x64-java17/jdk-17/bin/java");

    auto jre = tmp / "jre";
    fs::create_directories(jre / "bin");
    std::ofstream(jre / "bin/java") << "x";
    ::setenv("EZU_JRE_DIR", jre.c_str(), 1);
    EXPECT_EQ(java_exe_path(data, RUNTIME_JAVA21_FULL), jre / "bin/java");
    EXPECT_FALSE(java_exe_path(data, RUNTIME_JAVA21_H1));
    ::setenv("EZU_JRE_DIR", "", 1);
    EXPECT_FALSE(java_exe_path(data, RUNTIME_JAVA21_FULL));
    ::unsetenv("EZU_JRE_DIR");
}

} // namespace
} // namespace ezu
