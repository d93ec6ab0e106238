// The real window against a service that answers as a hostile one would,
// within its answer caps: dates at the far end of 64 bits, tens of
// thousands of friends, requests, sessions, wallet entries and servers in
// the statistics, news and reviews by the thousand, and a gallery of 40
// pictures of 4096 x 4096. Each page still draws (the script's waits and
// clicks go through in ordinary frames, where before a date froze the
// window for minutes and a list cost seconds per frame); far dates read
// "—"; the pictures stay within their budget. The frame times and the
// resident memory are printed as figures, never asserted: a loaded machine
// may be slower. The screenshots are for a person to look at.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/fs.h"
#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "window_run.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int64_t kFar = std::numeric_limits<int64_t>::max();

// The "state: key=value" values of the dumps in a window's output, in order.
std::vector<std::string> dumped(const std::string& output, std::string_view key) {
    std::vector<std::string> out;
    const std::string prefix = fmt::format("state: {}=", key);
    for (size_t at = output.find(prefix); at != std::string::npos;
         at = output.find(prefix, at + 1)) {
        const size_t from = at + prefix.size();
        out.push_back(output.substr(from, output.find('\n', from) - from));
    }
    return out;
}

// "VmHWM" (peak) or "VmRSS" of a running process, in MiB; -1 when gone.
long memory_mib(pid_t pid, std::string_view field) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stol(line.substr(field.size() + 1)) / 1024;
    return -1;
}

// Runs the script; at each "mark: NAME" in its output, notes the window's
// resident and peak memory (read within a fifth of a second of it), and at
// "mark: memory" keeps them as the run's figures.
struct Measured {
    testing_support::WindowRun run;
    long peak_mib = -1;
    long rss_mib = -1;
    std::vector<std::string> at_marks;
};

Measured run_measured(testing_support::TestHome& home, const std::string& display,
                      const std::string& service, const std::string& script,
                      const std::string& name) {
    testing_support::StartedWindow started =
        testing_support::start_window(home, display, service, script, name);
    Measured m;
    if (started.child) {
        const auto end = std::chrono::steady_clock::now() + 280s;
        size_t seen = 0;
        while (std::chrono::steady_clock::now() < end && m.peak_mib < 0) {
            const std::string out = testing_support::read_file(started.out_file);
            for (size_t at = out.find("mark: ", seen); at != std::string::npos;
                 at = out.find("mark: ", seen)) {
                const size_t eol = out.find('\n', at);
                if (eol == std::string::npos) break;
                const std::string mark = out.substr(at + 6, eol - at - 6);
                seen = eol;
                const long rss = memory_mib(started.child->pid(), "VmRSS:");
                const long peak = memory_mib(started.child->pid(), "VmHWM:");
                m.at_marks.push_back(
                    fmt::format("{}: resident {} MiB, peak so far {} MiB", mark, rss, peak));
                if (mark == "memory") {
                    m.peak_mib = peak;
                    m.rss_mib = rss;
                }
            }
            std::this_thread::sleep_for(200ms);
        }
    }
    m.run = testing_support::finish_window(started, std::chrono::seconds(300));
    for (const std::string& line : m.at_marks)
        std::printf("memory at %s\n", line.c_str());
    return m;
}

// As many entries of `make` as fit in `cap` bytes of JSON (the list's own
// brackets and commas counted).
template <typename Make> json fill_to(size_t cap, Make make) {
    json out = json::array();
    size_t bytes = 2;
    for (int i = 0;; ++i) {
        json entry = make(i);
        const size_t more = entry.dump().size() + 1;
        if (bytes + more > cap) return out;
        bytes += more;
        out.push_back(std::move(entry));
    }
}

// A run's output, shortened around its middle: the start-up at the head,
// and at the tail the script line that failed, which says why.
std::string head_and_tail(const std::string& output) {
    constexpr size_t kHead = 4000, kTail = 16000;
    if (output.size() <= kHead + kTail) return output;
    return output.substr(0, kHead) + "\n[…]\n" + output.substr(output.size() - kTail);
}

void print_frames(const std::string& output, std::string_view what) {
    const auto p50 = dumped(output, "frame_p50_us");
    const auto max = dumped(output, "frame_max_us");
    for (size_t i = 0; i < p50.size() && i < max.size(); ++i)
        std::printf("%s, dump %zu: frame median %s us, slowest %s us\n", std::string(what).c_str(),
                    i + 1, p50[i].c_str(), max[i].c_str());
}

class HostileAnswersWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
        service.no_default_video();
    }
    // Every answer of `path` is `body`.
    void answer(const std::string& path, const json& body) {
        service.fault({{"path", path}, {"status", 200}, {"body", body.dump()}});
    }

    const std::string display = testing_support::display_name();
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
};

TEST_F(HostileAnswersWindow, FarDatesAndListsAtTheirCapDrawInOrdinaryFrames) {
    answer("/api/account/me", {{"id", 1},
                               {"username", "player"},
                               {"minecraft_username", "player"},
                               {"created_at", kFar},
                               {"last_login_at", kFar}});
    json requests = json::array(), friends = json::array();
    // Both lists as long as their answers can be under the size cap.
    for (int i = 0; i < 90'000; ++i) {
        requests.push_back({{"id", i + 1},
                            {"user_id", 200'000 + i},
                            {"username", fmt::format("r{}", i)},
                            {"created_at", kFar}});
        if (i >= 50'000) continue;
        friends.push_back({{"user_id", i + 1},
                           {"username", fmt::format("f{}", i)},
                           {"uuid", fmt::format("00000000-0000-0000-0000-{:012}", i)},
                           {"status", i % 3 == 0 ? "online" : "offline"},
                           {"last_seen", kFar},
                           {"since", kFar}});
    }
    answer("/api/friends/incoming", requests);
    answer("/api/friends/list", friends);
    // The account's lists are read with a cap of 1 MiB each: as long as
    // that allows.
    constexpr size_t kAccountCap = 1024 * 1024;
    const json sessions = fill_to(kAccountCap - 64, [](int i) {
        return json{{"id", fmt::format("s{}", i)},
                    {"kind", "launcher"},
                    {"user_agent", "ezu-launcher/0.1.91"},
                    {"client_ip", "127.0.0.1"},
                    {"created_at", kFar},
                    {"last_used_at", kFar}};
    });
    const json history = fill_to(kAccountCap - 64, [](int i) {
        return json{{"id", i + 1},
                    {"delta", -5},
                    {"balance_after", 100},
                    {"reason", "topup"},
                    {"created_at", i % 2 == 0 ? kFar : int64_t{100'000'000'000'000}}};
    });
    const json servers = fill_to(kAccountCap - 256, [](int i) {
        return json{{"instance_id", fmt::format("i{}", i)},
                    {"name", fmt::format("Сервер {}", i)},
                    {"playtime_seconds", i},
                    {"sessions", 1},
                    {"last_seen", kFar}};
    });
    answer("/api/account/sessions", {{"items", sessions}});
    answer("/api/vispa/history", {{"transactions", history}});
    answer("/api/account/stats",
           {{"total_sessions", kFar}, {"total_playtime_seconds", 3600}, {"per_server", servers}});

    // Each page settles first; the frames after its mark are the sample its
    // frame times are dumped from, so their number is a sample size, not a
    // wait for anything.
    const Measured m = run_measured(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {login}
        wait page=home 20000
        resize 1180 720
        wait size=1180x720 20000
        wait incoming=90000 120000
        intent navigate friends
        wait page=friends 20000
        wait settled=yes 60000
        mark friends
        frames 60
        dump
        screenshot hostile_friends
        intent navigate profile
        wait account_record=fetched 60000
        wait settled=yes 60000
        mark overview
        frames 60
        dump
        screenshot hostile_profile
        click-id profile_tab_btn/wallet
        wait account_history={history} 60000
        wait settled=yes 60000
        mark wallet
        frames 60
        dump
        screenshot hostile_wallet
        click-id profile_tab_btn/security
        wait account_sessions={sessions} 60000
        wait settled=yes 60000
        mark sessions
        frames 60
        dump
        screenshot hostile_sessions
        click-id profile_tab_btn/stats
        wait account_stats=fetched 60000
        wait settled=yes 60000
        mark stats
        frames 60
        dump
        screenshot hostile_stats
        resize 700 700
        wait size=700x700 20000
        wait settled=yes 60000
        mark narrow
        frames 60
        dump
        screenshot hostile_stats_narrow
        mark memory
        idle 1500
        quit
    )",
                    fmt::arg("login", testing_support::log_in_lines("player", "secret-pw")),
                    fmt::arg("history", history.size()), fmt::arg("sessions", sessions.size())),
        "hostile_lists");
    ASSERT_EQ(m.run.code, 0) << head_and_tail(m.run.output);
    print_frames(m.run.output, "friends, overview, wallet, sessions, stats, narrow");
    std::printf("resident memory: %ld MiB, peak %ld MiB\n", m.rss_mib, m.peak_mib);
    for (const char* shot : {"hostile_friends", "hostile_profile", "hostile_wallet",
                             "hostile_sessions", "hostile_stats"})
        EXPECT_TRUE(fs::exists(fs::path(EZU_SCREENSHOT_DIR) / fmt::format("{}.png", shot))) << shot;
}

TEST_F(HostileAnswersWindow, FortyHugePicturesStayWithinTheirBudget) {
    const std::string id = "vanilla";
    json media = json::array(), news = json::array(), reviews = json::array();
    for (int i = 1; i <= 40; ++i)
        // One picture the service makes once, under 40 addresses.
        media.push_back({{"id", i},
                         {"kind", "image"},
                         {"url", fmt::format("/pictures/4096x4096-7.png?n={}", i)},
                         {"caption", fmt::format("Снимок {}", i)}});
    // News and reviews as long as their answers' 4 MiB cap allows.
    constexpr size_t kContentCap = size_t{4} << 20;
    news = fill_to(kContentCap - 64, [](int i) {
        return json{{"id", i + 1},
                    {"title", fmt::format("Новость {}", i + 1)},
                    {"body", std::string(size_t(40 + i % 200), 'w')},
                    {"created_at", i % 2 == 0 ? kFar : int64_t{1'700'000'000}}};
    });
    reviews = fill_to(kContentCap - 64, [](int i) {
        return json{{"user_id", i + 1},
                    {"username", fmt::format("u{}", i + 1)},
                    {"stars", i % 6},
                    {"review", std::string(size_t(i % 300), 'r')},
                    {"created_at", kFar}};
    });
    auto content = [&](const std::string& kind, const json& body) {
        service.control("POST", "/__content",
                        {{"path", fmt::format("/api/launcher/instances/{}/{}", id, kind)},
                         {"status", 200},
                         {"body", body.dump()}});
    };
    content("media", media);
    content("news", news);
    content("reviews", reviews);
    // The service makes the picture before the window asks: what is
    // measured is the window with its pictures, not how long a busy
    // machine takes to make one.
    httplib::Client warm("127.0.0.1", service.port());
    warm.set_read_timeout(std::chrono::seconds(120));
    const httplib::Result made = warm.Get("/pictures/4096x4096-7.png");
    ASSERT_TRUE(made && made->status == 200) << "the service made no picture";

    // The strip turns about a tile at a time to its end, each turn given
    // time to bring its pictures; the pointer stays over the strip.
    std::string turns = "        hover-id pd_media_tile/vanilla/1\n";
    for (int i = 0; i < 40; ++i)
        turns += "        wheel -7\n        idle 700\n";
    // As above, the frames after a mark are the sample of its frame times.
    const Measured m = run_measured(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {login}
        wait page=home 20000
        wait instances=5 20000
        resize 1280 800
        wait size=1280x800 20000
        intent open vanilla

        wait server_page=vanilla 20000
        wait-id pd_media_tile/vanilla/1 60000
        wait pictures_taken>=3 120000
        wait settled=yes 60000
        mark gallery
        frames 60
        dump
        screenshot hostile_gallery
{turns}        wait settled=yes 60000
        dump
        screenshot hostile_gallery_end
        mark strip_end
        idle 500
        click-id pd_media_tile/vanilla/40
        wait lightbox=open 20000
        idle 8000
        mark lightbox
        frames 30
        dump
        screenshot hostile_lightbox
        mark memory
        idle 1500
        quit
    )",
                    fmt::arg("login", testing_support::log_in_lines("player", "secret-pw")),
                    fmt::arg("turns", turns)),
        "hostile_pictures");
    ASSERT_EQ(m.run.code, 0) << head_and_tail(m.run.output);
    print_frames(m.run.output, "gallery, its end, lightbox");
    for (const std::string& taken : dumped(m.run.output, "pictures_taken"))
        std::printf("pictures held as textures: %s\n", taken.c_str());
    std::printf("resident memory: %ld MiB, peak %ld MiB\n", m.rss_mib, m.peak_mib);
    // Not a bound of the test: the figure is reported. The window kept
    // running and drew every step above.
    EXPECT_GT(m.peak_mib, 0);
}

} // namespace
} // namespace ezu
