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

ImFont* FontBook::add_family_font(ImFontAtlas& atlas, const std::string& family, float size) {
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
            cfg.GlyphOffset.y = src->second.baseline_offset_factor * size;
            cfg.OversampleH = 2;
            cfg.OversampleV = 1;
            cfg.MergeMode = font != nullptr;
            std::snprintf(cfg.Name, sizeof cfg.Name, "%s %s %.2f", family.c_str(), key.c_str(),
                          size);
            ImFont* added = atlas.AddFont(&cfg);
            if (!font) font = added;
        }
    }
    if (!font) {
        // No usable file for this family: ImGui's own font keeps text visible.
        ImFontConfig cfg;
        cfg.SizePixels = size;
        cfg.GlyphOffset.y = FontSource::kDefaultBaselineOffset * size;
        font = atlas.AddFontDefault(&cfg);
    }
    return font;
}

void FontBook::append_rows(ImFontAtlas& part) {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Alpha only: the texture is made from the coverage below.
    part.GetTexDataAsAlpha8(&pixels, &w, &h);
    const int top = used_rows_;
    const int used = top + h;
    const int old_capacity = atlas_height_;
    // The texture keeps spare rows below the glyphs, so that the next sizes
    // are written into it rather than into a new texture; all but the first:
    // the pill's frame uploads its one size and nothing more.
    const bool grows = used > old_capacity;
    if (grows) atlas_height_ = used + (top == 0 ? 0 : kSpareRows);
    coverage_.resize(size_t(kAtlasWidth) * size_t(atlas_height_));
    for (int y = 0; y < h; ++y)
        std::copy_n(pixels + size_t(y) * size_t(w), std::min(w, kAtlasWidth),
                    coverage_.data() + size_t(top + y) * kAtlasWidth);
    part.ClearTexData();
    // ImGui keeps its own copy of every font file it was given (one per
    // size and file, up to a megabyte each) for a rebuild that never comes:
    // a part is built once.
    part.ClearInputData();
    used_rows_ = used;

    // Texture coordinates are fractions of the texture's height: a taller
    // texture shrinks the vertical ones of the glyphs already baked. The
    // new part's glyphs move below them.
    const float cap = float(atlas_height_);
    auto rescale = [](ImFont* f, float scale, float shift) {
        for (ImFontGlyph& g : f->Glyphs) {
            g.V0 = g.V0 * scale + shift;
            g.V1 = g.V1 * scale + shift;
        }
    };
    const float keep = old_capacity > 0 ? float(old_capacity) / cap : 1.f;
    if (grows && old_capacity > 0) {
        auto shrink = [&](const ImFontAtlas& atlas) {
            for (ImFont* f : atlas.Fonts)
                rescale(f, keep, 0);
        };
        shrink(atlas_);
        for (const auto& other : parts_)
            if (other.get() != &part) shrink(*other);
        atlas_.TexUvWhitePixel.y *= keep;
        for (ImVec4& uv : atlas_.TexUvLines) {
            uv.y *= keep;
            uv.w *= keep;
        }
    }
    // ImGui placed the part's glyphs in a texture of exactly its own height.
    for (ImFont* f : part.Fonts)
        rescale(f, float(h) / cap, float(top) / cap);
    if (&part == &atlas_) {
        atlas_.TexUvWhitePixel.y *= float(h) / cap;
        for (ImVec4& uv : atlas_.TexUvLines) {
            uv.y *= float(h) / cap;
            uv.w *= float(h) / cap;
        }
    }
    atlas_.TexUvScale.y = 1.f / cap;
    // Shapes drawn while a later part's font is current sample the first
    // part's white pixel and lines.
    for (const auto& p : parts_) {
        p->TexUvWhitePixel = atlas_.TexUvWhitePixel;
        std::copy(std::begin(atlas_.TexUvLines), std::end(atlas_.TexUvLines),
                  std::begin(p->TexUvLines));
        p->TexUvScale = atlas_.TexUvScale;
    }

    // The atlas is white with coverage in alpha, kept as coverage alone. A
    // texture with room left gets the new rows only.
    const int first_row = grows ? 0 : top;
    const int rows = grows ? atlas_height_ : h;
    const std::span<const uint8_t> from(coverage_.data() + size_t(first_row) * kAtlasWidth,
                                        size_t(rows) * kAtlasWidth);
    if (grows || !atlas_texture_) {
        atlas_texture_ =
            textures_.upload_coverage("ezu-font-atlas", kAtlasWidth, rows, from, Filter::Linear);
    } else {
        textures_.update_coverage_rows(atlas_texture_, top, rows, from);
    }
}

std::vector<FontBook::Key> FontBook::take_batch(bool all) {
    std::vector<Key> keys(pending_.begin(), pending_.end());
    if (!all) {
        // Smallest first: body text turns crisp before headings do.
        std::stable_sort(keys.begin(), keys.end(),
                         [](const Key& a, const Key& b) { return a.second < b.second; });
        float area = 0;
        size_t n = 0;
        for (; n < keys.size(); ++n) {
            const float px = float(keys[n].second) / 4.f;
            if (n > 0 && area + px * px > kBakeArea) break;
            area += px * px;
        }
        keys.resize(n);
    }
    for (const Key& k : keys)
        pending_.erase(k);
    return keys;
}

bool FontBook::bake() {
    if (pending_.empty() && !rebuild_all_) return false;
    if (rebuild_all_) {
        atlas_.Clear();
        parts_.clear();
        baked_.clear();
        coverage_.clear();
        atlas_height_ = 0;
        used_rows_ = 0;
        atlas_texture_.reset();
        rebuild_all_ = false;
    }
    if (pending_.empty() && baked_.empty()) pending_.insert(key_of(FontId{}));

    // The first bake fills ImGui's own atlas; later ones a part of their own.
    const bool first = atlas_.Fonts.Size == 0;
    ImFontAtlas* part = &atlas_;
    if (!first) {
        parts_.push_back(std::make_unique<ImFontAtlas>());
        part = parts_.back().get();
        // The mouse cursors and the lines come from the first part.
        part->Flags |= ImFontAtlasFlags_NoMouseCursors | ImFontAtlasFlags_NoBakedLines;
    }
    part->TexDesiredWidth = kAtlasWidth;
    // Parts are stacked, so rounding each one's height up would only waste rows.
    part->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    for (const Key& k : take_batch(first))
        baked_[k] = add_family_font(*part, k.first, k.second / 4.f);
    last_bake_sources_ = part->ConfigData.Size;
    append_rows(*part);

    atlas_.SetTexID(atlas_texture_->id());
    for (const auto& p : parts_)
        p->SetTexID(atlas_texture_->id());
    return true;
}

} // namespace ezu::ui
