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
#pragma once

#include <cstdint>
#include <map>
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

private:
    using Key = std::pair<std::string, int>; // family name, size in quarter points
    static Key key_of(const FontId& id);
    ImFont* add_family_font(const std::string& family, float size);

    ImFontAtlas& atlas_;
    TextureRegistry& textures_;
    FontDefinitions defs_;
    std::map<Key, ImFont*> baked_;
    std::set<Key> pending_;
    bool rebuild_all_ = true;
    TextureHandle atlas_texture_;
};

} // namespace ezu::ui
