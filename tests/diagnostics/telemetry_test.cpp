// Telemetry: the session's files, the sampler on a clock the test steps,
// the uploads against the test service, and the crash marker of a process
// that aborts.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../core/temp_dir.h"
#include "backend/http.h"
#include "core/clock.h"
#include "core/job.h"
#include "diagnostics/path_scrub.h"
#include "diagnostics/telemetry.h"
#include "diagnostics/telemetry_run.h"
#include "support/devservice.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::DevService;
using testing_support::TempDir;

// A file that is missing or cannot be opened comes back as an empty string, not as an error. A
// test that goes on to use the text therefore fails at its parsing or its comparison rather than
// here.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates the file when it is missing, but not its folder. The temporary stream is closed at the
// end of the statement, so the bytes are in the file before the next call reads it.
void append(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

// A clock whose sleeps wait until the test lets one pass: each step lets
// exactly one sleep end, with the time moved by its length.
class SteppedClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return inner_.now(); }
    std::chrono::system_clock::time_point wall_now() override { return inner_.wall_now(); }
    // Runs on the loop's thread. It announces itself in waiting_, blocks until step() grants a
    // pass, and only then hands the length to the inner clock, which records it and moves the time
    // without really waiting.
    void sleep_for(std::chrono::milliseconds d) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        // step() and settle() wait on this same condition variable with other predicates, so all
        // waiters have to be woken, not just one.
        cv_.notify_all();
        cv_.wait(lock, [&] { return passes_ > 0; });
        // The pass and the waiting mark are taken back under one lock. settle() can thus never see
        // the pass used up while the old sleep still counts as waiting.
        --passes_;
        --waiting_;
        inner_.sleep_for(d);
    }
    // Waits until a sleep has begun, then lets it end.
    void step() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return waiting_ > 0; });
        // Passes add up. A second step() may arrive before the sleeper has woken from the first;
        // passes_ is then 2, the current sleep takes one and the following sleep the other, so it
        // is still one sleep for each step.
        ++passes_;
        cv_.notify_all();
    }
    // Waits until the next sleep has begun (the loop's work is done).
    void settle() {
        std::unique_lock lock(mutex_);
        // Right after step() the old sleep is still counted in waiting_ until its thread wakes.
        // Without the test for passes_ == 0, settle() could return on that old sleep, before the
        // loop has done its work.
        cv_.wait(lock, [&] { return waiting_ > 0 && passes_ == 0; });
    }
    // No lock is taken here; the tests join the loop's thread before they ask for the list.
    std::vector<std::chrono::milliseconds> sleeps() const { return inner_.sleeps(); }

private:
    FakeClock inner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // Sleeps begun and not yet let go; guarded by mutex_.
    int waiting_ = 0;
    // Passes granted by step() and not yet used by a sleep; guarded by mutex_.
    int passes_ = 0;
};

TEST(Telemetry, ASessionHasItsFolderAWellFormedSystemRecordAndEvents) {
    TempDir data;
    FakeClock clock;
    auto a = open_telemetry_session(data.path(), "http://h", "pending", clock);
    clock.advance(1ms);
    auto b = open_telemetry_session(data.path(), "http://h", "pending", clock);
    EXPECT_NE(a->session_id, b->session_id);
    EXPECT_EQ(a->folder, data / "telemetry" / a->session_id);
    // s + 16 hex + "-" + 8 hex
    ASSERT_EQ(a->session_id.size(), 26u);
    EXPECT_EQ(a->session_id[0], 's');
    // One letter and 16 digits fill indexes 0 to 16, so the dash is at 17; the 8 digits after it
    // make 26 characters.
    EXPECT_EQ(a->session_id[17], '-');

    // ordered_json keeps the keys in the order of the file. The plain json type sorts them, which
    // would hide a change of order from the comparison below.
    auto system = nlohmann::ordered_json::parse(read(a->folder / "system.json"));
    std::vector<std::string> keys;
    for (auto& [k, v] : system.items())
        keys.push_back(k);
    const std::vector<std::string> want = {
        "os_name",      "os_version",         "kernel_version",    "host_name",
        "cpu_brand",    "cpu_cores_physical", "cpu_cores_logical", "cpu_freq_mhz",
        "ram_total_mb", "ram_available_mb",   "launcher_version",  "launcher_exe_path",
        "locale",       "disk_free_gb",       "displays",          "gpus",
        "hwid",         "collected_at"};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(system["hwid"], "pending");
    EXPECT_GE(system["cpu_cores_logical"].get<uint64_t>(), 1u);
    EXPECT_GT(system["ram_total_mb"].get<uint64_t>(), 0u);
    EXPECT_TRUE(system["displays"].is_array() && system["gpus"].is_array());

    telemetry_event(*a, "launcher", "info", "telemetry initialized");
    const std::string text = read(a->folder / "events.jsonl");
    // Has to stop the test, since back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // parse() takes exactly one JSON value with white space around it, so this also proves that a
    // single event was written: a second line would make it throw.
    auto line = nlohmann::ordered_json::parse(text);
    std::vector<std::string> event_keys;
    for (auto& [k, v] : line.items())
        event_keys.push_back(k);
    EXPECT_EQ(event_keys, (std::vector<std::string>{"ts", "category", "level", "msg"}));
    EXPECT_EQ(line["msg"], "telemetry initialized");
}

TEST(TelemetryPaths, DataAndHomeFoldersAreWrittenRelativeOrAsTilde) {
    // The data folder lies inside the home, so both prefixes match its paths and the longer one
    // has to win: /home/bob/.local/share/ezu/b.jar becomes b.jar, not ~/.local/share/ezu/b.jar.
    const PathScrub scrub("/home/bob/.local/share/ezu", fs::path("/home/bob"));
    struct Case {
        std::string_view name;
        std::string_view in;
        std::string_view out;
    };
    // A folder counts only as a whole path prefix. A space, "=", ":" or a quote may stand before
    // it, but not more path, as in /mnt/home/bob; and its last name must end there, which
    // /home/bobby does not.
    const Case cases[] = {
        {"the game's event",
         "spawned mc: java=/home/bob/.local/share/ezu/runtime/java17/bin/java "
         "game_dir=/home/bob/.local/share/ezu/instances/main/profile",
         "spawned mc: java=runtime/java17/bin/java game_dir=instances/main/profile"},
        {"the data folder itself", "data=/home/bob/.local/share/ezu, ok", "data=., ok"},
        {"elsewhere in the home", "exe /home/bob/bin/ezu-launcher", "exe ~/bin/ezu-launcher"},
        {"the home itself", "HOME=/home/bob", "HOME=~"},
        {"a game argument", "--gameDir /home/bob/.local/share/ezu/instances/main/profile",
         "--gameDir instances/main/profile"},
        {"a class path", "-cp /home/bob/a.jar:/home/bob/.local/share/ezu/b.jar",
         "-cp ~/a.jar:b.jar"},
        {"quoted", "\"/home/bob/x\"", "\"~/x\""},
        {"another user whose name starts alike", "/home/bobby/x", "/home/bobby/x"},
        {"the home further down another path", "/mnt/home/bob/x", "/mnt/home/bob/x"},
        {"no path at all", "telemetry initialized", "telemetry initialized"},
        {"other absolute paths stay", "/usr/lib/jvm/java", "/usr/lib/jvm/java"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scrub.apply(c.in), c.out) << c.name;
    // Neither a relative nor the root folder matches everything.
    EXPECT_EQ(PathScrub("data", fs::path("/")).apply("/data/x data/x"), "/data/x data/x");
}

TEST(Telemetry, TheSessionIsTheUsersAloneAndNamesNeitherHostNorHome) {
    TempDir home;
    const fs::path data = home / ".local" / "share" / "ezu";
    // An earlier version left the telemetry folder open to others.
    fs::create_directories(data / "telemetry");
    // The folder exists with 0755 before the session opens, so the 0700 expected at the end shows
    // that opening narrows an existing folder as well as a new one.
    fs::permissions(data / "telemetry", fs::perms(0755));
    // The test program stands for the launcher: its path is inside the home.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    // Two levels up from the program, so that its path has one folder left below the home: a
    // program at /b/tests/prog has the home /b and is reported as ~/tests/prog.
    const fs::path session_home = exe.parent_path().parent_path();
    const char* old_home = std::getenv("HOME");
    // The value is copied because setenv may invalidate the pointer getenv returned. old_home
    // itself is used afterwards only to tell a variable that was set from one that was not.
    const std::string saved = old_home ? old_home : "";
    ::setenv("HOME", session_home.c_str(), 1);
    // Modes do not depend on what the process's umask lets through.
    const mode_t old_mask = ::umask(0);
    FakeClock clock;
    // Must come while HOME names session_home: the expected "~" in the system record, and in the
    // game line further down, refers to that folder.
    auto state = open_telemetry_session(data, "http://h", "pending", clock);
    ::umask(old_mask);
    if (old_home) {
        ::setenv("HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }

    auto system = nlohmann::ordered_json::parse(read(state->folder / "system.json"));
    EXPECT_EQ(system["host_name"], "");
    EXPECT_EQ(system["launcher_exe_path"],
              "~/" + exe.parent_path().filename().string() + "/" + exe.filename().string());

    {
        // The log files are first created inside this block. With no umask to strip bits, a file
        // made with the usual 0666 would show up as such, so the 0600 checked below has to come
        // from the code that creates it.
        const mode_t saved_mask = ::umask(0);
        telemetry_event(*state, "minecraft", "info",
                        "spawned mc: java=" + (data / "runtime/bin/java").string() +
                            " game_dir=" + (data / "instances/main/profile").string());
        // HOME has its old value again by now, so the "~" expected for this line requires the
        // session to keep the home it was opened with.
        telemetry_game_line(*state, 1, "Loading from " + (session_home / "saves").string());
        {
            // The pending samples are shared state under this mutex. The inner block lets go of it
            // before flush_metrics is called; the one empty sample is there so that metrics.jsonl
            // gets written and its mode can be checked.
            std::lock_guard lock(state->mutex);
            state->pending.push_back(MetricSample{});
        }
        flush_metrics(*state);
        ::umask(saved_mask);
    }
    const std::string events = read(state->folder / "events.jsonl");
    EXPECT_NE(events.find("java=runtime/bin/java game_dir=instances/main/profile"),
              std::string::npos)
        << events;
    EXPECT_EQ(read(state->folder / "minecraft.log"), "[1] Loading from ~/saves\n");

    struct Entry {
        fs::path path;
        fs::perms mode;
    };
    const Entry entries[] = {
        {data / "telemetry", fs::perms(0700)},
        {state->folder, fs::perms(0700)},
        {state->folder / "system.json", fs::perms(0600)},
        {state->folder / "events.jsonl", fs::perms(0600)},
        {state->folder / "metrics.jsonl", fs::perms(0600)},
        {state->folder / "minecraft.log", fs::perms(0600)},
    };
    for (const Entry& e : entries) {
        // perms::all covers 07777, so a stray set-id or sticky bit would fail the comparison too.
        EXPECT_EQ(fs::status(e.path).permissions() & fs::perms::all, e.mode) << e.path;
    }
}

TEST(Telemetry, SamplesFollowTheClockAndTheGameOnlyWhileItRuns) {
    TempDir data;
    SteppedClock clock;
    auto state = open_telemetry_session(data.path(), "http://h", "pending", clock);
    std::stop_source stop;
    // The lambda takes no stop token, so the jthread's own stop request never reaches the loop. It
    // ends only through stop, and only once its current sleep has been let go.
    std::jthread sampler([&] { telemetry_sampler_loop(state, clock, {}, stop.get_token()); });

    clock.settle(); // the first sample, taken at once, without a game
    {
        std::lock_guard lock(state->mutex);
        state->game_pid = static_cast<int32_t>(::getpid()); // a process that surely runs
    }
    // Ends the first sleep; settle() then waits for the next one to begin, by which time the
    // second sample, the one with a game, has been taken.
    clock.step();
    clock.settle();
    telemetry_game_ended(*state, static_cast<int32_t>(::getpid()));
    clock.step();
    clock.settle();
    // The stop is requested while the loop is still held in its third sleep. Stepping first would
    // let it race on to a fourth sample; not stepping at all would leave join() waiting for ever.
    stop.request_stop();
    clock.step();
    sampler.join();
    // Samples still pending when the loop ends reach metrics.jsonl through this call, so it has to
    // come before the file is read.
    flush_metrics(*state);

    std::istringstream lines(read(state->folder / "metrics.jsonl"));
    std::vector<nlohmann::json> samples;
    for (std::string l; std::getline(lines, l);)
        samples.push_back(nlohmann::json::parse(l));
    ASSERT_EQ(samples.size(), 3u);
    for (const auto& s : samples)
        EXPECT_GT(s["ram_used_mb"].get<uint64_t>() + s["ram_free_mb"].get<uint64_t>(), 0u);
    EXPECT_TRUE(samples[0]["mc_ram_mb"].is_null() && samples[0]["mc_cpu_pct"].is_null());
    EXPECT_TRUE(samples[1]["mc_ram_mb"].is_number() && samples[1]["mc_cpu_pct"].is_number())
        << samples[1].dump();
    EXPECT_TRUE(samples[2]["mc_ram_mb"].is_null()) << samples[2].dump();
    // Sample times come from the clock: 5 s apart on it.
    EXPECT_EQ(samples[1]["ts"].get<int64_t>() - samples[0]["ts"].get<int64_t>(), 5);
    // One sleep follows each of the three samples; the last is the one that was ended after the
    // stop request.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{5s, 5s, 5s}));
}

// Each test gets its own service with one user, an open session and a built client. The session
// starts without an upload token, so a test has to set upload_token before an upload can go out.
class TelemetryUpload : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        token = service.add_user("uploader", "pw-uploader-1");
        // The base address is given with two extra slashes, and the uploads still have to arrive
        // at the service's usual upload path.
        state = open_telemetry_session(data.path(), service.base_url() + "//", "pending", clock);
        auto built = http::Client::build(http::family::telemetry());
        ASSERT_TRUE(built);
        client.emplace(std::move(*built));
    }
    nlohmann::json uploads() { return service.control("GET", "/__telemetry"); }

    // Members are destroyed in reverse order, so the client and this hold on the state go before
    // the folder and the service they work with.
    DevService service;
    TempDir data;
    FakeClock clock;
    std::string token;
    std::shared_ptr<TelemetryState> state;
    // Optional because a client comes only from build(), which can fail and is checked in SetUp().
    std::optional<http::Client> client;
};

TEST_F(TelemetryUpload, ARefusedUploadIsSentAgainTheSameBytesAndThenAdvances) {
    // No token: nothing read or sent.
    append(state->folder / "events.jsonl", "e1\n");
    auto r = telemetry_upload(*state, *client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "no token");
    EXPECT_TRUE(service.requests("POST", "/api/launcher/telemetry/upload").empty());

    state->upload_token = token;
    service.fault({{"path", "/api/launcher/telemetry/upload"}, {"status", 500}, {"times", 1}});
    r = telemetry_upload(*state, *client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "HTTP 500");
    // A refused upload must not record any progress; the next attempt starts from the same place
    // and so carries e1 again.
    EXPECT_FALSE(fs::exists(state->folder / ".offsets.json"));

    append(state->folder / "events.jsonl", "e2\n");
    append(state->folder / "minecraft.log", "[1] game\n");
    ASSERT_TRUE(telemetry_upload(*state, *client));
    append(state->folder / "events.jsonl", "e3\n");
    ASSERT_TRUE(telemetry_upload(*state, *client));
    ASSERT_TRUE(telemetry_upload(*state, *client)); // nothing new: no file fields

    auto got = uploads();
    // Four attempts were made with a token, but the one answered with 500 is not in the service's
    // list.
    ASSERT_EQ(got.size(), 3u) << got.dump();
    EXPECT_EQ(got[0]["session_id"], state->session_id);
    EXPECT_EQ(got[0]["system"]["hwid"], "pending");
    EXPECT_EQ(got[0]["parts"]["events"]["content"], "e1\ne2\n");
    EXPECT_EQ(got[0]["parts"]["events"]["filename"], "events.jsonl");
    EXPECT_EQ(got[0]["parts"]["minecraft_log"]["content"], "[1] game\n");
    // The game log has not grown since the upload before, so its part is left out and only the
    // events are sent.
    EXPECT_EQ(got[1]["parts"].size(), 1u);
    EXPECT_EQ(got[1]["parts"]["events"]["content"], "e3\n");
    EXPECT_TRUE(got[2]["parts"].empty());
    auto offsets = nlohmann::json::parse(read(state->folder / ".offsets.json"));
    // The offsets count bytes sent so far: three lines of 3 bytes make 9 for the events, and "[1]
    // game" with its line end is 9 as well.
    EXPECT_EQ(offsets["events"], 9);
    EXPECT_EQ(offsets["minecraft_log"], 9);
    // What the service stored adds up to the file, nothing twice.
    EXPECT_EQ(read(service.data_dir() / "telemetry" / state->session_id / "events"),
              read(state->folder / "events.jsonl"));
}

TEST_F(TelemetryUpload, ARedirectIsNotFollowedAndTheUploadIsTriedAgainLater) {
    DevService elsewhere;
    ASSERT_TRUE(elsewhere.ok());
    state->upload_token = token;
    append(state->folder / "events.jsonl", "e1\n");
    struct Case {
        std::string_view name;
        int status;
    };
    // 307 and 308 ask the client to repeat the POST with its body, while after the others clients
    // commonly go on with a GET. That is why both methods are looked for at the other service
    // below.
    const Case cases[] = {{"307", 307}, {"308", 308}, {"302", 302}, {"301", 301}, {"303", 303}};
    for (const Case& c : cases) {
        // Each fault is good for one request and is used up by the upload that follows it, so none
        // is left to refuse the final upload.
        service.fault(
            {{"path", "/api/launcher/telemetry/upload"},
             {"status", c.status},
             {"headers", {{"Location", elsewhere.base_url() + "/api/launcher/telemetry/upload"}}},
             {"times", 1}});
        auto r = telemetry_upload(*state, *client);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().to_string(), fmt::format("HTTP {}", c.status)) << c.name;
        EXPECT_FALSE(fs::exists(state->folder / ".offsets.json")) << c.name;
    }
    // Neither the token nor the machine's report went anywhere else.
    EXPECT_TRUE(elsewhere.requests("POST", "/api/launcher/telemetry/upload").empty());
    EXPECT_TRUE(elsewhere.requests("GET", "/api/launcher/telemetry/upload").empty());
    // The next upload sends the same bytes to the service.
    ASSERT_TRUE(telemetry_upload(*state, *client));
    auto got = uploads();
    ASSERT_EQ(got.size(), 1u) << got.dump();
    EXPECT_EQ(got[0]["parts"]["events"]["content"], "e1\n");
    EXPECT_EQ(got[0]["system"]["host_name"], "");
}

TEST_F(TelemetryUpload, LargeFilesGoInBoundedPartsAndBadOffsetsStartOver) {
    state->upload_token = token;
    // One full part and 1000 bytes over, so the first upload has to stop at the limit and the
    // second sends the rest.
    const std::string big(kUploadPartMax + 1000, 'm');
    append(state->folder / "metrics.jsonl", big);
    ASSERT_TRUE(telemetry_upload(*state, *client));
    ASSERT_TRUE(telemetry_upload(*state, *client));
    auto got = uploads();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["parts"]["metrics"]["content"].get<std::string>().size(), kUploadPartMax);
    EXPECT_EQ(got[1]["parts"]["metrics"]["content"].get<std::string>().size(), 1000u);

    // A negative or text offset makes the whole record void.
    service.control("DELETE", "/__telemetry");
    std::ofstream(state->folder / ".offsets.json") << R"({"metrics": -1, "events": 0})";
    ASSERT_TRUE(telemetry_upload(*state, *client));
    got = uploads();
    ASSERT_EQ(got.size(), 1u);
    // The two uploads before had reached the end of the file, so going on from there would send no
    // metrics. A full first part shows that reading began again at 0.
    EXPECT_EQ(got[0]["parts"]["metrics"]["content"].get<std::string>().size(), kUploadPartMax);
}

TEST_F(TelemetryUpload, TheLoopBacksOffAfterFailuresAndFlushesSamplesFirst) {
    TelemetryTimings t;
    EXPECT_EQ(upload_pause(t, 0), 300s);
    EXPECT_EQ(upload_pause(t, 1), 600s);
    EXPECT_EQ(upload_pause(t, 2), 1200s);
    // The pause doubles with each failure from 300 s up to a cap: three failures would give 2400 s
    // and are held at 1800 s.
    EXPECT_EQ(upload_pause(t, 3), 1800s);
    // A long run of failures must stay at the cap too; shifting a 32-bit int by 40 places would be
    // undefined.
    EXPECT_EQ(upload_pause(t, 40), 1800s);

    auto stepped = std::make_shared<SteppedClock>();
    state->upload_token = token;
    {
        // The sample is only put in memory, and the test never calls flush_metrics itself. It can
        // reach the service only if the loop writes it to the file before uploading.
        std::lock_guard lock(state->mutex);
        MetricSample m;
        m.ts = 42;
        state->pending.push_back(m);
    }
    service.fault({{"path", "/api/launcher/telemetry/upload"}, {"status", 500}, {"times", 1}});
    std::stop_source stop;
    std::jthread loop(
        [&] { telemetry_uploader_loop(state, *client, *stepped, t, stop.get_token()); });
    stepped->step(); // 90 s, then the refused upload
    stepped->step(); // 600 s, then the accepted one
    stepped->settle();
    // Requested while the loop is held in its third sleep, so that the last step ends the loop
    // instead of starting another upload.
    stop.request_stop();
    stepped->step();
    loop.join();
    // The first wait is 90 s, the refusal makes the next one 600 s, and the accepted upload clears
    // the failure count, which brings it back to 300 s.
    EXPECT_EQ(stepped->sleeps(), (std::vector<std::chrono::milliseconds>{90s, 600s, 300s}));
    auto got = uploads();
    ASSERT_EQ(got.size(), 1u) << got.dump();
    EXPECT_EQ(nlohmann::json::parse(got[0]["parts"]["metrics"]["content"].get<std::string>())["ts"],
              42);
}

TEST(TelemetryCrash, AnAbortingProcessLeavesItsMarker) {
    // The fork style: the child writes into this test's session folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir data;
    FakeClock clock;
    auto state = open_telemetry_session(data.path(), "http://h", "pending", clock);
    // The statement runs in a forked child, so the hooks are installed there and not in the test's
    // own process; the file the child leaves behind is what the parent can check. The empty
    // pattern accepts whatever the child prints.
    EXPECT_DEATH(
        {
            install_telemetry_crash_hooks(state);
            std::abort();
        },
        "");
    const std::string events = read(state->folder / "events.jsonl");
    // Only the first line is parsed, as the dying process may write more than one; without a line
    // end, find() gives npos and substr() takes the whole text.
    auto line = nlohmann::json::parse(events.substr(0, events.find('\n')));
    EXPECT_EQ(line["category"], "panic");
    EXPECT_EQ(line["msg"], "fatal signal " + std::to_string(SIGABRT));

    // An uncaught exception is named by the terminate handler.
    fs::remove(state->folder / "events.jsonl");
    // An exception that leaves a thread's function calls std::terminate, so the handler runs on
    // the worker while the child's main thread is held in join().
    EXPECT_DEATH(
        {
            install_telemetry_crash_hooks(state);
            std::thread([] { throw std::runtime_error("boom in a worker"); }).join();
        },
        "");
    const std::string named = read(state->folder / "events.jsonl");
    EXPECT_NE(named.find("boom in a worker"), std::string::npos) << named;
}

} // namespace
} // namespace ezu
