// Fonts of the GUI: named font files, families (ordered fallback lists of
// them) and the font book that bakes a family at a size into the glyph atlas.
//
// A glyph is taken from the first font of the family's list that covers the
// character and has it. Each font key carries the characters it may give,
// so one font file can serve as a Latin-only key and another as a
// Cyrillic-only key.
//
// ImGui bakes each size separately. The book bakes on demand: a family and
// size not seen before is drawn this frame with the nearest baked size of its
// family (scaled) and baked between this frame and the next. Sizes are kept to
// a quarter point. GUI thread only.
//
// ImGui's atlas rasterises every font it holds whenever one is added, so a
// new size would pay again for all the sizes before it. Each bake instead
// rasterises only the sizes asked for since the last one, in an atlas of its
// own, and appends its rows below the glyphs already baked: one texture holds
// every size, so text of any size and ImGui's own shapes (which sample the
// first atlas's white pixel) draw from the same texture. The texture keeps
// spare rows, so a new size is usually written into it, not uploaded whole.
//
// Rasterising costs about the square of the size. A page's first frame asks
// for a dozen sizes at once, which baked together stall that frame for tens
// of milliseconds (hundreds on a loaded machine): after the first bake, one
// bake takes sizes, smallest first, up to a few small sizes' worth of area
// (always at least one), and the rest follow in the next frames, drawn with
// their stand-ins until then.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "ui/kit/textures.h"

namespace ezu::ui {

// A family by name: the two built-in ones or any named one.
class FontFamily {
public:
    static FontFamily proportional() { return FontFamily("proportional"); }
    static FontFamily monospace() { return FontFamily("monospace"); }
    static FontFamily named(std::string name) { return FontFamily(std::move(name)); }
    const std::string& name() const { return name_; }
    auto operator<=>(const FontFamily&) const = default;

private:
    explicit FontFamily(std::string n) : name_(std::move(n)) {}
    std::string name_;
};

struct FontId {
    float size = 15;
    FontFamily family = FontFamily::proportional();
    bool operator==(const FontId&) const = default;
};

// Characters a font key may give, as ImGui range lists (pairs of first and
// last code point, zero-terminated; static storage).
struct GlyphRanges {
    // Basic Latin, Latin-1, Latin Extended-A, general punctuation, arrows,
    // currency signs and the minus sign.
    static const ImWchar* latin();
    // Cyrillic letters (with Ё) and the numero sign.
    static const ImWchar* cyrillic();
    // Everything above plus the symbols the pages show (check marks, stars,
    // arrows in circles, gear, hearts).
    static const ImWchar* all();
};

struct FontSource {
    std::span<const uint8_t> bytes; // a TrueType or OpenType file, face 0
    const ImWchar* ranges = nullptr;
    // The placement of the glyphs on their row: rows are laid out from the
    // font's metrics, then every glyph moves down by this fraction of the
    // font size (negative: up). The toolkit's default sets text a little
    // higher than the metrics would, which centres it in buttons.
    float baseline_offset_factor = kDefaultBaselineOffset;

    static constexpr float kDefaultBaselineOffset = -0.0333f;
};

struct FontDefinitions {
    std::map<std::string, FontSource, std::less<>> fonts;
    std::map<FontFamily, std::vector<std::string>> families;

    // The toolkit's own fonts behind whatever a program adds: DejaVu Sans
    // for the proportional family, DejaVu Sans Mono then DejaVu Sans for the
    // monospace family, covering every character of GlyphRanges::all().
    static FontDefinitions toolkit_defaults();
};

// Adds the named family [primary, cyrillic] followed by every key of `base`
// that is neither of the two nor already in the list, in base's order.
void add_font_family(FontDefinitions& defs, const FontFamily& family, const std::string& primary,
                     const std::string& cyrillic, const std::vector<std::string>& base);

class FontBook {
public:
    // Starts with the toolkit's default definitions.
    FontBook(ImFontAtlas& atlas, TextureRegistry& textures);

    // Replaces the definitions; every font is baked again from them.
    void set_definitions(FontDefinitions defs);
    const FontDefinitions& definitions() const { return defs_; }

    // The font to draw this family at this size with (see the top of this
    // file for sizes not baked yet). Never null once bake() has run.
    ImFont* get(const FontId& id);
    // Asks for a bake without drawing anything.
    void preload(const FontId& id);
    // The font is baked at exactly this size.
    bool is_baked(const FontId& id) const;
    bool has_pending() const { return !pending_.empty(); }

    // Between frames only (ImGui locks the atlas during a frame): bakes what
    // was asked for and uploads the atlas. True when the atlas changed.
    bool bake();

    const TextureHandle& atlas_texture() const { return atlas_texture_; }
    // The atlas's coverage, one byte a pixel, row by row: what the texture
    // shows (white with this alpha), spare rows included.
    const std::vector<uint8_t>& coverage() const { return coverage_; }
    int atlas_width() const { return kAtlasWidth; }
    int atlas_height() const { return atlas_height_; }
    // Rows holding glyphs; the rest are spare.
    int used_rows() const { return used_rows_; }
    // Font files rasterised by the last bake that changed the atlas.
    int last_bake_sources() const { return last_bake_sources_; }

private:
    // Every part of the atlas is this wide, so the parts stack as rows.
    static constexpr int kAtlasWidth = 1024;
    // Room kept below the glyphs when the texture grows: a few sizes' worth
    // (a size takes 40 to 300 rows), 1 MB of coverage texture.
    static constexpr int kSpareRows = 1024;
    // The area, in squared pixels of font size, one bake after the first
    // rasterises at most: about three body sizes.
    static constexpr float kBakeArea = 600;
    using Key = std::pair<std::string, int>; // family name, size in quarter points
    static Key key_of(const FontId& id);
    // Takes the sizes this bake rasterises out of the pending ones: all of
    // them, or a batch within kBakeArea.
    std::vector<Key> take_batch(bool all);
    ImFont* add_family_font(ImFontAtlas& atlas, const std::string& family, float size);
    // Appends a built atlas's coverage below the rows already held, writes
    // it into the texture (a taller one when it has no room left) and moves
    // every glyph's texture coordinates to where it now lies.
    void append_rows(ImFontAtlas& part);

    ImFontAtlas& atlas_; // ImGui's own: the first part, with the white pixel
    // The later parts, which own the fonts baked in them.
    std::vector<std::unique_ptr<ImFontAtlas>> parts_;
    std::vector<uint8_t> coverage_;
    int atlas_height_ = 0; // the texture's rows
    int used_rows_ = 0;
    int last_bake_sources_ = 0;
    TextureRegistry& textures_;
    FontDefinitions defs_;
    std::map<Key, ImFont*> baked_;
    std::set<Key> pending_;
    bool rebuild_all_ = true;
    TextureHandle atlas_texture_;
};

} // namespace ezu::ui
