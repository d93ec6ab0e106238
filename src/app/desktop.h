// The desktop around the window, for the window program alone: the single
// copy per user (a second copy asks the first to come to the front and
// ends), the tray, the in-game hot key and the keep-alive that wakes the
// frame loop now and then. What they post (a raise, a tray command, a press
// of the hot key) becomes intents of the next frame; their threads are the
// platform's.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/intent.h"
#include "core/wake.h"

namespace ezu::app {

class DesktopLink {
public:
    // Claims the single copy; none when another copy runs (it was asked to
    // come to the front). `wake` wakes the frame loop.
    static std::optional<DesktopLink> claim(Wake wake);
    DesktopLink(DesktopLink&&) noexcept;
    DesktopLink& operator=(DesktopLink&&) noexcept;
    ~DesktopLink();

    // Once the window exists: the tray (when the desktop has one), the hot
    // key and the keep-alive. `tray_icon`: the program's icon (PNG bytes).
    void start(Wake wake, std::span<const uint8_t> tray_icon = {});
    bool has_tray() const;

    // The intents of what was posted since the last call; the count of
    // raises by a second copy.
    int drain(std::vector<Intent>& intents);

    struct State;

private:
    explicit DesktopLink(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace ezu::app
