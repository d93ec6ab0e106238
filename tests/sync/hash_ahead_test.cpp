// The hash pass over the previous manifest's files: what it found is taken
// over by the verification only for a file the new manifest names with that
// digest and that nobody touched since it was read; a planted list of what to
// read reads nothing outside the pack and never hangs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "core/fs.h"
#include "core/job.h"
#include "core/sha256.h"
#include "sync/hash_ahead.h"
#include "json/writer.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

void spit(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Rewrites the file in place (same file, same size unless the change says
// otherwise) and sets its modification time back: only the change time
// still tells.
void in_place_behind_restored_time(const fs::path& p, const std::string& bytes) {
    const auto mtime = fs::last_write_time(p);
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    fs::last_write_time(p, mtime);
}

ManifestFile listed(const std::string& path, const std::string& content) {
    return {path, sha256_hex(content), content.size(), ""};
}

// The pass's confirmations, waited for with a deadline so that a pass that
// hangs fails the test instead.
size_t confirm_within(const HashAhead& ahead, const std::vector<ManifestFile>& current,
                      ConfirmedFiles& confirmed) {
    std::stop_source stop;
    auto waited = std::async(std::launch::async,
                             [&] { return ahead.confirm(current, confirmed, stop.get_token()); });
    if (waited.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        stop.request_stop();
        ADD_FAILURE() << "the pass did not end within a minute";
    }
    auto got = waited.get();
    EXPECT_TRUE(got) << got.error().to_string();
    return got.value_or(0);
}

std::set<std::string> reported(const std::vector<ManifestFile>& files, const fs::path& pack,
                               const ConfirmedFiles& confirmed) {
    std::set<std::string> out;
    const auto mismatches = verify_pack(files, pack, confirmed, {}, 1).value();
    for (const auto& m : mismatches)
        out.insert(m.path);
    return out;
}

TEST(HashAhead, NothingItFoundHidesAChangeOrADifferentName) {
    struct Case {
        std::string_view name;
        // The old manifest lists "f.bin" with `before`; the file then holds it.
        std::string before;
        // What the new manifest lists instead (path, content it wants).
        std::string new_path;
        std::string wanted;
        // Done to the pack after the pass read it; may be empty.
        std::function<void(const fs::path& file)> change;
        bool reported;
    };
    const std::string a(4096, 'a');
    const std::string b = std::string(4095, 'a') + 'b';
    const std::vector<Case> cases = {
        {"unchanged", a, "f.bin", a, {}, false},
        {"rewritten in place, time set back", a, "f.bin", a,
         [&](const fs::path& p) { in_place_behind_restored_time(p, b); }, true},
        {"grown", a, "f.bin", a,
         [](const fs::path& p) { std::ofstream(p, std::ios::app | std::ios::binary) << "x"; },
         true},
        {"replaced by another file, time set back", a, "f.bin", a,
         [&](const fs::path& p) {
             const auto mtime = fs::last_write_time(p);
             spit(p.native() + ".new", b);
             fs::last_write_time(p.native() + ".new", mtime);
             fs::rename(p.native() + ".new", p);
         },
         true},
        {"removed", a, "f.bin", a, [](const fs::path& p) { fs::remove(p); }, true},
        // The old manifest's digest is right for the file, the new one
        // wants other bytes: the file is stale.
        {"another digest in the new manifest", a, "f.bin", b, {}, true},
        // The new manifest moves the bytes to another name, whose file on
        // disk is wrong; what the pass read under the old name counts for
        // nothing there.
        {"the same digest under another name", a, "g.bin", a,
         [&](const fs::path& p) { spit(p.parent_path() / "g.bin", b); }, true},
        {"the same name written with other separators", a, "./f.bin", a, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir tmp;
        const fs::path pack = tmp / "pack";
        spit(pack / "f.bin", c.before);
        const std::vector<ManifestFile> previous = {listed("f.bin", c.before)};
        const std::vector<ManifestFile> current = {listed(c.new_path, c.wanted)};
        auto ahead = HashAhead::start_over(pack, previous, milliseconds(0));
        ConfirmedFiles confirmed;
        confirm_within(*ahead, current, confirmed);
        if (c.change) c.change(pack / "f.bin");
        const bool is_reported = !reported(current, pack, confirmed).empty();
        EXPECT_EQ(is_reported, c.reported);
    }
}

TEST(HashAhead, TakesOverOnlyWhatItReadUnchangedAndTheNewManifestNames) {
    testing_support::TempDir tmp;
    const fs::path pack = tmp / "pack";
    std::vector<ManifestFile> previous;
    for (int i = 0; i < 200; ++i) {
        const std::string content = "content " + std::to_string(i) + std::string(i * 37, 'z');
        spit(pack / "mods" / (std::to_string(i) + ".jar"), content);
        previous.push_back(listed("mods/" + std::to_string(i) + ".jar", content));
    }
    // A private copy is made anew by every sync: never read ahead.
    spit(pack / "config/a.toml", "a=1");
    previous.push_back(listed("config/a.toml", "a=1"));

    // The new manifest drops file 0, changes file 1's bytes and names file
    // 2 in upper case.
    std::vector<ManifestFile> current(previous.begin() + 1, previous.end());
    current[0] = listed(current[0].path, "new bytes");
    for (char& ch : current[1].sha256)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    auto ahead = HashAhead::start_over(pack, previous, milliseconds(0), 4);
    ahead->keep_only(current);
    ConfirmedFiles confirmed;
    // What the sync confirmed itself stays as it was.
    confirmed["mods/3.jar"] = ConfirmedFile{current[2].sha256, PackFileState{}};
    const size_t added = confirm_within(*ahead, current, confirmed);
    // Files 2 and 4 to 199: not 0 (dropped), 1 (other bytes), 3 (already
    // there) or the private copy.
    EXPECT_EQ(added, 197u);
    EXPECT_FALSE(confirmed.contains("mods/0.jar"));
    EXPECT_FALSE(confirmed.contains("mods/1.jar"));
    EXPECT_FALSE(confirmed.contains("config/a.toml"));
    EXPECT_EQ(confirmed.at("mods/3.jar").state, PackFileState{});
    EXPECT_EQ(confirmed.at("mods/2.jar").sha256, current[1].sha256);
    EXPECT_EQ(confirmed.at("mods/9.jar").state, pack_file_state(pack / "mods/9.jar"));
    EXPECT_EQ(reported(current, pack, confirmed), std::set<std::string>{"mods/1.jar"});
}

// The verification hands confirm the manifest keep_only was given, as a
// rule; when it hands another one, only that one counts.
TEST(HashAhead, TheManifestConfirmIsGivenDecidesNotTheOneKeepOnlyHad) {
    testing_support::TempDir tmp;
    const fs::path pack = tmp / "pack";
    std::vector<ManifestFile> files;
    for (int i = 0; i < 8; ++i) {
        const std::string content = "bytes of " + std::to_string(i);
        spit(pack / (std::to_string(i) + ".jar"), content);
        files.push_back(listed(std::to_string(i) + ".jar", content));
    }
    auto ahead = HashAhead::start_over(pack, files, milliseconds(0), 2);
    ahead->keep_only(files);
    // As many files, in another order, and one of them wants other bytes.
    std::vector<ManifestFile> other(files.rbegin(), files.rend());
    other[2] = listed(other[2].path, "other bytes");
    ConfirmedFiles confirmed;
    EXPECT_EQ(confirm_within(*ahead, other, confirmed), 7u);
    EXPECT_FALSE(confirmed.contains(other[2].path));
    for (const auto& f : other) {
        if (auto it = confirmed.find(f.path); it != confirmed.end()) {
            EXPECT_EQ(it->second.sha256, f.sha256) << f.path;
        }
    }
    EXPECT_EQ(reported(other, pack, confirmed), std::set<std::string>{other[2].path});
}

// The verification checks each file taken over as it comes; a file changed
// after the pass read it is still read again and reported.
TEST(HashAhead, TheVerificationOfASyncedPackReportsWhatChangedAfterTheRead) {
    testing_support::TempDir tmp;
    const fs::path pack = tmp / "pack";
    std::vector<ManifestFile> files;
    for (int i = 0; i < 100; ++i) {
        const std::string content = "file " + std::to_string(i) + std::string(i * 11, 'q');
        spit(pack / "mods" / (std::to_string(i) + ".jar"), content);
        files.push_back(listed("mods/" + std::to_string(i) + ".jar", content));
    }
    auto ahead = HashAhead::start_over(pack, files, milliseconds(0), 4);
    ahead->keep_only(files);
    {
        ConfirmedFiles probe;
        confirm_within(*ahead, files, probe); // waits for the pass to end
    }
    in_place_behind_restored_time(pack / "mods/7.jar", "FILE 7");
    std::ofstream(pack / "mods/70.jar", std::ios::app | std::ios::binary) << "x";
    SyncedPack synced{{}, ahead};
    auto got = verify_synced_pack(files, pack, std::move(synced), {});
    ASSERT_TRUE(got) << got.error().to_string();
    std::set<std::string> paths;
    for (const auto& m : *got)
        paths.insert(m.path);
    EXPECT_EQ(paths, (std::set<std::string>{"mods/7.jar", "mods/70.jar"}));
}

TEST(HashAhead, AFileChangedJustBeforeItsReadIsLeftToTheVerification) {
    testing_support::TempDir tmp;
    const fs::path pack = tmp / "pack";
    spit(pack / "fresh.jar", "just written");
    const std::vector<ManifestFile> files = {listed("fresh.jar", "just written")};
    // Its change time is within the clock's tick of the read: a write right
    // after the read could leave every time as it was.
    auto ahead = HashAhead::start_over(pack, files, std::chrono::hours(1));
    ConfirmedFiles confirmed;
    EXPECT_EQ(confirm_within(*ahead, files, confirmed), 0u);
    EXPECT_TRUE(confirmed.empty());
}

TEST(HashAhead, APlantedListReadsNothingOutsideThePackAndEnds) {
    testing_support::TempDir tmp;
    const fs::path pack = tmp / "pack";
    const std::string secret = "outside the pack";
    spit(tmp / "outside.bin", secret);
    spit(pack / "real.jar", "real");
    fs::create_directories(pack / "mods");
    fs::create_symlink(tmp / "outside.bin", pack / "link.bin");
    fs::create_directory_symlink(tmp.path(), pack / "mods/up");
    ASSERT_EQ(::mkfifo((pack / "pipe.bin").c_str(), 0600), 0);
    fs::create_directories(pack / "folder.bin");
    const std::vector<ManifestFile> planted = {
        listed("../outside.bin", secret), listed((tmp / "outside.bin").native(), secret),
        listed("link.bin", secret),       listed("mods/up/outside.bin", secret),
        listed("pipe.bin", secret),       listed("folder.bin", secret),
        listed("real.jar", "real"),       {"bad-digest.jar", "not hex", 4, ""},
    };
    Manifest stored;
    stored.files = planted;
    spit(pack / "manifest.json", last_manifest_text(stored).value());

    // The new manifest names what the pass may have been led to read.
    std::vector<ManifestFile> current = {listed("link.bin", secret),
                                         listed("mods/up/outside.bin", secret),
                                         listed("pipe.bin", secret), listed("real.jar", "real")};
    auto ahead = HashAhead::start(pack, milliseconds(0));
    ConfirmedFiles confirmed;
    EXPECT_EQ(confirm_within(*ahead, current, confirmed), 1u);
    EXPECT_EQ(std::set<std::string>({"real.jar"}), [&] {
        std::set<std::string> out;
        for (const auto& [path, c] : confirmed)
            out.insert(path);
        return out;
    }());
}

// Threads of this process whose name begins "ezu-hash-ahead", and the
// descriptors it holds open below `dir`.
size_t pass_threads() {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("ezu-hash-ahead")) ++n;
    }
    return n;
}

size_t open_below(const fs::path& dir) {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code link_ec;
        const fs::path target = fs::read_symlink(it->path(), link_ec);
        if (!link_ec && target.native().starts_with(dir.native())) ++n;
    }
    return n;
}

// A thread that has ended may still be listed for a moment.
bool no_pass_thread_within(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pass_threads() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// The program's end reaches the pass however long it would read: started
// through a job set, it is one of the set's jobs, which the set's end stops
// and waits for while the pass's owner still holds it; started without one,
// the last holder's release joins it.
TEST(HashAhead, TheProgramsEndStopsAndWaitsForThePass) {
    testing_support::TempDir tmp;
    const fs::path pack = tmp / "pack";
    std::vector<ManifestFile> files;
    for (int i = 0; i < 64; ++i) {
        const std::string content = std::string(size_t{256} << 10, 'a') + std::to_string(i);
        spit(pack / fmt::format("f{}.bin", i), content);
        files.push_back(listed(fmt::format("f{}.bin", i), content));
    }
    {
        // Held at its start, the pass is still to run when the set ends.
        JobHolds holds;
        holds.hold("ezu-hash-ahead");
        JobSet jobs({}, holds.hook());
        auto ahead = HashAhead::start_over(pack, files, milliseconds(0), 2, jobs.starter());
        EXPECT_EQ(jobs.running(), 1u) << "the pass is a job of the set";
        jobs.request_stop_all();
        ASSERT_TRUE(jobs.wait_idle(std::chrono::seconds(30)));
        EXPECT_TRUE(no_pass_thread_within(std::chrono::seconds(30)));
        ConfirmedFiles confirmed;
        EXPECT_EQ(confirm_within(*ahead, files, confirmed), 0u)
            << "a stopped pass confirms nothing";
    }
    {
        auto ahead = HashAhead::start_over(pack, files, milliseconds(0), 2);
        ahead.reset();
        EXPECT_EQ(open_below(pack), 0u) << "the pass is over once its last holder is gone";
        EXPECT_TRUE(no_pass_thread_within(std::chrono::seconds(30)));
    }
    // A pass asked of a set that is ending runs stopped, and ends.
    JobSet ending;
    ending.request_stop_all();
    auto ahead = HashAhead::start_over(pack, files, milliseconds(0), 2, ending.starter());
    ConfirmedFiles confirmed;
    (void)confirm_within(*ahead, files, confirmed);
    EXPECT_TRUE(ending.wait_idle(std::chrono::seconds(30)));
}

TEST(HashAhead, NoListOrAnUnreadableOneHashesNothing) {
    struct Case {
        std::string_view name;
        std::function<void(const fs::path& pack)> plant;
    };
    const std::vector<Case> cases = {
        {"no list", [](const fs::path&) {}},
        {"not JSON", [](const fs::path& p) { spit(p / "manifest.json", "{\"files\": [tru"); }},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "manifest.json"); }},
        {"a pipe",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo((p / "manifest.json").c_str(), 0600), 0); }},
        {"a link to a good list",
         [](const fs::path& p) {
             Manifest m;
             m.files = {listed("a.jar", "a")};
             spit(p.parent_path() / "elsewhere.json", last_manifest_text(m).value());
             fs::create_symlink(p.parent_path() / "elsewhere.json", p / "manifest.json");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir tmp;
        const fs::path pack = tmp / "pack";
        spit(pack / "a.jar", "a");
        c.plant(pack);
        auto ahead = HashAhead::start(pack, milliseconds(0));
        ConfirmedFiles confirmed;
        EXPECT_EQ(confirm_within(*ahead, {listed("a.jar", "a")}, confirmed), 0u);
    }
}

// The stored text is written straight, not through the JSON writer; a file
// stored by either compares equal, so an unchanged pack writes nothing.
TEST(HashAhead, TheStoredTextIsWhatTheJsonWriterGivesTheSameRecord) {
    auto by_writer = [](const Manifest& m) {
        json::Document loader = json::Document::object();
        loader["type"] = m.loader.type;
        loader["version"] = m.loader.version;
        if (m.loader.java_major) loader["java_major"] = *m.loader.java_major;
        json::Document files = json::Document::array();
        for (const auto& f : m.files) {
            json::Document file = json::Document::object();
            file["path"] = f.path;
            file["sha256"] = f.sha256;
            file["size"] = f.size;
            file["category"] = f.category;
            files.push_back(std::move(file));
        }
        json::Document doc = json::Document::object();
        doc["version"] = m.version;
        doc["mc_version"] = m.mc_version;
        doc["loader"] = std::move(loader);
        doc["files"] = std::move(files);
        doc["main_class"] = m.main_class;
        doc["minecraft_args"] = m.minecraft_args;
        doc["cdn_url"] = m.cdn_url;
        doc["cdn_path_prefix"] = m.cdn_path_prefix;
        doc["sig"] = m.sig ? json::Document(*m.sig) : json::Document(nullptr);
        return json::write_compact(doc);
    };
    Manifest m;
    m.version = "7 \"quoted\"";
    m.mc_version = "1.20.1";
    m.loader = {"forge", "47.2.0", 255};
    m.main_class = "net.Main";
    m.minecraft_args = "--a\tb\nc \\ d\x01\x1f\x7f";
    m.cdn_url = "https://cdn.example/";
    m.files = {{"mods/тест.jar", sha256_hex("a"), 1, "mod"},
               {"config\\b.toml", sha256_hex("b"), 18446744073709551615ull, ""},
               {"a/\"q\".jar", sha256_hex("c"), 0, "кат"}};
    for (bool with_sig : {true, false}) {
        m.sig = with_sig ? std::optional<std::string>("ab") : std::nullopt;
        m.loader.java_major = with_sig ? std::optional<uint8_t>(255) : std::nullopt;
        EXPECT_EQ(last_manifest_text(m).value(), by_writer(m).value());
    }
    Manifest empty;
    EXPECT_EQ(last_manifest_text(empty).value(), by_writer(empty).value());
    // Text that is not UTF-8 is never written.
    m.files[0].path = "mods/\xff.jar";
    EXPECT_FALSE(last_manifest_text(m));
    EXPECT_FALSE(by_writer(m));
}

TEST(HashAhead, TheStoredManifestKeepsItsFilesAndIsWrittenOnlyWhenItChanges) {
    testing_support::TempDir tmp;
    const fs::path pack = tmp / "pack";
    fs::create_directories(pack);
    Manifest m;
    m.version = "7";
    m.mc_version = "1.20.1";
    m.loader = {"forge", "47.2.0", 17};
    m.main_class = "Main";
    m.sig = "ab";
    m.files = {{"mods/тест.jar", sha256_hex("a"), 1, "mod"},
               {"config\\b.toml", sha256_hex("b"), 1, ""}};
    ASSERT_TRUE(store_last_manifest(pack, m));
    auto files = read_last_manifest_files(slurp(pack / "manifest.json")).value();
    ASSERT_EQ(files.size(), 2u);
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].path, m.files[i].path);
        EXPECT_EQ(files[i].sha256, m.files[i].sha256);
        EXPECT_EQ(files[i].size, m.files[i].size);
    }
    const auto first = pack_file_state(pack / "manifest.json");
    ASSERT_TRUE(store_last_manifest(pack, m));
    EXPECT_EQ(pack_file_state(pack / "manifest.json"), first) << "an unchanged manifest rewritten";
    m.files.pop_back();
    ASSERT_TRUE(store_last_manifest(pack, m));
    EXPECT_EQ(read_last_manifest_files(slurp(pack / "manifest.json")).value().size(), 1u);
}

} // namespace
} // namespace ezu
