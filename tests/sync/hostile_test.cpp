// Syncs meeting a hostile neighbourhood: links planted in the instance
// folder, an answer that never ends, a disk that is full, a data folder
// that cannot hold the instance, a batch carrying entries it should not.
// Against the local test service, on real files.
#include <sys/mount.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "backend/user_errors.h"
#include "support/devservice.h"
#include "support/runtime_archive.h"
#include "support/test_files.h"
#include "sync/sync.h"
#include "sync/verify.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::read_file;
using testing_support::write_file;

struct Outcome {
    bool done = false;
    std::string failed;
    // What the player reads of the failure.
    std::string shown;
    std::unique_ptr<Manifest> manifest;
};

struct Fixture {
    testing_support::TempDir tmp;
    testing_support::DevService service{{"--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    fs::path data = tmp / "data";
    fs::path instance = tmp / "data/instances/main";
    fs::path pack = tmp / "data/instances/main/pack";
    // Somewhere outside the data folder a planted link points to.
    fs::path outside = tmp / "outside";

    Fixture() {
        testing_support::write_runtime_archive(service.data_dir(), "linux-x64-java17", "jdk-17");
        fs::create_directories(outside);
    }

    Outcome run() {
        auto [tx, rx] = make_channel<SyncEvent>();
        SyncJob job{.events = std::move(tx),
                    .backend_url = service.base_url(),
                    .instance_id = "main",
                    .pack_dir = pack,
                    .data_dir = data,
                    .manifest_retry_base = std::chrono::milliseconds(10),
                    .download_retry_base = std::chrono::milliseconds(5),
                    .connect_check_timeout = std::chrono::milliseconds(2000),
                    .download_timeout = std::chrono::seconds(30)};
        std::thread t(sync_instance, std::move(job));
        Outcome out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            auto got = rx.recv_for(std::chrono::milliseconds(200));
            if (std::holds_alternative<ChannelClosed>(got)) break;
            auto* ev = std::get_if<SyncEvent>(&got);
            if (!ev) continue;
            if (auto* d = std::get_if<sync_event::Done>(ev)) {
                out.done = true;
                out.manifest = std::move(d->manifest);
            } else if (auto* f = std::get_if<sync_event::Failed>(ev)) {
                out.failed = f->error.to_string();
                out.shown = user_error_for_failure(f->error).text;
            }
        }
        t.join();
        return out;
    }
};

// A pack with small files in "mods" (they come in a batch) and one large
// one (a single download).
json mods_pack() {
    return {{"mc_version", "1.20.1"},
            {"files",
             {{{"path", "mods/a.jar"}, {"size", 3000}, {"seed", 1}},
              {{"path", "mods/b.jar"}, {"size", 4000}, {"seed", 2}},
              {{"path", "mods/big.bin"}, {"size", 700000}, {"seed", 3}}}}};
}

bool is_link(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
}

constexpr std::string_view kBadManifestText =
    "Список файлов пака на сервере составлен с ошибкой — загрузка отменена. Попробуйте позже.";

// Each plant: the sync ends well, nothing outside changed, the pack holds
// the real files and folders where the links were.
TEST(HostileFolder, PlantedLinksRedirectNoWrite) {
    struct Case {
        std::string_view name;
        // Plants the link, given the fixture; returns the planted path.
        std::function<fs::path(Fixture&)> plant;
    };
    const Case cases[] = {
        {"pack folder mods is a link to another folder",
         [](Fixture& fx) {
             fs::create_directories(fx.pack);
             fs::create_directory_symlink(fx.outside, fx.pack / "mods");
             return fx.pack / "mods";
         }},
        {"the large file's temporary is a link to another file",
         [](Fixture& fx) {
             fs::create_directories(fx.pack / "mods");
             write_file(fx.outside / "victim.bin", "precious bytes");
             fs::create_symlink(fx.outside / "victim.bin", fx.pack / "mods" / "big.bin.tmp");
             return fx.pack / "mods" / "big.bin.tmp";
         }},
        {"a pack file is a link to another file",
         [](Fixture& fx) {
             fs::create_directories(fx.pack / "mods");
             write_file(fx.outside / "victim.jar", "precious bytes");
             fs::create_symlink(fx.outside / "victim.jar", fx.pack / "mods" / "a.jar");
             return fx.pack / "mods" / "a.jar";
         }},
        {"the instance folder is a link to another folder",
         [](Fixture& fx) {
             fs::create_directories(fx.instance.parent_path());
             write_file(fx.outside / "victim.txt", "precious bytes");
             fs::create_directory_symlink(fx.outside, fx.instance);
             return fx.instance;
         }},
        {"launcher.log is a link to another file",
         [](Fixture& fx) {
             fs::create_directories(fx.pack);
             write_file(fx.outside / "victim.log", "precious bytes");
             fs::create_symlink(fx.outside / "victim.log", fx.pack / "launcher.log");
             return fx.pack / "launcher.log";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        fx.service.control("PUT", "/__packs/main", mods_pack());
        const fs::path planted = c.plant(fx);
        std::map<std::string, std::string> before;
        for (const auto& e : fs::recursive_directory_iterator(fx.outside))
            before[e.path().native()] = read_file(e.path());

        auto out = fx.run();
        ASSERT_TRUE(out.done) << out.failed;
        std::map<std::string, std::string> after;
        for (const auto& e : fs::recursive_directory_iterator(fx.outside))
            after[e.path().native()] = read_file(e.path());
        EXPECT_EQ(after, before) << "something outside the data folder changed";
        EXPECT_FALSE(is_link(planted));
        EXPECT_TRUE(verify_pack(out.manifest->files, fx.pack).value().empty());
        for (const auto& f : out.manifest->files)
            EXPECT_FALSE(is_link(fx.pack / f.path)) << f.path;
        EXPECT_NE(read_file(fx.pack / "launcher.log").find("=== sync started"), std::string::npos);
    }
}

// A data folder reached through a link, as a home kept on another disk is,
// works as ever: links above the data folder are no plant.
TEST(HostileFolder, DataFolderReachedThroughALinkWorks) {
    Fixture fx;
    fx.service.control("PUT", "/__packs/main", mods_pack());
    fs::create_directories(fx.tmp / "real-data");
    fs::create_directory_symlink(fx.tmp / "real-data", fx.data);
    auto out = fx.run();
    ASSERT_TRUE(out.done) << out.failed;
    EXPECT_TRUE(verify_pack(out.manifest->files, fx.pack).value().empty());
    EXPECT_TRUE(fs::exists(fx.tmp / "real-data/instances/main/pack/mods/big.bin"));
}

// An answer that goes on past the signed size ends at that size: the
// attempt fails as a size mismatch and the temporary goes.
TEST(HostileService, EndlessBodyStopsAtTheDeclaredSize) {
    Fixture fx;
    fx.service.control("PUT", "/__packs/main",
                       {{"mc_version", "1.20.1"},
                        {"files", {{{"path", "big.bin"}, {"size", 400000}, {"seed", 5}}}}});
    fx.service.fault({{"path", "/api/launcher/instances/main/files/big.bin"},
                      {"body", std::string(8 * 1024 * 1024, 'x')}});
    auto out = fx.run();
    ASSERT_FALSE(out.done);
    EXPECT_NE(out.failed.find("size mismatch: more than the expected 400000 bytes"),
              std::string::npos)
        << out.failed;
    EXPECT_FALSE(fs::exists(fx.pack / "big.bin.tmp"));
    EXPECT_FALSE(fs::exists(fx.pack / "big.bin"));
}

// The manifest paths a pack folder cannot hold, or that the launcher keeps
// for itself, stop the sync with a short text before anything is fetched.
TEST(HostileService, ManifestPathsTheLauncherRefuses) {
    struct Case {
        std::string path;
        std::string_view text;
    };
    const Case cases[] = {
        {"mods/", "manifest path names a folder: mods/"},
        {"mods/" + std::string(256, 'a') + ".jar", "manifest path has a name longer than 255"},
        {"launcher.log", "manifest path is the launcher's own file: launcher.log"},
        {"sync.lock", "manifest path is the launcher's own file: sync.lock"},
        {"mods/x.jar.tmp", "manifest path is the launcher's own file: mods/x.jar.tmp"},
        {"mods/../../x.jar", "disallowed path component in manifest"},
        {[] {
             std::string deep;
             for (int i = 0; i < 65; ++i)
                 deep += "d/";
             return deep + "x.jar";
         }(),
         "manifest path is more than 64 levels deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Fixture fx;
        fx.service.control(
            "PUT", "/__packs/main",
            {{"mc_version", "1.20.1"}, {"files", {{{"path", c.path}, {"size", 10}, {"seed", 1}}}}});
        auto out = fx.run();
        ASSERT_FALSE(out.done);
        EXPECT_NE(out.failed.find(c.text), std::string::npos) << out.failed;
        // The service's fault, in words of its own: not a network failure.
        EXPECT_EQ(out.shown, kBadManifestText) << out.failed;
        EXPECT_TRUE(
            fx.service.requests("POST", "/api/launcher/instances/main/files-batch").empty());
    }
}

// A manifest that does not read is refused with the player told whose fault
// it is, at the first attempt: another brings the same answer.
TEST(HostileService, AManifestThatDoesNotReadHasItsOwnText) {
    struct Case {
        std::string_view name;
        std::string body;
        std::string_view shown;
    };
    const Case cases[] = {
        {"nested past the reader's depth", std::string(4096, '[') + std::string(4096, ']'),
         kBadManifestText},
        {"not a manifest at all", "{\"files\": 5}", kBadManifestText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        fx.service.fault({{"path", "/api/launcher/instances/main/manifest"}, {"body", c.body}});
        auto out = fx.run();
        ASSERT_FALSE(out.done);
        EXPECT_EQ(out.shown, c.shown) << out.failed;
        EXPECT_EQ(fx.service.requests("GET", "/api/launcher/instances/main/manifest").size(), 1u);
    }
}

// A batch entry the launcher refuses is named in the pack's log before the
// file comes singly.
TEST(HostileService, RefusedBatchEntryIsLogged) {
    Fixture fx;
    json pack = mods_pack();
    pack["batch_corrupt"] = {"mods/b.jar"};
    fx.service.control("PUT", "/__packs/main", pack);
    auto out = fx.run();
    ASSERT_TRUE(out.done) << out.failed;
    const std::string log = read_file(fx.pack / "launcher.log");
    EXPECT_NE(log.find("batch entry refused: mods/b.jar: sha mismatch in batch"), std::string::npos)
        << log;
}

// The first step that failed is what the user reads: a folder that cannot
// be made, not the lock file that could not be opened in it afterwards.
TEST(HostileDisk, FolderThatCannotBeMadeIsReportedAsSuch) {
    Fixture fx;
    fx.service.control("PUT", "/__packs/main", mods_pack());
    fs::create_directories(fx.data / "instances");
    write_file(fx.instance, "a file where the instance folder belongs");
    auto out = fx.run();
    ASSERT_FALSE(out.done);
    EXPECT_TRUE(out.failed.starts_with("create " + fx.instance.native() + ": Not a directory"))
        << out.failed;
}

// A small file system of its own, for a full or read-only disk; only where
// this process may mount one.
class SmallDisk {
public:
    SmallDisk(const fs::path& at, std::string_view options) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, std::string(options).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// A full disk ends the file's attempts at the first failed write, with a
// text the user can act on, and gives the space of the temporary back.
TEST(HostileDisk, FullDiskEndsTheAttemptsWithAUserText) {
    Fixture fx;
    SmallDisk disk(fx.data, "size=3m");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    fx.service.control("PUT", "/__packs/main",
                       {{"mc_version", "1.20.1"},
                        {"files", {{{"path", "big.bin"}, {"size", 6000000}, {"seed", 5}}}}});
    auto out = fx.run();
    ASSERT_FALSE(out.done);
    EXPECT_EQ(out.shown, "Недостаточно места на диске") << out.failed;
    EXPECT_EQ(out.failed.find("HTTP 416"), std::string::npos) << out.failed;
    EXPECT_FALSE(fs::exists(fx.pack / "big.bin.tmp"));
    EXPECT_EQ(fx.service.requests("GET", "/api/launcher/instances/main/files/big.bin").size(), 1u)
        << "a write failure is not retried";
}

TEST(HostileDisk, ReadOnlyDataFolderNamesTheFolder) {
    Fixture fx;
    SmallDisk disk(fx.data, "size=1m,mode=0755");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_EQ(::mount(nullptr, fx.data.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    fx.service.control("PUT", "/__packs/main", mods_pack());
    auto out = fx.run();
    ASSERT_FALSE(out.done);
    EXPECT_TRUE(out.failed.starts_with("create " + (fx.data / "instances").native() +
                                       ": Read-only file system"))
        << out.failed;
    EXPECT_EQ(out.shown, "Папка данных доступна только для чтения") << out.failed;
}

json one_big_file(std::string_view version, int seed) {
    return {{"mc_version", "1.20.1"},
            {"version", version},
            {"files", {{{"path", "big.bin"}, {"size", 400000}, {"seed", seed}}}}};
}

constexpr std::string_view kBigFile = "/api/launcher/instances/main/files/big.bin";

// Bytes that never match their digest are the service's fault, not the
// network's, and the player is told so.
TEST(HostileService, AFileThatNeverMatchesItsDigestHasItsOwnText) {
    Fixture fx;
    fx.service.control("PUT", "/__packs/main", one_big_file("1", 5));
    fx.service.fault({{"path", kBigFile}, {"body", std::string(400000, 'x')}});
    auto out = fx.run();
    ASSERT_FALSE(out.done);
    EXPECT_EQ(out.shown,
              "Файл пака приходит повреждённым (не совпадает контрольная сумма). Попробуйте "
              "позже.")
        << out.failed;
}

// Names at the file-name limit, which the manifest allows: each file
// arrives, whatever road it takes (a batch, a single download cut short and
// resumed, a private copy of a config file), through temporaries that fit
// beside it, and none is left behind.
TEST(HostileService, NamesAtTheFileNameLimitSync) {
    Fixture fx;
    const std::string config = "config/" + std::string(250, 'a') + ".toml";
    const std::string big = "mods/" + std::string(251, 'b') + ".jar";
    const std::string small = "mods/" + std::string(251, 'c') + ".jar";
    fx.service.control("PUT", "/__packs/main",
                       {{"mc_version", "1.20.1"},
                        {"files",
                         {{{"path", config}, {"content", "a=1\n"}},
                          {{"path", big}, {"size", 700000}, {"seed", 3}},
                          {{"path", small}, {"size", 3000}, {"seed", 4}}}}});
    const std::string big_route = "/api/launcher/instances/main/files/" + big;
    fx.service.fault({{"path", big_route}, {"truncate_after", 300000}, {"times", 1}});
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        auto out = fx.run();
        ASSERT_TRUE(out.done) << out.failed;
        EXPECT_TRUE(verify_pack(out.manifest->files, fx.pack).value().empty());
        for (const auto& e : fs::recursive_directory_iterator(fx.pack)) {
            const std::string name = e.path().filename().native();
            EXPECT_FALSE(name.ends_with(".tmp") || name.ends_with(".copytmp"))
                << "left behind: " << name;
        }
        // The second round makes the pack again from the pool.
        fs::remove_all(fx.pack);
    }
    const auto gets = fx.service.requests("GET", big_route);
    ASSERT_GE(gets.size(), 2u);
    EXPECT_EQ(gets[1]["headers"].value("range", ""), "bytes=300000-")
        << "the cut download was not resumed from its temporary";
}

// The pack is published anew while its file is on the way: the bytes match
// the new manifest, not the one the sync started with. The player is asked
// to press Play again rather than to check the network.
TEST(HostileService, APackPublishedDuringTheSyncAsksForAnotherPlay) {
    Fixture fx;
    fx.service.control("PUT", "/__packs/main", one_big_file("1", 5));
    fx.service.fault({{"path", kBigFile}, {"delay_ms", 1500}, {"times", 1}});
    std::thread publisher([&] {
        // The request is on record from the moment it arrives, before the
        // delay ends.
        for (int i = 0; i < 600 && fx.service.requests("GET", std::string(kBigFile)).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fx.service.control("PUT", "/__packs/main", one_big_file("2", 6));
    });
    auto out = fx.run();
    publisher.join();
    ASSERT_FALSE(out.done);
    EXPECT_EQ(out.shown, "Сборка обновилась во время загрузки. Нажмите «Играть» ещё раз.")
        << out.failed;
}

} // namespace
} // namespace ezu
