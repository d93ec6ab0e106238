// What the home grid and the catalogue grid share and decide without
// drawing: one-line text fitting, grid geometry, the orders of the two
// grids, the catalogue filter, the texts and colours of a card's status
// pill and monogram, and the detail line of a failed list fetch. Every
// function is pure (the fitting takes the width measure it should use), so
// the pages stay thin and these rules are tested on their own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/view/instances.h"
#include "model/instance.h"
#include "ui/kit/color.h"
#include "ui/kit/fonts.h"

namespace ezu::ui {
class Galley;
class Ui;
} // namespace ezu::ui

namespace ezu {

// The offset where each Unicode scalar value of `s` starts: one per
// character.
std::vector<size_t> char_starts(std::string_view s);

// The longest prefix of `text` (whole Unicode scalar values) followed by
// "…" whose width is at most `max_width`, ending at its last whole word
// where the cut falls inside one (mid-word only when the first word alone
// does not fit); the text itself when it fits; "…" alone when not even one
// character does.
std::string fit_text(std::string_view text, float max_width,
                     const std::function<float(std::string_view)>& width_of);
// The same, laid out with the font on one row, ready to paint.
ui::Galley card_text_fit(ui::Ui& ui, std::string_view text, const ui::FontId& font,
                         float max_width);

// The home grid: 2 columns from 540 points of width, cards 220 high on a
// 244 pitch.
struct HomeGrid {
    int columns = 1;
    float card_width = 0;
    float height = 220;
};
HomeGrid home_grid(float available_width, size_t cards);
inline constexpr float kHomeCardHeight = 220;
inline constexpr float kHomeRowPitch = 244;
inline constexpr float kHomeGap = 24;

// The catalogue grid: as many 280-point columns as fit (at least one).
struct CatalogueGrid {
    int columns = 1;
    float card_width = 0;
};
CatalogueGrid catalogue_grid(float available_width);
inline constexpr float kCatalogueGap = 20;
inline constexpr float kCatalogueCardHeight = 232;

// Stable-sorted copies: the home grid by name or id, the catalogue by name.
std::vector<InstanceInfo> home_order(std::vector<InstanceInfo> list);
std::vector<InstanceInfo> catalogue_order(std::vector<InstanceInfo> list);

// The search filter: the trimmed, lower-cased query is a substring of the
// lower-cased name, id, description and address joined by spaces; an
// empty query matches everything.
bool instance_matches_query(const InstanceInfo& instance, std::string_view query);

// The upper-cased first character of the display name, "?" for none.
std::string monogram(std::string_view display_name);
// The home card's title: 26 characters at most, else cut at its last whole
// word with "…" (inside the word only when the first word is too long).
std::string home_card_title(std::string_view display_name);
// A loader as players name it ("Fabric", "Forge"); "без модов" for none or
// "vanilla"; an unknown type as it came.
std::string loader_name(std::string_view type);
// "MC {} · {}" with "?" for no version and the loader's name.
std::string version_line(const InstanceInfo& instance);

// A card's status pill: "ПРОВЕРКА…" before the first ping, "ОНЛАЙН  n / m"
// after a success, "ОФФЛАЙН" after a failure.
enum class PillKind { Checking, Online, Offline };
struct StatusPillText {
    PillKind kind = PillKind::Checking;
    std::string text;
};
StatusPillText status_pill_text(const ServerStatus* status);

// The home header's line under the network's name, with the count of
// servers only once the list has come: while it loads or after it failed
// there is no count to give.
std::string home_header_line(const app::InstancesView& instances);
// The catalogue's subtitle: "{n} доступно" once the list has come, else
// what the list is doing.
std::string catalogue_count_line(const app::InstancesView& instances);

// The first line of an error text that is not blank (a CR before the LF
// dropped), trimmed; "Сетевая ошибка" when every line is blank.
std::string first_error_line(std::string_view error);

// The hint under "Серверов пока нет": for players, who have no part in
// publishing servers.
std::string_view empty_list_hint();

} // namespace ezu
