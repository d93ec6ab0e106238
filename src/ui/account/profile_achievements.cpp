// The account page's achievements tab.
#include "ui/account/profile_parts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "core/plural.h"
#include "core/text.h"
#include "ui/account/format.h"
#include "ui/account/player3d.h"
#include "ui/account/widgets.h"
#include "ui/kit/id.h"
#include "ui/kit/input.h"
#include "ui/kit/row_clip.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/text_field.h"
#include "ui/look/column.h"
#include "ui/look/fit.h"
#include "ui/look/theme.h"

namespace ezu::profile {

using namespace std::chrono_literals;
using app::ProfileTab;
using ui::Align2;

// Paints a notice card and then a grid of achievement cards down the column, working from fixed
// texts alone: no account data is read and no intent is raised, so every card has the same muted
// look. The column's width picks the layout once, and both the notice and the grid follow it.
// Col.y is the shared cursor, so the blocks must be painted from top to bottom.
void achievements_tab(Column& col) {
    static constexpr std::pair<std::string_view, std::string_view> kAchievements[] = {
        {"Первый вход", "Запусти лаунчер впервые"}, {"Сто часов", "Наиграй 100 часов суммарно"},
        {"Завсегдатай", "Заходи 30 дней подряд"},   {"Сосед по серверу", "Добавь 5 друзей"},
        {"Меценат", "Пополни баланс впервые"},      {"Стиль есть", "Загрузи свой первый скин"},
    };
    col.y += 24;
    const bool wide = col.width() >= 560;
    const std::string_view soon =
        "Скоро здесь появятся достижения, награды и трофеи за игру на серверах quorvel";
    if (wide) {
        const Rect head = col.take(64);
        card_look(col.p, head);
        col.p.text({head.min.x + 20, head.min.y + 14}, Align2::left_top(), "Раздел в разработке",
                   proportional(15), colors::text);
        // This line is not wrapped, so the clip keeps a long text from running out of the card.
        col.p.with_clip(head).text({head.min.x + 20, head.min.y + 36}, Align2::left_top(), soon,
                                   proportional(11), colors::muted);
    } else {
        // The notice's texts wrap and its card grows with them.
        const float w = col.width() - 40;
        const ui::Galley title = wrapped(col.gui, proportional(15), "Раздел в разработке", w, 0);
        const ui::Galley text = wrapped(col.gui, proportional(11), soon, w, 0);
        // The galleys are measured first because the card's height depends on them; the 14 above
        // the title and the 7 between the texts must match the offsets used to paint them below.
        const Rect head = col.take(std::max(64.0f, 14 + title.size().y + 7 + text.size().y + 16));
        card_look(col.p, head);
        col.p.galley({head.min.x + 20, head.min.y + 14}, title, colors::text);
        col.p.galley({head.min.x + 20, head.min.y + 14 + title.size().y + 7}, text, colors::muted);
    }
    col.y += 18;
    // Three a row in a wide page; two, or one, in a narrow one, their texts
    // wrapped and each row as high as its tallest card.
    const size_t per_row = wide ? 3 : (col.width() - 14) / 2 >= 170 ? 2 : 1;
    const float w = (col.width() - 14 * float(per_row - 1)) / float(per_row);
    for (size_t i = 0; i < std::size(kAchievements); i += per_row) {
        // Keeps a last, partly filled row inside the array if the number of entries stops being a
        // multiple of per_row.
        const size_t n = std::min(per_row, std::size(kAchievements) - i);
        std::vector<std::pair<ui::Galley, ui::Galley>> texts;
        float h = 80;
        // A first pass measures the whole row, since a card's background needs the final height
        // before its text goes on top. Wide pages skip it, leaving texts empty and h at 80.
        for (size_t k = 0; k < n && !wide; ++k) {
            const auto& [title, desc] = kAchievements[i + k];
            texts.emplace_back(wrapped(col.gui, proportional(13), title, w - 48 - 12, 2),
                               wrapped(col.gui, proportional(11), desc, w - 48 - 12, 3));
            // Titles 16 high over a 39 high description give 18 + 16 + 11 + 39 + 16 = 100, which
            // replaces the 80 minimum.
            h = std::max(h,
                         18 + texts.back().first.size().y + 11 + texts.back().second.size().y + 16);
        }
        for (size_t k = 0; k < n; ++k) {
            const auto& [title, desc] = kAchievements[i + k];
            const Rect r = Rect::from_min_size({col.left + float(k) * (w + 14), col.y}, {w, h});
            card_look(col.p, r);
            const ImVec2 c{r.min.x + 22, r.center().y};
            // The disc spans 8 to 36 px from the card's left edge, leaving 12 px before the texts
            // at 48.
            col.p.circle_filled(c, 14, kCardHover);
            col.p.text(c, Align2::center_center(), "·", proportional(18), colors::muted);
            const ui::Painter clip = col.p.with_clip(r.shrink(2));
            if (wide) {
                clip.text({r.min.x + 48, r.min.y + 18}, Align2::left_top(), title, proportional(13),
                          colors::muted);
                clip.text({r.min.x + 48, r.min.y + 42}, Align2::left_top(), desc, proportional(11),
                          colors::muted);
            } else {
                const auto& [t, d] = texts[k];
                clip.galley({r.min.x + 48, r.min.y + 18}, t, colors::muted);
                // The 18 and 11 repeat the terms of the height sum above; change them together.
                clip.galley({r.min.x + 48, r.min.y + 18 + t.size().y + 11}, d, colors::muted);
            }
        }
        col.y += h + 14;
    }
    col.y += 18;
}

} // namespace ezu::profile
