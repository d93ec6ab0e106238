// The log-in and registration screens, headless: the pages drawn with the
// kit on a fake clock, their intents applied by the real application object
// against the local test service, and the service's request log as the
// witness of what was sent.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.h"
#include "app/frame.h"
#include "app/intent.h"
#include "app/parts.h"
#include "app_options.h"
#include "backend/token_store.h"
#include "core/job.h"
#include "core/overloaded.h"
#include "support/devservice.h"
#include "support/test_home.h"
#include "test_window.h"
#include "ui/headless.h"
#include "ui/kit/contrast.h"
#include "ui/kit/id.h"
#include "ui/kit/repainter.h"
#include "ui/look/theme.h"
#include "ui/pages/auth_forms.h"
#include "ui/pages/auth_widgets.h"
#include "ui/pages/login.h"
#include "ui/pages/register.h"
#include "ui/shell/script_driver.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using app::Page;

TEST(LoginCheck, BlankNameWinsOverEmptyPassword) {
    struct Case {
        std::string_view name;
        std::string_view user;
        std::string_view password;
        std::optional<std::string_view> want;
    };
    // The name is trimmed before the test for emptiness and is checked first, so with both fields
    // blank the message about the name is the one shown.
    const Case cases[] = {
        {"spaces and empty password", "   ", "", "Введите имя пользователя"},
        {"empty name", "", "pw", "Введите имя пользователя"},
        {"no password", "player", "", "Введите пароль"},
        // A password of spaces is a password: it is never trimmed.
        {"password of spaces", "player", "   ", std::nullopt},
        {"name with spaces around", "  player ", "pw", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = login_problem(c.user, c.password);
        // The result is turned into an optional view so that both sides have one type; an empty
        // optional stands for a form that may be sent.
        EXPECT_EQ(got ? std::optional<std::string_view>(*got) : std::nullopt, c.want) << c.name;
    }
}

TEST(RegistrationCheck, FirstBrokenRuleIsReported) {
    // Nine characters, enough for the password rule, so that a case about the name or the mail
    // fails on that field alone.
    const std::string pw = "password1";
    struct Case {
        std::string_view name;
        RegisterFields fields;
        std::optional<std::string_view> want;
    };
    // The fields are name, mail, password and repeat, and the rules are tried in this order: name
    // length, name characters, mail, password length, equal repeat. Cases that break two rules fix
    // that order. The mail may be blank, and is trimmed before its check, while the passwords are
    // compared exactly, so one trailing space is a mismatch.
    const Case cases[] = {
        {"two letters", {"ab", "", pw, pw}, "Имя пользователя: 3–16 символов"},
        {"three letters", {"abc", "", pw, pw}, std::nullopt},
        {"sixteen", {"abcdefghij_12345", "", pw, pw}, std::nullopt},
        {"seventeen", {"abcdefghij_123456", "", pw, pw}, "Имя пользователя: 3–16 символов"},
        {"trimmed before counting", {"  ab  ", "", pw, pw}, "Имя пользователя: 3–16 символов"},
        {"trimmed before the character rule", {" abc ", "", pw, pw}, std::nullopt},
        {"three Cyrillic letters",
         {"жжж", "", pw, pw},
         "Имя пользователя: только латинские буквы, цифры и _"},
        {"a dash", {"ab-cd", "", pw, pw}, "Имя пользователя: только латинские буквы, цифры и _"},
        {"inner space",
         {"ab cd", "", pw, pw},
         "Имя пользователя: только латинские буквы, цифры и _"},
        {"mail of spaces", {"abc", "   ", pw, pw}, std::nullopt},
        {"good mail", {"abc", " a@b.c ", pw, pw}, std::nullopt},
        {"two @", {"abc", "a@b@c.d", pw, pw}, "Почта: неверный формат"},
        {"no dot after @", {"abc", "a@bc", pw, pw}, "Почта: неверный формат"},
        {"starts with @", {"abc", "@b.c", pw, pw}, "Почта: неверный формат"},
        {"nothing after @", {"abc", "a@", pw, pw}, "Почта: неверный формат"},
        {"no @", {"abc", "ab.c", pw, pw}, "Почта: неверный формат"},
        {"bad mail wins over short password", {"abc", "x", "1", "2"}, "Почта: неверный формат"},
        {"seven characters", {"abc", "", "1234567", "1234567"}, "Пароль: минимум 8 символов"},
        {"eight Cyrillic letters", {"abc", "", "жжжжжжжж", "жжжжжжжж"}, std::nullopt},
        {"short password wins over mismatch",
         {"abc", "", "short", "other"},
         "Пароль: минимум 8 символов"},
        {"repeat with a trailing space", {"abc", "", pw, pw + " "}, "Пароли не совпадают"},
        {"password of spaces", {"abc", "", "        ", "        "}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = registration_problem(c.fields);
        EXPECT_EQ(got ? std::optional<std::string_view>(*got) : std::nullopt, c.want) << c.name;
    }
}

TEST(AuthButtons, ColoursFollowHoverPressAndState) {
    using ui::Color32;
    // The last two arguments are the amounts of hover and press from 0 to 1; the flag before them
    // says whether the button is live.
    const auto idle = login_button_colors(AuthButton::Primary, true, 0, 0);
    EXPECT_EQ(idle.fill, Color32::hex(0x3DDC5A));
    EXPECT_EQ(idle.label, Color32::hex(0x06150C));
    EXPECT_FALSE(idle.outline);
    EXPECT_EQ(login_button_colors(AuthButton::Primary, true, 1, 0).fill, Color32::hex(0x5BE877));
    // With both amounts at 1 the press decides the fill, as a button being pressed is also under
    // the pointer.
    EXPECT_EQ(login_button_colors(AuthButton::Primary, true, 1, 1).fill, Color32::hex(0x22A84C));
    // Hover and press are both at full here, so the equal fill below shows what a button that is
    // not live looks like even under the pointer.
    const auto off = login_button_colors(AuthButton::Primary, false, 1, 1);
    EXPECT_EQ(off.fill, Color32::hex(0x22A84C));
    // A busy or disabled label is the live one: on the deeper green a
    // lighter one read under 4.5:1.
    EXPECT_EQ(off.label, idle.label);

    const auto ghost = login_button_colors(AuthButton::Ghost, true, 0, 0);
    EXPECT_EQ(ghost.fill, Color32::premultiplied(13, 14, 15, 168));
    EXPECT_EQ(ghost.outline, Color32::premultiplied(5, 6, 7, 156));
    // The ghost button answers hover with a lighter outline, where the primary one changes its
    // fill.
    EXPECT_EQ(login_button_colors(AuthButton::Ghost, true, 1, 0).outline,
              Color32::premultiplied(42, 46, 51, 204));
    // A disabled ghost looks idle whatever the pointer does, with a muted label.
    const auto ghost_off = login_button_colors(AuthButton::Ghost, false, 1, 1);
    EXPECT_EQ(ghost_off.fill, ghost.fill);
    EXPECT_EQ(ghost_off.label, colors::muted);
}

// A kept session being checked: the log-in page shows its restore card in
// place of the form, and the form once the service turned the token down.
// In the launcher the start-up pill covers this time; drawn here by the
// page itself in a real window, shot and checked for readability.
TEST(RestoreCard, ShowsWhileAKeptSessionIsCheckedThenTheForm) {
    const char* display = std::getenv("DISPLAY");
    // Copied into a string before the test home changes the environment, since the pointer from
    // getenv may no longer hold after that.
    const std::string shown_on = display ? display : "";
    testing_support::TestHome home;
    testing_support::DevService service;
    ASSERT_TRUE(service.ok());
    // The first validation is answered 3 seconds late. That delay is the time in which the restore
    // card can be drawn and shot.
    service.fault({{"path", "/api/auth/validate"}, {"delay_ms", 3000}, {"times", 1}});
    auto clock = std::make_shared<FakeClock>();
    // The application gets a headless window of its own. The real one opened below only shows the
    // page and is not known to the application.
    app::HeadlessWindow port{*clock};
    app::AppOptions options =
        testing_support::headless_app_options(clock, port, service.base_url(), home.data());
    // The store holds a token that the service has not issued, so the check starts by itself and
    // ends in a refusal.
    options.token_store = std::make_shared<MemoryTokenStore>("kept-but-unknown");
    app::LauncherApp app(std::move(options));
    app::run_frame(app, {app::intent::Navigate{Page::Login}});

    // The home hid the display from the application; the window needs it.
    if (!shown_on.empty()) ::setenv("DISPLAY", shown_on.c_str(), 1);
    auto win = testing_support::open_test_window("ezu restore card", 1180, 700);
    if (!win) {
        // On a machine that has to have a display a missing window is a failure; elsewhere the
        // test is skipped.
        if (!testing_support::display_required())
            GTEST_SKIP() << "no display: " << win.error().to_string();
        FAIL() << win.error().to_string();
    }
    ui::Repainter repainter(*clock);
    auto gui = std::make_unique<ui::Ui>(*clock, (*win)->texture_backend(), repainter);
    // Connects the window and the Ui, so both must exist until the binding is reset at the end.
    auto binding = (*win)->bind(*gui, repainter);
    install_theme(*gui);
    // One turn of both halves: the page is drawn and rendered, then the application handles the
    // intents it produced. The swap is left to the caller, because the screenshot needs the pixels
    // before it.
    const auto frame = [&] {
        std::vector<app::Intent> intents;
        testing_support::begin_test_frame(**win, *gui, "restore", {1180, 700});
        login_page(app, *gui, nullptr, {{0, 18}, {1180, 700}}, intents);
        // Closes the ImGui window that begin_test_frame opened; ImGui requires each Begin to be
        // matched before the frame ends.
        ImGui::End();
        (*win)->render(gui->end_frame(), ui::Color32::hex(0x0A0C0B));
        app::run_frame(app, intents);
    };
    // The name field is drawn with the form but not with the restore card, so finding its id tells
    // the two apart.
    const auto form_drawn = [&] {
        return testing_support::widget_centre(*gui, ui::uid("login_username")).has_value();
    };

    ASSERT_EQ(app.session().auth_mode, app::AuthMode::Restoring);
    // The card has to hold over several frames, with the application running between them.
    for (int i = 0; i < 5; ++i) {
        frame();
        (*win)->swap_buffers();
    }
    EXPECT_FALSE(form_drawn());
    // Armed right before a single frame and taken right after it, so the marks belong to the same
    // frame as the screenshot.
    ui::contrast_arm();
    frame();
    const std::vector<ui::ContrastResult> marks = ui::contrast_take();
    // Read before the swap, as the content of a back buffer is not guaranteed after it.
    auto shot = (*win)->read_pixels();
    ASSERT_TRUE(shot) << shot.error().to_string();
    (*win)->swap_buffers();
    // Checked again after the shot: had the 3 seconds run out by now, the marks and the picture
    // could be of the form.
    ASSERT_EQ(app.session().auth_mode, app::AuthMode::Restoring) << "the restore ended too soon";
    auto saved = testing_support::save_test_screenshot(*shot, "session_restore_card");
    ASSERT_TRUE(saved) << saved.error().to_string();
    std::set<std::string> texts;
    for (const ui::ContrastResult& m : marks) {
        texts.insert(m.text);
        // Each drawn text brings its own required ratio.
        EXPECT_TRUE(m.passes()) << m.text << ": " << m.ratio << " < " << m.needed;
    }
    EXPECT_TRUE(texts.contains("Восстановление сессии"));
    EXPECT_TRUE(texts.contains("Подключение к серверу авторизации…"));

    // The service delays its answer in real time, so the wait is measured with the steady clock
    // and not with the fake one.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!form_drawn() && std::chrono::steady_clock::now() < deadline) {
        frame();
        (*win)->swap_buffers();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(form_drawn());
    // Drawing the form is not enough: the session must have left the restore state too, or the
    // form could not be used.
    EXPECT_EQ(app.session().auth_mode, app::AuthMode::Idle);
    // The binding goes before the Ui it connects, and both go while the window still stands.
    binding.reset();
    gui.reset();
    // Jobs are asked to stop first and waited for second, so that no worker is left running when
    // the application and the service are destroyed.
    app::AppParts(app).core.jobs.request_stop_all();
    EXPECT_TRUE(app::AppParts(app).core.jobs.wait_idle(30s));
}

// The screens against the service: each step draws the current page into
// a headless frame and runs one frame of the application with its intents.
class AuthPages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
        app::AppOptions options =
            testing_support::headless_app_options(clock, window, service.base_url(), home.data());
        options.timings.endpoint_race_wait = 3000ms;
        // The hook goes in with the options, before the application exists, so that any job it
        // starts can be held by name.
        options.job_start_hook = holds.hook();
        owned.emplace(std::move(options));
        // Without the start-up board nothing opens the log-in screen: go there.
        ASSERT_TRUE(until([&] { return !app::login_pending(app()); }));
        // Takes effect within this one application frame, without a page being drawn.
        app::run_frame(*owned, {app::intent::Navigate{Page::Login}});
        ASSERT_EQ(app().window_state().page, Page::Login);
        // Drops the requests made during start-up, so the counts in the tests cover their own
        // requests alone.
        service.clear_log();
    }

    void TearDown() override {
        // gtest calls TearDown even after a failed assertion in SetUp, when there may be no
        // application yet.
        if (!owned) return;
        app::AppParts(*owned).core.jobs.request_stop_all();
        EXPECT_TRUE(app::AppParts(*owned).core.jobs.wait_idle(30s)) << "jobs still running";
        // The application must end here and not with the fixture: holds is declared after owned,
        // so it would be destroyed first, while the application still had its hook.
        owned.reset();
    }

    const app::LauncherApp& app() const { return *owned; }

    // One drawn frame and one application frame; the intents the page added.
    std::vector<app::Intent> step() {
        // Drawing comes first and the application second. A change caused by an intent is
        // therefore seen on the page only in the next step, which is why many tests call step()
        // once more before looking.
        std::vector<app::Intent> intents;
        h.frame([&] {
            const ui::Rect area{{0, 0}, h.display};
            if (app().window_state().page == Page::Login)
                login_page(app(), h.ui, nullptr, area, intents);
            // At most one of the two pages is drawn: the page functions get a read-only
            // application, so the current page cannot change between the two tests.
            if (app().window_state().page == Page::Register)
                register_page(app(), h.ui, nullptr, area, intents);
        });
        // Keeps the moment at which the application wants its next frame, for until() to move the
        // clock to.
        next_due = app::run_frame(*owned, intents).due;
        return intents;
    }

    // Steps until `done`, moving the fake clock to the repaints asked for.
    bool until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        // The limit is in real time, because jobs and the service run on real threads while the
        // fake clock stands.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            step();
            if (done()) return true;
            // A wake from a job comes first: after one, the loop steps again with the clock
            // unmoved. The clock jumps ahead only when 20 ms pass in silence, so timers do not
            // overtake an answer that is about to arrive.
            if (window.wait_for_wake(20ms)) continue;
            // Goes exactly to the due time and no further. A due time already reached needs no
            // move, and advancing by a negative amount is avoided.
            if (next_due && *next_due > clock->now()) clock->advance(*next_due - clock->now());
        }
        return false;
    }

    std::vector<app::Intent> key(ui::Key k, ui::Mods mods = {}) {
        // The key waits in the input queue until the frame drawn by step() takes it, so one call
        // is one key press seen by one frame.
        h.ui.input_queue().key(k, mods);
        return step();
    }
    std::vector<app::Intent> type(std::string_view text) {
        // The whole text arrives in a single frame at whichever field has the focus.
        h.ui.input_queue().text(text);
        return step();
    }

    // Both pages keep their fields in this one object in the temporary store of h.ui. A page must
    // have been drawn in h before, or there is nothing to dereference.
    const AuthForms& forms() { return *h.ui.temp().get<AuthForms>(ui::uid("auth_forms")); }

    // Counts what reached the service, faulted answers included, by exact path.
    size_t requests_to(std::string_view path) {
        size_t n = 0;
        for (const auto& entry : service.log())
            if (entry.value("path", "") == path) ++n;
        return n;
    }

    // Runs `script` with the script driver over the log-in page drawn in
    // `area` of a GUI context of its own (fresh forms, no focus); the
    // intents the page sent. Output of the driver goes to `errors`.
    struct Driven {
        std::vector<app::Intent> sent;
        // Stays at -1 when the script does not come to its end within the allowed frames, which no
        // test accepts.
        int exit_code = -1;
        std::string errors;
    };
    Driven drive_login(std::string_view script, const ui::Rect& area,
                       std::chrono::milliseconds find_wait = 10000ms) {
        Driven out;
        auto driver = ScriptDriver::parse(script, nullptr);
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and the next line leaves.
        EXPECT_TRUE(driver) << driver.error().to_string();
        if (!driver) return out;
        testing_support::Headless page;
        driver->attach(page.ui);
        // How long a command may look for its widget before it fails. Tests that expect the
        // failure pass 0 so as not to wait.
        driver->set_find_wait(find_wait);
        DriverInputFeed feed;
        ::testing::internal::CaptureStderr();
        // The bound of 200 frames ends a script that hangs.
        for (int i = 0; i < 200 && !driver->quit(); ++i) {
            DriverInput input;
            // The order matters: the driver decides the input, the feed puts it into the queue,
            // and the page drawn next reacts to it. The page's intents are only collected in sent
            // and not given to the application, so nothing is requested from the service and the
            // application stays on the log-in page.
            driver->before_frame(app(), input, out.sent);
            feed.feed(input, page.ui.input_queue());
            page.frame([&] { login_page(app(), page.ui, nullptr, area, out.sent); });
        }
        // Ends the capture that was started before the loop; nothing may return between the two,
        // or later output would stay captured.
        out.errors = ::testing::internal::GetCapturedStderr();
        out.exit_code = driver->quit() ? driver->exit_code() : -1;
        return out;
    }

    // The first intent of the wanted type, or null. The pointer leads into the given vector, so a
    // caller that reads its fields must keep that vector; on a temporary only the comparison with
    // null is valid.
    template <class I> static const I* find(const std::vector<app::Intent>& intents) {
        for (const auto& i : intents)
            if (const I* got = std::get_if<I>(&i)) return got;
        return nullptr;
    }

    testing_support::TestHome home;
    testing_support::DevService service;
    // Shared with the application through its options, so moving it here moves the time the
    // application sees.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    app::HeadlessWindow window{*clock};
    std::optional<app::LauncherApp> owned;
    std::optional<std::chrono::steady_clock::time_point> next_due;
    testing_support::Headless h;
    // A request held at its start stays in flight while the test looks: on
    // a busy machine an answer over loopback could otherwise be in first.
    JobHolds holds;
};

TEST_F(AuthPages, TabWalksTheFormAndEnterInThePasswordLogsIn) {
    // The first Tab needs a frame in which the fields have already been drawn.
    step();
    key(ui::Key::Tab);
    EXPECT_EQ(h.ui.focused(), ui::uid("login_username"));
    type("  player ");
    key(ui::Key::Tab);
    EXPECT_EQ(h.ui.focused(), ui::uid("login_password"));
    type("wrong-pw");
    // Held before Enter is pressed; a hold placed later could miss the start of the job.
    holds.hold("ezu-login");
    const auto sent = key(ui::Key::Enter);
    const auto* login = find<app::intent::LogIn>(sent);
    ASSERT_NE(login, nullptr) << "Enter in the password field submits";
    EXPECT_EQ(login->password, "wrong-pw");
    // The check box was not touched, so the intent must not ask for the session to be kept.
    EXPECT_FALSE(login->remember);

    // While the request runs the button reads "Вход…" and Enter does nothing.
    EXPECT_TRUE(login_busy(app()));
    // This key press also runs a whole step while the request is held, so a second submission
    // would show up here and in the request count below.
    EXPECT_EQ(find<app::intent::LogIn>(key(ui::Key::Enter)), nullptr);
    holds.release("ezu-login");

    ASSERT_TRUE(until([&] { return app().session().login_error.has_value(); }));
    EXPECT_EQ(*app().session().login_error, "Неверный логин или пароль");
    // Trying the same name and password again cannot help: no retry.
    step();
    EXPECT_FALSE(
        testing_support::widget_centre(h.ui, ui::uid("login_status").with("error_banner_retry")))
        << "a retry offered for a refusal";
    const auto log = service.log();
    // One request in total also proves that the Enter pressed while busy did not send another.
    ASSERT_EQ(requests_to("/api/auth/login"), 1u);
    for (const auto& entry : log) {
        // The log holds other requests as well, and their bodies need not have a name.
        if (entry.value("path", "") != "/api/auth/login") continue;
        const auto body = nlohmann::json::parse(entry.value("body", "{}"));
        EXPECT_EQ(body.value("username", ""), "player") << "the name goes trimmed";
    }

    // The password field lost nothing; fix it and submit with nothing focused.
    step();
    // With the focus cleared, the first Tab goes to the name and the second to the password, as on
    // a fresh page.
    h.ui.clear_focus();
    key(ui::Key::Tab);
    key(ui::Key::Tab);
    ASSERT_EQ(h.ui.focused(), ui::uid("login_password"));
    for (int i = 0; i < 8; ++i)
        key(ui::Key::Backspace);
    type("secret-pw");
    // Moves the focus off the password field, so that Enter is handled by the page and not by the
    // field.
    h.ui.clear_focus();
    ASSERT_NE(find<app::intent::LogIn>(key(ui::Key::Enter)), nullptr)
        << "Enter with nothing focused submits";
    // Leaving for the home page is the sign of success; the session is read only after it, as it
    // is dereferenced without a check.
    ASSERT_TRUE(until([&] { return app().window_state().page == Page::Home; }));
    EXPECT_EQ(app().session().session->minecraft_username, "player");
}

TEST_F(AuthPages, FocusedButtonsAndCheckBoxActOnTheKeyboard) {
    step();
    for (int i = 0; i < 3; ++i)
        key(ui::Key::Tab);
    // Three Tabs from nothing: name, password, check box.
    EXPECT_EQ(h.ui.focused(), ui::uid("login_remember_me"));
    // Compared with its earlier value, so the test does not depend on how the box starts out.
    const bool before = forms().login.remember;
    key(ui::Key::Space);
    EXPECT_NE(forms().login.remember, before);
    key(ui::Key::Tab);
    EXPECT_EQ(h.ui.focused(), ui::uid("login_submit"));
    key(ui::Key::Tab);
    EXPECT_EQ(h.ui.focused(), ui::uid("login_to_register"));
    // Shift+Tab walks back.
    key(ui::Key::Tab, {.shift = true});
    EXPECT_EQ(h.ui.focused(), ui::uid("login_submit"));
    // The focus is on the submit button, so Enter presses it.
    const auto sent = key(ui::Key::Enter);
    // An empty form is checked here and nothing is sent.
    const auto* error = find<app::intent::ShowLoginError>(sent);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text, "Введите имя пользователя");
    step();
    // The intent was applied in the previous step, and the error stays in the session for the page
    // to show.
    EXPECT_EQ(app().session().login_error, "Введите имя пользователя");
    EXPECT_EQ(requests_to("/api/auth/login"), 0u);
}

TEST_F(AuthPages, RegistrationCarriesNameAndPasswordAndChecksLocally) {
    step();
    key(ui::Key::Tab);
    type("newbie");
    key(ui::Key::Tab);
    type("short");
    // To "Регистрация": check box, "Войти", "Регистрация".
    for (int i = 0; i < 3; ++i)
        key(ui::Key::Tab);
    ASSERT_NE(find<app::intent::OpenRegister>(key(ui::Key::Enter)), nullptr);
    step();
    ASSERT_EQ(app().window_state().page, Page::Register);
    // Name and password move over as typed, without a check: the password of five characters is
    // refused only when the registration is sent.
    EXPECT_EQ(forms().registration.username, "newbie");
    EXPECT_EQ(forms().registration.password, "short");
    EXPECT_EQ(forms().registration.email, "");
    EXPECT_EQ(forms().login.password, "short") << "the log-in password stays as typed";

    // Repeat field: Tab from nothing reaches the name, then e-mail,
    // password, repeat.
    h.ui.clear_focus();
    key(ui::Key::Tab);
    key(ui::Key::Tab);
    type("new@example.org");
    key(ui::Key::Tab);
    key(ui::Key::Tab);
    type("short");
    // The repeat equals the password, so the length is the only rule left to break.
    const auto sent = key(ui::Key::Enter);
    EXPECT_EQ(find<app::intent::Register>(sent), nullptr);
    step();
    EXPECT_EQ(app().session().register_state.error, "Пароль: минимум 8 символов");
    // Had the form been marked busy without a job behind it, nothing would ever free it again.
    EXPECT_FALSE(app().session().register_state.busy);
    EXPECT_EQ(requests_to("/api/auth/register"), 0u) << "a local check sends nothing";

    // Escape in a field only leaves it; the second goes back.
    EXPECT_FALSE(h.ui.focused().is_none());
    // The focused field uses up the first Escape, so someone typing does not lose the page by one
    // key press.
    EXPECT_TRUE(find<app::intent::BackToLogin>(key(ui::Key::Escape)) == nullptr);
    EXPECT_TRUE(h.ui.focused().is_none());
    ASSERT_NE(find<app::intent::BackToLogin>(key(ui::Key::Escape)), nullptr);
    step();
    EXPECT_EQ(app().window_state().page, Page::Login);
    // Going back clears the error, or the page would open with an old message the next time.
    EXPECT_FALSE(app().session().register_state.error);

    // Going there again brings name and password anew and an empty e-mail.
    for (int i = 0; i < 5; ++i)
        key(ui::Key::Tab);
    // With no focus left after Escape, five Tabs pass name, password, check box and submit button
    // and end on this one.
    ASSERT_EQ(h.ui.focused(), ui::uid("login_to_register"));
    key(ui::Key::Enter);
    step();
    ASSERT_EQ(app().window_state().page, Page::Register);
    // The address typed during the first visit must not come back, and neither must the repeated
    // password.
    EXPECT_EQ(forms().registration.email, "");
    EXPECT_EQ(forms().registration.username, "newbie");
    EXPECT_EQ(forms().registration.password_repeat, "");
}

// The script driver finds the form's controls by id: wherever the card
// lies, the typed name and password reach the log-in intent.
TEST_F(AuthPages, TheScriptDriverFillsTheFormByIdWhereverTheCardLies) {
    struct Case {
        std::string_view name;
        ui::Rect area;
    };
    // The first two areas are equal in size and 40 points apart, so a driver that used fixed
    // positions would fail one of them. The third, 420 by 480, leaves the card little room.
    const Case cases[] = {
        {"the card centred in the window", {{0, 0}, {1000, 700}}},
        {"the card 40 points lower and to the right", {{40, 40}, {1040, 740}}},
        {"the card in a narrow corner", {{0, 0}, {420, 480}}},
    };
    for (const Case& c : cases) {
        const Driven run = drive_login(R"(
            wait-id login_username 5000
            focus-id login_username
            text player
            focus-id login_password
            text secret-pw
            click-id login_submit
            # the click's release frame: this loop draws in step with the
            # script, with nothing else to wait for
            frames 2
            quit
        )",
                                       c.area);
        // The exit code comes first, and the driver's own messages are printed with each failure,
        // because they name the script line that went wrong.
        EXPECT_EQ(run.exit_code, 0) << c.name << "\n" << run.errors;
        const auto* login = find<app::intent::LogIn>(run.sent);
        ASSERT_NE(login, nullptr) << c.name << "\n" << run.errors;
        EXPECT_EQ(login->username, "player") << c.name;
        EXPECT_EQ(login->password, "secret-pw") << c.name;
    }
}

TEST_F(AuthPages, BackToBackClicksOfAScriptAreTwoClicks) {
    // No frames command stands between the two clicks, so the driver itself has to keep the press
    // and release of the first apart from those of the second.
    const Driven run = drive_login(R"(
        wait-id login_username 5000
        focus-id login_username
        text player
        focus-id login_password
        text secret-pw
        click-id login_remember_me
        click-id login_submit
        # the click's release frame, drawn in step with the script
        frames 2
        quit
    )",
                                   {{0, 0}, {1000, 700}});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    // A LogIn intent proves the second click and its remember flag the first, so a lost or merged
    // click shows in one of the two.
    const auto* login = find<app::intent::LogIn>(run.sent);
    ASSERT_NE(login, nullptr) << run.errors;
    EXPECT_TRUE(login->remember) << "the check box took the first click";
}

TEST_F(AuthPages, TheScriptFailsClearlyOnAControlItCannotUse) {
    struct Case {
        std::string_view name;
        std::string_view script;
        std::string_view want;
    };
    const Case cases[] = {
        {"a click on an id never drawn", "wait-id login_submit 5000\nclick-id login_nothing\n",
         "ui script line 2 (click-id): no widget \"login_nothing\" is drawn"},
        {"focus on an area that takes none",
         "wait-id login_submit 5000\nfocus-id login_username/frame\n",
         "ui script line 2 (focus-id): \"login_username/frame\" takes no keyboard focus"},
        {"a wait for an id never drawn", "wait-id login_nothing 0\n",
         "ui script line 1 (wait-id): no widget \"login_nothing\" is drawn"},
    };
    for (const Case& c : cases) {
        // With a find wait of 0 the missing widget fails at once instead of after the default 10
        // seconds.
        const Driven run = drive_login(c.script, {{0, 0}, {1000, 700}}, 0ms);
        EXPECT_EQ(run.exit_code, 3) << c.name;
        // A search within the output, since the driver may write more than the wanted sentence.
        EXPECT_NE(run.errors.find(c.want), std::string::npos) << c.name << "\n" << run.errors;
        // A failed script must not have submitted anything on the way.
        EXPECT_TRUE(run.sent.empty()) << c.name;
    }
}

TEST_F(AuthPages, RegistrationWhileBusyIgnoresEscapeAndSucceedsToHome) {
    step();
    for (int i = 0; i < 5; ++i)
        key(ui::Key::Tab);
    key(ui::Key::Enter);
    step();
    ASSERT_EQ(app().window_state().page, Page::Register);
    // The request is held at its start while keys are pressed meanwhile.
    holds.hold("ezu-register");
    // Clears the focus so that the next Tab starts at the name field, wherever opening the page
    // left it.
    h.ui.clear_focus();
    key(ui::Key::Tab);
    type("  fresh_user ");
    key(ui::Key::Tab);
    // Two Tabs in a row pass over the e-mail field, which stays empty and is allowed to.
    key(ui::Key::Tab);
    type("long-enough");
    key(ui::Key::Tab);
    type("long-enough");
    h.ui.clear_focus();
    const auto sent = key(ui::Key::Enter);
    const auto* reg = find<app::intent::Register>(sent);
    ASSERT_NE(reg, nullptr);
    // The name is trimmed on its way into the intent; the field itself was typed with spaces
    // around it.
    EXPECT_EQ(reg->username, "fresh_user");
    EXPECT_EQ(reg->email, "");
    step();
    // An assertion, because the key presses below prove nothing unless the request is still in
    // flight.
    ASSERT_TRUE(app().session().register_state.busy);
    // Nothing is focused, so this Escape would go back at once if the page were not busy.
    EXPECT_EQ(find<app::intent::BackToLogin>(key(ui::Key::Escape)), nullptr);
    EXPECT_EQ(find<app::intent::Register>(key(ui::Key::Enter)), nullptr);
    EXPECT_EQ(app().window_state().page, Page::Register);
    holds.release("ezu-register");

    ASSERT_TRUE(until([&] { return app().window_state().page == Page::Home; }));
    EXPECT_EQ(app().session().session->minecraft_username, "fresh_user");
    // The count confirms that the Enter pressed while busy started no second registration.
    EXPECT_EQ(requests_to("/api/auth/register"), 1u);

    // Once the screens were left, the typed passwords are gone.
    step();
    // The intent is given to the application directly, as the home page is not drawn by this
    // fixture.
    app::run_frame(*owned, {app::intent::LogOut{}});
    ASSERT_EQ(app().window_state().page, Page::Login);
    step();
    // Checked after a step that draws the log-in page again, so these are the values its fields
    // really work with.
    EXPECT_EQ(forms().login.password, "");
    EXPECT_EQ(forms().registration.password, "");
    // The name does return: the form takes the one the session remembers.
    EXPECT_EQ(forms().login.username, app().session().login_username);
}

TEST_F(AuthPages, ServiceFailureShowsTheBannerAndRetrySubmitsAgain) {
    // The fault is used up by one request, so the retry reaches the ordinary log-in of the
    // service.
    service.fault({{"path", "/api/auth/login"}, {"status", 503}, {"times", 1}});
    step();
    key(ui::Key::Tab);
    type("player");
    key(ui::Key::Tab);
    type("secret-pw");
    ASSERT_NE(find<app::intent::LogIn>(key(ui::Key::Enter)), nullptr);
    ASSERT_TRUE(until([&] { return app().session().login_error.has_value(); }));
    // A failed request must free the form again, or the retry could not be sent.
    EXPECT_FALSE(login_busy(app()));
    // The banner's retry lies in the status area under the buttons; press
    // it with the pointer as a player would.
    step();
    // The position is looked up in the frame just drawn, so the click lands on the button wherever
    // the banner has put it.
    const auto retry =
        testing_support::widget_centre(h.ui, ui::uid("login_status").with("error_banner_retry"));
    ASSERT_TRUE(retry) << "no retry drawn";
    h.pointer = *retry;
    step();
    // Pointer, press and release each get a frame of their own. The button acts on the release, so
    // the intent is expected from the third step.
    h.button_down = true;
    step();
    h.button_down = false;
    ASSERT_NE(find<app::intent::LogIn>(step()), nullptr) << "the retry sent nothing";
    ASSERT_TRUE(until([&] { return app().window_state().page == Page::Home; }));
    // The refused attempt was logged too, so one failure and one retry make two; the retry used
    // the name and password still in the form.
    EXPECT_EQ(requests_to("/api/auth/login"), 2u);
}

} // namespace
} // namespace ezu
