// The error banner: one failure as a short sentence in a dark panel with an
// orange stripe, a link that unfolds the technical detail ("Подробнее" /
// "Скрыть") when there is one, and "Повторить" when the caller allows a retry.
// Nothing is painted outside the banner's rectangle.
//
// The banner takes the texts already split into the user's sentence and the
// optional detail (the error-text mapping of the backend does that); it keeps
// one flag, the unfolded state, in the GUI's temporary memory under the id of
// the place it is drawn in, and never resets it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/kit/galley.h"
#include "ui/kit/ui.h"
#include "ui/look/widgets.h"

namespace ezu {

struct ErrorText {
    std::string user;                  // the sentence shown
    std::optional<std::string> detail; // shown on request
};

// The banner's text layout: wrapped at the width, rows unlimited, words kept
// whole where they fit, line breaks honoured.
ui::Galley error_banner_text(ui::Ui& ui, std::string_view text, const ui::FontId& font,
                             float wrap_width);

// Where the unfolded state of the banner drawn at `place` is kept.
ui::Id error_banner_unfold_id(ui::Id place);

// Draws the banner in rect (already reserved by the caller); true in the
// frame in which "Повторить" was clicked.
bool error_banner(ui::Ui& ui, ui::Id place, const Backdrop* backdrop, const ui::Rect& rect,
                  const ErrorText& text, bool retry_allowed);

} // namespace ezu
