/*
 * Runs one frame of the field: the kept state is read, a press becomes a caret position, the
 * frame's events edit the caller's string, and the result is drawn and the state stored again.
 * Caret positions are byte offsets into the real text, while measuring and drawing use the shown
 * text, which is dots for a password; shown_offset maps the first onto the second. Input is
 * applied before drawing, so an edit is visible in the frame it arrives.
 */
#include "ui/kit/text_field.h"

#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "ui/kit/galley.h"
#include "ui/kit/input.h"
#include "ui/kit/rim.h"
#include "ui/kit/ui.h"

namespace ezu::ui {

namespace {

// Its length is the factor by which shown_offset turns a character count into a byte offset.
constexpr std::string_view kDot = "\xE2\x80\xA2"; // •

// Copied out of the temporary store at the start of text_field and put back at its end; a return
// in between would lose the frame's caret, scroll and selection changes.
struct FieldState {
    size_t caret = 0;
    float scroll_x = 0; // how far the text is shifted left to keep the caret in view
    // Ctrl+A selected the whole text: the next typing, paste or deletion
    // replaces it; a caret move or a press lets it go.
    bool all_selected = false;
};

// The caret on a character boundary of the text as it is now.
size_t fix_caret(std::string_view text, size_t caret) {
    // A text the caller shortened since the last frame pulls the caret to its new end.
    if (caret >= text.size()) return text.size();
    size_t at = 0;
    while (at < caret)
        at = utf8_next(text, at);
    // The walk passes the caret when it lies inside a sequence. With a two-byte character first
    // and caret 1, it stops at 2 and utf8_prev leads back to 0.
    return at == caret ? caret : utf8_prev(text, at);
}

// Drops control characters (and with them line breaks) and cuts what would
// pass the limit.
std::string insertable(std::string_view in, size_t room) {
    std::string out;
    // room counts characters, and dropped ones use none of it: "a\nb" with room 2 gives "ab".
    for (size_t at = 0; at < in.size() && room > 0;) {
        size_t next = utf8_next(in, at);
        // The first byte and the length of the step classify the character: a line feed is one
        // byte 0x0A, U+0085 is the pair C2 85.
        auto c = static_cast<unsigned char>(in[at]);
        // C0 controls, DEL, and the C1 controls (U+0080..U+009F).
        bool control =
            (next == at + 1 && (c < 0x20 || c == 0x7F)) ||
            (next == at + 2 && c == 0xC2 && static_cast<unsigned char>(in[at + 1]) < 0xA0);
        // A byte that starts no valid sequence is no character either.
        bool invalid = next == at + 1 && c >= 0x80;
        if (!control && !invalid) {
            out.append(in.substr(at, next - at));
            --room;
        }
        at = next;
    }
    return out;
}

std::string shown_text(std::string_view text, bool password) {
    if (!password) return std::string(text);
    std::string out;
    for (size_t n = utf8_count(text); n > 0; --n)
        out += kDot;
    return out;
}

// Byte offset in the shown text of a caret in the real text.
size_t shown_offset(std::string_view text, size_t caret, bool password) {
    // The caret must lie on a character boundary. In a password of a one-byte and a two-byte
    // character, caret 3 has two characters before it, so the result is 2 * 3 = 6.
    return password ? utf8_count(text.substr(0, caret)) * kDot.size() : caret;
}

} // namespace

size_t text_field_caret(Ui& ui, Id id) {
    return ui.temp().get_or<FieldState>(id, FieldState{}).caret;
}

void set_text_field_caret(Ui& ui, Id id, size_t byte_offset) {
    // Starting from the stored state keeps scroll and selection. The offset is not checked, as the
    // text is unknown here; the next text_field call moves it onto a boundary.
    FieldState s = ui.temp().get_or<FieldState>(id, FieldState{});
    s.caret = byte_offset;
    ui.temp().insert(id, s);
}

TextFieldResponse text_field(Ui& ui, Id id, std::string& text, const Rect& rect,
                             const TextFieldOptions& options) {
    TextFieldResponse out;
    ui.focusable(id);
    out.response = ui.interact(rect, id, Sense::click_only());
    const Response& r = out.response;
    FieldState st = ui.temp().get_or<FieldState>(id, FieldState{});
    // The caller may have changed the string between frames, so the caret is repaired before any
    // insert or erase uses it as an index.
    st.caret = fix_caret(text, st.caret);

    const FontId font_id = options.font.value_or(ui.text_style(TextStyle::Body));
    ImFont* font = ui.font(font_id);
    const Rect inner{{rect.min.x + options.padding_x, rect.min.y},
                     {rect.max.x - options.padding_x, rect.max.y}};
    auto width_of = [&](std::string_view s) { return Galley::text_width(font, font_id.size, s); };

    FrameInput& in = ui.input();
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    if (r.pressed && in.pressed()) {
        ui.request_focus(id);
        st.all_selected = false;
        // The boundary nearest to the pointer, in the text as shown.
        const std::string shown = shown_text(text, options.password);
        // Adding the scroll gives the distance from the start of the whole text, the scale
        // width_of measures on.
        float x = in.pointer().pos.x - inner.min.x + st.scroll_x;
        size_t best = 0;
        // Boundary 0 is the first candidate. With boundaries at 0, 8 and 17 and x = 11 the
        // distances are 11, 3 and 6, so the second wins; on a tie the earlier one stays.
        float best_d = std::fabs(x);
        for (size_t at = utf8_next(text, 0); at <= text.size(); at = utf8_next(text, at)) {
            size_t so = shown_offset(text, at, options.password);
            float d = std::fabs(x - width_of(std::string_view(shown).substr(0, so)));
            if (d < best_d) {
                best_d = d;
                best = at;
            }
            // The end of the text is a candidate too; the break stops there without relying on
            // utf8_next to move past the end.
            if (at == text.size()) break;
        }
        st.caret = best;
    }

    if (ui.has_focus(id)) {
        // Counted anew on each call, so several insertions in one frame share the limit. A text
        // already over it gives 0 instead of a wrapped subtraction.
        auto room = [&] {
            if (options.max_chars == 0) return std::numeric_limits<size_t>::max();
            size_t n = utf8_count(text);
            return n >= options.max_chars ? size_t(0) : options.max_chars - n;
        };
        // Drops the selected text, if any; true when there was some.
        auto drop_selection = [&] {
            // The flag is cleared whatever the outcome. False tells Backspace and Delete to go on
            // and remove a single character.
            if (!std::exchange(st.all_selected, false) || text.empty()) return false;
            text.clear();
            st.caret = 0;
            out.changed = true;
            return true;
        };
        auto insert = [&](std::string_view s) {
            // Text that cannot go in leaves the selection as it was.
            if (insertable(s, std::numeric_limits<size_t>::max()).empty()) return;
            drop_selection();
            // The room is measured after the selection is gone: a full field of 5 characters with
            // a limit of 5 still accepts "x" typed over its selection.
            std::string add = insertable(s, room());
            if (add.empty()) return;
            text.insert(st.caret, add);
            st.caret += add.size();
            out.changed = true;
        };
        const auto& events = in.events();
        // Events act in the order they came: "ab" followed by Backspace in the same frame leaves
        // "a".
        for (size_t i = 0; i < events.size(); ++i) {
            if (in.taken(i)) continue;
            if (const auto* t = std::get_if<TextEvent>(&events[i])) {
                // Taken even when nothing of it can be inserted, so a full field still consumes
                // typing.
                in.take(i);
                insert(t->text);
                continue;
            }
            const auto* k = std::get_if<KeyEvent>(&events[i]);
            if (!k || !k->down) continue;
            // Keys that end up unused stay in the queue for others, such as a plain A, whose
            // letter is inserted through a TextEvent instead.
            bool used = true;
            switch (k->key) {
            case Key::A:
                if (k->mods.ctrl) {
                    st.all_selected = !text.empty();
                    st.caret = text.size();
                } else {
                    used = false;
                }
                break;
            case Key::Backspace:
                if (drop_selection()) break;
                if (st.caret > 0) {
                    size_t from = utf8_prev(text, st.caret);
                    text.erase(from, st.caret - from);
                    st.caret = from;
                    out.changed = true;
                }
                break;
            case Key::Delete:
                if (drop_selection()) break;
                if (st.caret < text.size()) {
                    text.erase(st.caret, utf8_next(text, st.caret) - st.caret);
                    out.changed = true;
                }
                break;
            case Key::Left:
                // A selection collapses to its start, as in every editor.
                st.caret = std::exchange(st.all_selected, false) ? 0 : utf8_prev(text, st.caret);
                break;
            case Key::Right:
                st.caret =
                    std::exchange(st.all_selected, false) ? text.size() : utf8_next(text, st.caret);
                break;
            case Key::Home:
                st.all_selected = false;
                st.caret = 0;
                break;
            case Key::End:
                st.all_selected = false;
                st.caret = text.size();
                break;
            case Key::Enter:
                out.submitted = true;
                break;
            case Key::V:
                if (k->mods.ctrl) {
                    // The clipboard text passes the same filter and limit as typing. A null
                    // clipboard inserts nothing, yet the key is still taken.
                    if (const char* clip = ImGui::GetClipboardText()) insert(clip);
                } else {
                    used = false;
                }
                break;
            case Key::C:
            case Key::X:
                // Without a selection the whole text is copied; never a password.
                if (k->mods.ctrl && !options.password) {
                    ImGui::SetClipboardText(text.c_str());
                    // Cutting a selection takes it out of the field.
                    if (k->key == Key::X) drop_selection();
                } else {
                    used = false;
                }
                break;
            default:
                used = false;
            }
            if (used) in.take(i);
        }
    }
    out.focused = ui.has_focus(id);
    // A selection ends with the focus, so typing after a return by Tab does not replace the whole
    // text.
    if (!out.focused || text.empty()) st.all_selected = false;

    // Drawing.
    const Look& look = ui.look();
    const WidgetVisuals& vis = out.focused ? look.active : r.hovered ? look.hovered : look.inactive;
    const float rounding =
        std::min(options.rounding.value_or(look.inactive.rounding), rect.height() / 2);
    Painter p = ui.painter();
    p.rect_filled(rect, Radii::same(rounding), options.fill.value_or(look.extreme_bg));
    const Stroke rim = out.focused ? vis.bg_stroke : r.hovered ? kFieldRimHovered : kFieldRim;
    const Stroke stroke = options.stroke.value_or(rim);
    if (stroke.width > 0) paint_rim(p, rect, Radii::same(rounding), stroke, "field");

    const Color32 text_color = options.text_color.value_or(
        look.override_text_color.value_or(look.noninteractive.fg_stroke.color));
    // Built again here because the events above may have changed the text.
    const std::string shown = shown_text(text, options.password);
    const float caret_x =
        width_of(std::string_view(shown).substr(0, shown_offset(text, st.caret, options.password)));
    // Keep the caret inside the field; never scroll past the text's end.
    const float room_w = std::max(inner.width(), 1.f);
    // With 100 points of room and the caret at 130, the scroll becomes 30; a caret then moved to
    // 20 would lie left of the field, so the scroll drops to 20.
    if (caret_x - st.scroll_x > room_w) st.scroll_x = caret_x - room_w;
    if (caret_x - st.scroll_x < 0) st.scroll_x = caret_x;
    // Deleting lowers the upper bound, which pulls the remaining text back into view. A text 150
    // wide in 100 points scrolls at most 51, the extra point leaving space for the caret at the
    // end; one that fits does not scroll.
    st.scroll_x = std::clamp(st.scroll_x, 0.f, std::max(width_of(shown) - room_w + 1, 0.f));

    // The extra point keeps the caret line from being cut in half at the edges.
    Painter clipped = p.with_clip(inner.expand(1));
    const float mid = rect.center().y;
    if (st.all_selected) {
        const float h = font_id.size * 0.7f;
        clipped.rect_filled({{inner.min.x - st.scroll_x, mid - h},
                             {inner.min.x - st.scroll_x + width_of(shown), mid + h}},
                            Radii::same(2), look.selection_fill);
    }
    if (text.empty() && !options.hint.empty()) {
        clipped.text({inner.min.x, mid}, Align2::left_center(), options.hint, font_id,
                     options.hint_color.value_or(text_color.times(0.45f)));
    } else {
        clipped.text({inner.min.x - st.scroll_x, mid}, Align2::left_center(), shown, font_id,
                     text_color);
    }
    if (out.focused) {
        float x = std::round(inner.min.x + caret_x - st.scroll_x);
        float h = font_id.size * 0.6f;
        clipped.line({x, mid - h}, {x, mid + h}, {1.5f, text_color});
    }

    st.caret = fix_caret(text, st.caret);
    ui.temp().insert(id, st);
    return out;
}

TextFieldResponse text_field(Ui& ui, Id id, std::string& text, ImVec2 size,
                             const TextFieldOptions& options) {
    // The width is settled before the space is allocated; a negative one counts as 0.
    if (size.x <= 0) size.x = ui.available_width();
    return text_field(ui, id, text, ui.allocate_space(size), options);
}

} // namespace ezu::ui
