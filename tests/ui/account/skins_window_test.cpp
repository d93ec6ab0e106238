// The skins tab and the settings page's skin card in the real window
// against the test service: uploads through the scripted file chooser
// arrive as multipart with the right parts, the preview then shows the
// uploaded skin (64x64 slim and classic, a 64x32 one, a cape), a drag turns
// it, removals go through, and a file too large or a JPEG named .png is
// refused without a request. The screenshots are for a person to look at.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "image/picture.h"
#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "window_run.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Rgb {
    uint8_t r, g, b;
};

class Canvas {
public:
    Canvas(int w, int h) {
        img_.width = w;
        img_.height = h;
        img_.pixels.assign(size_t(w) * size_t(h) * 4, 0);
    }
    void fill(int x, int y, int w, int h, Rgb c) {
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col) {
                uint8_t* p = &img_.pixels[(size_t(row) * size_t(img_.width) + size_t(col)) * 4];
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
                p[3] = 255;
            }
    }
    std::string png() const { return encode_png(img_).value(); }

private:
    RgbaImage img_;
};

constexpr Rgb kSkinTone{214, 160, 120};
constexpr Rgb kHair{70, 45, 25};
constexpr Rgb kPants{40, 50, 120};
constexpr Rgb kShoes{50, 50, 50};

// A box unwrap at (u, v) of size w x h x d filled with one colour.
void box(Canvas& c, int u, int v, int w, int h, int d, Rgb colour) {
    c.fill(u + d, v, 2 * w, d, colour);
    c.fill(u, v + d, 2 * (w + d), h, colour);
}

// A plain skin: a face with hair and eyes, a shirt of `shirt`, blue trousers;
// the outer layers left transparent.
std::string make_skin(Rgb shirt, bool legacy, int arm) {
    Canvas c(64, legacy ? 32 : 64);
    box(c, 0, 0, 8, 8, 8, kSkinTone);
    c.fill(8, 0, 8, 8, kHair);  // top
    c.fill(0, 8, 32, 2, kHair); // the hair line all round
    c.fill(24, 8, 8, 8, kHair); // back of the head
    c.fill(9, 12, 2, 1, {255, 255, 255});
    c.fill(10, 12, 1, 1, {40, 60, 160});
    c.fill(13, 12, 2, 1, {255, 255, 255});
    c.fill(13, 12, 1, 1, {40, 60, 160});
    c.fill(10, 14, 4, 1, {150, 80, 60});
    box(c, 16, 16, 8, 12, 4, shirt);
    box(c, 40, 16, arm, 12, 4, shirt);
    c.fill(40, 28, 2 * (arm + 4), 4, kSkinTone); // hands
    box(c, 0, 16, 4, 12, 4, kPants);
    c.fill(0, 29, 16, 3, kShoes);
    if (!legacy) {
        box(c, 16, 48, 4, 12, 4, kPants);
        c.fill(16, 61, 16, 3, kShoes);
        box(c, 32, 48, arm, 12, 4, shirt);
        c.fill(32, 60, 2 * (arm + 4), 4, kSkinTone);
    }
    return c.png();
}

std::string make_cape() {
    Canvas c(64, 32);
    box(c, 0, 0, 10, 16, 1, {120, 20, 30});
    c.fill(1, 1, 10, 16, {200, 30, 40}); // the outer side
    c.fill(1, 7, 10, 3, {240, 200, 60});
    return c.png();
}

// Pixels of the screenshot inside the rectangle close to the colour.
int count_near(const fs::path& png, int x0, int y0, int x1, int y1, Rgb want) {
    const std::string bytes = testing_support::read_file(png);
    auto img = decode_png({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    if (!img) return -1;
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, img->height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, img->width); ++x) {
            const uint8_t* p = &img->pixels[(size_t(y) * size_t(img->width) + size_t(x)) * 4];
            // Faces are shaded by their side: any of the four shades counts.
            for (float f : {0.52f, 0.68f, 0.84f, 1.0f}) {
                if (std::abs(p[0] - want.r * f) + std::abs(p[1] - want.g * f) +
                        std::abs(p[2] - want.b * f) <
                    36) {
                    ++n;
                    break;
                }
            }
        }
    return n;
}

TEST(SkinsWindow, UploadsThePreviewTheCapeAndTheSettingsCard) {
    const std::string display = testing_support::display_name();
    if (display.empty()) GTEST_SKIP() << "no display";
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());

    const fs::path dir = home.root() / "pictures";
    fs::create_directories(dir);
    auto put = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    // Shirts in colours no other part of the window has.
    constexpr Rgb kMagenta{230, 40, 200};
    constexpr Rgb kCyan{30, 210, 230};
    constexpr Rgb kOrange{240, 140, 20};
    const std::string big =
        put("big.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(65 * 1024, '\0'));
    const std::string jpeg =
        put("photo.png", std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10) + std::string(4000, 'j'));
    const std::string slim = put("slim.png", make_skin(kMagenta, false, 3));
    const std::string classic = put("classic.png", make_skin(kCyan, false, 4));
    const std::string legacy = put("legacy.png", make_skin(kOrange, true, 4));
    const std::string cape = put("cape.png", make_cape());
    // The figure wears the cape only while its subscription runs: a month
    // left, too far off for the expiry reminder.
    const auto in_a_month =
        std::chrono::duration_cast<std::chrono::seconds>(
            (std::chrono::system_clock::now() + std::chrono::days(30)).time_since_epoch())
            .count();
    service.control("PUT", "/__cape", {{"username", "player"}, {"expires_at", in_a_month}});

    const testing_support::WindowRun run = testing_support::run_window(
        home, display, service.base_url(),
        testing_support::with_contrast_checks(fmt::format(
            R"(
        wait board=full 20000
        {login}
        wait page=home 20000
        click-id sidebar_nav_btn/profile
        click-id profile_tab_btn/skins
        wait cape=no 20000
        pick {big}
        click-id profile_primary_hover/skin_upload
        wait skin_status=Ошибка: файл больше 64 КБ 20000
        pick {jpeg}
        click-id profile_primary_hover/skin_upload
        wait skin_status=Ошибка: это не PNG 20000
        click-id profile_skin_segment/slim
        wait skin_model=slim 20000
        pick {slim}
        click-id profile_primary_hover/skin_upload
        wait skin=64x64/slim 20000
        wait look_skin=taken 20000
        # each shot once the upload's notice (3.5 s, fading at its end) is gone
        advance 4000
        wait settled=yes 20000
        screenshot preview_slim
        pick {legacy}
        click-id profile_primary_hover/skin_upload
        wait skin=64x32/slim 20000
        click-id profile_skin_segment/classic
        pick {legacy}
        click-id profile_primary_hover/skin_upload
        wait skin=64x32/classic 20000
        wait look_skin=taken 20000
        advance 4000
        wait settled=yes 20000
        screenshot preview_legacy
        pick {classic}
        click-id profile_primary_hover/skin_upload
        wait skin=64x64/classic 20000
        wait look_skin=taken 20000
        advance 4000
        wait settled=yes 20000
        screenshot preview_classic
        pick {cape}
        click-id profile_primary_hover/cape_upload
        wait cape=yes 20000
        wait cape_busy=no 20000
        wait look_cape=taken 20000
        advance 4000
        wait settled=yes 20000
        screenshot preview_cape
        screenshot skins_tab
        hover-id skins_preview
        # the drag: each step of the pointer has a frame of its own
        press
        frames 1
        move 380 340
        frames 1
        move 420 342
        frames 1
        move 470 344
        frames 1
        move 520 346
        frames 1
        move 560 346
        frames 1
        move 600 346
        frames 1
        release
        wait settled=yes 20000
        screenshot preview_turned
        click-id profile_ghost_hover/cape_delete
        wait cape=no 20000
        click-id profile_ghost_hover/skin_delete
        wait skin=none 20000
        click-id sidebar_nav_btn/settings
        wait page=settings 20000
        pick {slim}
        click-id settings_segment/slim
        click-id settings_primary/skin_upload
        wait skin_status=✓ Скин обновлён 20000
        wait settled=yes 20000
        screenshot settings_skin
        dump
        quit
    )",
            fmt::arg("login", testing_support::log_in_lines("player", "secret-pw")),
            fmt::arg("big", big), fmt::arg("jpeg", jpeg), fmt::arg("slim", slim),
            fmt::arg("classic", classic), fmt::arg("legacy", legacy), fmt::arg("cape", cape))),
        "window", std::chrono::seconds(240));
    ASSERT_EQ(run.code, 0) << run.output;

    // The two refused files never reached the service; every other upload
    // arrived as multipart with its model and the file's bytes.
    const auto uploads = service.requests("POST", "/api/skins/upload");
    ASSERT_EQ(uploads.size(), 5u) << run.output;
    const std::pair<const char*, size_t> sent[] = {
        {"slim", fs::file_size(slim)},      {"slim", fs::file_size(legacy)},
        {"classic", fs::file_size(legacy)}, {"classic", fs::file_size(classic)},
        {"slim", fs::file_size(slim)},
    };
    for (size_t i = 0; i < uploads.size(); ++i) {
        const json& parts = uploads[i]["parts"];
        ASSERT_EQ(parts.size(), 2u) << parts.dump();
        EXPECT_EQ(parts[0]["name"], "model");
        EXPECT_EQ(parts[0]["value"], sent[i].first) << i;
        EXPECT_EQ(parts[1]["name"], "skin");
        EXPECT_EQ(parts[1]["filename"], "skin.png");
        EXPECT_EQ(parts[1]["content_type"], "image/png");
        EXPECT_EQ(parts[1]["size"], sent[i].second) << i;
    }
    const auto capes = service.requests("POST", "/api/cape/upload");
    ASSERT_EQ(capes.size(), 1u);
    EXPECT_EQ(capes[0]["parts"][0]["name"], "cape");
    EXPECT_EQ(service.requests("DELETE", "/api/cape/me").size(), 1u);
    EXPECT_EQ(service.requests("DELETE", "/api/skins/me").size(), 1u);

    // The preview shows what was uploaded: each shirt's colour in the panel
    // (the left part of the page) once its skin is there.
    const fs::path shots = EZU_SCREENSHOT_DIR;
    struct Shot {
        const char* name;
        Rgb shirt;
    };
    for (const Shot& s : {Shot{"preview_slim", kMagenta}, Shot{"preview_legacy", kOrange},
                          Shot{"preview_classic", kCyan}, Shot{"preview_turned", kCyan}}) {
        EXPECT_GT(count_near(shots / (std::string(s.name) + ".png"), 220, 100, 500, 600, s.shirt),
                  200)
            << s.name;
    }
    EXPECT_GT(count_near(shots / "preview_cape.png", 220, 100, 500, 600, {200, 30, 40}), 200);
    for (const char* name : {"skins_tab", "preview_classic", "preview_legacy", "preview_slim",
                             "preview_cape", "preview_turned", "settings_skin"}) {
        EXPECT_EQ(testing_support::png_size(shots / (std::string(name) + ".png")),
                  std::pair(1180, 700))
            << name;
        EXPECT_TRUE(testing_support::contrast_checked(run.output, name)) << name;
    }
    EXPECT_EQ(testing_support::low_contrast_lines(run.output), "");
}

} // namespace
} // namespace ezu
