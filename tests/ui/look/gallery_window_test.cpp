// Opens a real window (under Xvfb in the test run), draws a gallery of every
// painter, widget state, text style and size, and saves a screenshot under the
// build folder for a person to look at. The test checks that the picture is
// not blank and that its parts landed where they were drawn.
//
// Without a display a plain test run skips it; under scripts/test or CI
// (DISPLAY set, or CI=true) a window that cannot open is a failure.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "core/clock.h"
#include "core/fs.h"
#include "test_window.h"
#include "ui/kit/ui.h"
#include "ui/kit/window.h"
#include "ui/look/assets.h"
#include "ui/look/date_text.h"
#include "ui/look/error_banner.h"
#include "ui/look/palette.h"
#include "ui/look/spinner.h"
#include "ui/look/theme.h"
#include "ui/look/widgets.h"

namespace ezu {
namespace {

using ui::Color32;
using ui::Rect;

// Layout units and screenshot pixels are treated as the same thing: the window, the background,
// the fixed section positions and the pixel checks all rely on this size.
constexpr int kWidth = 1240;
constexpr int kHeight = 780;

// Draws all sections into the current ImGui window. It keeps references to the ui and the texture
// slots, so both must outlive its last draw(), and the slots it dereferences must be loaded before
// that call.
struct Gallery {
    ui::Ui& ui;
    AssetTextures& assets;
    // Left empty when the gallery is built and filled in before the first frame; the panel, ghost
    // button and banner painters get its address.
    Backdrop backdrop;
    ui::TextureHandle background;

    void heading(ImVec2 at, const char* text) {
        ui.painter().text(at, ui::Align2::left_top(), text, semibold(13), colors::detail);
    }

    // The background goes first so that everything else lies on top. Each section takes its top
    // left corner from here, and the test's regions and swatch pixel repeat these positions as
    // plain numbers, so a section that moves needs those numbers moved too.
    void draw() {
        ui::Painter p = ui.painter();
        const Rect window{{0, 0}, {float(kWidth), float(kHeight)}};
        p.image(background->id(), window, {{0, 0}, {1, 1}}, Color32::white());

        fonts(p, {24, 20});
        panels(p, {24, 420});
        ghost_buttons(p, {470, 20});
        cards(p, {470, 170});
        banners(p, {470, 440});
        small_things(p, {900, 20});
        pictures(p, {900, 470});
    }

    // A running y stacks the rows. From y = 44, five font rows of 24 and a gap of 6 lead to 170,
    // the seven sizes take 94 + 7 * 6 = 136 and lead to 306, and the last row starts at 366, above
    // the panels at 420.
    void fonts(const ui::Painter& p, ImVec2 at) {
        heading(at, "Шрифты и размеры");
        float y = at.y + 24;
        struct Line {
            ui::FontId font;
            const char* label;
        };
        const Line lines[] = {
            {proportional(15), "Пропорциональный 15: Съешь же ещё этих мягких булок"},
            {monospace(14), "Моноширинный 14: Съешь же ещё этих булок"},
            {medium(15), "InterMedium 15: Съешь же ещё этих мягких булок"},
            {semibold(15), "InterSemiBold 15: Съешь же ещё этих булок"},
            {bold(15), "InterBold 15: Съешь же ещё этих мягких булок"},
        };
        for (const Line& l : lines) {
            p.text({at.x, y}, ui::Align2::left_top(), l.label, l.font, colors::text);
            y += 24;
        }
        y += 6;
        for (float size : {10.f, 11.f, 12.f, 13.f, 14.f, 16.f, 18.f}) {
            std::string s = fmt::format("{:.0f}: Подробнее — «Повторить»…", size);
            p.text({at.x, y}, ui::Align2::left_top(), s, proportional(size), colors::text);
            y += size + 6;
        }
        p.text({at.x, y}, ui::Align2::left_top(), "Заголовок 26",
               ui.text_style(ui::TextStyle::Heading), colors::text);
        y += 34;
        p.text({at.x, y}, ui::Align2::left_top(), "Кнопка 16 · Мелкий 12 · Основной 15",
               ui.text_style(ui::TextStyle::Button), colors::accent);
        y += 26;
        p.text({at.x, y}, ui::Align2::left_top(),
               "Символы: ✓ ✕ ★ ☆ ♥ ⚙ ✿ ↻ ⟳ ◆ ◉ • × № ₽ ← →",
               proportional(16), colors::premiere);
    }

    // Each label spells out the radii its panel was given, so a corner drawn wrongly can be told
    // from the screenshot alone.
    void panels(const ui::Painter& p, ImVec2 at) {
        heading(at, "Панели: свои радиусы у каждого угла");
        struct Panel {
            ui::Radii radii;
            uint64_t style;
            const char* label;
        };
        const Panel list[] = {
            {{0, 14, 28, 6}, panel_style::card, "0 · 14 · 28 · 6"},
            {{24, 2, 2, 24}, panel_style::inset, "24 · 2 · 2 · 24"},
            {{40, 40, 0, 0}, panel_style::card, "40 · 40 · 0 · 0"},
            {{8, 30, 30, 8}, panel_style::ghost_hovered, "8 · 30 · 30 · 8"},
        };
        // Two columns 210 apart and two rows 120 apart: i = 3 gives column 1, row 1, so its corner
        // is at (24 + 210, 420 + 26 + 120) = (234, 566). The 196 x 104 panels leave gaps of 14 and
        // 16.
        for (int i = 0; i < 4; ++i) {
            Rect r =
                Rect::from_min_size({at.x + (i % 2) * 210, at.y + 26 + (i / 2) * 120}, {196, 104});
            paint_rounded_panel(p, r, list[i].radii, &backdrop, list[i].style);
            p.text(r.center(), ui::Align2::center_center(), list[i].label, proportional(12),
                   colors::text);
        }
        // A stroked shape with a texture's part and per-corner radii on top.
        Rect tex{{at.x, at.y + 272}, {at.x + 406, at.y + 340}};
        // Dereferences the swamp slot without a check, which is why the frame loop loads that
        // picture before draw(). The texture coordinates pick only a part of it, from 0.1 to 0.6
        // across and 0.3 to 0.6 down.
        p.rect_textured(tex, {30, 4, 4, 30}, assets[Asset::HeroSwamp]->id(),
                        {{0.1f, 0.3f}, {0.6f, 0.6f}}, Color32::white());
        // Uses the same rectangle and radii as the textured fill, so the outline must follow its
        // corners exactly.
        p.rect_stroke(tex, {30, 4, 4, 30}, {2.f, colors::accent});
    }

    void ghost_buttons(const ui::Painter& p, ImVec2 at) {
        heading(at, "Кнопка-призрак: обычная, под курсором, нажатая");
        const GhostState states[] = {GhostState::Normal, GhostState::Hovered, GhostState::Pressed};
        const char* captions[] = {"Обычная", "Наведена", "Нажата"};
        // The three states are passed in, not taken from the pointer, so hovered and pressed looks
        // show up without any input.
        for (int i = 0; i < 3; ++i) {
            Rect r = Rect::from_min_size({at.x + i * 140.f, at.y + 26}, {128, 40});
            paint_ghost_button(p, r, captions[i], &backdrop, states[i]);
        }
        // The live button takes a size but no position, so the ImGui cursor has to be placed
        // first. At 80 below the heading it clears the painted row, which ends at 26 + 40 = 66.
        ImGui::SetCursorScreenPos({at.x, at.y + 80});
        ghost_button(ui, ui::uid("gallery_ghost"), "Живая кнопка", &backdrop, 180, 40);
    }

    // Order matters on both cards: glow or glints are painted first and the panel over them, then
    // the text. Painted the other way round, the effect would lie over the card's face.
    void cards(const ui::Painter& p, ImVec2 at) {
        heading(at, "Блики и мягкое свечение карточек");
        const std::vector<Color32> glints{Color32::hex(0x3DDC5A), Color32::hex(0xD9B25A),
                                          Color32::hex(0x5AA9DC), Color32::hex(0xC45ADC)};
        Rect a = Rect::from_min_size({at.x + 30, at.y + 50}, {170, 190});
        paint_soft_glow(p, a, ui::Radii::same(14), 18, 1.6f);
        paint_rounded_panel(p, a, ui::Radii::same(14), &backdrop, panel_style::card);
        p.text(a.center(), ui::Align2::center_center(), "Свечение", semibold(15), colors::text);
        Rect b = Rect::from_min_size({at.x + 250, at.y + 50}, {150, 190});
        paint_card_glints(p, b, glints, 18, 1.0f, 14);
        paint_rounded_panel(p, b, ui::Radii::same(14), &backdrop, panel_style::card);
        // The 36 wide badge starts 44 left of the card's right edge, which leaves a margin of 8,
        // the same as at the top.
        official_badge(ui, p, Rect::from_min_size({b.max.x - 44, b.min.y + 8}, {36, 36}));
        p.text(b.center(), ui::Align2::center_center(), "Блики", semibold(15), colors::text);
    }

    void banners(const ui::Painter& p, ImVec2 at) {
        heading(at, "Плашка ошибки: свёрнута, развёрнута, с повтором");
        const ErrorText technical{
            "Не удалось подключиться к серверу. Возможно, нет интернета.",
            "error sending request for url (https://127.0.0.1:18080/api/auth/login): "
            "tcp connect error: Connection refused (os error 111)"};
        // Written before the banner with this id is drawn, and again on every draw, so it shows
        // its detail without a click. The other two banners have their own ids and are not touched
        // by it.
        ui.temp().insert(error_banner_unfold_id(ui::uid("gallery_banner_open")), true);
        // The three banners span 24 to 100, 108 to 212 and 220 to 296 below the section's top,
        // with gaps of 8. The middle one is taller to give the unfolded detail room.
        error_banner(ui, ui::uid("gallery_banner_folded"), &backdrop,
                     Rect::from_min_size({at.x, at.y + 24}, {410, 76}), technical, false);
        error_banner(ui, ui::uid("gallery_banner_open"), &backdrop,
                     Rect::from_min_size({at.x, at.y + 108}, {410, 104}), technical, false);
        error_banner(ui, ui::uid("gallery_banner_retry"), &backdrop,
                     Rect::from_min_size({at.x, at.y + 220}, {410, 76}),
                     {"Сервис временно недоступен", std::nullopt}, true);
        (void)p;
    }

    void small_things(const ui::Painter& p, ImVec2 at) {
        heading(at, "Мелочи");
        ImGui::SetCursorScreenPos({at.x, at.y + 24});
        // The group fixes the left edge at the cursor's x, so the rows after the first also start
        // at this column and not at the window's left side.
        ImGui::BeginGroup();
        muted_caption(ui, "ИКОНКИ");
        // The icon's number is mixed into the id, since three buttons with one id would share
        // their state. SameLine() after the last button leaves the row open, hence the NewLine()
        // below.
        for (Asset icon : {Asset::IconDiscord, Asset::IconVk, Asset::IconTelegram}) {
            icon_button(ui, ui::uid("gallery_icon").with(int(icon)), assets[icon]);
            ImGui::SameLine();
        }
        ImGui::NewLine();
        muted_caption(ui, "ЗАГРУЗКА");
        ImGui::EndGroup();
        // Fixed numbers stand where a running time could go, so these calls pass the same values
        // in every frame.
        paint_spinner_dots(p, {at.x + 40, at.y + 150}, colors::accent, 0.4);
        paint_spinner_dots(p, {at.x + 100, at.y + 150}, colors::accent.times(0.5f), 0.9);
        p.text({at.x, at.y + 178}, ui::Align2::left_top(), format_date_time(1709208300),
               proportional(13), colors::detail);

        // Palettes: the defaults and one derived from a theme's primary.
        heading({at.x, at.y + 210}, "Палитра акцента");
        // An empty palette beside one with only a primary colour: the first row shows the built-in
        // defaults, the second the shades derived from that primary.
        AccentPalette defaults;
        AccentPalette derived = AccentPalette::from_theme(
            {Color32::hex(0x5A8CDC), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        // Swatch rows start at 20 + 236 = 256 and 302, and cells are 64 apart and 56 wide. The
        // test reads the middle of the very first cell, so the default palette has to stay first.
        float y = at.y + 236;
        for (const AccentPalette* pal : {&defaults, &derived}) {
            const Color32 cells[] = {pal->primary_or_default(), pal->secondary_or_default(),
                                     pal->tertiary_or_default(), pal->on_accent_or_default()};
            for (int i = 0; i < 4; ++i)
                p.rect_filled(Rect::from_min_size({at.x + i * 64.f, y}, {56, 36}),
                              ui::Radii::same(8), cells[i]);
            y += 46;
        }
        p.text({at.x, y}, ui::Align2::left_top(), "Ссылка", proportional(14), ui.look().hyperlink);
    }

    void pictures(const ui::Painter& p, ImVec2 at) {
        heading(at, "Встроенные картинки");
        // The slot's index sets the cell, four to a row, so an empty slot leaves a gap and does
        // not shift the pictures after it.
        for (size_t i = 0; i < kAssetCount; ++i) {
            const ui::TextureHandle& t = assets.slots[i];
            if (!t) continue;
            Rect cell = Rect::from_min_size(
                {at.x + float(i % 4) * 80, at.y + 24 + float(i / 4) * 80}, {72, 72});
            // The smaller of the two ratios fits the whole picture into the cell with its
            // proportions kept. A 144 x 72 picture gives min(0.5, 1) = 0.5 and is drawn 72 x 36,
            // centred.
            float k = std::min(cell.width() / t->size().x, cell.height() / t->size().y);
            p.rect_filled(cell, ui::Radii::same(6), Color32::premultiplied(0, 0, 0, 90));
            p.image(t->id(), Rect::from_center_size(cell.center(), t->size() * k), {{0, 0}, {1, 1}},
                    Color32::white());
        }
    }
};

// Draws four frames, reads the last one back, saves it, and only then judges it. What has to hold
// for later steps to make sense is an ASSERT; the picture checks are EXPECTs, so one run reports
// every weak region.
TEST(GalleryWindow, DrawsEveryPainterAndSavesAScreenshot) {
    auto window = testing_support::open_test_window("ezu ui gallery", kWidth, kHeight);
    // GTEST_SKIP and FAIL both return from the test, so the window is dereferenced only after it
    // has opened.
    if (!window) {
        if (!testing_support::display_required())
            GTEST_SKIP() << "no display: " << window.error().to_string();
        FAIL() << window.error().to_string();
    }
    ui::Repainter repainter(system_clock());
    // Held by pointer so that it can be destroyed by hand at the end, while the window whose
    // texture backend it uses is still there.
    auto ui = std::make_unique<ui::Ui>(system_clock(), (*window)->texture_backend(), repainter);
    auto binding = (*window)->bind(*ui, repainter);
    install_theme(*ui);

    AssetTextures assets;
    const BackgroundPicture* bg = default_background_rgba();
    ASSERT_NE(bg, nullptr);
    ui::ColorImage full{bg->width, bg->height, bg->pixels};
    Gallery gallery{
        *ui, assets, {}, ui->textures().upload("ezu-bg-smoke", full, ui::Filter::Linear)};
    // The backdrop is a reduced version of the same picture stretched over the same window
    // rectangle as the background, so what a panel shows through lines up with what lies behind
    // it.
    gallery.backdrop = {
        ui->textures().upload("ezu-backdrop-smoke", averaged_down(*bg, 16), ui::Filter::Linear),
        {{0, 0}, {float(kWidth), float(kHeight)}}};

    // A few frames: the first ones bake the sizes the gallery uses.
    for (int frame = 0; frame < 4; ++frame) {
        (*window)->new_frame();
        ui->begin_frame();
        // Called in every frame, but a filled slot is skipped, so the decoding work falls on the
        // first one. It must come before draw(), which uses the slots.
        load_asset_textures(assets, ui->textures());
        // The swamp picture is one the window does not draw: asked for here.
        load_asset_texture(assets, ui->textures(), Asset::HeroSwamp);
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({float(kWidth), float(kHeight)});
        // The ImGui window covers the whole area and draws nothing of its own: no title bar and no
        // fill. NoSavedSettings keeps its position out of ImGui's settings file.
        ImGui::Begin("gallery", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
        gallery.draw();
        ImGui::End();
        ImDrawData* data = ui->end_frame();
        (*window)->render(data, Color32::hex(0x0A0C0B));
        // The last frame is not swapped yet: read_pixels() has to see it first, and the contents
        // of a back buffer are not guaranteed after a swap.
        if (frame < 3) (*window)->swap_buffers();
    }
    // Only pictures marked as drawn are promised by load_asset_textures(); the rest may stay
    // empty.
    for (size_t i = 0; i < kAssetCount; ++i) {
        if (asset_table()[i].drawn) {
            EXPECT_TRUE(assets.slots[i]) << asset_table()[i].name;
        }
    }

    auto shot = (*window)->read_pixels();
    ASSERT_TRUE(shot) << shot.error().to_string();
    (*window)->swap_buffers();
    // The checks below index pixels by layout coordinates, so a screenshot of another size would
    // make them read the wrong places.
    ASSERT_EQ(shot->width, kWidth);
    ASSERT_EQ(shot->height, kHeight);

    std::filesystem::path dir = EZU_SCREENSHOT_DIR;
    // With an error code the call does not throw. A folder that could not be made shows up as a
    // failed write below.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Saved before the colour checks, so the picture is there to look at when one of them fails.
    auto png = ui::encode_png(*shot);
    ASSERT_TRUE(png) << png.error().to_string();
    auto written = write_atomic(dir / "ui_gallery.png", *png);
    ASSERT_TRUE(written) << written.error().to_string();
    std::cout << "screenshot: " << (dir / "ui_gallery.png").string() << "\n";
    const auto& atlas = ui->fonts().atlas_texture();
    std::cout << "font atlas: " << atlas->width() << " x " << atlas->height() << "\n";

    // Not blank: many colours overall, and every region of the gallery holds
    // more than a flat fill.
    auto pixel = [&](int x, int y) {
        // Rows follow each other without padding, four bytes a pixel: (928, 274) starts at byte
        // (274 * 1240 + 928) * 4 = 1362752.
        const uint8_t* p = &shot->pixels[(size_t(y) * shot->width + x) * 4];
        // Packs red, green and blue as 0xRRGGBB and drops alpha, so the values compare directly
        // with hex colours.
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    // Every second pixel both ways is enough for the overall count: 620 * 390 = 241800 samples.
    std::set<uint32_t> colours;
    for (int y = 0; y < kHeight; y += 2)
        for (int x = 0; x < kWidth; x += 2)
            colours.insert(pixel(x, y));
    EXPECT_GT(colours.size(), 2000u);
    struct Region {
        const char* name;
        Rect r;
    };
    // Rectangles in window coordinates, copied from the positions in draw() and starting below the
    // headings. For example, the ghost buttons start at 20 + 26 = 46 and the third one ends at x =
    // 878.
    const Region regions[] = {
        {"fonts", {{24, 40}, {440, 160}}},         {"panels", {{24, 446}, {430, 680}}},
        {"ghost buttons", {{470, 46}, {880, 90}}}, {"cards", {{470, 200}, {880, 420}}},
        {"banners", {{470, 464}, {880, 740}}},     {"pictures", {{900, 494}, {1220, 740}}},
    };
    // Here every pixel counts, with the right and bottom edges left out. A section that was not
    // drawn would show only the background behind it.
    for (const Region& reg : regions) {
        std::set<uint32_t> here;
        for (int y = int(reg.r.min.y); y < int(reg.r.max.y); ++y)
            for (int x = int(reg.r.min.x); x < int(reg.r.max.x); ++x)
                here.insert(pixel(x, y));
        EXPECT_GT(here.size(), 200u) << reg.name;
    }

    // The green of the accent swatch, opaque, where it was painted.
    uint32_t swatch = pixel(900 + 28, 20 + 236 + 18);
    EXPECT_EQ(swatch, 0x3DDC5Au);

    // The binding was made from the ui, so it is released first, and the ui follows while the
    // window and the repainter still exist. The gallery refers to the ui and must not be used
    // after this.
    binding.reset();
    ui.reset();
}

} // namespace
} // namespace ezu
