// Runtime choice, lookup and archive unpacking (archives made at test time),
// and an install whose unpacking fails, against the test service.
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "backend/user_errors.h"
#include "core/sha256.h"
#include "support/devservice.h"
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

// A real limit on the size of any file this process writes, as a full disk
// refuses a write: the archive (small, it compresses well) still fits, an
// unpacked file does not. SIGXFSZ is ignored meanwhile, so the write fails
// with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
        if (!ok_) return;
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        (void)::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = SIG_DFL;
    bool ok_ = false;
};

constexpr std::string_view kJavaDamagedText = "Архив Java приходит повреждённым. Попробуйте позже.";

// What the runtime folder's parent holds, by name.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(EnsureRuntime, AFailedUnpackingLeavesNeitherArchiveNorHalfARuntime) {
    testing_support::DevService service;
    ASSERT_TRUE(service.ok());
    const fs::path served = service.data_dir() / "runtime";
    fs::create_directories(served);
    const auto serve = [&](const std::function<void(const fs::path&)>& make) {
        const fs::path zip = served / "linux-x64-java17.zip";
        make(zip);
        std::ofstream(served / "linux-x64-java17.sha256") << *sha256_file_hex(zip) << "\n";
    };
    const std::string java = "#!/bin/sh\nexec java \"$@\"\n";
    struct Case {
        std::string_view name;
        std::function<void(const fs::path&)> archive;
        // The largest file the process may write meanwhile; 0: no limit.
        rlim_t file_size_limit;
        std::string_view error;
        // Refused for what the archive is: remembered, and said as a
        // damaged Java download.
        bool refused;
    };
    const Case cases[] = {
        {"the disk refuses a file while unpacking",
         [&](const fs::path& zip) {
             make_zip(zip, {{"jdk/bin/java", java, 0755},
                            {"jdk/lib/modules", std::string(size_t{4} << 20, '\0')}});
         },
         rlim_t{1} << 20, "write ", false},
        {"an archive that is no ZIP",
         [](const fs::path& zip) { std::ofstream(zip) << "no archive at all"; }, 0, "", true},
        {"no java inside",
         [](const fs::path& zip) {
             make_zip(zip, {{"jdk/lib/modules", "x"}});
         },
         0, "no Java executable", true},
    };
    testing_support::TempDir tmp;
    const fs::path data = tmp / "data";
    const fs::path runtimes = data / "runtime";
    const RuntimeInstall install{
        .backend_url = service.base_url(), .data_dir = data, .row = RUNTIME_JAVA17};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.archive);
        Result<fs::path> got;
        {
            std::optional<FileSizeLimit> limit;
            if (c.file_size_limit != 0) {
                limit.emplace(c.file_size_limit);
                ASSERT_TRUE(limit->ok());
            }
            got = ensure_runtime(install, [](std::string) {});
        }
        ASSERT_FALSE(got) << *got;
        EXPECT_NE(got.error().to_string().find(c.error), std::string::npos)
            << got.error().to_string();
        if (c.refused) {
            EXPECT_EQ(user_error_for(got.error()), kJavaDamagedText);
        }
        // Only the install's lock (and the refusal) stays: no archive, no
        // staging, no runtime.
        std::vector<std::string> left{"linux-x64-java17.lock"};
        if (c.refused) left.emplace_back("linux-x64-java17.refused");
        EXPECT_EQ(names_in(runtimes), left);
    }

    // The next try, with room on the disk, installs the runtime.
    serve([&](const fs::path& zip) { make_zip(zip, {{"jdk/bin/java", java, 0755}}); });
    auto got = ensure_runtime(install, [](std::string) {});
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, runtimes / "linux-x64-java17" / "jdk" / "bin" / "java");
    EXPECT_EQ(names_in(runtimes),
              (std::vector<std::string>{"linux-x64-java17", "linux-x64-java17.lock"}));
}

// An archive that unpacks without end, or into more entries than any
// runtime holds: the install stops at its bound (lowered here), asks once,
// and leaves nothing behind; the player reads the damaged-download text.
TEST(EnsureRuntime, AnArchiveBeyondItsBoundsIsRefusedAndLeavesNothing) {
    testing_support::DevService service;
    ASSERT_TRUE(service.ok());
    const fs::path served = service.data_dir() / "runtime";
    fs::create_directories(served);
    const std::string zip_route = "/api/launcher/runtime/linux-x64-java17.zip";
    const auto serve = [&](const std::vector<ZipEntry>& entries) {
        const fs::path zip = served / "linux-x64-java17.zip";
        make_zip(zip, entries);
        std::ofstream(served / "linux-x64-java17.sha256") << *sha256_file_hex(zip) << "\n";
    };
    const std::string java = "#!/bin/sh\nexec java \"$@\"\n";
    constexpr uint64_t kBound = uint64_t{1} << 20;
    struct Case {
        std::string_view name;
        std::vector<ZipEntry> archive;
        bool endless;
        uint64_t max_archive;
        uint64_t max_unpacked;
    };
    const Case cases[] = {
        {"a small archive that unpacks beyond the bound",
         {{"jdk/bin/java", java, 0755}, {"jdk/lib/modules", std::string(size_t{8} << 20, '\0')}},
         false,
         kRuntimeArchiveCap,
         kBound},
        {"empty files beyond the bound on entries, java at the end",
         [&] {
             std::vector<ZipEntry> many;
             many.reserve(kRuntimeMaxEntries + 1);
             for (uint64_t i = 0; i < kRuntimeMaxEntries; ++i)
                 many.push_back({fmt::format("jdk/f/{}", i), ""});
             many.push_back({"jdk/bin/java", java, 0755});
             return many;
         }(),
         false, kRuntimeArchiveCap, kRuntimeUnpackedCap},
    };
    testing_support::TempDir tmp;
    const fs::path data = tmp / "data";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.archive);
        service.clear_faults();
        if (c.endless) service.fault({{"path", zip_route}, {"endless", true}});
        service.clear_log();
        RuntimeInstall install{.backend_url = service.base_url(),
                               .data_dir = data,
                               .row = RUNTIME_JAVA17,
                               .first_pause = std::chrono::milliseconds(5),
                               .max_archive_bytes = c.max_archive,
                               .max_unpacked_bytes = c.max_unpacked};
        // The next Play meets the same refusal without fetching the archive
        // again.
        for (int play = 1; play <= 2; ++play) {
            SCOPED_TRACE(fmt::format("play {}", play));
            const auto got = ensure_runtime(install, [](std::string) {});
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error().sys_errno(), ELIBBAD) << got.error().to_string();
            EXPECT_EQ(user_error_for(got.error()), kJavaDamagedText);
            EXPECT_EQ(service.requests("GET", zip_route).size(), 1u) << "asked again";
            EXPECT_EQ(
                names_in(data / "runtime"),
                (std::vector<std::string>{"linux-x64-java17.lock", "linux-x64-java17.refused"}));
        }
    }

    // Another archive published: it is fetched and installed, and the
    // refusal goes.
    service.clear_faults();
    serve({{"jdk-17/bin/java", java, 0755}});
    const RuntimeInstall install{
        .backend_url = service.base_url(), .data_dir = data, .row = RUNTIME_JAVA17};
    const auto got = ensure_runtime(install, [](std::string) {});
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(names_in(data / "runtime"),
              (std::vector<std::string>{"linux-x64-java17", "linux-x64-java17.lock"}));
}

// Archives that make more than any runtime: entries a thousand levels deep
// (a folder per level), or entries within the depth that together make
// more folders than the bound. With java at the end or without, the install
// is refused at the real bounds as a damaged Java download, leaves nothing
// of what it made, and the next Play does not fetch the archive again.
TEST(EnsureRuntime, AnArchiveThatMakesTooMuchIsRefusedAndLeavesNothing) {
    testing_support::DevService service;
    ASSERT_TRUE(service.ok());
    const fs::path served = service.data_dir() / "runtime";
    fs::create_directories(served);
    const std::string zip_route = "/api/launcher/runtime/linux-x64-java17.zip";
    const std::string java = "#!/bin/sh\nexec java \"$@\"\n";
    // `count` entries, each `levels` folders deep under a folder of its own.
    const auto deep = [](size_t count, size_t levels) {
        std::vector<ZipEntry> entries;
        for (size_t i = 0; i < count; ++i) {
            std::string name = fmt::format("jdk/{}/", i);
            for (size_t level = 0; level < levels; ++level)
                name += "d/";
            entries.push_back({name, "", 0755, true});
        }
        return entries;
    };
    const auto with_java = [&](std::vector<ZipEntry> entries) {
        entries.push_back({"jdk/bin/java", java, 0755});
        return entries;
    };
    struct Case {
        std::string_view name;
        std::vector<ZipEntry> archive;
        std::string_view error;
    };
    const Case cases[] = {
        {"951 entries of 1,000 levels, java at the end", with_java(deep(951, 1000)), "levels deep"},
        {"951 entries of 1,000 levels, no java", deep(951, 1000), "levels deep"},
        // 700 × 30 folders: within the depth, beyond what any runtime makes.
        {"700 entries of 30 levels, java at the end", with_java(deep(700, 29)),
         "more than 20000 folders and files"},
        {"700 entries of 30 levels, no java", deep(700, 29), "more than 20000 folders and files"},
    };
    testing_support::TempDir tmp;
    const fs::path data = tmp / "data";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path zip = served / "linux-x64-java17.zip";
        make_zip(zip, c.archive);
        std::ofstream(served / "linux-x64-java17.sha256") << *sha256_file_hex(zip) << "\n";
        service.clear_log();
        const RuntimeInstall install{
            .backend_url = service.base_url(), .data_dir = data, .row = RUNTIME_JAVA17};
        for (int play = 1; play <= 2; ++play) {
            SCOPED_TRACE(fmt::format("play {}", play));
            const auto got = ensure_runtime(install, [](std::string) {});
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error().sys_errno(), ELIBBAD) << got.error().to_string();
            EXPECT_NE(got.error().to_string().find(c.error), std::string::npos)
                << got.error().to_string();
            EXPECT_EQ(user_error_for(got.error()), kJavaDamagedText);
            EXPECT_EQ(service.requests("GET", zip_route).size(), 1u) << "asked again";
            EXPECT_EQ(
                names_in(data / "runtime"),
                (std::vector<std::string>{"linux-x64-java17.lock", "linux-x64-java17.refused"}));
        }
    }
}

// The bounds leave room for a real JDK: the layout of one installed here
// (its names, with empty files) unpacks within them.
TEST(ExtractRuntimeZip, ARealJdksLayoutIsWithinTheBounds) {
    std::optional<fs::path> jdk;
    std::error_code ec;
    for (fs::directory_iterator it("/usr/lib/jvm", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec) && fs::exists(it->path() / "bin" / "java", ec)) jdk = it->path();
    }
    if (!jdk) GTEST_SKIP() << "no JDK under /usr/lib/jvm";
    std::vector<ZipEntry> entries;
    size_t deepest = 0;
    for (fs::recursive_directory_iterator it(*jdk, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = "jdk/" + it->path().lexically_relative(*jdk).generic_string();
        deepest = std::max<size_t>(
            deepest, static_cast<size_t>(std::count(rel.begin(), rel.end(), '/')) + 1);
        if (it->is_directory(ec))
            entries.push_back({rel + "/", "", 0755, true});
        else
            entries.push_back({rel, "", 0644});
    }
    ASSERT_FALSE(ec) << ec.message();
    RecordProperty("entries", static_cast<int>(entries.size()));
    RecordProperty("deepest", static_cast<int>(deepest));
    testing_support::TempDir tmp;
    make_zip(tmp / "jdk.zip", entries);
    fs::create_directories(tmp / "out");
    const auto r = extract_runtime_zip(tmp / "jdk.zip", tmp / "out");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(fs::exists(tmp / "out" / "jdk" / "bin" / "java"));
}

// What stands in the way on this machine is no damaged archive: a file that
// cannot be opened or read as one keeps the system's errno, which is never
// remembered; the archive's own bytes are.
TEST(ExtractRuntimeZip, ALocalFailureIsNoDamagedArchive) {
    testing_support::TempDir tmp;
    std::ofstream(tmp / "text.zip") << "no archive at all";
    fs::create_directories(tmp / "folder.zip");
    struct Case {
        std::string_view name;
        fs::path archive;
        int err;
    };
    const Case cases[] = {
        {"a missing file", tmp / "missing.zip", ENOENT},
        {"a folder", tmp / "folder.zip", EISDIR},
        {"no ZIP at all", tmp / "text.zip", ELIBBAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(tmp / "out");
        const auto r = extract_runtime_zip(c.archive, tmp / "out");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().sys_errno(), c.err) << r.error().to_string();
        ASSERT_TRUE(remove_tree(tmp / "out"));
    }
}

// Only the archive's own bytes are remembered. An answer beyond the bound
// (by its length or without end) never matched the digest: the install
// fails as a damaged download and the next Play asks again. A whole
// download whose digest does not match is the archive's: remembered. A
// partial left beyond the bound, or a folder at the archive's name in the
// launcher's work folder, is this machine's: it goes and the install
// proceeds.
TEST(EnsureRuntime, OnlyWhatTheArchiveItselfShowsIsRemembered) {
    testing_support::DevService service;
    ASSERT_TRUE(service.ok());
    const fs::path served = service.data_dir() / "runtime";
    fs::create_directories(served);
    const std::string zip_route = "/api/launcher/runtime/linux-x64-java17.zip";
    const std::string java = "#!/bin/sh\nexec java \"$@\"\n";
    const fs::path zip = served / "linux-x64-java17.zip";
    // Bytes that no compression shrinks: the archive is as large as they are.
    std::string noise(size_t{2} << 20, '\0');
    uint64_t x = 88172645463325252ull;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    constexpr uint64_t kBound = uint64_t{1} << 20;
    testing_support::TempDir tmp;
    const fs::path data = tmp / "data";
    const fs::path work = data / "runtime" / "linux-x64-java17.download";
    struct Case {
        std::string_view name;
        std::vector<ZipEntry> archive;
        bool endless;
        bool wrong_digest;
        // Leaves what a killed earlier install could leave in the work folder.
        std::function<void()> before;
        bool remembered;
        bool installs;
    };
    const Case cases[] = {
        {"a length beyond the bound",
         {{"jdk/bin/java", java, 0755}, {"jdk/lib/modules", noise}},
         false,
         false,
         [] {},
         false,
         false},
        {"an answer without end", {{"jdk/bin/java", java, 0755}}, true, false, [] {}, false, false},
        {"a partial beyond the bound",
         {{"jdk/bin/java", java, 0755}},
         false,
         false,
         [&] {
             fs::create_directories(work);
             std::ofstream(work / "jre-17-linux-x64.zip.part", std::ios::binary) << noise;
         },
         false,
         true},
        {"a folder at the archive's names",
         {{"jdk/bin/java", java, 0755}},
         false,
         false,
         [&] {
             fs::create_directories(work / "jre-17-linux-x64.zip.part" / "x");
             fs::create_directories(work / "jre-17-linux-x64.zip" / "y");
         },
         false,
         true},
        {"a whole download that never matches its digest",
         {{"jdk/bin/java", java, 0755}},
         false,
         true,
         [] {},
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)remove_tree(data);
        make_zip(zip, c.archive);
        std::ofstream(served / "linux-x64-java17.sha256")
            << (c.wrong_digest ? std::string(64, 'a') : *sha256_file_hex(zip)) << "\n";
        service.clear_faults();
        if (c.endless) service.fault({{"path", zip_route}, {"endless", true}});
        c.before();
        service.clear_log();
        const RuntimeInstall install{.backend_url = service.base_url(),
                                     .data_dir = data,
                                     .row = RUNTIME_JAVA17,
                                     .first_pause = std::chrono::milliseconds(5),
                                     .max_archive_bytes = kBound};
        const auto first = ensure_runtime(install, [](std::string) {});
        if (c.installs) {
            ASSERT_TRUE(first) << first.error().to_string();
            EXPECT_EQ(names_in(data / "runtime"),
                      (std::vector<std::string>{"linux-x64-java17", "linux-x64-java17.lock"}));
            continue;
        }
        ASSERT_FALSE(first) << *first;
        EXPECT_EQ(user_error_for(first.error()), kJavaDamagedText) << first.error().to_string();
        const size_t asked = service.requests("GET", zip_route).size();
        EXPECT_GE(asked, 1u);
        std::vector<std::string> left{"linux-x64-java17.lock"};
        if (c.remembered) left.emplace_back("linux-x64-java17.refused");
        EXPECT_EQ(names_in(data / "runtime"), left);
        const auto second = ensure_runtime(install, [](std::string) {});
        ASSERT_FALSE(second) << *second;
        EXPECT_EQ(service.requests("GET", zip_route).size(), c.remembered ? asked : asked + 1)
            << "the next Play asks again only for what was not remembered";
    }
}

TEST(RuntimeProgressText, NoLengthNoTotal) {
    EXPECT_EQ(runtime_progress_text(17, 22'229'811, 0, 5 << 20), "Java 17: 21.2 МБ (5.0 МБ/с)");
    EXPECT_EQ(runtime_progress_text(21, 22'229'811, 46'137'344, 5 << 20),
              "Java 21: 21.2 МБ / 44.0 МБ (5.0 МБ/с)");
}

} // namespace
} // namespace ezu
