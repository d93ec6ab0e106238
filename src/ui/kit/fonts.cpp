#include "ui/kit/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/kit/embedded.h"

namespace ezu::ui {

namespace {

// Pairs of first and last code point, zero-terminated.
constexpr ImWchar kLatin[] = {
    0x0020, 0x007E, // Basic Latin
    0x00A0, 0x017F, // Latin-1 Supplement, Latin Extended-A
    0x2010, 0x2027, // dashes, quotes, bullet, ellipsis
    0x2030, 0x203A, // per mille, single angle quotes
    0x20AC, 0x20AC, // euro
    0x20BD, 0x20BD, // rouble
    0x2122, 0x2122, // trade mark
    0x2190, 0x2199, // arrows
    0x2212, 0x2212, // minus
    0,
};

constexpr ImWchar kCyrillic[] = {
    0x0400, 0x045F, // Cyrillic with Ё and ё
    0x2116, 0x2116, // numero
    0,
};

// clang-format off
constexpr ImWchar kAll[] = {
    0x0020, 0x007E, 0x00A0, 0x017F,  // Latin
    0x0400, 0x045F, 0x2116, 0x2116,  // Cyrillic, numero
    0x2010, 0x2027, 0x2030, 0x203A,  // punctuation
    0x20AC, 0x20AC, 0x20BD, 0x20BD,  // euro, rouble
    0x2122, 0x2122,                  // trade mark
    0x2190, 0x2199,                  // arrows
    0x21BB, 0x21BB,                  // ↻
    0x2212, 0x2212, 0x2264, 0x2265,  // − ≤ ≥
    0x25B2, 0x25BC,                  // ▲ ▼ and neighbours
    0x25C6, 0x25C6,                  // ◆
    0x25C9, 0x25C9,                  // ◉
    0x25CF, 0x25CF,                  // ●
    0x2605, 0x2606,                  // ★ ☆
    0x2665, 0x2665,                  // ♥
    0x2699, 0x2699,                  // ⚙
    0x2713, 0x2717,                  // ✓ ✔ ✕ ✖ ✗
    0x273F, 0x273F,                  // ✿
    0x27F3, 0x27F3,                  // ⟳
    0,
};
// clang-format on

} // namespace

const ImWchar* GlyphRanges::latin() {
    return kLatin;
}
const ImWchar* GlyphRanges::cyrillic() {
    return kCyrillic;
}
const ImWchar* GlyphRanges::all() {
    return kAll;
}

FontDefinitions FontDefinitions::toolkit_defaults() {
    FontDefinitions d;
    auto files = embedded_fonts();
    d.fonts["DejaVuSans"] = {find_embedded(files, "DejaVuSans"), GlyphRanges::all()};
    d.fonts["DejaVuSansMono"] = {find_embedded(files, "DejaVuSansMono"), GlyphRanges::all()};
    d.families[FontFamily::proportional()] = {"DejaVuSans"};
    d.families[FontFamily::monospace()] = {"DejaVuSansMono", "DejaVuSans"};
    return d;
}

void add_font_family(FontDefinitions& defs, const FontFamily& family, const std::string& primary,
                     const std::string& cyrillic, const std::vector<std::string>& base) {
    std::vector<std::string> list{primary};
    if (cyrillic != primary) list.push_back(cyrillic);
    for (const std::string& key : base) {
        if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(key);
    }
    defs.families[family] = std::move(list);
}

FontBook::FontBook(ImFontAtlas& atlas, TextureRegistry& textures)
    : atlas_(atlas), textures_(textures), defs_(FontDefinitions::toolkit_defaults()) {}

void FontBook::set_definitions(FontDefinitions defs) {
    defs_ = std::move(defs);
    for (const auto& [key, font] : baked_)
        pending_.insert(key);
    rebuild_all_ = true;
}

FontBook::Key FontBook::key_of(const FontId& id) {
    int quarters = static_cast<int>(std::lround(std::max(id.size, 1.f) * 4));
    return {id.family.name(), quarters};
}

bool FontBook::is_baked(const FontId& id) const {
    return baked_.contains(key_of(id));
}

void FontBook::preload(const FontId& id) {
    Key k = key_of(id);
    if (!baked_.contains(k)) pending_.insert(k);
}

ImFont* FontBook::get(const FontId& id) {
    Key k = key_of(id);
    if (auto it = baked_.find(k); it != baked_.end()) return it->second;
    pending_.insert(k);
    // Stand in with the same family's nearest size, else any font at all.
    ImFont* best = nullptr;
    int best_distance = 0;
    for (const auto& [key, font] : baked_) {
        int distance = std::abs(key.second - k.second) + (key.first == k.first ? 0 : 1 << 20);
        if (!best || distance < best_distance) {
            best = font;
            best_distance = distance;
        }
    }
    if (!best && atlas_.Fonts.Size > 0) best = atlas_.Fonts[0];
    return best;
}

ImFont* FontBook::add_family_font(const std::string& family, float size) {
    ImFont* font = nullptr;
    auto fam = defs_.families.find(FontFamily::named(family));
    if (fam != defs_.families.end()) {
        for (const std::string& key : fam->second) {
            auto src = defs_.fonts.find(key);
            if (src == defs_.fonts.end() || src->second.bytes.empty()) continue;
            ImFontConfig cfg;
            cfg.FontData = const_cast<uint8_t*>(src->second.bytes.data());
            cfg.FontDataSize = static_cast<int>(src->second.bytes.size());
            cfg.FontDataOwnedByAtlas = false; // the bytes are built into the program
            cfg.SizePixels = size;
            cfg.GlyphRanges = src->second.ranges;
            cfg.OversampleH = 2;
            cfg.OversampleV = 1;
            cfg.MergeMode = font != nullptr;
            std::snprintf(cfg.Name, sizeof cfg.Name, "%s %s %.2f", family.c_str(), key.c_str(),
                          size);
            ImFont* added = atlas_.AddFont(&cfg);
            if (!font) font = added;
        }
    }
    if (!font) {
        // No usable file for this family: ImGui's own font keeps text visible.
        ImFontConfig cfg;
        cfg.SizePixels = size;
        font = atlas_.AddFontDefault(&cfg);
    }
    return font;
}

bool FontBook::bake() {
    if (pending_.empty() && !rebuild_all_) return false;
    if (rebuild_all_) {
        atlas_.Clear();
        baked_.clear();
        rebuild_all_ = false;
    }
    if (pending_.empty() && baked_.empty()) pending_.insert(key_of(FontId{}));
    for (const Key& k : pending_)
        baked_[k] = add_family_font(k.first, k.second / 4.f);
    pending_.clear();

    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas_.GetTexDataAsRGBA32(&pixels, &w, &h);
    // The atlas is white with coverage in alpha; the renderer wants
    // premultiplied pixels.
    ColorImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h);
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        uint8_t a = pixels[i * 4 + 3];
        img.pixels[i] = {a, a, a, a};
    }
    atlas_texture_ = textures_.upload("ezu-font-atlas", img, Filter::Linear);
    atlas_.SetTexID(atlas_texture_->id());
    return true;
}

} // namespace ezu::ui
