// The account page in the real window against the test service: each tab
// with seeded data, the UUID copied to the clipboard, a top-up whose
// payment modal shows a QR code that decodes (zbar, from the screenshot) to
// exactly the payment's link, "Оплачено" only after the service marked the
// payment paid while the window polled a while without it, each tab again in
// a narrow window and two at the smallest, and the page without a session.
// The screenshots are for a person to look at.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zbar.h>

#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "ui/kit/image.h"
#include "window_run.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The QR codes zbar finds in a screenshot, as raw bytes.
std::vector<std::string> qr_codes_in(const fs::path& png) {
    // A picture that does not decode gives an empty list, the same answer as a picture with no
    // code in it, so a caller expecting a code has to check the count first.
    const std::string bytes = testing_support::read_file(png);
    auto image = ui::decode_png({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    if (!image) return {};
    // One byte per pixel with no padding between rows, because the Y800 format named below is
    // plain 8-bit brightness and zbar finds a row by the width alone.
    std::vector<uint8_t> grey(size_t(image->width) * size_t(image->height));
    for (size_t i = 0; i < grey.size(); ++i) {
        const uint8_t* px = &image->pixels[i * 4];
        // The weights add up to 100, so the sum divided by 100 stays within a byte: white gives
        // 25500 / 100 = 255 and pure red 7650 / 100 = 76. Alpha is left out.
        grey[i] = uint8_t((int(px[0]) * 30 + int(px[1]) * 59 + int(px[2]) * 11) / 100);
    }
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    // ZBAR_NONE addresses every kind of code at once, so all are switched off here and QR alone is
    // switched on next. In the opposite order this call would switch QR off again, and without it
    // a striped part of the page could be counted as a barcode.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // Binary mode hands over the bytes as they were encoded, with no guess at a character set, so
    // the result can be compared with the link byte for byte.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    zbar::zbar_image_t* z = zbar::zbar_image_create();
    zbar::zbar_image_set_format(z, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(z, unsigned(image->width), unsigned(image->height));
    // The null handler means zbar does not free the buffer: it still belongs to grey, which has to
    // outlive z and must not be resized while z is in use.
    zbar::zbar_image_set_data(z, grey.data(), grey.size(), nullptr);
    std::vector<std::string> out;
    // Zero means nothing was found and a negative result means the scan failed; both leave the
    // list empty.
    if (zbar::zbar_scan_image(scanner, z) > 0) {
        for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(z); s != nullptr;
             s = zbar::zbar_symbol_next(s)) {
            // The symbols and their data belong to the image, so each is copied into a string of
            // its own before the image is destroyed. The length is passed along because binary
            // data may hold a zero byte, at which a plain C string would end.
            out.emplace_back(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s));
        }
    }
    zbar::zbar_image_destroy(z);
    zbar::zbar_image_scanner_destroy(scanner);
    return out;
}

// googletest builds a new fixture for each test, so every test starts with its own home directory
// and its own service holding one user and no game instances. What a test seeds or books therefore
// cannot leak into another one.
class AccountWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp at once, and googletest then does not run the test body, so a
        // machine without a display reports a skip and not a failure.
        if (display.empty()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(service.ok());
        // The name and password have to match those given to log_in_lines in the script. A failed
        // assertion here also keeps the test body from running.
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
        service.set_instances(json::array());
    }

    // Stores one part of the user's account data in the service. The first argument becomes the
    // last piece of the path, so "stats" goes to /__account/stats, and the value is wrapped
    // together with the user it belongs to. It has to run before the window asks for that part.
    void seed(std::string_view what, const json& value) {
        service.control("PUT", fmt::format("/__account/{}", what),
                        {{"username", "player"}, {"value", value}});
    }

    // Takes the same bare name that the script's screenshot step uses; the extension is added
    // here.
    fs::path shot(std::string_view name) const {
        return fs::path(EZU_SCREENSHOT_DIR) / fmt::format("{}.png", name);
    }

    // Members are destroyed in reverse order, so the service goes away before the home directory
    // does.
    const std::string display = testing_support::display_name();
    testing_support::TestHome home;
    testing_support::DevService service;
};

// Two sides run at once here. The script drives the window up to the open payment, dumps its state
// and stands at "wait payment=paid"; meanwhile this body reads the link from the window's output,
// watches the service for polls and then marks the payment paid, which lets the script go on. The
// screenshots are examined only after the window has ended.
TEST_F(AccountWindow, EveryTabThePaymentModalAndTheLoggedOutPage) {
    // Every seeded time is counted back from this moment, so the ages on the page are the same
    // whenever the test runs: an account made 400 * 86400 seconds ago is 400 days old on any date.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Used twice: seeded into the profile, and put into the script as the text the clipboard must
    // hold after the copy button is clicked.
    const std::string uuid = "3f2a9c1e-7b44-4d1a-9e0f-5c6d7e8f9a0b";
    seed("profile", {{"uuid_mc", uuid},
                     {"role", "vip"},
                     {"email", "player@mail.example"},
                     {"email_verified", true},
                     {"created_at", now - 400 * 86400},
                     {"last_login_at", now - 7200},
                     {"hwid_hash", "a1b2c3d4e5f60718293a4b5c6d7e8f90"},
                     {"last_platform", "linux"},
                     {"mc_sessions_week", 4},
                     {"mc_sessions_month", 17},
                     {"favorite_instance_id", "vanilla"},
                     {"favorite_instance_name", "Ванильный сервер"}});
    // The script waits for account_sessions=2, so a session added or removed here needs the same
    // change there. One entry is the current session and the other is not, which puts both kinds
    // of row in the picture.
    seed("sessions", json::array({{{"id", "a7f3c9e2b1d84f6a9c0e"},
                                   {"kind", "launcher"},
                                   {"user_agent", "ezu-launcher/0.1.91 (Linux)"},
                                   {"client_ip", "127.0.0.1"},
                                   {"created_at", now - 3600},
                                   {"last_used_at", now - 30},
                                   {"current", true}},
                                  {{"id", "web-5521"},
                                   {"kind", "web"},
                                   {"user_agent", "Firefox 121"},
                                   {"client_ip", "10.20.30.40"},
                                   {"created_at", now - 5 * 86400},
                                   {"last_used_at", now - 2 * 86400},
                                   {"current", false}}}));
    // The rows add up to the totals: 20 + 8 + 3 = 31 times 5400 seconds, and 25 + 12 + 5 = 42
    // sessions. The empty name covers a server the service sends without a title.
    seed("stats", {{"total_sessions", 42},
                   {"total_playtime_seconds", 5400 * 31},
                   {"per_server", json::array({{{"instance_id", "vanilla"},
                                                {"name", "Ванильный сервер"},
                                                {"playtime_seconds", 5400 * 20},
                                                {"sessions", 25},
                                                {"last_seen", now - 3600}},
                                               {{"instance_id", "fabric"},
                                                {"name", ""},
                                                {"playtime_seconds", 5400 * 8},
                                                {"sessions", 12},
                                                {"last_seen", now - 3 * 86400}},
                                               {{"instance_id", "forge"},
                                                {"name", "Техно-сборка"},
                                                {"playtime_seconds", 5400 * 3},
                                                {"sessions", 5},
                                                {"last_seen", now - 40 * 86400}}})}});
    // Four entries, two that add and two that take away, match "wait account_history=4" in the
    // script; the paid top-up later makes it 5. The last one has an empty text, so a row without a
    // note is shown too.
    for (const auto& [delta, reason, ref] :
         std::initializer_list<std::tuple<int, std::string_view, std::string_view>>{
             {500, "topup", "ЮKassa"},
             {-99, "purchase", "Плащ на 30 дней"},
             {50, "admin_grant", "Бонус за отзыв"},
             {-20, "refund", ""}}) {
        service.control(
            "POST", "/__wallet/book",
            {{"username", "player"}, {"delta", delta}, {"reason", reason}, {"ref_text", ref}});
    }

    // Returns while the script is still running, which is what lets the code below act in the
    // middle of it. The amount is typed after the 500 chip was clicked, so the order also shows
    // that typed digits win over the chip. The dump has to come before the wait for the paid
    // state, because the link is read from it.
    testing_support::StartedWindow window = testing_support::start_window(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {login}
        wait page=home 20000
        click-id sidebar_nav_btn/profile
        wait account_record=fetched 20000
        wait settled=yes 20000
        screenshot account_overview
        click-id profile_uuid_copy
        wait clipboard={uuid} 20000
        click-id profile_tab_btn/achievements
        wait profile_tab=achievements 20000
        wait settled=yes 20000
        screenshot account_achievements
        click-id profile_tab_btn/security
        wait account_sessions=2 20000
        wait profile_tab=security 20000
        wait settled=yes 20000
        screenshot account_security
        click-id profile_tab_btn/wallet
        wait account_history=4 20000
        wait profile_tab=wallet 20000
        wait settled=yes 20000
        screenshot account_wallet
        click-id profile_amount_chip/500
        focus-id profile_topup_amount
        text 75o0
        wait settled=yes 20000
        screenshot account_topup
        click-id profile_primary_hover/topup_submit
        wait payment=waiting 20000
        wait settled=yes 20000
        screenshot payment_modal
        dump
        wait payment=paid 60000
        # the tick drawn whole on a clock that stands: two frames show it
        freeze
        advance 1000
        frames 2
        screenshot payment_paid
        thaw
        wait payment=none 20000
        click-id profile_tab_btn/wallet
        wait account_history=5 20000
        wait settled=yes 20000
        screenshot wallet_history_paid
        click-id profile_tab_btn/stats
        wait account_stats=fetched 20000
        wait profile_tab=stats 20000
        wait settled=yes 20000
        screenshot account_stats
        resize 900 600
        wait size=900x600 20000
        wait settled=yes 20000
        screenshot profile_narrow_stats
        hover-id profile_ghost_hover/Обновить
        wheel -40
        wait settled=yes 20000
        screenshot profile_narrow_stats_end
        click-id profile_tab_btn/overview
        wait profile_tab=overview 20000
        wait settled=yes 20000
        screenshot profile_narrow_overview
        hover-id profile_logout
        wheel -40
        wait settled=yes 20000
        screenshot profile_narrow_overview_end
        click-id profile_tab_btn/wallet
        wait profile_tab=wallet 20000
        wait settled=yes 20000
        screenshot profile_narrow_wallet
        hover-id profile_amount_chip/100
        wheel -40
        wait settled=yes 20000
        screenshot profile_narrow_wallet_end
        click-id profile_tab_btn/security
        wait profile_tab=security 20000
        wait settled=yes 20000
        screenshot profile_narrow_security
        hover-id profile_email_input
        wheel -40
        wait settled=yes 20000
        screenshot profile_narrow_security_end
        click-id profile_tab_btn/skins
        wait profile_tab=skins 20000
        wait settled=yes 20000
        screenshot profile_narrow_skins
        hover-id profile_scroll/skins
        wheel -40
        wait settled=yes 20000
        screenshot profile_narrow_skins_end
        click-id profile_tab_btn/achievements
        wait profile_tab=achievements 20000
        wait settled=yes 20000
        screenshot profile_narrow_achievements
        resize 760 540
        wait size=760x540 20000
        click-id profile_tab_btn/overview
        wait profile_tab=overview 20000
        hover-id profile_scroll/overview
        wheel 40
        wait settled=yes 20000
        screenshot profile_smallest_overview
        click-id profile_tab_btn/security
        wait profile_tab=security 20000
        hover-id profile_scroll/security
        wheel 40
        wait settled=yes 20000
        screenshot profile_smallest_security
        wheel -6
        wait settled=yes 20000
        screenshot profile_smallest_security_sessions
        click-id profile_tab_btn/wallet
        wait profile_tab=wallet 20000
        hover-id profile_scroll/wallet
        wheel 40
        wait settled=yes 20000
        screenshot profile_smallest_wallet
        click-id profile_tab_btn/stats
        wait profile_tab=stats 20000
        hover-id profile_scroll/stats
        wheel 40
        wait settled=yes 20000
        screenshot profile_smallest_stats
        resize 1180 700
        wait size=1180x700 20000
        click-id profile_tab_btn/overview
        wait profile_tab=overview 20000
        hover-id profile_logout
        wheel 40
        wait settled=yes 20000
        click-id profile_logout
        click-id dialog_act/logout
        wait page=login 20000
        intent navigate profile
        wait page=profile 20000
        wait settled=yes 20000
        screenshot account_logged_out
        click-id profile_primary_hover/profile_login
        wait page=login 20000
        quit
)",
                    fmt::arg("login", testing_support::log_in_lines("player", "secret-pw")),
                    fmt::arg("uuid", uuid)));

    // The window polls a while without the payment, then it is paid.
    std::optional<std::string> qr;
    // The limit has to cover the start, the log-in and every script step before the dump. The loop
    // ends as soon as a whole link has been read.
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    while (!qr && std::chrono::steady_clock::now() < deadline) {
        // The dump lists the payment's state, then its link.
        const std::string out = testing_support::read_file(window.out_file);
        // The search for the link starts at the waiting line, so only a link listed after that
        // state is taken. Each step passes npos on when the one before found nothing, and the next
        // pass then reads the file afresh.
        const size_t waiting = out.find("state: payment=waiting\n");
        const std::string key = "state: payment_qr=";
        const size_t at = waiting == std::string::npos ? waiting : out.find(key, waiting);
        // The window may be in the middle of writing, so a link counts only once its line has
        // ended. The key is 18 characters long: with the line starting at 100 and its end at 158,
        // the link is the 40 characters from 118.
        const size_t end = at == std::string::npos ? at : out.find('\n', at);
        if (end != std::string::npos) qr = out.substr(at + key.size(), end - at - key.size());
        if (!qr) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(qr) << testing_support::read_file(window.out_file);
    const auto topups = service.requests("POST", "/api/vispa/topup");
    // Exactly one request, so a single click that ordered two payments would fail here. It also
    // makes the uses of topups[0] below valid.
    ASSERT_EQ(topups.size(), 1u);
    // The body was recorded as text and is parsed first, so spacing does not matter, while an
    // extra field would still fail the comparison. The 750 comes from typing 75o0.
    EXPECT_EQ(json::parse(topups[0]["body"].get<std::string>()), json({{"amount_rub", 750}}))
        << "the typed digits, the letter dropped";
    // A few polls go by unpaid before the payment is made.
    const int64_t opened_at = topups[0]["at_ms"].get<int64_t>();
    // Counts the balance requests that came strictly after the top-up. Both times come from the
    // service's own record, so no second clock is involved, and balance fetches made earlier, such
    // as those for the wallet tab, are left out: with the top-up at 5000, requests at 4200 and
    // 7000 count as one.
    auto polls = [&] {
        size_t n = 0;
        for (const auto& e : service.requests("GET", "/api/vispa/balance"))
            n += e["at_ms"].get<int64_t>() > opened_at ? 1 : 0;
        return n;
    };
    // The payment is not marked paid until this loop is over, so the polls counted are ones
    // answered without it. If the time runs out, the assertion below reports it.
    const auto polled_by = std::chrono::steady_clock::now() + 30s;
    while (polls() < 3 && std::chrono::steady_clock::now() < polled_by)
        std::this_thread::sleep_for(100ms);
    ASSERT_GE(polls(), 3u) << "the window polls while the payment is open";
    // The id is what follows the link's last slash. If there were no slash, npos + 1 wraps to 0
    // and the whole text would be taken.
    const std::string payment_id = qr->substr(qr->rfind('/') + 1);
    // This must come before finish_window: the script stands at the wait for the paid state, and
    // nothing else in the test moves it on.
    service.control("POST", "/__payments/" + payment_id + "/paid");

    // The exit code is checked before any picture, so a script that stopped half-way is reported
    // with its own output and not as a row of missing screenshots.
    const testing_support::WindowRun run = testing_support::finish_window(window, 180s);
    ASSERT_EQ(run.code, 0) << run.output;

    // The link from the dump is what the window says it shows; the decoded picture is what a phone
    // would really read. The count is asserted first because codes[0] needs an element.
    const std::vector<std::string> codes = qr_codes_in(shot("payment_modal"));
    ASSERT_EQ(codes.size(), 1u) << "one QR code in the modal";
    EXPECT_EQ(codes[0], *qr);
    // Once the payment is through, no code that could be scanned again may remain on screen.
    EXPECT_TRUE(qr_codes_in(shot("payment_paid")).empty());
    // Only the names listed here are checked, so a screenshot added to the script needs its name
    // added here as well to be covered.
    for (std::string_view name :
         {"account_overview", "account_achievements", "account_security", "account_wallet",
          "account_topup", "payment_modal", "payment_paid", "wallet_history_paid", "account_stats",
          "account_logged_out", "profile_narrow_overview", "profile_narrow_stats",
          "profile_narrow_wallet", "profile_narrow_security", "profile_narrow_skins",
          "profile_narrow_achievements", "profile_smallest_overview"}) {
        EXPECT_TRUE(fs::exists(shot(name))) << name;
    }
}

} // namespace
} // namespace ezu
