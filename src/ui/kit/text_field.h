// A single-line text field over a std::string the caller owns (UTF-8).
//
// A press on the field focuses it and puts the caret at the nearest
// character boundary; a press elsewhere, or Tab / Shift+Tab (which move the
// focus to the next or previous focusable widget, see ui.h), leaves it.
// While focused the field takes this frame's typed text and editing keys:
// Backspace and Delete remove one character (a whole UTF-8 sequence, never
// part of one), Left / Right / Home / End move the caret, Ctrl+V pastes from
// the clipboard (line breaks dropped), Enter submits: the press is taken and
// reported as `submitted`, the text is left as it is. Control characters are
// never inserted. With a maximum length, text beyond it (in characters, not
// bytes) is cut off, a paste as well as typing. A password field draws one
// dot per character and never copies its text out.
//
// The caret is kept per id in the temporary store and follows outside
// changes of the text (it never points inside a sequence or past the end).
// GUI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/kit/color.h"
#include "ui/kit/fonts.h"
#include "ui/kit/geometry.h"
#include "ui/kit/id.h"
#include "ui/kit/interact.h"
#include "ui/kit/look.h"

namespace ezu::ui {

class Ui;

struct TextFieldOptions {
    std::string_view hint = {};                // drawn while the text is empty
    bool password = false;                     // one dot per character
    size_t max_chars = 0;                      // characters (code points); 0: no limit
    std::optional<FontId> font = std::nullopt; // default: the look's body style
    std::optional<Color32> text_color = std::nullopt;
    std::optional<Color32> hint_color = std::nullopt;
    std::optional<Color32> fill = std::nullopt;   // default: the look's extreme background
    std::optional<float> rounding = std::nullopt; // default: the look's widget rounding
    // Default: the look's outline for the field's state; a width of 0 draws none.
    std::optional<Stroke> stroke = std::nullopt;
    float padding_x = 12;
};

struct TextFieldResponse {
    Response response;
    bool focused = false;   // has the focus after this frame's input
    bool changed = false;   // the text changed this frame
    bool submitted = false; // Enter was pressed while focused
};

// Draws the field in rect and applies this frame's input to `text`.
TextFieldResponse text_field(Ui& ui, Id id, std::string& text, const Rect& rect,
                             const TextFieldOptions& options = {});
// The same at the layout cursor, taking `size` (width 0: the available width).
TextFieldResponse text_field(Ui& ui, Id id, std::string& text, ImVec2 size,
                             const TextFieldOptions& options = {});

// The caret of a field, in bytes (for tests and pages that place it).
size_t text_field_caret(Ui& ui, Id id);
void set_text_field_caret(Ui& ui, Id id, size_t byte_offset);

} // namespace ezu::ui
