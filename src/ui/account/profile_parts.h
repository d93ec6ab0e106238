// What the account page's tabs share: the card look, the section card, the
// form texts kept between frames, the buttons and status lines of the forms,
// and each tab's drawing. For src/ui/account alone; the page itself is
// declared in profile_page.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/app.h"
#include "app/intent.h"
#include "ui/account/player3d.h"
#include "ui/account/profile_page.h"
#include "ui/kit/text_field.h"
#include "ui/kit/ui.h"
#include "ui/look/assets.h"
#include "ui/look/column.h"
#include "ui/look/theme.h"
#include "ui/look/widgets.h"

namespace ezu::profile {

using ui::Color32;
using ui::Rect;

inline constexpr Color32 kCardFill = Color32::premultiplied(13, 14, 15, 168);
inline constexpr Color32 kCardHover = Color32::premultiplied(21, 22, 24, 192);
inline constexpr Color32 kHint = colors::hint;

// The texts the page's forms hold between frames.
struct ProfileForms {
    std::string email;
    std::string password_current;
    std::string password_new;
    std::string password_repeat;
    std::string topup_amount;
    int topup_chip = 0;
    uint32_t email_saved_seen = 0;
    uint32_t password_changed_seen = 0;
};

double seconds_since(const app::LauncherApp& app, app::TimePoint then);

void card_look(const ui::Painter& p, const Rect& r, Color32 fill = kCardFill);

// A section card: its frame is painted once its content's height is known,
// under the content (drawn into a split channel).
class SectionCard {
public:
    SectionCard(Column& col, std::string_view title);
    ~SectionCard();
    SectionCard(const SectionCard&) = delete;
    SectionCard& operator=(const SectionCard&) = delete;

private:
    Column& col_;
    float top_;
    std::pair<float, float> outer_;
};

// A text at the column's left, moving the column down; broken into rows
// where the column is narrower than the text.
void label(Column& col, std::string_view text, float size, Color32 color, float indent = 0);

// A green button that does nothing while its form cannot be sent.
bool primary_button(Column& col, float x, std::string_view salt, std::string_view text, float w,
                    float h, bool enabled);
bool ghost_button(Column& col, float x, std::string_view salt, std::string_view text, float w,
                  float h, bool enabled = true);

// A form's status line, already worded.
void status_row(Column& col, const std::optional<app::SectionNotice>& status);

// A section's failure: alone when nothing was fetched yet, else as a mark
// over the last good rows; both with a retry.
void section_failure(Column& col, std::string_view key, const std::string& error, bool have_rows,
                     app::AccountSection section, std::vector<app::Intent>& intents);

// A text field of the forms.
// A field of the account forms: its edge stands out from the card (3:1 at
// rest, the accent while it has the focus).
ui::TextFieldOptions field_options(const ui::Ui& ui, ui::Id id, std::string_view hint = {},
                                   bool password = false);

// One row of a four-column table, each column its share of the width; in a
// narrow column the row takes two lines instead.
void table_row(Column& col, bool narrow, const float (&shares)[4],
               const std::string_view (&cells)[4], const Color32 (&cell_colors)[4], float size);
// The head row of such a table and the rule under it.
void table_head(Column& col, bool narrow, const float (&shares)[4],
                const std::string_view (&cells)[4]);

// ---- The tabs ----------------------------------------------------------------

// The header's avatar is the face of `look.skin`.
void overview_tab(const app::LauncherApp& app, Column& col, const PlayerTextures& look,
                  const Backdrop* backdrop, std::vector<app::Intent>& intents);
void stats_tab(const app::LauncherApp& app, Column& col, std::vector<app::Intent>& intents);
void wallet_tab(const app::LauncherApp& app, Column& col, ProfileForms& forms,
                std::vector<app::Intent>& intents);
void security_tab(const app::LauncherApp& app, Column& col, ProfileForms& forms,
                  std::vector<app::Intent>& intents);
void skins_tab(const app::LauncherApp& app, Column& col, const PlayerTextures& look,
               std::vector<app::Intent>& intents);
void achievements_tab(Column& col);

} // namespace ezu::profile
