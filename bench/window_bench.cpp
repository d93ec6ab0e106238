// The window's cost, from one run under a virtual X server of its own: the
// time from start to the first drawn pill, the median and slowest of 300
// frames on the home page and on a server page, the CPU used over 30 s idle
// on the home page and over 30 s minimised, and the resident memory after
// every page was visited. The launcher runs against the test service's demo
// data and is driven by a script; its frames are timed by the window itself
// and shown in the script's state dump.
//
// The floor beside each figure is a trivial window of the same toolkit
// (GLFW, OpenGL 3.3, cleared and swapped each frame, asleep in the event
// wait otherwise) that this benchmark draws in a child copy of itself.
// Figures only: a missed goal fails nothing.
#include <algorithm>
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

int floor_window() {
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
    }
    for (auto* v : {&f.home_p50_ms, &f.home_max_ms, &f.page_p50_ms, &f.page_max_ms,
                    &f.play_frame_max_ms, &f.play_update_max_ms})
        if (*v) **v /= 1000.0;
    return f;
}

std::string show(std::optional<double> v, const char* unit) {
    return v ? fmt::format("{:.1f} {}", *v, unit) : std::string("n/a");
}

std::string verdict(std::optional<double> v, double goal) {
    if (!v) return "not measured";
    return *v < goal ? "met" : "missed";
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--floor") return floor_window();
    const fs::path self = fs::canonical("/proc/self/exe");
    char tmpl[] = "/tmp/ezu-bench-window-XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp");
    const fs::path root = tmpl;

    // Our own X server: -displayfd writes the display number it took.
    auto xvfb =
        start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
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
    const fs::path home = root / "home";
    fs::create_directories(home / "data");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"DISPLAY", display},
        {"HOME", home.native()},
        {"XDG_DATA_HOME", (home / "share").native()},
        {"XDG_CONFIG_HOME", (home / "config").native()},
        {"XDG_RUNTIME_DIR", home.native()},
        {"EZU_GAME_DATA", (home / "data").native()},
        {"EZU_SCREENSHOT_DIR", (root / "shots").native()},
    };
    std::vector<std::pair<std::string, std::string>> launcher_env = env;
    launcher_env.emplace_back("EZU_UI_SCRIPT", script_file.native());

    fmt::print("window benchmark under Xvfb {}: {} against the test service's demo\n", display,
               EZU_LAUNCHER_BIN);
    std::fflush(stdout);
    const auto launcher_started = Clock::now();
    auto launcher =
        start(EZU_LAUNCHER_BIN, {"--service", base}, root / "launcher.out", launcher_env);
    const Figures ours = measure(*launcher, launcher_started);
    (void)launcher->process.wait_for(30s);

    const auto floor_started = Clock::now();
    auto floor = start(self, {"--floor"}, root / "floor.out", env);
    const Figures base_f = measure(*floor, floor_started);
    (void)floor->process.wait_for(30s);

    struct Row {
        const char* what;
        std::optional<double> ours, floor;
        const char* unit;
        double goal;
    };
    const Row rows[] = {
        {"start to the pill drawn", ours.start_ms, base_f.start_ms, "ms", 150},
        {"frame on home, median", ours.home_p50_ms, base_f.home_p50_ms, "ms", 8},
        {"frame on home, slowest of 300", ours.home_max_ms, base_f.home_max_ms, "ms", 8},
        {"frame on a server page, median", ours.page_p50_ms, base_f.home_p50_ms, "ms", 8},
        {"frame on a server page, slowest", ours.page_max_ms, base_f.home_max_ms, "ms", 8},
        {"frame through the play road, slowest", ours.play_frame_max_ms, base_f.home_max_ms, "ms",
         8},
        {"state update, play road, slowest", ours.play_update_max_ms, std::nullopt, "ms", 8},
        {"CPU idle on home, 30 s", ours.idle_cpu, base_f.idle_cpu, "% of a core", 1},
        {"CPU minimised, 30 s", ours.minimised_cpu, base_f.minimised_cpu, "% of a core", 0.5},
        {"resident memory after every page", ours.rss_mb, base_f.rss_mb, "MB", 200},
        {"peak resident memory", ours.peak_mb, base_f.peak_mb, "MB", 200},
    };
    fmt::print("{:<36} {:>16} {:>16} {:>10}  {}\n", "measure", "launcher", "GLFW floor", "goal",
               "");
    for (const Row& r : rows)
        fmt::print("{:<36} {:>16} {:>16} {:>10}  {}\n", r.what, show(r.ours, r.unit),
                   show(r.floor, r.unit), fmt::format("< {}", r.goal), verdict(r.ours, r.goal));
    fmt::print("(the idle figure is with the default video playing; the floor never redraws "
               "while idle)\n");
    service.reset();
    xvfb.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
