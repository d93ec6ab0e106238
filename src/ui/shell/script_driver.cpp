#include "ui/shell/script_driver.h"

#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"

namespace ezu {

namespace {

using namespace std::chrono_literals;

std::string_view page_key(app::Page page) {
    using app::Page;
    switch (page) {
    case Page::Startup:
        return "splash";
    case Page::Login:
        return "login";
    case Page::Register:
        return "register";
    case Page::Home:
        return "home";
    case Page::Catalogue:
        return "projects";
    case Page::Modpacks:
        return "modpacks";
    case Page::Installations:
        return "installs";
    case Page::Settings:
        return "settings";
    case Page::About:
        return "about";
    case Page::Friends:
        return "friends";
    case Page::Profile:
        return "profile";
    }
    return "?";
}

std::optional<app::Page> page_from_key(std::string_view key) {
    for (uint8_t i = 0; i <= uint8_t(app::Page::Profile); ++i) {
        if (page_key(app::Page(i)) == key) return app::Page(i);
    }
    return std::nullopt;
}

std::optional<long> number(const std::string& s) {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0') return std::nullopt;
    return v;
}

} // namespace

std::chrono::steady_clock::time_point DriverClock::now() {
    std::lock_guard lock(mutex_);
    return frozen_steady_.value_or(std::chrono::steady_clock::now()) + offset_;
}

std::chrono::system_clock::time_point DriverClock::wall_now() {
    std::lock_guard lock(mutex_);
    return frozen_wall_.value_or(std::chrono::system_clock::now()) + offset_;
}

void DriverClock::freeze() {
    std::lock_guard lock(mutex_);
    if (frozen_steady_) return;
    frozen_steady_ = std::chrono::steady_clock::now();
    frozen_wall_ = std::chrono::system_clock::now();
}

void DriverClock::thaw() {
    std::lock_guard lock(mutex_);
    if (!frozen_steady_) return;
    // Time never runs backwards: the real time spent frozen is taken out.
    offset_ -= std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - *frozen_steady_);
    frozen_steady_.reset();
    frozen_wall_.reset();
}

void DriverClock::sleep_for(std::chrono::milliseconds d) {
    system_clock().sleep_for(d);
}

void DriverClock::advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    offset_ += std::max(d, 0ms);
}

std::vector<std::string> state_dump(const app::LauncherApp& app) {
    std::vector<std::string> out;
    auto add = [&](std::string_view key, std::string_view value) {
        out.push_back(fmt::format("{}={}", key, value));
    };
    add("page", page_key(app.window_state().page));
    add("board", app.board().opaque ? "full" : "pill");
    add("board_status", app.board().board_status);
    add("window", app.window_state().window_visible ? "visible" : "hidden");
    add("session", app.session().session ? app.session().session->minecraft_username : "none");
    add("login_pending", app::login_pending(app) ? "yes" : "no");
    if (app.session().login_error) add("login_error", *app.session().login_error);
    add("register_busy", app.session().register_state.busy ? "yes" : "no");
    if (app.session().register_state.error)
        add("register_error", *app.session().register_state.error);
    add("ban", app.account().ban_text ? "yes" : "no");
    add("instances", fmt::format("{}", app.instances().list.size()));
    size_t online = 0;
    for (const auto& [id, status] : app.instances().server_status)
        online += status.ok ? 1 : 0;
    add("online", fmt::format("{}", online));
    if (const auto* inst = app::selected_instance(app)) add("selected", inst->id);
    const std::string play = app::play_state_text(app::play_state(app));
    add("play", play.empty() ? "idle" : play);
    add("status", app.status_text());
    add("game_ready", app.play().game_ready() ? "yes" : "no");
    add("reinstall_dialog", app.window_state().reinstall_confirm_open ? "open" : "closed");
    add("logout_dialog", app.window_state().logout_confirm_open ? "open" : "closed");
    add("server_page", app.instances().open_instance.value_or("none"));
    add("incoming", fmt::format("{}", app.account().friend_requests.size()));
    add("overlay", app.window_state().overlay_mode ? "on" : "off");
    add("update_toast", app.updates().toast && !app.updates().toast_dismissed ? "shown" : "hidden");
    return out;
}

Result<std::optional<ScriptDriver>> ScriptDriver::from_environment(DriverClock* clock) {
    const char* path = std::getenv("EZU_UI_SCRIPT");
    if (!path || !*path) return std::optional<ScriptDriver>();
    auto text = read_file_capped(path, 1 << 20);
    if (!text) return std::unexpected(std::move(text.error()).context("read the UI script"));
    auto driver = parse(*text, clock);
    if (!driver) return std::unexpected(std::move(driver.error()));
    return std::optional<ScriptDriver>(std::move(*driver));
}

Result<ScriptDriver> ScriptDriver::parse(std::string_view script, DriverClock* clock) {
    ScriptDriver d;
    d.clock_ = clock;
    std::istringstream in{std::string(script)};
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        const auto start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        Command c;
        c.line = n;
        const auto sp = line.find(' ');
        c.verb = line.substr(0, sp);
        c.rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        std::istringstream words(c.rest);
        for (std::string w; words >> w;)
            c.args.push_back(w);
        static constexpr std::string_view kVerbs[] = {
            "move", "press",      "release", "click",  "key",  "text",   "advance", "frames",
            "wait", "screenshot", "dump",    "intent", "quit", "freeze", "thaw",    "resize"};
        if (std::find(std::begin(kVerbs), std::end(kVerbs), c.verb) == std::end(kVerbs))
            return std::unexpected(
                Error(fmt::format("UI script line {}: unknown command \"{}\"", n, c.verb)));
        d.commands_.push_back(std::move(c));
    }
    return d;
}

void ScriptDriver::fail(const Command& c, std::string why) {
    fmt::print(stderr, "ui script line {} ({}): {}\n", c.line, c.verb, why);
    quit_ = true;
    exit_code_ = 3;
}

void ScriptDriver::before_frame(const app::LauncherApp& app, DriverInput& input,
                                std::vector<app::Intent>& intents) {
    if (release_next_) {
        button_down_ = false;
        release_next_ = false;
    }
    auto finish = [&] {
        input.pointer = pointer_;
        input.button_down = button_down_;
    };
    if (frames_left_ > 0) {
        --frames_left_;
        if (frames_left_ > 0) return finish();
        ++next_;
    }
    while (!quit_ && next_ < commands_.size()) {
        const Command& c = commands_[next_];
        auto arg_number = [&](size_t i) -> std::optional<long> {
            return i < c.args.size() ? number(c.args[i]) : std::nullopt;
        };
        if (c.verb == "move" || c.verb == "click") {
            auto x = arg_number(0), y = arg_number(1);
            if (!x || !y) return fail(c, "needs X Y");
            pointer_ = std::pair{float(*x), float(*y)};
            ++next_;
            if (c.verb == "click") {
                button_down_ = true;
                release_next_ = true;
                // The press needs a frame of its own before the release.
                return finish();
            }
        } else if (c.verb == "press" || c.verb == "release") {
            button_down_ = c.verb == "press";
            ++next_;
            return finish();
        } else if (c.verb == "key") {
            if (c.args.size() != 1) return fail(c, "needs a key name");
            input.keys.push_back(c.args[0]);
            ++next_;
            return finish();
        } else if (c.verb == "text") {
            input.text += c.rest;
            ++next_;
            return finish();
        } else if (c.verb == "advance") {
            auto ms = arg_number(0);
            if (!ms || !clock_) return fail(c, "needs milliseconds");
            clock_->advance(std::chrono::milliseconds(*ms));
            ++next_;
        } else if (c.verb == "freeze" || c.verb == "thaw") {
            if (!clock_) return fail(c, "needs the driver's clock");
            if (c.verb == "freeze") {
                clock_->freeze();
            } else {
                clock_->thaw();
            }
            ++next_;
        } else if (c.verb == "frames") {
            auto count = arg_number(0);
            if (!count || *count < 1) return fail(c, "needs a count of at least 1");
            frames_left_ = int(*count);
            return finish();
        } else if (c.verb == "wait") {
            // The condition may hold blanks: the time-out is the last word.
            const auto last = c.rest.rfind(' ');
            const std::string cond = last == std::string::npos ? "" : c.rest.substr(0, last);
            auto ms = c.args.size() >= 2 ? number(c.args.back()) : std::nullopt;
            if (cond.empty() || !ms) return fail(c, "needs COND MS");
            auto dump = state_dump(app);
            for (const auto& [k, v] : facts_)
                dump.push_back(fmt::format("{}={}", k, v));
            if (std::any_of(dump.begin(), dump.end(),
                            [&](const std::string& l) { return l.starts_with(cond); })) {
                wait_deadline_.reset();
                ++next_;
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!wait_deadline_) wait_deadline_ = now + std::chrono::milliseconds(*ms);
            if (now >= *wait_deadline_) {
                for (const auto& l : dump)
                    fmt::print(stderr, "state: {}\n", l);
                return fail(c, fmt::format("\"{}\" did not come", cond));
            }
            return finish();
        } else if (c.verb == "screenshot") {
            if (c.args.size() != 1) return fail(c, "needs a name");
            screenshot_ = c.args[0];
            ++next_;
            return finish();
        } else if (c.verb == "dump") {
            for (const auto& l : state_dump(app))
                fmt::print("state: {}\n", l);
            for (const auto& [k, v] : facts_)
                fmt::print("state: {}={}\n", k, v);
            std::fflush(stdout);
            ++next_;
        } else if (c.verb == "intent") {
            const std::string what = c.args.empty() ? "" : c.args[0];
            if (what == "login" && c.args.size() == 3) {
                intents.push_back(app::intent::LogIn{c.args[1], c.args[2], false});
            } else if (what == "select" && c.args.size() == 2) {
                intents.push_back(app::intent::Select{c.args[1]});
            } else if (what == "play") {
                intents.push_back(app::intent::Play{});
            } else if (what == "navigate" && c.args.size() == 2 && page_from_key(c.args[1])) {
                intents.push_back(app::intent::Navigate{*page_from_key(c.args[1])});
            } else if (what == "quit") {
                intents.push_back(app::intent::Quit{});
            } else if (what == "open" && c.args.size() <= 2) {
                const InstanceInfo* sel = app::selected_instance(app);
                if (c.args.size() == 1 && !sel) return fail(c, "no instance to open");
                intents.push_back(
                    app::intent::OpenServer{c.args.size() == 2 ? c.args[1] : sel->id});
            } else if (what == "close") {
                intents.push_back(app::intent::CloseServer{});
            } else if (what == "reinstall") {
                intents.push_back(app::intent::Reinstall{});
            } else if (what == "logout") {
                intents.push_back(app::intent::OpenLogoutConfirm{});
            } else if (what == "friends") {
                intents.push_back(app::intent::RefreshFriends{});
            } else if (what == "overlay") {
                intents.push_back(app::intent::SetOverlayMode{true});
                intents.push_back(app::intent::ToggleOverlayPanel{});
            } else {
                return fail(c, "unknown intent");
            }
            ++next_;
            return finish();
        } else if (c.verb == "resize") {
            auto w = arg_number(0);
            auto h = arg_number(1);
            if (!w || !h || *w < 100 || *h < 100) return fail(c, "needs W H of at least 100");
            resize_ = std::pair(int(*w), int(*h));
            ++next_;
            return finish();
        } else if (c.verb == "quit") {
            quit_ = true;
            ++next_;
            return finish();
        }
    }
    finish();
}

void ScriptDriver::set_fact(std::string key, std::string value) {
    facts_[std::move(key)] = std::move(value);
}

std::optional<std::string> ScriptDriver::take_screenshot() {
    return std::exchange(screenshot_, std::nullopt);
}

} // namespace ezu
