// The side column of a wide server page: the server's news above its
// latest reviews. Each section asks its cache every frame, starting the
// background fetch when due, and shows the cached items, a spinner while
// the first fetch runs, or its empty or failure text. Nothing here waits
// for the network. Instance ids reach widget and texture keys only in
// their sanitised form.
//
// The rules that decide what a section shows and how a card is measured
// are plain functions below, so they can be checked without drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/view/content.h"
#include "model/instance.h"
#include "ui/catalogue/home_page.h"
#include "ui/kit/geometry.h"
#include "ui/kit/ui.h"

namespace ezu {

// The news panel over `panel`, at content opacity `a`.
void server_news_tab(ui::Ui& ui, const app::LauncherApp& app, const ServerPages& pages,
                     const InstanceInfo& instance, const ui::Rect& panel, float a);

// The reviews panel over `panel`, at content opacity `a`.
void server_reviews_tab(ui::Ui& ui, const app::LauncherApp& app, const ServerPages& pages,
                        const InstanceInfo& instance, const ui::Rect& panel, float a);

// What a section's body shows, the first that applies: whatever items the
// entry holds (also while a refetch runs or after a failed one), the
// spinner while the first fetch runs (no entry yet counts as running), the
// empty text, or the failure text.
enum class SectionBody { Items, Spinner, Empty, Failure };
SectionBody section_body(bool has_entry, bool has_items, bool in_flight, bool has_error);

// A news card's one-line heading: a pin and a space before a pinned item's
// title.
std::string news_card_title(const NewsItem& item);
inline constexpr std::string_view kNewsPin = "\xF0\x9F\x93\x8C "; // U+1F4CC and a space

// A news card's height around a body `body_height` high (0 without one):
// the picture takes 128 more.
float news_card_height(float body_height, bool has_picture);

// "ОТЗЫВЫ · {count}" while there are reviews, else "ОТЗЫВЫ".
std::string reviews_heading(size_t count);

// A review's five stars as its card draws them: the filled ones (in gold)
// and the empty ones (in grey), one "★" each; counts outside 0..5 are
// clamped.
struct ReviewStars {
    std::string filled;
    std::string empty;
};
ReviewStars review_stars(int64_t stars);

// Whether a review has text worth a line: any character other than white
// space.
bool review_has_text(std::string_view text);

} // namespace ezu
