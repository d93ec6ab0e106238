// The global hot key. Where the display is X11, a thread of its own with its
// own display connection grabs one key combination on the root window and
// posts `HotkeyPressed` for the GUI thread at every press. On Wayland, or
// without a display, there is no global hot key: starting one reports
// Unavailable and logs why, once per process.
//
// Promises:
// - The grab is made for the combination with and without Caps Lock and
//   Num Lock, so those locks do not disable it; a combination another
//   program already holds is refused at start (Unavailable), not later.
// - The thread never touches the window or any GUI state; it only posts.
// - Dropping the listener ungrabs the key, closes its connection and joins
//   the thread.
//
//     auto [post, hotkey_rx] = make_stream_channel<HotkeyPressed>(window.repaint_handle());
//     auto hotkey = start_hotkey_listener(post, {});   // error: no global hot key
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"
#include "core/wake.h"

namespace ezu {

// One press of the hot key; it carries nothing.
struct HotkeyPressed {};

enum class DisplayKind { X11, Wayland, NoDisplay };

// What the session offers: Wayland when WAYLAND_DISPLAY is set or
// XDG_SESSION_TYPE is "wayland" (an X server there is only for older
// programs and sees no keys of other windows), else X11 when DISPLAY is set.
DisplayKind display_kind();

// Modifier bits as X11 numbers them.
inline constexpr uint16_t kModShift = 1 << 0;
inline constexpr uint16_t kModControl = 1 << 2;
inline constexpr uint16_t kModAlt = 1 << 3;   // Mod1
inline constexpr uint16_t kModSuper = 1 << 6; // Mod4

struct HotkeyBinding {
    // An X11 keysym (X11/keysymdef.h); 0xffc7 is F10.
    uint32_t keysym = 0xffc7;
    uint16_t modifiers = kModControl | kModShift;
};

class HotkeyListener {
public:
    HotkeyListener(HotkeyListener&&) noexcept;
    HotkeyListener& operator=(HotkeyListener&&) noexcept;
    ~HotkeyListener();

    struct State;

private:
    friend Result<HotkeyListener> start_hotkey_listener(StreamSender<HotkeyPressed>, HotkeyBinding);
    explicit HotkeyListener(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Grabs the binding on the display of DISPLAY and starts the thread
// "ezu-hotkey-listener". Unavailable (logged once per process) on Wayland
// or without a display; other errors when the display cannot be opened, the
// key has no key code or the grab is refused.
Result<HotkeyListener> start_hotkey_listener(StreamSender<HotkeyPressed> post,
                                             HotkeyBinding binding = {});

} // namespace ezu
