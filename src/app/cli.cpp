#include "app/cli.h"

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/frame.h"
#include "app/parts.h"
#include "build_inputs.h"
#include "core/log.h"
#include "core/text.h"
#include "diagnostics/telemetry_run.h"
#include "model/config.h"
#include "model/paths.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "sync/events.h"
#include "updater/storage_move.h"

namespace ezu::app {

namespace {

using namespace std::chrono_literals;

// The help, in the players' language. --service exists only in builds
// that accept another service, and is named only there.
std::string usage_text() {
    std::string text = "использование: ezu-launcher [--cli [--user ИМЯ] [--instance СЕРВЕР]]";
    if (build_inputs::kServiceOverride) text += " [--service АДРЕС]";
    text += "\n"
            "Без --cli открывается окно лаунчера.\n"
            "\n"
            "  --cli               играть из командной строки: вход, список серверов, игра\n"
            "  --user ИМЯ          войти под этим именем; пароль берётся из переменной\n"
            "                      окружения EZU_PASSWORD, никогда из командной строки.\n"
            "                      Без имени и пароля используется сохранённая сессия\n"
            "  --instance СЕРВЕР   сервер, на котором играть (его id из списка серверов);\n"
            "                      без него — выбранный в прошлый раз\n";
    if (build_inputs::kServiceOverride) {
        text += "  --service АДРЕС     адрес сервиса вместо встроенного (только в сборке\n"
                "                      для разработки), например http://127.0.0.1:18080\n";
    }
    text += "  --help              показать эту справку\n"
            "\n"
            "Ctrl-C отменяет загрузку или останавливает игру и завершает лаунчер\n"
            "с кодом 130; второе нажатие завершает его сразу.\n";
    return text;
}

struct CliArgs {
    bool help = false;
    bool cli = false;
    std::optional<std::string> user;
    std::optional<std::string> instance;
    std::optional<std::string> service;
    // From EZU_PASSWORD, which is gone from the environment once read.
    std::optional<std::string> password;
};

// What is wrong with the command line, in Russian, or the arguments.
std::expected<CliArgs, std::string> parse_args(int argc, char** argv) {
    CliArgs args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        std::string_view missing;
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                missing = a;
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        const auto no_value = [&] {
            return std::unexpected(fmt::format("после {} нужно значение", missing));
        };
        if (a == "--help" || a == "-h") {
            args.help = true;
        } else if (a == "--cli") {
            args.cli = true;
        } else if (a == "--user") {
            if (!(args.user = value())) return no_value();
        } else if (a == "--instance") {
            if (!(args.instance = value())) return no_value();
        } else if (a == "--service" && build_inputs::kServiceOverride) {
            if (!(args.service = value())) return no_value();
        } else {
            return std::unexpected(fmt::format("неизвестный аргумент «{}»", escape_for_log(a)));
        }
    }
    return args;
}

// The frame loop of the command line: frames while `done` does not hold,
// sleeping until the next frame is due or a job wakes it. False when the
// time ran out or Ctrl-C was pressed (which the caller tells apart with
// `interrupted()`). A wait that runs out says so on standard error: an
// answer that came without waking the loop leaves exactly that trace.
class CliLoop {
public:
    CliLoop(LauncherApp& app, HeadlessWindow& window) : app_(app), window_(window) {
        set_interrupt_wake(window_.repaint_handle());
    }
    CliLoop(const CliLoop&) = delete;
    CliLoop& operator=(const CliLoop&) = delete;
    ~CliLoop() { set_interrupt_wake({}); }

    bool run_until(std::string_view what, const std::function<bool()>& done,
                   std::chrono::milliseconds limit, std::vector<Intent> intents = {}) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const NextFrame next = run_frame(app_, std::exchange(intents, {}));
            if (done()) return true;
            if (heed_interrupt_ && interrupted()) return false;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                log_line("cli: ",
                         fmt::format("the wait for {} ran out after {} s", what,
                                     std::chrono::ceil<std::chrono::seconds>(limit).count()));
                return false;
            }
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            if (next.due) {
                wait = std::min(wait, std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(
                                                        *next.due - app_.clock().now())));
            }
            window_.wait_for_wake(wait);
        }
    }

    // From here on the loop runs to its end whatever the key: the wind-down
    // after Ctrl-C itself runs frames.
    void ignore_interrupts() { heed_interrupt_ = false; }

private:
    LauncherApp& app_;
    HeadlessWindow& window_;
    bool heed_interrupt_ = true;
};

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
        if (is<play::Downloading>(state)) {
            if (state.index() == last_index_ && now - last_progress_ < 500ms) return;
            last_index_ = state.index();
            last_progress_ = now;
            fmt::print("{}\n", play_state_text(state));
            return;
        }
        std::string line = play_state_text(state);
        if (line.empty() || (state.index() == last_index_ && line == last_line_)) return;
        last_index_ = state.index();
        last_line_ = line;
        fmt::print("{}\n", line);
    }

private:
    size_t last_index_ = 0;
    std::string last_line_;
    std::chrono::steady_clock::time_point last_progress_{};
};

// Whether the stored session is the account the player named with --user,
// which is the name they log in with: compared with the name the session
// was logged in with, case aside as the service's log-in takes it. A
// session stored by an older version does not know that name; its game or
// shown name must match then, so an older session never plays for a name
// it cannot be tied to (the password logs in afresh and ties it).
bool session_is(const SessionView& v, std::string_view user) {
    user = trim_unicode(user);
    if (v.session_login) return iequals_ascii(*v.session_login, user);
    const LoginResponse& s = *v.session;
    return iequals_ascii(s.minecraft_username, user) ||
           (!s.display_username.empty() && iequals_ascii(s.display_username, user));
}

int log_in(LauncherApp& app, CliLoop& loop, const CliArgs& args) {
    loop.run_until(
        "the session", [&] { return !login_pending(app); }, 60s);
    if (interrupted()) return kInterruptedExitCode;
    std::optional<std::string> password = args.password;
    if (!args.user || !password) {
        if (app.session().session) {
            const LoginResponse& saved = *app.session().session;
            // The stored session plays only for the person it belongs to.
            if (args.user && !session_is(app.session(), *args.user)) {
                fmt::print(stderr,
                           "сохранённая сессия принадлежит {}, а не {}: укажите пароль в "
                           "EZU_PASSWORD\n",
                           printable(app.session().session_login.value_or(player_name(saved))),
                           printable(*args.user));
                return 2;
            }
            fmt::print("сессия восстановлена: {}\n", printable(player_name(saved)));
            return 0;
        }
        if (app.session().login_error)
            fmt::print("сессия не восстановлена: {}\n", escape_for_log(*app.session().login_error));
        fmt::print(stderr, "нет сессии: укажите --user и пароль в EZU_PASSWORD\n");
        return 2;
    }
    // A named user with a password is who plays, whoever the stored session
    // belongs to: the log-in's own answer decides, not whether a session
    // happens to be in place (a restored one stays after a refused log-in).
    std::vector<Intent> login;
    login.emplace_back(intent::LogIn{*args.user, std::move(*password), app.session().remember_me});
    loop.run_until(
        "the log-in", [&] { return !login_pending(app); }, 60s, std::move(login));
    if (interrupted()) return kInterruptedExitCode;
    if (login_pending(app) || app.session().login_error || !app.session().session) {
        fmt::print(stderr, "вход не выполнен: {}\n",
                   escape_for_log(app.session().login_error.value_or("нет ответа")));
        return 1;
    }
    fmt::print("вход выполнен: {}\n", printable(player_name(*app.session().session)));
    return 0;
}

int choose_instance(LauncherApp& app, CliLoop& loop, const CliArgs& args) {
    loop.run_until(
        "the server list", [&] { return !instances_pending(app); }, 60s);
    if (interrupted()) return kInterruptedExitCode;
    if (app.instances().list.empty()) {
        fmt::print(stderr, "список серверов пуст: {}\n",
                   escape_for_log(app.instances().error.value_or("нет ответа")));
        return 1;
    }
    if (args.instance) {
        bool listed = false;
        for (const auto& i : app.instances().list)
            listed = listed || i.id == *args.instance;
        if (!listed) {
            std::string ids;
            for (const auto& i : app.instances().list)
                ids += (ids.empty() ? "" : ", ") + printable(i.id);
            fmt::print(stderr, "нет сервера «{}» в списке; есть: {}\n",
                       escape_for_log(*args.instance), ids);
            return 2;
        }
        std::vector<Intent> select;
        select.emplace_back(intent::Select{*args.instance});
        loop.run_until(
            "the choice of server", [] { return true; }, 1s, std::move(select));
        if (interrupted()) return kInterruptedExitCode;
    }
    const InstanceInfo* chosen = selected_instance(app);
    fmt::print("серверы:\n");
    for (const auto& i : app.instances().list) {
        fmt::print("  {} {:<16} {:<24} {} {}\n", &i == chosen ? '*' : ' ', printable(i.id),
                   printable(i.name.empty() ? i.id : i.name),
                   printable(i.loader ? i.loader->type : ""), printable(i.server_addr));
    }
    return 0;
}

int play(LauncherApp& app, CliLoop& loop) {
    // The access answer decides whether the server may be played now.
    loop.run_until(
        "the access check", [&] { return !access_pending(app); }, 30s);
    if (interrupted()) return kInterruptedExitCode;
    PlayPrinter printer;
    bool ran = false;
    std::vector<Intent> press;
    press.emplace_back(intent::Play{});
    loop.run_until(
        "the game",
        [&] {
            const PlayState state = play_state(app);
            printer.print(state);
            ran = ran || is<play::Running>(state);
            return is<play::Failed>(state) || is<play::Idle>(state);
        },
        std::chrono::hours(24 * 365), std::move(press));
    if (interrupted()) return kInterruptedExitCode;
    if (is<play::Failed>(play_state(app))) return 1;
    fmt::print("{}\n", app.status_text());
    return ran ? 0 : 1;
}

// Telemetry over the program's own client: the backend the configuration
// names, or the service a development build was pointed at.
void start_telemetry_for(const std::optional<std::string>& service,
                         const std::shared_ptr<const ServiceClients>& clients) {
    std::string backend = service ? *service : load_config(data_dir()).config.backend_url;
    (void)start_telemetry(TelemetryStart{
        .data = data_dir(),
        .backend_url = std::move(backend),
        .client = family_client(clients, &ServiceClients::telemetry),
    });
}

// What the window's start does once this copy is the only one: a move a
// crash interrupted is finished or taken back, and the old install root a
// move left behind is removed, before the data folder is first resolved;
// then telemetry starts. A second copy does none of it: the first may still
// run on the old root.
void start_window_program(const std::optional<std::string>& service,
                          const std::shared_ptr<const ServiceClients>& clients) {
    updater::finish_interrupted_move(updater::install_root());
    updater::retry_pending_deletes(data_dir());
    start_telemetry_for(service, clients);
}

// After Ctrl-C: what runs is ended as the window's own buttons end it (a
// sync is cancelled and its files rolled back, a game is stopped), and the
// player is told what was ended.
void wind_down(LauncherApp& app, CliLoop& loop) {
    loop.ignore_interrupts();
    PlaySlice& road = AppParts(app).play;
    std::vector<Intent> end;
    if (road.busy()) {
        end.emplace_back(intent::Cancel{});
    } else if (road.game_running()) {
        end.emplace_back(intent::Stop{});
    }
    if (end.empty()) {
        fmt::print(stderr, "прервано (Ctrl-C)\n");
        return;
    }
    loop.run_until(
        "the wind-down", [&] { return road.quiet(); }, 30s, std::move(end));
    fmt::print(stderr, "прервано (Ctrl-C): {}\n", app.status_text());
}

int run_cli(const CliArgs& args, std::shared_ptr<const ServiceClients> clients) {
    HeadlessWindow window(system_clock());
    AppOptions options;
    options.window = &window;
    options.clients = std::move(clients);
    options.telemetry = telemetry_current();
    if (args.service) options.endpoints = {*args.service};
    LauncherApp app(std::move(options));
    CliLoop loop(app, window);
    int rc = log_in(app, loop, args);
    if (rc == 0) rc = choose_instance(app, loop, args);
    if (rc == 0) rc = play(app, loop);
    if (interrupted()) {
        wind_down(app, loop);
        rc = kInterruptedExitCode;
    }
    // Whatever the play left running (a config save, the roll-back of a
    // cancelled download) ends before the exit.
    (void)AppParts(app).core.jobs.wait_idle(5s);
    return rc;
}

} // namespace

int launcher_main(int argc, char** argv, const WindowMain& window_main) {
    // Never from the command line, where every user of the machine could
    // read it; and out of the environment before any thread or child could
    // see it (the game and its mods would inherit it).
    std::optional<std::string> password = take_environment_variable("EZU_PASSWORD");
    auto args = parse_args(argc, argv);
    if (!args) {
        fmt::print(stderr, "{}\n{}", args.error(), usage_text());
        return 2;
    }
    if (args->help) {
        fmt::print("{}", usage_text());
        return 0;
    }
    // The help gives the password to the name of --user: alone it logs in
    // nobody, and the stored session would play for whoever it belongs to.
    if (args->cli && !args->user && password && !password->empty()) {
        fmt::print(stderr,
                   "задан пароль в EZU_PASSWORD, но не указано имя: добавьте --user ИМЯ или "
                   "уберите EZU_PASSWORD, чтобы играть с сохранённой сессией\n{}",
                   usage_text());
        return 2;
    }
    if (!args->cli) {
        if (args->user || args->instance) {
            fmt::print(stderr, "--user и --instance действуют только вместе с --cli\n{}",
                       usage_text());
            return 2;
        }
        // Made once for the program: the application and telemetry share
        // their connections.
        auto clients = make_service_clients();
        return window_main(args->service, clients, [service = args->service, clients] {
            start_window_program(service, clients);
        });
    }
    // Before the first thread starts, so that every thread inherits the
    // blocked key; without the watch Ctrl-C keeps its default.
    if (auto watching = watch_interrupts(); !watching)
        log_line("ezu-launcher: ", watching.error().to_string());
    // The command line runs beside a window copy: it leaves the install's
    // folders to the window's start. Its clients' network thread comes
    // after the watch, as every other thread.
    auto clients = make_service_clients();
    start_telemetry_for(args->service, clients);
    args->password = std::move(password);
    const int rc = run_cli(*args, std::move(clients));
    std::fflush(stdout);
    return rc;
}

} // namespace ezu::app
