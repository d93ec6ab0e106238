// The account panel's head in the real window against the test service: after
// an upload the panel shows the face of the account's own skin (from the
// picture cache, under its own key), not the built-in head. Then the window's
// controls by the keyboard alone: the focused close button shows itself with
// the pointer far away, Enter on the minimise button minimises, Space on the
// panel's "+" opens the account page. The screenshots are for a person to
// look at.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "ui/kit/image.h"
#include "window_run.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;

// A 64 x 64 skin whose front face is one colour with two eyes, and whose
// hat layer puts a brown fringe over the face's top row; the rest of the
// hat layer is clear.
std::string face_skin(uint8_t r, uint8_t g, uint8_t b) {
    ui::RgbaImage img;
    img.width = 64;
    img.height = 64;
    img.pixels.assign(64 * 64 * 4, 0);
    auto put = [&](int x, int y, uint8_t pr, uint8_t pg, uint8_t pb) {
        uint8_t* p = &img.pixels[(size_t(y) * 64 + size_t(x)) * 4];
        p[0] = pr;
        p[1] = pg;
        p[2] = pb;
        p[3] = 255;
    };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool front = x >= 8 && x < 16 && y >= 8;
            if (front)
                put(x, y, r, g, b);
            else
                put(x, y, 90, 60, 40);
        }
    put(10, 12, 255, 255, 255);
    put(13, 12, 255, 255, 255);
    for (int x = 40; x < 48; ++x)
        put(x, 8, 110, 70, 30);
    auto png = ui::encode_png(img);
    return png ? std::string(png->begin(), png->end()) : std::string();
}

// Pixels of the picture within the rectangle close to the colour.
int count_near(const fs::path& png, int x0, int y0, int x1, int y1, int r, int g, int b) {
    const std::string bytes = testing_support::read_file(png);
    auto img = ui::decode_png({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    if (!img) return -1;
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, img->height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, img->width); ++x) {
            const uint8_t* p = &img->pixels[(size_t(y) * size_t(img->width) + size_t(x)) * 4];
            if (std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) < 30) ++n;
        }
    return n;
}

TEST(AccountHeadWindow, TheSkinsFaceThenTheWindowControlsByKeyboard) {
    const std::string display = testing_support::display_name();
    if (display.empty()) GTEST_SKIP() << "no display";
    testing_support::TestHome home;
    testing_support::DevService service;
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    service.set_instances(nlohmann::json::array());

    const fs::path skin = home.root() / "face.png";
    testing_support::write_file(skin, face_skin(230, 40, 200));

    const testing_support::WindowRun run = testing_support::run_window(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {login}
        wait page=home 20000
        wait skin_version=0 20000
        wait settled=yes 20000
        screenshot account_panel_default_head
        click-id sidebar_nav_btn/profile
        click-id profile_tab_btn/skins
        wait cape=no 20000
        pick {skin}
        click-id profile_primary_hover/skin_upload
        wait look_skin=taken 20000
        click-id profile_tab_btn/overview
        wait profile_tab=overview 20000
        wait settled=yes 20000
        screenshot profile_header_skin
        click-id sidebar_nav_btn/home
        wait page=home 10000
        wait head_skin=taken 20000
        move 500 400
        wait settled=yes 20000
        screenshot account_panel_skin_head
        focus-id title_bar_close
        wait settled=yes 20000
        screenshot title_bar_close_focused
        focus-id title_bar_minimise
        wait settled=yes 20000
        screenshot title_bar_minimise_focused
        key Enter
        wait minimised=yes 20000
        intent show
        wait window=visible 20000
        focus-id account_card_topup
        key Space
        wait page=profile 10000
        quit
)",
                    fmt::arg("login", testing_support::log_in_lines("player", "secret-pw")),
                    fmt::arg("skin", skin.string())),
        "account_head");
    ASSERT_EQ(run.code, 0) << run.output;

    // The avatar box: the card's left + 12, top + 12, 50 x 50, the card at the
    // panel's inner left (1180 - 310 + 14) and 36 px from the top.
    const fs::path dir(EZU_SCREENSHOT_DIR);
    const int ax = 1180 - 310 + 14 + 12, ay = 18 + 18 + 12;
    EXPECT_GT(
        count_near(dir / "account_panel_skin_head.png", ax, ay, ax + 50, ay + 50, 230, 40, 200),
        1800)
        << "the face of the uploaded skin fills the avatar box";
    EXPECT_EQ(
        count_near(dir / "account_panel_default_head.png", ax, ay, ax + 50, ay + 50, 230, 40, 200),
        0);
    // The account page's header shows the same face in its 96 px avatar
    // (left of the page's middle, apart from the side panel's head).
    EXPECT_GT(count_near(dir / "profile_header_skin.png", 220, 0, 860, 400, 230, 40, 200), 6000)
        << "the header's avatar is the uploaded skin's face";
}

} // namespace
} // namespace ezu
