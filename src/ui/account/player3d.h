// The player figure painted from the skin (and cape) textures: one textured
// quad per visible face of the box model (image/player_model.h), farthest
// first, clipped to the rectangle; and the skins tab of the account page
// with its preview panel (drag to turn, wheel to zoom, double click to
// reset, an idle sway until the player first touches it) and its cards.
#pragma once

#include <optional>
#include <vector>

#include <imgui.h>

#include "app/app.h"
#include "app/intent.h"
#include "image/player_model.h"
#include "ui/kit/painter.h"
#include "ui/kit/ui.h"

namespace ezu {

struct SkinParams {
    ImTextureID skin = nullptr;
    // No cape is drawn without it.
    std::optional<ImTextureID> cape;
    bool legacy = false;
    bool slim = false;
};

// The textures the window found for the player's look: the uploaded skin
// (or the built-in default) and the cape, each when ready.
struct PlayerTextures {
    std::optional<ImTextureID> skin;
    std::optional<ImTextureID> cape;
    // The player has uploaded a skin whose picture is not here yet (still
    // loading, or its download failed): `skin` is the built-in one meanwhile.
    bool skin_awaited = false;
};

// The figure's parameters from what the window found and the player's skin
// record (model "slim"; a 64x32 picture is legacy). No skin: a null skin.
SkinParams skin_params(const app::LauncherApp& app, const PlayerTextures& textures);

// Paints the figure into `rect` with `painter`, clipped to the rectangle and
// the painter's clip. Reads no input.
void player3d_draw(const ui::Painter& painter, const ui::Rect& rect, const SkinParams& params,
                   const player::Pose& pose, float opacity, float zoom);

// The preview's view, kept by the window for the whole run (never saved).
struct PreviewView {
    float yaw = 152;
    float pitch = 5;
    float zoom = 1;
    // Set for good once the player dragged or zoomed: no more idle sway.
    bool touched = false;
};

// The interactive preview panel at `at`, 420 px high and 212 wide (less in
// a narrow window); returns its rectangle.
ui::Rect skins_preview_panel(const app::LauncherApp& app, ui::Ui& ui, const ui::Painter& painter,
                             ImVec2 at, const PlayerTextures& textures, float width = 212);

// The skins tab's card column from `left` to `right` starting at `y`;
// returns the y below it.
float skins_cards(const app::LauncherApp& app, ui::Ui& ui, const ui::Painter& painter, float left,
                  float right, float y, std::vector<app::Intent>& intents);

} // namespace ezu
