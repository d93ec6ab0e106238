#include "ui/kit/galley.h"

#include <algorithm>

namespace ezu::ui {

namespace {

struct Measure {
    ImFont* font;
    float scale;
    float advance(unsigned c) const {
        return font ? font->GetCharAdvance(static_cast<ImWchar>(c <= 0xFFFF ? c : 0xFFFD)) * scale
                    : 0.f;
    }
    // Decodes one character at s (at least one byte is consumed).
    static size_t next(std::string_view s, size_t i, unsigned& c) {
        int n = ImTextCharFromUtf8(&c, s.data() + i, s.data() + s.size());
        return n > 0 ? size_t(n) : 1;
    }
    float width(std::string_view s) const {
        float w = 0;
        for (size_t i = 0; i < s.size();) {
            unsigned c;
            i += next(s, i, c);
            w += advance(c);
        }
        return w;
    }
};

struct Span {
    size_t begin, end;
    float width;
};

// Breaks the paragraph at `begin` into rows no wider than wrap, up to the
// next line feed or the text's end; returns where that line feed is (npos
// at the text's end). It stops once `out` holds more than `most` rows (0:
// no limit), returning npos too: the rows past a row limit are cut anyway,
// and a text of a million characters must not be read whole, not even in
// search of its next line feed, for the one row it shows.
size_t wrap_paragraph(const Measure& m, std::string_view text, size_t begin, float wrap,
                      size_t most, std::vector<Span>& out) {
    const size_t end = text.size();
    size_t pos = begin;
    while (true) {
        if (most > 0 && out.size() > most) return std::string_view::npos;
        float w = 0;
        size_t i = pos;
        size_t brk_end = std::string_view::npos, brk_next = 0;
        float brk_width = 0;
        bool prev_space = false, broke = false;
        while (i < end) {
            unsigned c;
            size_t n = Measure::next(text, i, c);
            if (c == '\n') {
                out.push_back({pos, i, w});
                return i;
            }
            float a = m.advance(c);
            if (c == ' ') {
                // A break may come after a run of spaces; the spaces hang at
                // the row's end and are not counted in its width.
                if (!prev_space && i > pos) {
                    brk_end = i;
                    brk_width = w;
                }
                prev_space = true;
                w += a;
                i += n;
                brk_next = i;
                continue;
            }
            prev_space = false;
            if (w + a > wrap && i > pos) {
                if (brk_end != std::string_view::npos) {
                    out.push_back({pos, brk_end, brk_width});
                    pos = brk_next;
                } else {
                    // One word wider than the row: break it where it must.
                    out.push_back({pos, i, w});
                    pos = i;
                }
                broke = true;
                break;
            }
            w += a;
            i += n;
        }
        if (!broke) {
            out.push_back({pos, end, w});
            return std::string_view::npos;
        }
    }
}

} // namespace

float Galley::text_width(ImFont* font, float size, std::string_view text) {
    Measure m{font, font ? size / font->FontSize : 0.f};
    return m.width(text);
}

std::string Galley::fit_row(ImFont* font, float size, std::string_view text, float max_width,
                            std::string_view overflow) {
    const Measure m{font, font ? size / font->FontSize : 0.f};
    const float room = max_width - m.width(overflow);
    // Where the prefix that still leaves room for the mark ends.
    size_t fits_with_mark = 0;
    float w = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned c;
        const size_t n = Measure::next(text, i, c);
        w += m.advance(c);
        if (w > max_width) {
            // Spaces before the mark would only widen the gap to it.
            std::string_view kept = text.substr(0, fits_with_mark);
            while (!kept.empty() && kept.back() == ' ')
                kept.remove_suffix(1);
            return std::string(kept) + std::string(overflow);
        }
        i += n;
        if (w <= room) fits_with_mark = i;
    }
    return std::string(text);
}

Galley Galley::layout(ImFont* font, float size, std::string_view text,
                      const LayoutOptions& options) {
    Galley g;
    g.font_ = font;
    g.font_size_ = size;
    if (text.empty()) return g;
    Measure m{font, font ? size / font->FontSize : 0.f};

    std::vector<Span> spans;
    size_t begin = 0;
    while (true) {
        const size_t nl =
            wrap_paragraph(m, text, begin, options.wrap_width,
                           options.max_rows > 0 ? size_t(options.max_rows) : 0, spans);
        if (nl == std::string_view::npos) break;
        begin = nl + 1;
        if (options.max_rows > 0 && spans.size() > size_t(options.max_rows)) break;
    }

    if (options.max_rows > 0 && spans.size() > size_t(options.max_rows)) {
        spans.resize(size_t(options.max_rows));
        g.elided_ = true;
    }
    float overflow_width = m.width(options.overflow);
    for (size_t r = 0; r < spans.size(); ++r) {
        GalleyRow row;
        row.text.assign(text.substr(spans[r].begin, spans[r].end - spans[r].begin));
        row.width = spans[r].width;
        if (g.elided_ && r + 1 == spans.size()) {
            // Drop characters from the end until the mark fits behind them.
            auto drop_last = [&] {
                size_t cut = row.text.size() - 1;
                while (cut > 0 && (static_cast<unsigned char>(row.text[cut]) & 0xC0) == 0x80)
                    --cut;
                row.text.resize(cut);
            };
            while (!row.text.empty() && (row.text.back() == ' ' ||
                                         m.width(row.text) + overflow_width > options.wrap_width))
                drop_last();
            row.text.append(options.overflow);
            row.width = m.width(row.text);
        }
        row.y = float(r) * size;
        g.rows_.push_back(std::move(row));
    }
    float width = 0;
    for (const GalleyRow& row : g.rows_)
        width = std::max(width, row.width);
    for (GalleyRow& row : g.rows_) {
        if (options.halign == Align::Center) row.x = (width - row.width) / 2;
        if (options.halign == Align::Max) row.x = width - row.width;
    }
    g.size_ = {width, float(g.rows_.size()) * size};
    return g;
}

} // namespace ezu::ui
