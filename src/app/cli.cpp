#include "app/cli.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/state_update.h"
#include "core/log.h"
#include "sync/events.h"

namespace ezu::app {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUsage =
    "usage: ezu-launcher --cli [--user NAME] [--instance ID]\n"
    "  the password is read from the environment variable EZU_PASSWORD\n";

struct CliArgs {
    bool cli = false;
    std::optional<std::string> user;
    std::optional<std::string> instance;
};

std::optional<CliArgs> parse_args(int argc, char** argv) {
    CliArgs args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "--cli") {
            args.cli = true;
        } else if (a == "--user") {
            if (!(args.user = value())) return std::nullopt;
        } else if (a == "--instance") {
            if (!(args.instance = value())) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return args;
}

// Runs the state update as a frame loop would until `done` holds or the
// time is up; false when the time ran out.
bool run_until(LauncherApp& app, const std::function<bool()>& done,
               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        update_state(app);
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// Texts from the service go to a terminal: control characters could move
// the cursor or rewrite what was printed before, so they show as "?".
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
}

std::string player_name(const LoginResponse& s) {
    return s.display_username.empty() ? s.minecraft_username : s.display_username;
}

// One line per change of the play state; download progress at most twice
// a second.
class PlayPrinter {
public:
    void print(const PlayState& state) {
        const auto now = std::chrono::steady_clock::now();
        if (auto* d = std::get_if<play::Downloading>(&state)) {
            if (state.index() == last_index_ && now - last_progress_ < 500ms) return;
            last_index_ = state.index();
            last_progress_ = now;
            const SyncProgress& p = d->progress;
            fmt::print("загрузка: {}/{} файлов, {} из {}\n", p.files_done, p.files_total,
                       format_size(p.bytes_done), format_size(p.bytes_total));
            return;
        }
        std::string line = describe(state);
        if (line.empty() || (state.index() == last_index_ && line == last_line_)) return;
        last_index_ = state.index();
        last_line_ = line;
        fmt::print("{}\n", line);
    }

private:
    static std::string describe(const PlayState& state) {
        if (auto* p = std::get_if<play::Preparing>(&state))
            return fmt::format("подготовка: {}", p->text);
        if (is<play::Verifying>(state)) return "проверка файлов…";
        if (is<play::Launching>(state)) return "запуск…";
        if (auto* r = std::get_if<play::Running>(&state))
            return fmt::format("игра запущена (pid {})", r->pid);
        if (auto* f = std::get_if<play::Failed>(&state)) return fmt::format("ошибка: {}", f->text);
        return {};
    }

    size_t last_index_ = 0;
    std::string last_line_;
    std::chrono::steady_clock::time_point last_progress_{};
};

int log_in(LauncherApp& app, const CliArgs& args) {
    run_until(
        app, [&] { return !app.auth_rx; }, 60s);
    // Never from the command line, where every user of the machine could
    // read it.
    std::optional<std::string> password;
    if (const char* env = std::getenv("EZU_PASSWORD"); env != nullptr) password = env;
    // A named user with a password is who plays, whoever the stored session
    // belongs to.
    if (!args.user || !password) {
        if (app.session) {
            fmt::print("сессия восстановлена: {}\n", printable(player_name(*app.session)));
            return 0;
        }
        if (app.login_error) fmt::print("сессия не восстановлена: {}\n", *app.login_error);
        fmt::print(stderr, "нет сессии: укажите --user и пароль в EZU_PASSWORD\n");
        return 2;
    }
    app.login_username = *args.user;
    start_login(app, std::move(*password));
    run_until(
        app, [&] { return !app.auth_rx; }, 60s);
    if (!app.session) {
        fmt::print(stderr, "вход не выполнен: {}\n", app.login_error.value_or("нет ответа"));
        return 1;
    }
    fmt::print("вход выполнен: {}\n", printable(player_name(*app.session)));
    return 0;
}

int choose_instance(LauncherApp& app, const CliArgs& args) {
    run_until(
        app, [&] { return !app.instances_rx; }, 60s);
    if (app.instance_list.empty()) {
        fmt::print(stderr, "список серверов пуст: {}\n",
                   app.instances_error.value_or("нет ответа"));
        return 1;
    }
    if (args.instance) {
        bool listed = false;
        for (const auto& i : app.instance_list)
            listed = listed || i.id == *args.instance;
        if (!listed) {
            fmt::print(stderr, "нет сервера «{}» в списке\n", *args.instance);
            return 2;
        }
        select_instance(app, *args.instance);
    }
    const InstanceInfo* chosen = selected_instance(app);
    fmt::print("серверы:\n");
    for (const auto& i : app.instance_list) {
        fmt::print("  {} {:<16} {:<24} {} {}\n", &i == chosen ? '*' : ' ', printable(i.id),
                   printable(i.name.empty() ? i.id : i.name),
                   printable(i.loader ? i.loader->type : ""), printable(i.server_addr));
    }
    return 0;
}

int play(LauncherApp& app) {
    // The access answer decides whether the server may be played now.
    run_until(
        app, [&] { return !app.access_rx && app.access_checked_at.has_value(); }, 30s);
    app.play_request = true;
    PlayPrinter printer;
    bool ran = false;
    run_until(
        app,
        [&] {
            printer.print(app.play_state);
            ran = ran || is<play::Running>(app.play_state);
            return is<play::Failed>(app.play_state) ||
                   (is<play::Idle>(app.play_state) && !app.play_request);
        },
        std::chrono::hours(24 * 365));
    if (is<play::Failed>(app.play_state)) return 1;
    fmt::print("{}\n", app.status_text);
    return ran ? 0 : 1;
}

int run_cli(const CliArgs& args) {
    HeadlessWindow window(system_clock());
    AppOptions options;
    options.window = &window;
    LauncherApp app(options);
    if (int rc = log_in(app, args); rc != 0) return rc;
    if (int rc = choose_instance(app, args); rc != 0) return rc;
    return play(app);
}

} // namespace

int launcher_main(int argc, char** argv) {
    auto args = parse_args(argc, argv);
    if (!args) {
        fmt::print(stderr, "{}", kUsage);
        return 2;
    }
    if (!args->cli) {
        log_line("", "this build has no window yet; start it with --cli");
        fmt::print(stderr, "{}", kUsage);
        return 0;
    }
    return run_cli(*args);
}

} // namespace ezu::app
