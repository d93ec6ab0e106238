/*
 * Runs a text script against the launcher's window for UI tests, a step at a time between drawn
 * frames. parse turns the script into commands and checks each against the verb table, so a
 * misspelt line is refused before the first step runs. before_frame then runs commands in order
 * until one asks for another try or for a frame to be drawn, and hands the resulting pointer and
 * button to that frame's input. Waits compare their condition with key=value lines built from the
 * application state and the facts set from outside, while note_state remembers passing states
 * between steps. Waiting verbs share one deadline that is cleared when a step ends, and a failed
 * step stops the script with exit code 3.
 */
#include "ui/shell/script_driver.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/job.h"
#include "core/log.h"
#include "ui/account/profile_page.h"
#include "ui/kit/contrast.h"
#include "ui/kit/input.h"
#include "ui/kit/window.h"
#include "ui/pages/friends.h"
#include "ui/shell/account_panel.h"

namespace ezu {

namespace {

// A step that held the script this long is told on the error output (an
// idle's length is the script's own choice and is not).
constexpr std::chrono::seconds kSlowStep{5};

// These keys serve two sides: the dump's "page" line and, through page_from_key, the page word of
// the navigate intent. Changing one changes what scripts must write in both places.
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
        return "catalogue";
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
    // Tries each value up to Profile, so Profile has to stay the highest one: a page declared
    // after it could be dumped but not navigated to.
    for (uint8_t i = 0; i <= uint8_t(app::Page::Profile); ++i) {
        if (page_key(app::Page(i)) == key) return app::Page(i);
    }
    return std::nullopt;
}

// Takes the text only if the whole of it is a decimal number: "250" gives 250, while "250ms" gives
// nothing because the parse stops at the "m". A leading sign is accepted, so callers that need a
// lower bound check it themselves.
std::optional<long> number(const std::string& s) {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    // For an empty text strtol stops at the terminator and returns 0, so without the separate test
    // an empty word would pass as zero.
    if (s.empty() || *end != '\0') return std::nullopt;
    return v;
}

// The upper bound for verbs whose text may hold blanks: no word count exceeds it, so parse's check
// never refuses a long line.
constexpr size_t kAnyCount = std::numeric_limits<size_t>::max();

// Whether the dump line `line` ("key=value") meets `cond`: "key>=N" for a
// count that only has to reach N (it may pass it between two frames), else
// the line starts with `cond`.
bool state_holds(const std::string& line, const std::string& cond) {
    // With the condition "online>=2" the key becomes "online=", and the line "online=3" holds
    // because 3 reaches 2.
    const size_t at = cond.find(">=");
    // This is a prefix match, so a condition may stop short of the full value: "login_error="
    // holds for any error text. By the same rule "online=1" also holds for "online=12".
    if (at == std::string::npos) return line.starts_with(cond);
    const std::string key = cond.substr(0, at) + "=";
    if (!line.starts_with(key)) return false;
    // A value that is not a number, such as "account_history=failed", gives nothing here and so
    // never meets a count condition.
    const auto have = number(line.substr(key.size()));
    const auto want = number(cond.substr(at + 2));
    return have && want && *have >= *want;
}

bool any_holds(const std::vector<std::string>& dump, const std::string& cond) {
    return std::any_of(dump.begin(), dump.end(),
                       [&](const std::string& l) { return state_holds(l, cond); });
}

// The steps that only look or let time pass: a wait-seen after them still
// takes what the step before them brought.
bool only_looks(std::string_view verb) {
    // The prefix takes in wait, wait-id, wait-file and wait-seen. A verb not covered here counts
    // as an action: before_frame moves acted_at_ after it, and wait-seen then ignores what was
    // noted earlier. Decide which side a new verb belongs to.
    return verb.starts_with("wait") || verb == "idle" || verb == "frames" || verb == "screenshot" ||
           verb == "contrast" || verb == "dump" || verb == "mark";
}

// An intent the script may hand in: its name, how many words follow it and
// how it is made (an error text when it cannot be made now).
struct IntentForm {
    std::string_view name;
    // Both bounds are inclusive and count the words after the intent's name. The intent verb's
    // check enforces them at parse time, which is what lets a make function index its words
    // directly.
    size_t min_words, max_words;
    // Called with the application as it is when the step runs, so it can refuse for reasons parse
    // could not know. An empty return means the intents were added to `out`.
    std::string (*make)(const app::LauncherApp&, std::span<const std::string> words,
                        std::vector<app::Intent>& out);
};

using IntentOut = std::vector<app::Intent>;

// An intent without words, and one made of its only word.
template <class I>
std::string plain(const app::LauncherApp&, std::span<const std::string>, IntentOut& out) {
    out.push_back(I{});
    return {};
}
template <class I>
std::string of_word(const app::LauncherApp&, std::span<const std::string> w, IntentOut& out) {
    // w[0] exists because the rows using this form have min_words of 1.
    out.push_back(I{w[0]});
    return {};
}

// Looked up by name from the top, so the order of the rows does not matter but a second row with
// the same name would never be reached.
constexpr IntentForm kIntents[] = {
    {"select", 1, 1, of_word<app::intent::Select>},
    {"play", 0, 0, plain<app::intent::Play>},
    {"cancel", 0, 0, plain<app::intent::Cancel>},
    {"navigate", 1, 1,
     [](const app::LauncherApp&, std::span<const std::string> w, IntentOut& out) {
         const auto page = page_from_key(w[0]);
         if (!page) return fmt::format("no page \"{}\"", w[0]);
         out.push_back(app::intent::Navigate{*page});
         return std::string();
     }},
    {"quit", 0, 0, plain<app::intent::Quit>},
    {"open", 0, 1,
     [](const app::LauncherApp& app, std::span<const std::string> w, IntentOut& out) {
         // The selected instance matters only when the script names none. The early return covers
         // the null case, so sel->id below is read only when `sel` is set.
         const InstanceInfo* sel = app::selected_instance(app);
         if (w.empty() && !sel) return std::string("no instance to open");
         out.push_back(app::intent::OpenServer{w.empty() ? sel->id : w[0]});
         return std::string();
     }},
    {"close", 0, 0, plain<app::intent::CloseServer>},
    {"show", 0, 0, plain<app::intent::ShowWindow>},
    {"hotkey", 0, 0, plain<app::intent::HotkeyPressed>},
    {"reinstall", 0, 0, plain<app::intent::Reinstall>},
    {"logout", 0, 0, plain<app::intent::OpenLogoutConfirm>},
    {"friends", 0, 0, plain<app::intent::RefreshFriends>},
    {"overlay", 0, 0,
     [](const app::LauncherApp&, std::span<const std::string>, IntentOut& out) {
         // Two intents from one step: the mode is set to a fixed value, while the panel is
         // toggled, so the panel's outcome depends on how it stood before.
         out.push_back(app::intent::SetOverlayMode{true});
         out.push_back(app::intent::ToggleOverlayPanel{});
         return std::string();
     }},
    // What the game's end does to the compact window.
    {"overlay-off", 0, 0,
     [](const app::LauncherApp&, std::span<const std::string>, IntentOut& out) {
         out.push_back(app::intent::SetOverlayMode{false});
         return std::string();
     }},
};

// Null for an unknown name. The pointer leads into the constant table, so it stays valid for the
// whole run.
const IntentForm* intent_form(std::string_view name) {
    for (const IntentForm& f : kIntents)
        if (f.name == name) return &f;
    return nullptr;
}

} // namespace

// The keys written here are the words that wait and wait-seen conditions are made of, so renaming
// one breaks the scripts that use it. Several lines, such as login_error, selected and
// cape_status, appear only while they have a value: a wait on such a key is also a wait for the
// value to exist.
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
    // Loading is asked first, so a new load started after a failure reads as "loading" even if the
    // old error is still kept. "done" only means neither loading nor failed.
    add("instances_load", app.instances().loading ? "loading"
                          : app.instances().error ? "failed"
                                                  : "done");
    size_t online = 0;
    for (const auto& [id, status] : app.instances().server_status)
        online += status.ok ? 1 : 0;
    add("online", fmt::format("{}", online));
    if (const auto* inst = app::selected_instance(app)) add("selected", inst->id);
    // An empty play text is written as "idle", so that a script has a word to wait for.
    const std::string play = app::play_state_text(app::play_state(app));
    add("play", play.empty() ? "idle" : play);
    add("status", app.status_text());
    add("game_ready", app.play().game_ready() ? "yes" : "no");
    add("reinstall_dialog", app.window_state().reinstall_confirm_open ? "open" : "closed");
    add("logout_dialog", app.window_state().logout_confirm_open ? "open" : "closed");
    add("server_page", app.instances().open_instance.value_or("none"));
    add("incoming", fmt::format("{}", app.friends().friend_requests.size()));
    {
        const auto& friends = app.friends();
        std::string order;
        // A dump read every frame of a wait stays short however many friends
        // the service sent.
        constexpr size_t kDumpedFriends = 100;
        // Friends are written in the order friends_order_indices gives, not the order in which
        // they are stored, so a script can check the sorting. Each is name:status with "-" for an
        // empty status, as in "ann:-,bob:playing".
        const std::vector<size_t> sorted = friends_order_indices(friends.friends);
        for (size_t i = 0; i < sorted.size() && i < kDumpedFriends; ++i) {
            const Friend& f = friends.friends[sorted[i]];
            if (!order.empty()) order += ",";
            order += f.username + ":" + (f.status.empty() ? "-" : f.status);
        }
        // Marks a list that was cut: with 120 friends the first 100 are written and this ending
        // follows.
        if (sorted.size() > kDumpedFriends) order += ",…";
        add("friends", order.empty() ? "none" : order);
        using Load = app::FriendsLoad::State;
        const Load load = friends.friends_load.state;
        add("friends_load", load == Load::Loaded    ? "loaded"
                            : load == Load::Failed  ? "failed"
                            : load == Load::Loading ? "loading"
                                                    : "idle");
        if (friends.friends_notice) add("friends_notice", *friends.friends_notice);
        add("friends_sending", friends.friend_request_sending ? "yes" : "no");
        const auto& modal = app.capes().cape_modal;
        // The order of the tests decides when flags overlap: a modal that is both closing and busy
        // reads as "closing".
        add("cape_reminder", !modal           ? "none"
                             : modal->closing ? "closing"
                             : modal->busy    ? "busy"
                                              : "open");
        add("cape_reminder_decided", app.capes().cape_reminder_done ? "yes" : "no");
        const auto& nag = app.config().cape_nag_at;
        add("cape_nag_at", nag ? fmt::format("{}", *nag) : std::string("none"));
    }
    add("overlay", app.window_state().overlay_mode ? "on" : "off");
    add("compact", app.window_state().overlay_panel ? "on" : "off");
    add("update_check", app.updates().check_line.empty() ? "none" : app.updates().check_line);
    add("update_toast", app.updates().toast && !app.updates().toast_dismissed ? "shown" : "hidden");
    add("profile_tab", profile_tab_key(app.account_page().tab));
    const auto& payment = app.wallet().payment;
    // "paid" depends on paid_at alone. The payment_qr line exists for as long as there is a
    // payment, paid or not.
    add("payment", !payment ? "none" : payment->paid_at ? "paid" : "waiting");
    if (payment) add("payment_qr", payment->qr_payload);
    const auto& page = app.account_page();
    add("account_record", page.me.data ? "fetched" : "none");
    if (page.sessions.data)
        add("account_sessions", fmt::format("{}", page.sessions.data->items.size()));
    // The line carries a count once there is data and "failed" after an error without data. Until
    // either comes it is left out, so a wait on "account_history=" ends on both outcomes.
    if (page.history.data)
        add("account_history", fmt::format("{}", page.history.data->transactions.size()));
    else if (page.history.error)
        add("account_history", "failed");
    add("account_stats", page.stats.data ? "fetched" : page.stats.error ? "failed" : "none");
    const auto& skins = app.skins();
    add("skin_model", skins.skin_model);
    add("skin_upload", skins.upload_busy ? "busy" : "idle");
    // -1 stands for no known version, which keeps it apart from a version of 0.
    add("skin_version", fmt::format("{}", app.account().skin_version.value_or(-1)));
    // Written as width x height / model: a 64 by 64 record with the model "m" reads "64x64/m".
    if (const auto& skin = app.account().skin_info.record)
        add("skin", fmt::format("{}x{}/{}", skin->width, skin->height, skin->model));
    else
        add("skin", "none");
    if (skins.skin_status) add("skin_status", *skins.skin_status);
    // The settings page's outcome of "Сохранить".
    add("settings_save", app.settings().saved_notice ? "saved"
                         : app.settings().save_error ? "failed"
                                                     : "none");
    if (page.notice) add("profile_notice", page.notice->text);
    // Whether the preview's pictures of the current skin and cape are in
    // the window ("taken") yet.
    auto picture = [&](const std::string& key) {
        switch (app.content().picture_state(key)) {
        case app::PictureState::Absent:
            return "absent";
        case app::PictureState::Loading:
            return "loading";
        case app::PictureState::Ready:
            return "ready";
        case app::PictureState::Taken:
            return "taken";
        case app::PictureState::Failed:
            return "failed";
        }
        // Reached only for a value outside the cases above, and keeps the function returning text
        // on every path.
        return "absent";
    };
    const auto& cape = app.capes().cape_info;
    // The picture keys contain addresses built from the session's uuid, so without a session the
    // look_skin, head_skin and look_cape lines are left out altogether rather than written as
    // "absent".
    if (const auto& session = app.session().session) {
        const std::string& base = app.config().backend_url;
        // A missing version or one of 0 or less gives no look_skin line, so a wait for
        // "look_skin=taken" also waits for a positive version.
        if (auto v = app.account().skin_version; v && *v > 0)
            add("look_skin",
                picture("look_skin::" + app::skin_texture_url(base, session->uuid, *v)));
        // The account panel's head, from the preview's picture.
        if (auto url = skin_url(base, session->uuid, app.account().skin_version))
            add("head_skin", picture("look_skin::" + *url));
        if (cape && cape->has_cape)
            add("look_cape", picture("look_cape::" + app::cape_texture_url(base, session->uuid,
                                                                           cape->uploaded_at)));
    }
    {
        // How many remote pictures the window holds as textures.
        size_t taken = 0;
        for (const auto& [key, entry] : app.content().pictures)
            taken += entry.state == app::PictureState::Taken ? 1 : 0;
        add("pictures_taken", fmt::format("{}", taken));
    }
    add("cape", !cape ? "unknown" : cape->has_cape ? "yes" : "no");
    add("cape_busy", app.capes().cape_busy ? "yes" : "no");
    if (const auto text = app::notice_text(app.capes().cape_notice)) add("cape_status", *text);
    // What a copy put on the clipboard, for the tests of the copy clicks.
    if (const std::string clip = ui::last_copied_text(); !clip.empty()) add("clipboard", clip);
    // The cape's answer came (a failed one too), and the password form's
    // change is on its way.
    add("cape_loaded", app.capes().cape_info_loaded ? "yes" : "no");
    add("password_saving", page.password_busy() ? "yes" : "no");
    // The storage move's dialog and the move itself.
    add("storage_dialog", app.settings().dialog_open ? "open" : "closed");
    // A move in progress wins over restart_needed, so "restart" appears only once `moving` is off.
    add("storage_move", app.settings().moving           ? "moving"
                        : app.settings().restart_needed ? "restart"
                                                        : "idle");
    return out;
}

// One row of the verb table. parse uses the name, the word counts and `check`; before_frame calls
// `run`.
struct ScriptDriver::Verb {
    std::string_view name;
    std::string_view usage; // as the header lists it
    // Inclusive bounds on the blank-separated words after the verb. parse tests them before
    // calling `check`, so both functions may index the words the minimum promises.
    size_t min_words = 0, max_words = 0;
    // Why the words cannot be what they stand for; empty when they can.
    std::string (*check)(const Command&) = nullptr;
    // Called again on each frame for as long as it returns Step::Again, so progress has to live in
    // the driver's members, not in locals. Step::Next goes straight on to the following command
    // within the same frame, and Step::Frame ends the command but lets a frame be drawn first.
    Step (*run)(ScriptDriver&, const Command&, FrameWork&) = nullptr;
};

// References borrowed for a single before_frame call: a verb must not keep them for a later frame.
struct ScriptDriver::FrameWork {
    const app::LauncherApp& app;
    DriverInput& input;
    std::vector<app::Intent>& intents;
};

struct ScriptDriver::Target {
    ui::WidgetInfo widget;
    ImVec2 point; // where a pointer reaches it
};

namespace {

// The word at `i` as a number of at least `least`.
std::string check_number(const std::vector<std::string>& words, size_t i, long least,
                         std::string_view what) {
    // Reads words[i] without a bounds test, relying on parse having checked the word count first.
    const auto v = number(words[i]);
    if (!v || *v < least)
        return fmt::format("{} must be a whole number of at least {}", what, least);
    return {};
}

// A wait's condition: the line after the verb but its last word (the
// time-out); the condition may hold blanks.
template <class C> std::string wait_cond(const C& c) {
    // From "page=home 5000" this gives "page=home". It relies on parse having trimmed blanks from
    // the line's end, since otherwise the last blank would not be the one before the time-out.
    return c.rest.substr(0, c.rest.rfind(' '));
}

} // namespace

std::span<const ScriptDriver::Verb> ScriptDriver::verbs() {
    using Fw = FrameWork;
    // Built once and kept for the whole run, because each parsed command holds a pointer to its
    // row. Rows are found by exact name, so their order is free.
    static const Verb table[] = {
        {"click-id", "click-id ID", 1, 1, nullptr,
         [](ScriptDriver& d, const Command& c, Fw&) {
             // Right after a click's release the button must be seen up for
             // a frame, or the two presses would merge into one.
             if (d.just_released_) return Step::Again;
             // A click spreads over frames. This frame shows the button down; at the next
             // before_frame release_next_ becomes just_released_ and the button goes up, while the
             // following command may already run. If that is another click-id, it returns Again
             // once, so a frame with the button up lies between the two presses.
             return d.with_widget(c, true, [&](const Target& t) {
                 d.pointer_ = std::pair{t.point.x, t.point.y};
                 d.button_down_ = true;
                 // The press needs a frame of its own before the release.
                 d.release_next_ = true;
                 return Step::Frame;
             });
         }},
        {"hover-id", "hover-id ID", 1, 1, nullptr,
         [](ScriptDriver& d, const Command& c, Fw&) {
             // Asks for a pressable point as click-id does, so the pointer lands where the widget
             // itself is on top, not something covering it.
             return d.with_widget(c, true, [&](const Target& t) {
                 d.pointer_ = std::pair{t.point.x, t.point.y};
                 return Step::Frame;
             });
         }},
        {"focus-id", "focus-id ID", 1, 1, nullptr,
         [](ScriptDriver& d, const Command& c, Fw&) {
             // Focus needs no pointer, so a widget covered by another one is accepted here.
             return d.with_widget(c, false, [&](const Target& t) {
                 if (!t.widget.focusable)
                     return d.fail(c, fmt::format("\"{}\" takes no keyboard focus", c.args[0]));
                 // ui_ cannot be null here: without a window find gives no target and this
                 // function is not called.
                 d.ui_->set_focus(t.widget.id);
                 return Step::Frame;
             });
         }},
        {"wait-id", "wait-id ID MS", 2, 2,
         [](const Command& c) { return check_number(c.args, 1, 0, "MS"); },
         [](ScriptDriver& d, const Command& c, Fw&) {
             // Calls find itself rather than with_widget, because the time-out comes from the
             // script and not from find_wait_. A name shared by two drawn widgets counts as not
             // found and keeps the wait going.
             const auto found = d.find(c.args[0], false);
             if (std::holds_alternative<Target>(found)) return Step::Next;
             const auto now = std::chrono::steady_clock::now();
             // The deadline is set at the first miss and kept over the following frames. With MS
             // of 0 that same miss already fails the step.
             if (!d.wait_deadline_)
                 d.wait_deadline_ = now + std::chrono::milliseconds(*number(c.args[1]));
             if (now < *d.wait_deadline_) return Step::Again;
             d.print_widgets();
             return d.fail(c, std::get<std::string>(found));
         }},
        // Where a widget is drawn, on the output ("rect: ID=x0 y0 x1 y1"):
        // a test compares it across what should not move it.
        {"rect-id", "rect-id ID", 1, 1, nullptr,
         [](ScriptDriver& d, const Command& c, Fw&) {
             return d.with_widget(c, false, [&](const Target& t) {
                 const ui::Rect& r = t.widget.rect;
                 fmt::print("rect: {}={} {} {} {}\n", c.args[0], r.min.x, r.min.y, r.max.x,
                            r.max.y);
                 // Flushed so that a test reading the output through a pipe gets the line now, not
                 // when the buffer fills.
                 std::fflush(stdout);
                 return Step::Next;
             });
         }},
        {"move", "move X Y", 2, 2,
         [](const Command& c) {
             // Only the form is checked, so negative coordinates are allowed, which puts the
             // pointer outside the window's origin.
             for (size_t i : {0, 1})
                 if (!number(c.args[i])) return std::string("X and Y must be whole numbers");
             return std::string();
         },
         [](ScriptDriver& d, const Command& c, Fw&) {
             // Step::Next draws nothing, and before_frame hands over the pointer only after its
             // loop. Of two moves in a row, the window therefore sees just the second; put a
             // "frames 1" between them to show both.
             d.pointer_ = std::pair{float(*number(c.args[0])), float(*number(c.args[1]))};
             return Step::Next;
         }},
        {"press", "press", 0, 0, nullptr,
         [](ScriptDriver& d, const Command&, Fw&) {
             // Only click-id's own release sets just_released_. Waiting a frame here keeps a press
             // that follows it from looking like one long press.
             if (d.just_released_) return Step::Again;
             d.button_down_ = true;
             return Step::Frame;
         }},
        {"release", "release", 0, 0, nullptr,
         [](ScriptDriver& d, const Command&, Fw&) {
             // Ends with a drawn frame, so a press after it is seen as a new one without further
             // waiting.
             d.button_down_ = false;
             return Step::Frame;
         }},
        {"key", "key NAME", 1, 1,
         [](const Command& c) {
             // Checked at parse time, so an unknown key name is refused before the script starts.
             return driver_key(c.args[0]) ? std::string()
                                          : fmt::format("no key named \"{}\"", c.args[0]);
         },
         [](ScriptDriver&, const Command& c, Fw& f) {
             f.input.keys.push_back(c.args[0]);
             return Step::Frame;
         }},
        {"text", "text STRING", 1, kAnyCount, nullptr,
         [](ScriptDriver&, const Command& c, Fw& f) {
             // Uses the raw rest of the line, not the split words, so blanks inside the text are
             // kept. Those at its end are gone, since parse trims the line.
             f.input.text += c.rest;
             return Step::Frame;
         }},
        {"wheel", "wheel N", 1, 1,
         [](const Command& c) {
             return number(c.args[0]) ? std::string() : std::string("N must be a whole number");
         },
         [](ScriptDriver&, const Command& c, Fw& f) {
             // Added to the frame's wheel value rather than replacing it; N may be negative to
             // turn the other way.
             f.input.wheel += float(*number(c.args[0]));
             return Step::Frame;
         }},
        {"advance", "advance MS", 1, 1,
         [](const Command& c) { return check_number(c.args, 0, 0, "MS"); },
         [](ScriptDriver& d, const Command& c, Fw&) {
             // A driver may be made without a clock. That is found when the step runs, not at
             // parse time, and the same holds for freeze and thaw.
             if (!d.clock_) return d.fail(c, "needs the driver's clock");
             d.clock_->advance(std::chrono::milliseconds(*number(c.args[0])));
             return Step::Next;
         }},
        {"freeze", "freeze", 0, 0, nullptr,
         [](ScriptDriver& d, const Command& c, Fw&) {
             if (!d.clock_) return d.fail(c, "needs the driver's clock");
             // The time-outs of the waiting verbs and the length of idle read steady_clock
             // directly, so they keep running while the driver's clock is frozen.
             d.clock_->freeze();
             return Step::Next;
         }},
        {"thaw", "thaw", 0, 0, nullptr,
         [](ScriptDriver& d, const Command& c, Fw&) {
             if (!d.clock_) return d.fail(c, "needs the driver's clock");
             d.clock_->thaw();
             return Step::Next;
         }},
        {"hold-job", "hold-job NAME", 1, 1, nullptr,
         [](ScriptDriver& d, const Command& c, Fw&) {
             // Until released, or until the job is asked to stop (the
             // window closing asks every job).
             d.holds_.hold(c.args[0]);
             return Step::Next;
         }},
        {"release-job", "release-job NAME", 1, 1, nullptr,
         [](ScriptDriver& d, const Command& c, Fw&) {
             d.holds_.release(c.args[0]);
             return Step::Next;
         }},
        {"frames", "frames N", 1, 1,
         [](const Command& c) { return check_number(c.args, 0, 1, "N"); },
         [](ScriptDriver& d, const Command& c, Fw&) {
             // Zero means the count has not begun. For "frames 3" the counter goes 3 to 2 and 1
             // with Again, then to 0 with Frame: three frames, and the counter is ready for the
             // next use. The check demands at least 1, since starting from 0 would leave -1 behind
             // and spoil the next count.
             if (d.frames_left_ == 0) d.frames_left_ = int(*number(c.args[0]));
             return --d.frames_left_ > 0 ? Step::Again : Step::Frame;
         }},
        {"mark", "mark TEXT", 1, kAnyCount, nullptr,
         [](ScriptDriver& d, const Command& c, Fw&) {
             d.marked_ = true;
             fmt::print("mark: {}\n", c.rest);
             std::fflush(stdout);
             return Step::Next;
         }},
        {"wait-file", "wait-file PATH MS", 2, 2,
         [](const Command& c) { return check_number(c.args, 1, 0, "MS"); },
         [](ScriptDriver& d, const Command& c, Fw&) {
             std::error_code ec;
             // The error_code overload keeps a path that cannot be examined from throwing; it
             // counts as not there yet. PATH is a single word and so cannot hold blanks.
             if (std::filesystem::exists(c.args[0], ec)) return Step::Next;
             const auto now = std::chrono::steady_clock::now();
             if (!d.wait_deadline_)
                 d.wait_deadline_ = now + std::chrono::milliseconds(*number(c.args[1]));
             if (now < *d.wait_deadline_) return Step::Again;
             return d.fail(c, fmt::format("\"{}\" did not come", c.args[0]));
         }},
        {"idle", "idle MS", 1, 1, [](const Command& c) { return check_number(c.args, 0, 0, "MS"); },
         [](ScriptDriver& d, const Command& c, Fw&) {
             const auto now = std::chrono::steady_clock::now();
             if (!d.idle_until_)
                 d.idle_until_ = now + std::chrono::milliseconds(*number(c.args[0]));
             if (now < *d.idle_until_) return Step::Again;
             // before_frame clears only the shared deadline, so idle has to clear its own, or the
             // next idle would find an old time already passed and end at once.
             d.idle_until_.reset();
             return Step::Next;
         }},
        {"wait", "wait COND MS", 2, kAnyCount,
         [](const Command& c) { return check_number(c.args, c.args.size() - 1, 0, "MS"); },
         [](ScriptDriver& d, const Command& c, Fw& f) {
             // A click's release, and a pointer moved since the last frame,
             // are drawn first: what they do is then seen, not the frame
             // before them.
             if (d.just_released_ || d.pointer_ != d.fed_pointer_) return Step::Again;
             const std::string cond = wait_cond(c);
             // Whether the window has settled is told by the frame drawn last:
             // one frame at least is drawn after the steps before the wait
             // (a clock step, a pointer moved), so that they are seen.
             const auto now = std::chrono::steady_clock::now();
             // An unset deadline marks the first pass, so this delay happens only once per wait.
             // state_dump writes neither of these two keys; they can come only from the facts
             // given through set_fact.
             if (!d.wait_deadline_ &&
                 (cond.starts_with("still=") || cond.starts_with("settled="))) {
                 d.wait_deadline_ = now + std::chrono::milliseconds(*number(c.args.back()));
                 return Step::Again;
             }
             const auto dump = d.dump_lines(f.app);
             if (any_holds(dump, cond)) return Step::Next;
             if (!d.wait_deadline_)
                 d.wait_deadline_ = now + std::chrono::milliseconds(*number(c.args.back()));
             if (now < *d.wait_deadline_) return Step::Again;
             // The whole state goes to the error output before the failure, so that a log shows
             // what the application held instead of the awaited line.
             for (const auto& l : dump)
                 fmt::print(stderr, "state: {}\n", l);
             return d.fail(c, fmt::format("\"{}\" did not come", cond));
         }},
        {"wait-seen", "wait-seen COND MS", 2, kAnyCount,
         [](const Command& c) {
             // The extra frame these two keys need is drawn only by wait, so they are refused here
             // at parse time.
             if (c.rest.starts_with("still=") || c.rest.starts_with("settled="))
                 return std::string("a settled window is waited for with wait");
             return check_number(c.args, c.args.size() - 1, 0, "MS");
         },
         [](ScriptDriver& d, const Command& c, Fw& f) {
             const std::string cond = wait_cond(c);
             // A passing state counts if it was noted after the last acting step. If a click ended
             // with notes_ at 7, acted_at_ is 7: a sight noted at 8 passes even when the state is
             // gone by now, and one noted at 7 or before does not. parse stored the same text
             // through wait_cond, so the lookup key matches exactly.
             if (const auto at = d.seen_at_.find(cond);
                 at != d.seen_at_.end() && at->second > d.acted_at_)
                 return Step::Next;
             const auto dump = d.dump_lines(f.app);
             if (any_holds(dump, cond)) return Step::Next;
             const auto now = std::chrono::steady_clock::now();
             if (!d.wait_deadline_)
                 d.wait_deadline_ = now + std::chrono::milliseconds(*number(c.args.back()));
             if (now < *d.wait_deadline_) return Step::Again;
             for (const auto& l : dump)
                 fmt::print(stderr, "state: {}\n", l);
             return d.fail(c, fmt::format("\"{}\" was not seen", cond));
         }},
        // The picture may be held back a few frames while new text sizes
        // bake: the script waits for it, so that what follows (a clock step,
        // the next picture) cannot overtake it.
        {"screenshot", "screenshot NAME", 1, 1, nullptr,
         [](ScriptDriver& d, const Command& c, Fw&) {
             const auto now = std::chrono::steady_clock::now();
             // The deadline doubles as the mark that the request was made. The first pass leaves
             // the name in screenshot_; later passes wait for take_screenshot to empty it.
             if (!d.wait_deadline_) {
                 d.wait_deadline_ = now + std::chrono::seconds(20);
                 d.screenshot_ = c.args[0];
                 return Step::Again;
             }
             if (!d.screenshot_) return Step::Next;
             if (now < *d.wait_deadline_) return Step::Again;
             // Withdraws the request, so that a picture of a failed step is not taken afterwards.
             d.screenshot_.reset();
             return d.fail(c, "the picture was never taken");
         }},
        {"contrast", "contrast NAME", 1, 1, nullptr,
         [](ScriptDriver& d, const Command& c, Fw&) {
             // Unlike screenshot this does not wait for the name to be collected: the step ends
             // with one frame, and the name stays in contrast_ until take_contrast is called.
             // Arming comes first so that it applies to that frame.
             d.contrast_ = c.args[0];
             ui::contrast_arm();
             return Step::Frame;
         }},
        {"dump", "dump", 0, 0, nullptr,
         [](ScriptDriver& d, const Command&, Fw& f) {
             for (const auto& l : state_dump(f.app))
                 fmt::print("state: {}\n", l);
             // Facts are printed in the same form as the state lines, so the output shows what a
             // wait could match.
             for (const auto& [k, v] : d.facts_)
                 fmt::print("state: {}={}\n", k, v);
             std::fflush(stdout);
             return Step::Next;
         }},
        {"intent", "intent NAME [WORDS]", 1, 3,
         [](const Command& c) {
             const IntentForm* form = intent_form(c.args[0]);
             if (!form) return fmt::format("no intent \"{}\"", c.args[0]);
             // The first word is the intent's own name and does not count. It is there for certain
             // because the verb's minimum is 1, so the subtraction cannot wrap around.
             const size_t words = c.args.size() - 1;
             if (words < form->min_words || words > form->max_words)
                 return fmt::format("intent {} takes {} to {} words", form->name, form->min_words,
                                    form->max_words);
             // navigate takes exactly one word, as tested just above, so args[1] exists. Testing
             // the page here refuses a wrong name before the script starts.
             if (form->name == "navigate" && !page_from_key(c.args[1]))
                 return fmt::format("no page \"{}\"", c.args[1]);
             return std::string();
         },
         [](ScriptDriver& d, const Command& c, Fw& f) {
             const IntentForm* form = intent_form(c.args[0]);
             const std::string why = form->make(f.app, std::span(c.args).subspan(1), f.intents);
             // A refusal, such as "no instance to open", fails the script at once with no second
             // try. A script should first wait for the state the intent needs.
             return why.empty() ? Step::Frame : d.fail(c, why);
         }},
        {"resize", "resize W H", 2, 2,
         [](const Command& c) {
             for (size_t i : {0, 1})
                 if (auto why = check_number(c.args, i, 100, "W and H"); !why.empty()) return why;
             return std::string();
         },
         [](ScriptDriver& d, const Command& c, Fw&) {
             d.resize_ = std::pair(int(*number(c.args[0])), int(*number(c.args[1])));
             return Step::Frame;
         }},
        {"pick", "pick PATH", 1, kAnyCount, nullptr,
         [](ScriptDriver& d, const Command& c, Fw&) {
             // The function from file_picker takes from this queue under the same lock, as it may
             // be called from another thread.
             std::lock_guard lock(d.picks_->mutex);
             // The raw rest is queued so that a path may hold blanks. Picks are used up in order,
             // one for each call of the picker.
             d.picks_->queued.push_back(c.rest);
             return Step::Next;
         }},
        {"quit", "quit", 0, 0, nullptr,
         [](ScriptDriver& d, const Command&, Fw&) {
             // Stops the script without touching the exit code, unlike fail.
             d.quit_ = true;
             return Step::Frame;
         }},
    };
    return table;
}

Result<std::optional<ScriptDriver>> ScriptDriver::from_environment(DriverClock* clock) {
    const char* path = std::getenv("EZU_UI_SCRIPT");
    // An unset and an empty variable mean the same: no script, which is an ordinary result and not
    // an error.
    if (!path || !*path) return std::optional<ScriptDriver>();
    // The cap is 1 << 20 bytes, or 1 MiB.
    auto text = read_file_capped(path, 1 << 20);
    if (!text) return std::unexpected(std::move(text.error()).context("read the UI script"));
    auto driver = parse(*text, clock);
    if (!driver) return std::unexpected(std::move(driver.error()));
    return std::optional<ScriptDriver>(std::move(*driver));
}

// Stops at the first bad line and returns its error, so a driver exists only if each command in
// the script passed the checks.
Result<ScriptDriver> ScriptDriver::parse(std::string_view script, DriverClock* clock) {
    ScriptDriver d;
    d.clock_ = clock;
    std::istringstream in{std::string(script)};
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Counts blank and comment lines too, so that the number in a message is the line's number
        // in the script file.
        ++n;
        const auto start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        // Removes the carriage return of Windows line ends and trailing blanks. Verbs that use the
        // raw rest would otherwise take them as part of a text or path, and wait_cond would cut in
        // the wrong place.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        Command c;
        c.line = n;
        // For "wait page=home 5000" the verb is "wait", `rest` is "page=home 5000" and the words
        // are "page=home" and "5000". Without a blank, substr takes the whole line as the verb and
        // `rest` stays empty.
        const auto sp = line.find(' ');
        const std::string verb = line.substr(0, sp);
        c.rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        std::istringstream words(c.rest);
        for (std::string w; words >> w;)
            c.args.push_back(w);
        const auto table = verbs();
        const auto v =
            std::find_if(table.begin(), table.end(), [&](const Verb& v) { return v.name == verb; });
        if (v == table.end())
            return std::unexpected(
                Error(fmt::format("UI script line {}: unknown command \"{}\"", n, verb)));
        std::string why;
        // The count comes before `check`, because the check functions index the words without
        // testing that they are there.
        if (c.args.size() < v->min_words || c.args.size() > v->max_words) {
            why = fmt::format("wants \"{}\"", v->usage);
        } else if (v->check) {
            why = v->check(c);
        }
        if (!why.empty())
            return std::unexpected(Error(fmt::format("UI script line {} ({}): {}", n, verb, why)));
        c.verb = &*v;
        // Conditions are collected now because note_state must watch for them before their wait is
        // reached. Each distinct one is kept once, so repeated waits cost no extra comparing.
        if (c.verb->name == "wait-seen") {
            const std::string cond = wait_cond(c);
            if (std::find(d.seen_conds_.begin(), d.seen_conds_.end(), cond) == d.seen_conds_.end())
                d.seen_conds_.push_back(cond);
        }
        d.commands_.push_back(std::move(c));
    }
    return d;
}

// Keeps a bare pointer, so the Ui has to outlive the driver's use of it. Until this is called,
// find answers that there is no window and the widget verbs end in failure.
void ScriptDriver::attach(ui::Ui& ui) {
    ui_ = &ui;
    ui.record_widgets();
}

ScriptDriver::Step ScriptDriver::fail(const Command& c, std::string why) {
    fmt::print(stderr, "ui script line {} ({}): {}\n", c.line, c.verb->name, why);
    quit_ = true;
    exit_code_ = 3;
    // Again makes before_frame leave its loop without moving on or clearing the step's state, and
    // quit_ keeps later calls from entering the loop.
    return Step::Again;
}

// Gives the one drawn widget of that name with a point to aim at, or a text saying why there is
// none. Callers that retry keep only the last text, so it describes the state at the time-out.
std::variant<ScriptDriver::Target, std::string> ScriptDriver::find(std::string_view name,
                                                                   bool pressable) const {
    if (!ui_) return std::string("no window to find widgets in");
    // A local copy of the records: `found` points into it, and the Target returned takes a copy of
    // its own.
    const std::vector<ui::WidgetInfo> widgets = ui_->widgets();
    const ui::WidgetInfo* found = nullptr;
    for (const ui::WidgetInfo& w : widgets) {
        if (w.name != name || !w.rect.is_positive()) continue;
        // The same widget may be recorded more than once; only a different id makes the name
        // ambiguous. Of repeated records the last is used.
        if (found && found->id != w.id)
            return fmt::format("more than one widget is named \"{}\"", name);
        found = &w;
    }
    if (!found) return fmt::format("no widget \"{}\" is drawn", name);
    const ui::Rect r = found->rect;
    // A widget that takes no input can never be a press target, so testing points would always
    // fail; its centre serves instead.
    if (!pressable || !found->sense.interactive()) return Target{*found, r.center()};
    // The centre if a press there reaches the widget, else the first point
    // of a grid over it that does (a badge or a button may lie on top).
    static constexpr float kAt[] = {0.5f, 0.3f, 0.7f, 0.15f, 0.85f};
    // For a widget 100 wide and 40 high with its corner at (10, 20), the first point tried is (60,
    // 40), then (40, 40). The row through the middle is tried in full before the other heights, up
    // to 25 points in all.
    for (float fy : kAt) {
        for (float fx : kAt) {
            const ImVec2 p{std::floor(r.min.x + fx * r.width()),
                           std::floor(r.min.y + fy * r.height())};
            if (ui_->interactions().press_target(p, found->window) == found->id)
                return Target{*found, p};
        }
    }
    const ui::Id over = ui_->interactions().press_target(r.center(), found->window);
    // Searched from the end, so that the latest record of the covering id supplies the name. An id
    // without a record gets a made-up name.
    const auto on_top = std::find_if(widgets.rbegin(), widgets.rend(),
                                     [&](const ui::WidgetInfo& w) { return w.id == over; });
    return fmt::format("\"{}\" is covered by \"{}\"", name,
                       on_top == widgets.rend() ? ui::IdNames::unnamed(over) : on_top->name);
}

// Missing, ambiguous and covered widgets are all retried frame by frame until find_wait_ has
// passed, so a script need not wait for a page to finish appearing. `act` runs only with a target,
// and its result decides how the step goes on.
ScriptDriver::Step ScriptDriver::with_widget(const Command& c, bool pressable,
                                             const std::function<Step(const Target&)>& act) {
    auto found = find(c.args[0], pressable);
    if (const Target* t = std::get_if<Target>(&found)) return act(*t);
    const auto now = std::chrono::steady_clock::now();
    if (!wait_deadline_) wait_deadline_ = now + find_wait_;
    if (now < *wait_deadline_) return Step::Again;
    print_widgets();
    return fail(c, std::get<std::string>(found));
}

void ScriptDriver::print_widgets() const {
    if (!ui_) return;
    std::vector<std::string> names;
    // Lists only widgets a script could press or focus, each name once, to help correct a misspelt
    // ID.
    for (const ui::WidgetInfo& w : ui_->widgets())
        if (w.rect.is_positive() && (w.sense.interactive() || w.focusable) &&
            std::find(names.begin(), names.end(), w.name) == names.end())
            names.push_back(w.name);
    std::string line;
    for (const std::string& name : names)
        line += " " + name;
    fmt::print(stderr, "widgets drawn:{}\n", line);
}

// To be called once for each frame before it is drawn: a call stands for a frame in the counting
// of frames, in click-id's release and in each Again.
void ScriptDriver::before_frame(const app::LauncherApp& app, DriverInput& input,
                                std::vector<app::Intent>& intents) {
    // Takes over the release that click-id left behind. The flag stays true for this one call
    // only, so steps that hold back for it do so for a single frame.
    just_released_ = std::exchange(release_next_, false);
    if (just_released_) button_down_ = false;
    FrameWork work{app, input, intents};
    // Steps that return Next run on within the same frame, so a series of them costs no drawing.
    while (!quit_ && next_ < commands_.size()) {
        const Command& c = commands_[next_];
        const auto now = std::chrono::steady_clock::now();
        // Set at the first try and kept through each Again, so the time told below covers the
        // whole step.
        if (!step_began_) step_began_ = now;
        const Step step = c.verb->run(*this, c, work);
        if (step == Step::Again) break;
        // A step is reported only once it ends. A failed one has left the loop above, and the quit
        // test leaves out the quit verb.
        if (const auto took = now - *step_began_;
            took >= kSlowStep && !quit_ && c.verb->name != "idle") {
            fmt::print(stderr, "ui script line {} ({}): took {} ms\n", c.line, c.verb->name,
                       std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
        }
        step_began_.reset();
        // Must be cleared between steps: otherwise the next wait would take over the old deadline,
        // and a screenshot would think its request was already made.
        wait_deadline_.reset();
        // Notes up to this number were made before the action took effect, so wait-seen does not
        // count them.
        if (!only_looks(c.verb->name)) acted_at_ = notes_;
        ++next_;
        if (step == Step::Frame) break;
    }
    // Handed over on each call, even after the last command, so a button held by "press" stays
    // down and the pointer stays where it was.
    input.pointer = pointer_;
    fed_pointer_ = pointer_;
    input.button_down = button_down_;
}

// Setting a key again replaces its value, so there is one line per fact in the dump.
void ScriptDriver::set_fact(std::string key, std::string value) {
    facts_[std::move(key)] = std::move(value);
}

std::vector<std::string> ScriptDriver::dump_lines(const app::LauncherApp& app) const {
    auto dump = state_dump(app);
    for (const auto& [k, v] : facts_)
        dump.push_back(fmt::format("{}={}", k, v));
    return dump;
}

void ScriptDriver::note_state(const app::LauncherApp& app) {
    // Only a script that waits for a passing state pays for the look.
    if (seen_conds_.empty() || quit_ || next_ >= commands_.size()) return;
    // A running number for the looks, not a time. It orders sights against actions, and seen_at_
    // keeps the latest look in which each condition held.
    ++notes_;
    const auto dump = dump_lines(app);
    for (const std::string& cond : seen_conds_)
        if (any_holds(dump, cond)) seen_at_[cond] = notes_;
}

app::FilePicker ScriptDriver::file_picker() const {
    // The function holds picks_ itself and not the driver, so it still reaches the same queue
    // after the driver has been moved.
    return [picks = picks_](const std::string&) -> Result<std::optional<std::filesystem::path>> {
        std::lock_guard lock(picks->mutex);
        // With nothing queued the answer is "no path chosen" rather than an error, so no dialog
        // blocks a test.
        if (picks->queued.empty()) return std::optional<std::filesystem::path>();
        std::filesystem::path chosen(picks->queued.front());
        picks->queued.erase(picks->queued.begin());
        return std::optional(std::move(chosen));
    };
}

std::optional<std::string> ScriptDriver::take_contrast() {
    // Taking empties the request, so each contrast step is served once.
    return std::exchange(contrast_, std::nullopt);
}

std::optional<std::string> ScriptDriver::take_screenshot() {
    // Emptying screenshot_ is also the signal that lets the waiting screenshot step go on at the
    // next before_frame.
    return std::exchange(screenshot_, std::nullopt);
}

} // namespace ezu
