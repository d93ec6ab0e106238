// The window's cost, under a virtual X server of its own: the time from
// start to the first drawn pill and to the full window (the median of
// several starts, with the start-up board's own account of what it waited
// for), the median and slowest of 300 frames on the home page and on a
// server page and the slowest along the play road, the CPU used over 30 s
// idle on the home page over the default video and over a still backdrop
// (once the last status text has faded: until then the window animates)
// and over 30 s minimised, and the resident memory after every page was
// visited. The launcher runs against the test service's demo data and is
// driven by a script; its frames are timed by the window itself and shown
// in the script's state dump.
//
// The floor beside each figure is a trivial window of the same toolkit
// (GLFW, OpenGL 3.3, cleared and swapped each frame, asleep in the event
// wait otherwise) that this benchmark draws in a child copy of itself. Each
// figure stands beside its goal, met or missed; the load average before and
// after tells how quiet the machine was. Figures only: a missed goal fails
// nothing. `--starts N` sets the number of starts (13).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include "core/fs.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

[[noreturn]] void die(const std::string& why) {
    fmt::print(stderr, "bench_window: {}\n", why);
    std::exit(1);
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// CPU time (user + system) of a process and its threads, in seconds.
double cpu_seconds(pid_t pid) {
    const std::string stat = read_text(fmt::format("/proc/{}/stat", pid));
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string word;
    for (char c : stat.substr(close + 2)) {
        if (c == ' ') {
            fields.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // After the name: state is field 3, utime 14 and stime 15 (1-based).
    if (fields.size() < 13) return 0;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

// "VmRSS" or "VmHWM" of a process, in MB.
double memory_mb(pid_t pid, const std::string& key) {
    const std::string status = read_text(fmt::format("/proc/{}/status", pid));
    const size_t at = status.find(key + ":");
    if (at == std::string::npos) return 0;
    return std::stod(status.substr(at + key.size() + 1)) / 1024.0;
}

// Where a process's resident memory lies: anonymous (heaps, stacks, the
// GL driver's buffers), file pages (program and libraries) and shared
// memory (the X server's images), and the largest mappings by name.
std::string memory_detail(pid_t pid) {
    auto kb = [&](const std::string& key) { return memory_mb(pid, key); };
    std::string out = fmt::format("anonymous {:.1f} MB, files {:.1f} MB, shared {:.1f} MB",
                                  kb("RssAnon"), kb("RssFile"), kb("RssShmem"));
    std::map<std::string, double> by_name;
    std::istringstream smaps(read_text(fmt::format("/proc/{}/smaps", pid)));
    std::string name = "?";
    for (std::string line; std::getline(smaps, line);) {
        if (line.starts_with("Rss:")) {
            by_name[name] += std::stod(line.substr(4)) / 1024.0;
            continue;
        }
        // A mapping's header: address range, then five fields, then the name.
        if (line.empty() || !std::isxdigit(static_cast<unsigned char>(line[0])) ||
            line.find('-') > 16)
            continue;
        std::istringstream fields(line);
        std::string skip;
        for (int i = 0; i < 5; ++i)
            fields >> skip;
        std::getline(fields >> std::ws, name);
        if (name.empty()) name = "[anonymous]";
        name =
            fs::path(name).filename().string().empty() ? name : fs::path(name).filename().string();
    }
    std::vector<std::pair<double, std::string>> largest;
    for (const auto& [n, mb] : by_name)
        largest.emplace_back(mb, n);
    std::sort(largest.rbegin(), largest.rend());
    for (size_t i = 0; i < std::min<size_t>(8, largest.size()); ++i)
        out += fmt::format("{}{} {:.1f}", i == 0 ? "; largest: " : ", ", largest[i].second,
                           largest[i].first);
    return out;
}

// A child whose output goes to a file that is read as it grows.
struct Child {
    ezu::ChildProcess process;
    fs::path out;

    std::string output() const { return read_text(out); }
    // Waits until the output holds `text`; the time it appeared.
    std::optional<Clock::time_point> wait_for(const std::string& text,
                                              std::chrono::seconds limit = 120s) const {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (output().find(text) != std::string::npos) return Clock::now();
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }
    ~Child() {
        if (!process.valid()) return;
        (void)process.kill();
        (void)process.wait();
    }
};

std::unique_ptr<Child> start(const fs::path& program, std::vector<std::string> args,
                             const fs::path& out,
                             std::vector<std::pair<std::string, std::string>> env = {}) {
    auto file = ezu::open_for_overwrite(out);
    if (!file) die("cannot create " + out.string());
    ezu::SpawnRequest req;
    req.program = program;
    req.args = std::move(args);
    req.env_set = std::move(env);
    // Nothing of the user's desktop session: no keyring, no tray host.
    req.env_remove = {"DBUS_SESSION_BUS_ADDRESS"};
    req.stdout_fd = file->get();
    req.stderr_fd = file->get();
    auto child = ezu::spawn_process(req);
    if (!child) die("start " + program.string() + ": " + child.error().error.to_string());
    auto c = std::make_unique<Child>();
    c->process = std::move(*child);
    c->out = out;
    return c;
}

// The value after "state: KEY=" in the last dump of the output.
std::optional<double> dumped(const std::string& output, const std::string& key) {
    const std::string prefix = "state: " + key + "=";
    const size_t at = output.rfind(prefix);
    if (at == std::string::npos) return std::nullopt;
    try {
        return std::stod(output.substr(at + prefix.size()));
    } catch (...) {
        return std::nullopt;
    }
}

struct Figures {
    std::optional<double> start_ms;
    std::optional<double> home_p50_ms, home_max_ms, page_p50_ms, page_max_ms;
    // Through the play road: the press, the sync, the launch, the demo game
    // running to its end.
    std::optional<double> play_frame_max_ms, play_update_max_ms;
    std::optional<double> idle_cpu, minimised_cpu; // percent of one core
    std::optional<double> rss_mb, peak_mb;
    std::string memory;
};

// The CPU share between two marks of a script, in percent of one core.
std::optional<double> cpu_between(const Child& c, const std::string& from, const std::string& to) {
    auto a = c.wait_for("mark: " + from);
    if (!a) return std::nullopt;
    const double cpu_a = cpu_seconds(c.process.pid());
    auto b = c.wait_for("mark: " + to);
    if (!b) return std::nullopt;
    const double cpu_b = cpu_seconds(c.process.pid());
    return 100.0 * (cpu_b - cpu_a) / std::chrono::duration<double>(*b - *a).count();
}

// ---- The floor: a trivial window of the same toolkit --------------------------

int floor_window(bool start_only = false) {
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* w = glfwCreateWindow(1180, 700, "floor", nullptr, nullptr);
    if (!w) return 1;
    glfwMakeContextCurrent(w);
    glfwSwapInterval(1);
    auto draw = [&] {
        const auto began = Clock::now();
        glClearColor(0.01f, 0.01f, 0.01f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glfwSwapBuffers(w);
        glFinish();
        return Clock::now() - began;
    };
    (void)draw();
    fmt::print("mark: first frame\n");
    std::fflush(stdout);
    if (start_only) {
        glfwDestroyWindow(w);
        glfwTerminate();
        return 0;
    }
    std::vector<Clock::duration> times;
    for (int i = 0; i < 300; ++i) {
        times.push_back(draw());
        glfwPollEvents();
    }
    std::sort(times.begin(), times.end());
    auto us = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    };
    fmt::print("state: frame_p50_us={}\nstate: frame_max_us={}\n", us(times[150]),
               us(times.back()));
    fmt::print("mark: home frames\nmark: page frames\nmark: play road\nmark: idle\n");
    std::fflush(stdout);
    const auto idle_end = Clock::now() + 30s;
    while (Clock::now() < idle_end)
        glfwWaitEventsTimeout(std::chrono::duration<double>(idle_end - Clock::now()).count());
    fmt::print("mark: idle done\n");
    std::fflush(stdout);
    glfwIconifyWindow(w);
    fmt::print("mark: minimised\n");
    std::fflush(stdout);
    const auto min_end = Clock::now() + 30s;
    while (Clock::now() < min_end)
        glfwWaitEventsTimeout(std::chrono::duration<double>(min_end - Clock::now()).count());
    fmt::print("mark: minimised done\nmark: pages\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(1s);
    glfwDestroyWindow(w);
    glfwTerminate();
    return 0;
}

Figures measure(Child& c, Clock::time_point started) {
    Figures f;
    if (auto first = c.wait_for("mark: first frame", 60s))
        f.start_ms = std::chrono::duration<double, std::milli>(*first - started).count();
    if (c.wait_for("mark: home frames")) {
        f.home_p50_ms = dumped(c.output(), "frame_p50_us");
        f.home_max_ms = dumped(c.output(), "frame_max_us");
    }
    if (c.wait_for("mark: page frames")) {
        f.page_p50_ms = dumped(c.output(), "frame_p50_us");
        f.page_max_ms = dumped(c.output(), "frame_max_us");
    }
    if (c.wait_for("mark: play road", 180s)) {
        f.play_frame_max_ms = dumped(c.output(), "frame_max_us");
        f.play_update_max_ms = dumped(c.output(), "update_max_us");
    }
    f.idle_cpu = cpu_between(c, "idle", "idle done");
    f.minimised_cpu = cpu_between(c, "minimised", "minimised done");
    if (c.wait_for("mark: pages")) {
        std::this_thread::sleep_for(300ms);
        f.rss_mb = memory_mb(c.process.pid(), "VmRSS");
        f.peak_mb = memory_mb(c.process.pid(), "VmHWM");
        f.memory = memory_detail(c.process.pid());
    }
    for (auto* v : {&f.home_p50_ms, &f.home_max_ms, &f.page_p50_ms, &f.page_max_ms,
                    &f.play_frame_max_ms, &f.play_update_max_ms})
        if (*v) **v /= 1000.0;
    return f;
}

// The machine's load average over the last minute, as the kernel tells it.
std::string load_average() {
    const std::string l = read_text("/proc/loadavg");
    return l.substr(0, l.find(' '));
}

std::optional<double> median(std::vector<double> v) {
    if (v.empty()) return std::nullopt;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The launcher's own line on what its start-up board waited for.
std::string board_line(const std::string& output) {
    const size_t at = output.rfind("startup: full window after");
    if (at == std::string::npos) return {};
    return output.substr(at + 9, output.find('\n', at) - at - 9);
}

std::string show(std::optional<double> v, const char* unit) {
    return v ? fmt::format("{:.1f} {}", *v, unit) : std::string("n/a");
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--floor") return floor_window();
    if (argc > 1 && std::string(argv[1]) == "--floor-start") return floor_window(true);
    int starts = 13;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--starts") starts = std::max(1, std::atoi(argv[i + 1]));
    const fs::path self = fs::canonical("/proc/self/exe");
    char tmpl[] = "/tmp/ezu-bench-window-XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp");
    const fs::path root = tmpl;

    // Our own X server: -displayfd writes the display number it took. It
    // must not reset between the starts (-noreset): a start connecting
    // during a reset would be refused.
    auto xvfb = start(
        "Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
        root / "xvfb.out");
    std::string display;
    // Its errors share the file: the number is the line of digits alone.
    for (auto end = Clock::now() + 10s; Clock::now() < end && display.empty();) {
        std::istringstream lines(xvfb->output());
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                display = ":" + line;
        std::this_thread::sleep_for(10ms);
    }
    if (display.empty()) die("Xvfb printed no display");

    fs::create_directories(root / "service");
    auto service = start(EZU_DEVSERVICE_BIN,
                         {"--port", "0", "--data", (root / "service").native(), "--demo",
                          "--manifest-key", EZU_DEMO_MANIFEST_KEY},
                         root / "service.out");
    if (!service->wait_for("listening http://", 10s)) die("the test service does not listen");
    const std::string out = service->output();
    const size_t at = out.find("listening ");
    const std::string base = out.substr(at + 10, out.find('\n', at) - at - 10);
    const size_t pw = out.find("demo account: demo / ");
    if (pw == std::string::npos) die("no demo account");
    const std::string password = out.substr(pw + 21, out.find('\n', pw) - pw - 21);

    // The demo's default video is on the service; fetched once before the
    // run, so the idle figure is the video's, not its download's.
    // The first command runs before the first frame, the second once that
    // frame (the pill) is drawn and shown.
    const std::string script = fmt::format(R"(
        frames 1
        mark first frame
        wait board=full 60000
        wait-id login_username 20000
        focus-id login_username
        text demo
        focus-id login_password
        text {}
        click-id login_submit
        wait page=home 20000
        wait video=frames 120000
        frames 300
        dump
        mark home frames
        intent open vanilla
        wait server_page=vanilla 5000
        frames 300
        dump
        mark page frames
        intent play
        wait status=Minecraft завершён 150000
        intent show
        frames 30
        dump
        mark play road
        intent close
        wait detail_drawn=no 5000
        wait status_line=none 20000
        mark idle
        idle 30000
        mark idle done
        click-id title_bar_minimise
        mark minimised
        idle 30000
        mark minimised done
        intent show
        intent navigate catalogue
        frames 30
        intent navigate friends
        frames 30
        intent navigate settings
        frames 30
        intent navigate profile
        frames 30
        intent open vanilla
        frames 60
        intent close
        intent navigate home
        frames 30
        mark pages
        idle 2000
        quit
)",
                                           password);
    const fs::path script_file = root / "script.txt";
    if (!ezu::write_atomic(script_file, script)) die("cannot write the script");
    // Each run its own home (data folder, settings, session).
    auto env_for = [&](const std::string& name) {
        const fs::path home = root / name;
        fs::create_directories(home / "data");
        return std::vector<std::pair<std::string, std::string>>{
            {"DISPLAY", display},
            {"HOME", home.native()},
            {"XDG_DATA_HOME", (home / "share").native()},
            {"XDG_CONFIG_HOME", (home / "config").native()},
            {"XDG_RUNTIME_DIR", home.native()},
            {"EZU_GAME_DATA", (home / "data").native()},
            {"EZU_SCREENSHOT_DIR", (root / "shots").native()},
        };
    };
    const auto env = env_for("home");
    std::vector<std::pair<std::string, std::string>> launcher_env = env;
    launcher_env.emplace_back("EZU_UI_SCRIPT", script_file.native());

    fmt::print("window benchmark under Xvfb {}: {} against the test service's demo\n", display,
               EZU_LAUNCHER_BIN);
    fmt::print("load average before: {}\n", load_average());
    std::fflush(stdout);

    // Starts: the pill, then the full window once the board lets it go (the
    // demo service answers at once), each start a process of its own, the
    // same for the floor's first frame.
    const fs::path start_script = root / "start.txt";
    if (!ezu::write_atomic(start_script, "frames 1\nmark first frame\nwait board=full 60000\n"
                                         "frames 1\nmark full window\nquit\n"))
        die("cannot write the start script");
    std::vector<double> pill_ms, full_ms, floor_ms;
    std::vector<std::pair<double, std::string>> boards;
    for (int i = 0; i < starts; ++i) {
        auto start_env = env_for("start");
        start_env.emplace_back("EZU_UI_SCRIPT", start_script.native());
        const auto began = Clock::now();
        auto c = start(EZU_LAUNCHER_BIN, {"--service", base}, root / "start.out", start_env);
        auto pill = c->wait_for("mark: first frame", 60s);
        auto full = c->wait_for("mark: full window", 60s);
        (void)c->process.wait_for(30s);
        if (pill)
            pill_ms.push_back(std::chrono::duration<double, std::milli>(*pill - began).count());
        if (full) {
            const double ms = std::chrono::duration<double, std::milli>(*full - began).count();
            full_ms.push_back(ms);
            boards.emplace_back(ms, board_line(c->output()));
        }
        const auto floor_began = Clock::now();
        auto f = start(self, {"--floor-start"}, root / "floor-start.out", env);
        if (auto first = f->wait_for("mark: first frame", 60s))
            floor_ms.push_back(
                std::chrono::duration<double, std::milli>(*first - floor_began).count());
        (void)f->process.wait_for(30s);
    }
    std::sort(boards.begin(), boards.end());

    const auto launcher_started = Clock::now();
    auto launcher =
        start(EZU_LAUNCHER_BIN, {"--service", base}, root / "launcher.out", launcher_env);
    const Figures ours = measure(*launcher, launcher_started);
    (void)launcher->process.wait_for(30s);

    // Idle on home over a still backdrop: the service has no video now, so
    // the window shows its preset picture.
    std::optional<double> still_cpu;
    {
        auto curl =
            start("curl",
                  {"-s", "-X", "POST", "-H", "Content-Type: application/json", "-d",
                   R"({"path": "/_bg/bg_video60.ezbg", "status": 404})", base + "/__content"},
                  root / "curl.out");
        (void)curl->process.wait_for(10s);
        const fs::path still_script = root / "still.txt";
        if (!ezu::write_atomic(still_script, fmt::format(R"(
            wait board=full 60000
            wait-id login_username 20000
            focus-id login_username
            text demo
            focus-id login_password
            text {}
            click-id login_submit
            wait page=home 20000
            wait status_line=none 20000
            idle 3000
            mark idle
            idle 30000
            mark idle done
            quit
)",
                                                         password)))
            die("cannot write the still script");
        auto still_env = env_for("still");
        still_env.emplace_back("EZU_UI_SCRIPT", still_script.native());
        auto c = start(EZU_LAUNCHER_BIN, {"--service", base}, root / "still.out", still_env);
        still_cpu = cpu_between(*c, "idle", "idle done");
        (void)c->process.wait_for(30s);
    }

    const auto floor_started = Clock::now();
    auto floor = start(self, {"--floor"}, root / "floor.out", env);
    const Figures base_f = measure(*floor, floor_started);
    (void)floor->process.wait_for(30s);

    const std::optional<double> pill = median(pill_ms), full = median(full_ms),
                                floor_start = median(floor_ms);
    struct Row {
        std::string what;
        std::optional<double> ours, floor;
        const char* unit;
        std::optional<double> goal; // at most; none: not known in this run
        std::string goal_text;
    };
    const std::vector<Row> rows = {
        {fmt::format("start to the pill drawn, median of {}", starts), pill, floor_start, "ms",
         floor_start ? std::optional(*floor_start * 1.3) : std::nullopt, "1.3x floor"},
        {fmt::format("start to the full window, median of {}", starts), full, std::nullopt, "ms",
         pill ? std::optional(*pill + 500) : std::nullopt, "pill + 500"},
        {"frame on home, median", ours.home_p50_ms, base_f.home_p50_ms, "ms", 16.0, "16"},
        {"frame on home, slowest of 300", ours.home_max_ms, base_f.home_max_ms, "ms", 16.0, "16"},
        {"frame on a server page, median", ours.page_p50_ms, base_f.home_p50_ms, "ms", 16.0, "16"},
        {"frame on a server page, slowest", ours.page_max_ms, base_f.home_max_ms, "ms", 16.0, "16"},
        {"frame through the play road, slowest", ours.play_frame_max_ms, base_f.home_max_ms, "ms",
         16.0, "16"},
        {"state update, play road, slowest", ours.play_update_max_ms, std::nullopt, "ms", 16.0,
         "16"},
        {"CPU idle on home, default video, 30 s", ours.idle_cpu, base_f.idle_cpu, "% of a core",
         10.0, "10"},
        {"CPU idle on home, still backdrop, 30 s", still_cpu, base_f.idle_cpu, "% of a core", 1.0,
         "1"},
        {"CPU minimised, 30 s", ours.minimised_cpu, base_f.minimised_cpu, "% of a core", 0.5,
         "0.5"},
        {"resident memory after every page", ours.rss_mb, base_f.rss_mb, "MB", 150.0, "150"},
        {"peak resident memory", ours.peak_mb, base_f.peak_mb, "MB", 200.0, "200"},
    };
    fmt::print("{:<42} {:>14} {:>14} {:>18}  {}\n", "measure", "launcher", "GLFW floor",
               "goal (at most)", "");
    for (const Row& r : rows) {
        const std::string goal =
            r.goal ? fmt::format("{:.1f} ({})", *r.goal, r.goal_text) : r.goal_text;
        const char* met = !r.ours || !r.goal   ? "not measured"
                          : *r.ours <= *r.goal ? "met"
                                               : "missed";
        fmt::print("{:<42} {:>14} {:>14} {:>18}  {}\n", r.what, show(r.ours, r.unit),
                   show(r.floor, r.unit), goal, met);
    }
    if (!boards.empty()) {
        fmt::print("start-up board of the median start: {}\n", boards[boards.size() / 2].second);
        fmt::print("start-up board of the slowest start: {}\n", boards.back().second);
    }
    fmt::print("resident after every page: {}\n", ours.memory);
    if (!base_f.memory.empty()) fmt::print("the floor's resident memory: {}\n", base_f.memory);
    // What the slow frames of the measured run spent their time on, as the
    // window itself logged them.
    {
        std::istringstream lines(launcher->output());
        int shown = 0;
        for (std::string line; std::getline(lines, line) && shown < 25;)
            if (line.starts_with("[frame] slow frame")) {
                fmt::print("{}\n", line);
                ++shown;
            }
    }
    fmt::print("(the first idle figure is with the default video playing, the second over the "
               "preset picture; the floor never redraws while idle)\n");
    fmt::print("load average after: {}\n", load_average());
    service.reset();
    xvfb.reset();
    std::error_code ec;
    if (!std::getenv("EZU_BENCH_KEEP")) fs::remove_all(root, ec);
    return 0;
}
