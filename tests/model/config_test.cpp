// The settings file: its defaults byte for byte, the load's repairs, the
// old token it hands back (its way into the token store is the start's, and
// tested with it), the save's layout, atomic replacement and errors, and
// the memory lookup.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backend/token_store.h"
#include "build_inputs.h"
#include "model/config.h"
#include "support/test_files.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::TestHome;

std::string slurp(const fs::path& p) {
    return testing_support::read_file(p);
}

void put(const fs::path& p, std::string_view content) {
    testing_support::write_file(p, content);
}

// The search goes on behind the text just put in, so a replacement that contains the searched text
// is not replaced again. The searched text must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// The committed file holds the development build inputs; a build made with
// other ones expects its own.
std::string golden_defaults() {
    // The first pattern leaves out the closing quote on purpose: it matches the bare origin as
    // well as an address that continues it, such as the one ending in /yggdrasil. The second has
    // both quotes and matches the complete value only.
    std::string s = slurp(fs::path(EZU_TEST_FIXTURES) / "config-defaults.json");
    replace_all(s, "\"http://127.0.0.1:18080", "\"" + std::string(build_inputs::kWebOrigin));
    replace_all(s, "\"127.0.0.1:25565\"", "\"" + std::string(build_inputs::kGameServer) + "\"");
    return s;
}

// The file read back; a record no load would ever give when it does not parse.
Config reread(const fs::path& p) {
    auto c = parse_config(slurp(p));
    if (c) return *c;
    // The function returns a value, so the fatal ASSERT macros cannot be used in it. The failure
    // is recorded and the caller goes on with a record that matches nothing it expects.
    ADD_FAILURE() << p << ": " << c.error().to_string();
    Config bad;
    bad.ram_gb = 0;
    return bad;
}

// Tells whether a file was replaced: a save puts a new file in the old one's place, so the number
// changes even when the content does not. Zero stands for a file that is not there.
ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// GoogleTest makes a new fixture object for each test, so each one starts with a home of its own
// and no settings from the test before.
class ConfigFile : public ::testing::Test {
protected:
    fs::path file() const { return home_.data() / "config.json"; }
    TestHome home_;
};

TEST_F(ConfigFile, DefaultsAreSavedByteForByte) {
    const Config d = default_config();
    EXPECT_EQ(d.jvm_args.size(), 142u);
    EXPECT_EQ(d.backend_url, build_inputs::kWebOrigin);
    EXPECT_EQ(d.auth_url, std::string(build_inputs::kWebOrigin) + "/yggdrasil");
    EXPECT_EQ(d.server_addr, build_inputs::kGameServer);

    // The data folder does not exist yet: the save makes it.
    auto saved = save_config(home_.data(), d);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(slurp(file()), golden_defaults());
    // The comparison above pins the written text; this one shows that reading it gives the same
    // record, so nothing is lost on the way out and back.
    EXPECT_EQ(reread(file()), d);
}

// The expected text is the saved defaults with single values exchanged. A field that moved, or one
// that changed without being set here, therefore shows as a difference too.
TEST_F(ConfigFile, SaveWritesEveryFieldInOrder) {
    Config c = default_config();
    c.ram_gb = 6;
    // The Cyrillic letters are written as they are, while the quote, the backslash and the tab
    // have to be escaped.
    c.remember_username = "\u0418\u0432\u0430\u043d \"q\" \\ \t";
    c.selected_instance = "main";
    // "main" is added before "alt", yet the file is expected to list "alt" first: entries are
    // written in the order of their keys, not of their insertion. A side that is not set is
    // written as null.
    c.instances["main"] = InstanceSettings{2, std::nullopt};
    c.instances["alt"] = InstanceSettings{std::nullopt, 12};
    c.last_channel = "beta";
    c.cape_nag_at = -5;
    c.pack_install_dir = "/opt/p";
    c.login_name = "alice";
    c.login_uuid = "u-1";
    ASSERT_TRUE(save_config(home_.data(), c));
    std::string expected = golden_defaults();
    // The quote in front of the name matters: without it the pattern would also match inside
    // "min_ram_gb" and "max_ram_gb".
    replace_all(expected, "\"ram_gb\": 4,", "\"ram_gb\": 6,");
    replace_all(expected, "\"pack_install_dir\": null", "\"pack_install_dir\": \"/opt/p\"");
    replace_all(expected, "\"remember_username\": null",
                "\"remember_username\": \"\u0418\u0432\u0430\u043d \\\"q\\\" \\\\ \\t\"");
    replace_all(expected, "\"selected_instance\": null", "\"selected_instance\": \"main\"");
    replace_all(expected, "\"instances\": {}",
                "\"instances\": {\n"
                "    \"alt\": {\n"
                "      \"min_ram_gb\": null,\n"
                "      \"max_ram_gb\": 12\n"
                "    },\n"
                "    \"main\": {\n"
                "      \"min_ram_gb\": 2,\n"
                "      \"max_ram_gb\": null\n"
                "    }\n"
                "  }");
    replace_all(expected, "\"last_channel\": null", "\"last_channel\": \"beta\"");
    // The log-in name, written only while set, comes last.
    replace_all(expected, "\"cape_nag_at\": null",
                "\"cape_nag_at\": -5,\n  \"login_name\": \"alice\",\n  \"login_uuid\": \"u-1\"");
    EXPECT_EQ(slurp(file()), expected);
    EXPECT_EQ(reread(file()), c);
}

// What a load gives and whether it rewrote the file, for files as they are
// found on disk.
TEST_F(ConfigFile, LoadRepairsWhatItMustAndNothingElse) {
    const std::string golden = golden_defaults();
    struct Case {
        std::string_view name;
        std::optional<std::string> content;           // none: no file
        std::function<void(Config&)> expected_change; // applied to the defaults
        // True only where a readable file holds a value the load puts back and then saves.
        bool rewritten;
    };
    const auto none = [](Config&) {};
    // The array form fills the fields in their declared order, so [6, 2] sets ram_gb and then
    // min_ram_gb. An instance given twice is replaced as a whole: the later entry sets only the
    // minimum, and the earlier maximum of 2 is gone. In the rewritten rows just the value
    // concerned goes back to its default; the row with the pack folder keeps its ram_gb of 6.
    const Case cases[] = {
        {"no file", std::nullopt, none, false},
        {"syntax error", "{\"ram_gb\": 6,", none, false},
        {"byte-order mark", "\xEF\xBB\xBF{\"ram_gb\": 6}", none, false},
        {"trailing text", "{\"ram_gb\": 6} x", none, false},
        {"trailing white space", "{\"ram_gb\": 6} \r\n\t", [](Config& c) { c.ram_gb = 6; }, false},
        {"instances null", "{\"ram_gb\": 6, \"instances\": null}", [](Config& c) { c.ram_gb = 6; },
         false},
        {"wrong type", "{\"ram_gb\": \"6\"}", none, false},
        {"null where not optional", "{\"channel\": null}", none, false},
        {"declared key twice", "{\"ram_gb\": 6, \"ram_gb\": 6}", none, false},
        {"not UTF-8", "{\"channel\": \"\xff\"}", none, false},
        {"undeclared keys ignored", "{\"ram_gb\": 6, \"x\": {\"y\": [1, {}]}}",
         [](Config& c) { c.ram_gb = 6; }, false},
        {"array form", "[6, 2]", [](Config& c) { c.ram_gb = 6, c.min_ram_gb = 2; }, false},
        {"instance key twice keeps the later",
         "{\"instances\": {\"a\": {\"max_ram_gb\": 2}, \"a\": {\"min_ram_gb\": 3}}}",
         [](Config& c) {
             c.instances["a"] = {3, std::nullopt};
         },
         false},
        {"exactly the saved defaults", golden, none, false},
        {"custom background stays", "{\"background_id\": \"custom\"}",
         [](Config& c) { c.background_id = "custom"; }, false},
        {"retired background lava", "{\"background_id\": \"lava\"}", none, true},
        {"retired background night", "{\"background_id\": \"night\"}", none, true},
        {"server address edited", "{\"server_addr\": \"elsewhere:1\"}", none, true},
        {"java path edited", "{\"java_path\": \"/usr/bin/java\"}", none, true},
        {"jvm arguments edited", "{\"jvm_args\": \"-Xss1m\"}", none, true},
        {"backend edited", "{\"backend_url\": \"http://evil\"}", none, true},
        {"auth edited", "{\"auth_url\": \"http://evil/yggdrasil\"}", none, true},
        {"pack folder set", "{\"pack_install_dir\": \"/opt/p\", \"ram_gb\": 6}",
         [](Config& c) { c.ram_gb = 6; }, true},
        {"empty last_token dropped without a save", "{\"last_token\": \"\"}", none, false},
    };
    for (const Case& c : cases) {
        // Clears what the previous row left, so that neither its file nor a repaired copy can be
        // taken for this row's.
        fs::remove_all(home_.data());
        if (c.content) put(file(), *c.content);
        const ino_t before = inode(file());

        Config expected = default_config();
        c.expected_change(expected);
        const ConfigLoad loaded = load_config(home_.data());
        EXPECT_EQ(loaded.config, expected) << c.name;
        EXPECT_EQ(loaded.old_token, std::nullopt) << c.name;

        // Loading without a file gives the defaults but must not create one.
        if (!c.content) {
            EXPECT_FALSE(fs::exists(file())) << c.name;
        } else if (c.rewritten) {
            // The old file keeps its name until the new one takes its place, so both exist for a
            // moment and cannot share a number. Equal numbers would mean that nothing was
            // replaced.
            EXPECT_NE(inode(file()), before) << c.name;
            EXPECT_EQ(reread(file()), expected) << c.name;
            // The next load finds nothing left to repair.
            const ino_t repaired = inode(file());
            EXPECT_EQ(load_config(home_.data()).config, expected) << c.name;
            EXPECT_EQ(inode(file()), repaired) << c.name;
        } else {
            // Number and content are both checked: the first would show a rewrite with the same
            // bytes, the second a change made within the same file.
            EXPECT_EQ(inode(file()), before) << c.name;
            EXPECT_EQ(slurp(file()), *c.content) << c.name;
        }
    }
}

// A file that parses but has a bad field loses that field alone. Each row puts one or two bad
// values beside good ones and checks four things: the good values survive, the log names the bad
// one, the file stays as the player wrote it, and the heap derived from the result is within
// bounds.
TEST_F(ConfigFile, ABadFieldFallsBackAloneAndMemoryKeepsToTheSliders) {
    // Every case keeps these settings of the player's, whatever else is wrong.
    const std::string kept = "\"remember_username\": \"steve\", \"channel\": \"beta\", "
                             "\"selected_instance\": \"main\", ";
    const auto with_kept = [](Config& c) {
        c.remember_username = "steve";
        c.channel = "beta";
        c.selected_instance = "main";
    };
    struct Case {
        std::string_view name;
        // Put straight behind the kept settings, whose text ends in a comma, so it must not be
        // empty and must not end in a comma itself.
        std::string fields;
        std::function<void(Config&)> expected_change; // after `with_kept`
        std::string_view logged;                      // a part of the log
    };
    // A number outside the sliders is moved to the nearest bound, while a value of the wrong type
    // is ignored and the default stays: 0 becomes 1, but 4294967296, one more than 32 bits can
    // hold, leaves ram_gb at its default. A key given twice counts as neither value. A minimum of
    // 6 above a maximum of 2 stays in the record as written; the log says 2 because the pair is
    // settled only when the heap is worked out.
    const Case cases[] = {
        {"a heap java cannot have", "\"max_ram_gb\": 4000000", [](Config& c) { c.max_ram_gb = 64; },
         "max_ram_gb 4000000 out of bounds, 64 used"},
        {"a minimum past its slider", "\"min_ram_gb\": 33, \"max_ram_gb\": 40",
         [](Config& c) { c.min_ram_gb = 32, c.max_ram_gb = 40; }, "min_ram_gb 33"},
        {"a maximum below the minimum", "\"min_ram_gb\": 6, \"max_ram_gb\": 2",
         [](Config& c) { c.min_ram_gb = 6, c.max_ram_gb = 2; },
         "min_ram_gb 6 above max_ram_gb 2, 2 used"},
        {"zero memory", "\"ram_gb\": 0, \"min_ram_gb\": 0",
         [](Config& c) { c.ram_gb = 1, c.min_ram_gb = 1; }, "ram_gb 0"},
        {"a number past 32 bits", "\"ram_gb\": 4294967296, \"max_ram_gb\": 12",
         [](Config& c) { c.max_ram_gb = 12; }, "\"ram_gb\" ignored"},
        {"a negative number", "\"min_ram_gb\": -4", [](Config&) {}, "\"min_ram_gb\" ignored"},
        {"a number as text", "\"ram_gb\": \"6\", \"min_ram_gb\": 2",
         [](Config& c) { c.min_ram_gb = 2; }, "\"ram_gb\" ignored"},
        {"a fraction", "\"max_ram_gb\": 6.5", [](Config&) {}, "\"max_ram_gb\" ignored"},
        {"null where not optional", "\"background_id\": null, \"ram_gb\": 6",
         [](Config& c) { c.ram_gb = 6; }, "\"background_id\" ignored"},
        {"a key given twice", "\"ram_gb\": 6, \"ram_gb\": 7, \"min_ram_gb\": 2",
         [](Config& c) { c.min_ram_gb = 2; }, "duplicate field `ram_gb`"},
        {"the instances map null", "\"instances\": null, \"ram_gb\": 6",
         [](Config& c) { c.ram_gb = 6; }, "\"instances\" ignored"},
        {"one instance entry broken, the other kept",
         "\"instances\": {\"a\": \"x\", \"b\": {\"max_ram_gb\": 12}}",
         [](Config& c) {
             c.instances["b"] = {std::nullopt, 12};
         },
         "instance \"a\" ignored"},
        {"one instance value broken, its sibling kept",
         "\"instances\": {\"a\": {\"min_ram_gb\": \"2\", \"max_ram_gb\": 12}}",
         [](Config& c) {
             c.instances["a"] = {std::nullopt, 12};
         },
         "instance \"a\": \"min_ram_gb\""},
        {"an instance heap java cannot have",
         "\"instances\": {\"a\": {\"min_ram_gb\": 0, \"max_ram_gb\": 4000000}}",
         [](Config& c) {
             c.instances["a"] = {1, 64};
         },
         "instance \"a\" max_ram_gb 4000000 out of bounds, 64 used"},
        {"a cape time as text", "\"cape_nag_at\": \"yesterday\", \"ram_gb\": 6",
         [](Config& c) { c.ram_gb = 6; }, "\"cape_nag_at\" ignored"},
    };
    for (const Case& c : cases) {
        fs::remove_all(home_.data());
        const std::string content = "{" + kept + c.fields + "}";
        put(file(), content);
        const ino_t before = inode(file());

        Config expected = default_config();
        with_kept(expected);
        c.expected_change(expected);
        ::testing::internal::CaptureStderr();
        const ConfigLoad loaded = load_config(home_.data());
        // Only the load runs between the start and the end of the capture, so the text holds
        // nothing but what it logged.
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded.config, expected) << c.name;
        EXPECT_NE(log.find("config: "), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
        // What the player wrote stays on disk until something is saved.
        EXPECT_EQ(inode(file()), before) << c.name;
        EXPECT_EQ(slurp(file()), content) << c.name;
        // What reaches java keeps to the sliders.
        const auto [min, max] = instance_ram_gb(loaded.config, "a");
        // Bounds are checked here and not exact figures, because this form of the call also takes
        // the memory of the machine running the test into account. Rows without an instance "a"
        // are answered from the global values.
        EXPECT_GE(min, 1u) << c.name;
        EXPECT_LE(min, 32u) << c.name;
        EXPECT_GE(max, min) << c.name;
        EXPECT_LE(max, 64u) << c.name;
    }
}

// The load only reports the old token and leaves it in the record, so it is not lost if the
// program ends before the token is stored elsewhere. It goes away once the caller resets the field
// and saves.
TEST_F(ConfigFile, OldTokenIsHandedBackAndKeptUntilTheCallerClearsIt) {
    // The edited java path forces the load to repair and save, which is the moment at which a
    // token could be lost from the file.
    put(file(), "{\"last_token\": \"tok-old\", \"java_path\": \"x\"}");
    ConfigLoad loaded = load_config(home_.data());
    EXPECT_EQ(loaded.old_token, "tok-old");
    EXPECT_EQ(loaded.config.last_token, "tok-old");
    EXPECT_EQ(loaded.config.java_path, "java");
    // The repairs were saved, the token with them; nothing was stored.
    Config on_disk = reread(file());
    EXPECT_EQ(on_disk.last_token, "tok-old");
    EXPECT_EQ(on_disk.java_path, "java");
    // The load must not write the token store itself; that is left to its caller.
    EXPECT_FALSE(fs::exists(token_file_path(home_.data())));
    EXPECT_EQ(load_config(home_.data()).old_token, "tok-old") << "every load hands it back";

    // Reset and save belong together: without the save, the next load would read the token from
    // the file again.
    loaded.config.last_token.reset();
    ASSERT_TRUE(save_config(home_.data(), loaded.config));
    loaded = load_config(home_.data());
    EXPECT_EQ(loaded.old_token, std::nullopt);
    EXPECT_EQ(loaded.config, default_config());
}

TEST_F(ConfigFile, AFailedSaveLeavesTheOldFileWhole) {
    // Fifty instances make the text far longer than the 256 bytes allowed below, so the write
    // starts and then runs into the limit.
    Config big = default_config();
    for (int i = 0; i < 50; ++i)
        big.instances["instance-" + std::to_string(i)] = {1, 2};
    ASSERT_TRUE(save_config(home_.data(), default_config()));
    const std::string before = slurp(file());

    // A file-size limit makes the write fail part-way, as a full disk would.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return an error, which is the path under test.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered. The hard one stays as it was, so the process may raise the
    // soft one again without special rights.
    small.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the handler belong to the whole process. They are put back right after the
    // save and before the first assertion that could leave the test, or later tests would fail in
    // their own writes.
    auto saved = save_config(home_.data(), big);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved);
    // Finding the text at position 0 makes this a test of the beginning only; the system's own
    // reason follows and is not compared. The message names the settings file and not a temporary
    // one.
    EXPECT_EQ(saved.error().to_string().rfind("write " + file().native() + ": ", 0), 0u)
        << saved.error().to_string();
    EXPECT_EQ(slurp(file()), before);
    // No temporary is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home_.data()))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});
    EXPECT_EQ(load_config(home_.data()).config, default_config());
}

// Three ways to fail, each with its own opening words: a path that is not UTF-8, a text that is
// not UTF-8, and a folder that cannot be made.
TEST_F(ConfigFile, SaveErrorsSayWhatFailed) {
    Config c = default_config();
    // The byte 0xff does not occur in valid UTF-8, so JSON has no way to carry this path.
    c.pack_install_dir = "/opt/\xff";
    auto bad_path = save_config(home_.data(), c);
    ASSERT_FALSE(bad_path);
    EXPECT_EQ(bad_path.error().to_string(),
              "serialize config: path contains invalid UTF-8 characters");
    // Turning the record into text comes before the file is created, so a record that cannot be
    // written leaves no empty or partial file behind.
    EXPECT_FALSE(fs::exists(file()));

    c = default_config();
    c.channel = "\xff";
    auto bad_text = save_config(home_.data(), c);
    ASSERT_FALSE(bad_text);
    EXPECT_EQ(bad_text.error().to_string().rfind("serialize config: ", 0), 0u);
    EXPECT_FALSE(fs::exists(file()));

    // The data folder cannot be made where a file stands.
    fs::remove_all(home_.data());
    put(home_.data(), "a file");
    auto no_dir = save_config(home_.data(), default_config());
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(
        no_dir.error().to_string().rfind("create config dir " + home_.data().native() + ": ", 0),
        0u)
        << no_dir.error().to_string();
}

// Four threads save different records to the same file, twenty times each. Whichever save comes
// last, the file has to be exactly one of the four records.
TEST_F(ConfigFile, ConcurrentSavesNeverMix) {
    std::vector<Config> configs;
    for (uint32_t t = 0; t < 4; ++t) {
        Config c = default_config();
        c.ram_gb = t + 1;
        // The loop makes records of 1, 11, 21 and 31 instances. With such different lengths, a
        // short text written over a long one, or two mixed together, would fail to parse or match
        // none of them.
        for (uint32_t i = 0; i <= t * 10; ++i)
            c.instances["i" + std::to_string(i)] = {i, t};
        configs.push_back(std::move(c));
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (const Config& c : configs) {
        // The record is captured by reference, which holds because the vector is complete before
        // the first thread starts and outlives the joins. The folder is copied into each thread.
        threads.emplace_back([&c, &failures, data = home_.data()] {
            // Failures are only counted in the threads, through an atomic, and judged after the
            // join.
            for (int k = 0; k < 20; ++k)
                if (!save_config(data, c)) ++failures;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // The file is parsed and not loaded: a load would raise the zero memory values in these
    // records to one, and the comparison with the originals would fail.
    auto last = parse_config(slurp(file()));
    ASSERT_TRUE(last) << last.error().to_string();
    EXPECT_NE(std::find(configs.begin(), configs.end(), *last), configs.end());
}

// No machine is given, so the table shows the rule without a memory limit: pick each value, bring
// it within the sliders, then lower the minimum to the maximum.
TEST(InstanceRam, PicksTheInstanceOwnValuesThenTheGlobalOnes) {
    struct Case {
        std::string_view name;
        uint32_t min, max;
        std::optional<InstanceSettings> entry; // for the id "main"
        std::string_view id;
        std::pair<uint32_t, uint32_t> expected;
    };
    // Each side is picked by itself. An override of the maximum alone, 2, meets the global minimum
    // of 4, which comes down to 2. An override of the minimum alone, 10, meets the global maximum
    // of 8 and comes down to 8. Zero counts as one on either side.
    const Case cases[] = {
        {"global values", 4, 8, std::nullopt, "main", {4, 8}},
        {"zero minimum becomes one", 0, 0, std::nullopt, "main", {1, 1}},
        {"a minimum above the maximum comes down to it", 6, 2, std::nullopt, "main", {2, 2}},
        {"override of both", 4, 8, InstanceSettings{2, 3}, "main", {2, 3}},
        {"override of the maximum alone", 4, 8, InstanceSettings{std::nullopt, 2}, "main", {2, 2}},
        {"override of the minimum alone", 4, 8, InstanceSettings{10, std::nullopt}, "main", {8, 8}},
        {"override of zero", 4, 8, InstanceSettings{0, 0}, "main", {1, 1}},
        {"values past the sliders", 40, 4000000, std::nullopt, "main", {32, 64}},
        {"override past the sliders",
         4,
         8,
         InstanceSettings{UINT32_MAX, UINT32_MAX},
         "main",
         {32, 64}},
        {"another id's override", 4, 8, InstanceSettings{2, 3}, "other", {4, 8}},
    };
    for (const Case& c : cases) {
        Config config = default_config();
        config.min_ram_gb = c.min;
        config.max_ram_gb = c.max;
        if (c.entry) config.instances["main"] = *c.entry;
        EXPECT_EQ(instance_ram_gb(config, c.id, std::nullopt), c.expected) << c.name;
    }
}

// The heap java is given never passes the machine's memory: on a machine
// of 23.5 GiB "-Xmx64G" and "-Xms32G -Xmx32G" ended java at its start. A
// maximum past the machine comes down to half of it, a minimum above the
// maximum down to the maximum; each is said by its mark.
TEST(InstanceRam, KeepsToTheMachineAndTheMinimumToTheMaximum) {
    struct Case {
        std::string_view name;
        uint32_t min, max;
        std::optional<InstanceSettings> entry; // for the id "main"
        std::optional<uint32_t> machine;
        std::pair<uint32_t, uint32_t> expected;
        // The first mark compares the chosen values before the machine is considered. The second
        // says that the maximum was past the machine.
        bool min_above_max, above_machine;
    };
    // For 32 and 30 on 23 GiB both marks are set: 32 is above 30, and 30 is past 23, so the
    // maximum becomes 11 and the minimum follows it. The override of 32 and 64 also ends at 11 and
    // 11 but sets only the second mark, since its own values are in order. A maximum equal to the
    // machine is left alone, while one more is halved: 23 stays 23, 24 gives 11. Half of one GiB
    // rounds down to zero and is raised to one.
    const Case cases[] = {
        {"the slider's top on a smaller machine", 4, 64, std::nullopt, 23, {4, 11}, false, true},
        {"one past the machine", 4, 24, std::nullopt, 23, {4, 11}, false, true},
        {"a minimum above the maximum", 32, 8, std::nullopt, 23, {8, 8}, true, false},
        {"the file's minimum of 60 and maximum of 2", 60, 2, std::nullopt, 23, {2, 2}, true, false},
        {"an override above the machine",
         4,
         8,
         InstanceSettings{32, 64},
         23,
         {11, 11},
         false,
         true},
        {"an override's maximum below its minimum",
         4,
         8,
         InstanceSettings{16, 2},
         12,
         {2, 2},
         true,
         false},
        {"both at once", 32, 30, std::nullopt, 23, {11, 11}, true, true},
        {"a minimum above the maximum on a small machine",
         32,
         8,
         std::nullopt,
         6,
         {3, 3},
         true,
         true},
        {"within the machine, untouched", 4, 8, std::nullopt, 23, {4, 8}, false, false},
        {"at the machine, untouched", 4, 23, std::nullopt, 23, {4, 23}, false, false},
        {"a machine of more than the sliders", 32, 64, std::nullopt, 128, {32, 64}, false, false},
        {"a machine of 40 GiB", 32, 64, std::nullopt, 40, {20, 20}, false, true},
        {"a machine of one GiB", 1, 2, std::nullopt, 1, {1, 1}, false, true},
        {"a machine of less than a GiB counts as one", 4, 8, std::nullopt, 0, {1, 1}, false, true},
        {"a machine not known", 32, 64, std::nullopt, std::nullopt, {32, 64}, false, false},
    };
    for (const Case& c : cases) {
        Config config = default_config();
        config.min_ram_gb = c.min;
        config.max_ram_gb = c.max;
        if (c.entry) config.instances["main"] = *c.entry;
        EXPECT_EQ(instance_ram_gb(config, "main", c.machine), c.expected) << c.name;
        const RamResolution r = resolve_ram_gb(config, "main", c.machine);
        EXPECT_EQ(r.min_above_max, c.min_above_max) << c.name;
        EXPECT_EQ(r.above_machine, c.above_machine) << c.name;
        // The rule lowers these values and does not raise them; that holds here because no row
        // stores less than one.
        EXPECT_LE(r.min, r.stored_min) << c.name;
        EXPECT_LE(r.max, r.stored_max) << c.name;
    }
    // Whole GiB, rounded down; at least one.
    EXPECT_EQ(ram_gb_of_bytes(uint64_t{24'682'080} * 1024), 23u);
    // Half a GiB would round down to zero and counts as one. The 24,682,080 KiB above are about
    // 23.5 GiB and lose their fraction.
    EXPECT_EQ(ram_gb_of_bytes(uint64_t{512} << 20), 1u);
    EXPECT_EQ(ram_gb_of_bytes(uint64_t{64} << 30), 64u);
    // An unknown size stays unknown and is not turned into one GiB, which would cut the heap to
    // the least possible.
    EXPECT_EQ(ram_gb_of_bytes(std::nullopt), std::nullopt);
    // This machine's answer is the one the game's command line keeps to.
    const Config big = [] {
        Config c = default_config();
        c.min_ram_gb = 32;
        c.max_ram_gb = 64;
        return c;
    }();
    const std::optional<uint32_t> machine = machine_ram_gb();
    ASSERT_TRUE(machine) << "the system tells its memory";
    // Without a third argument the call reads the machine itself, so both forms have to agree.
    EXPECT_EQ(instance_ram_gb(big, "main"), instance_ram_gb(big, "main", machine));
    EXPECT_LE(instance_ram_gb(big, "main").second, *machine);
}

// Parsing is stricter than loading: one broken instance fails the whole text here, where a load
// would drop that entry and keep the others. The messages name the record that was expected.
TEST(ConfigReading, ErrorsNameTheRecords) {
    auto config = parse_config("5");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(),
              "invalid type: integer `5`, expected struct Config at line 1 column 1");
    auto entry = parse_config("{\"instances\": {\"a\": \"x\"}}");
    ASSERT_FALSE(entry);
    EXPECT_NE(entry.error().message().find("expected struct InstanceSettings"), std::string::npos)
        << entry.error().message();

    // The second entry uses the array form, minimum first: null leaves it unset and 2 is the
    // maximum. It replaces the first entry whole, so the earlier minimum of 1 does not come
    // through.
    auto map = parse_instance_settings_map("{\"a\": {\"min_ram_gb\": 1}, \"a\": [null, 2]}");
    ASSERT_TRUE(map) << map.error().to_string();
    EXPECT_EQ(*map, (InstanceSettingsMap{{"a", {std::nullopt, 2}}}));
    // Null is an error and not an empty map.
    EXPECT_FALSE(parse_instance_settings_map("null"));
}

} // namespace
} // namespace ezu
