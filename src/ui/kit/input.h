// Input of the window as a list of events: the native window's callbacks push
// what the user does, and a test driver pushes the same events by hand, so the
// real window and a headless frame are driven alike.
//
// Events wait in the InputQueue until a frame starts. Ui::begin_frame drains
// them into the frame's FrameInput: the pointer's position and buttons become
// the frame's pointer state, and every key and text event is listed in order.
// A frame takes at most one change of each pointer button: a press and its
// release pushed together land in two frames, so no click is lost to a frame
// that saw neither. Whatever is left waits for the next frame (and asks for
// it).
//
// Key events name keys by what they mean (Key::Enter), never by a platform's
// code; text arrives apart from keys, as UTF-8, already composed.
//
// The queue may be pushed to from any thread; FrameInput belongs to the GUI
// thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>

namespace ezu::ui {

enum class Key : uint8_t {
    Unknown,
    Enter,
    Escape,
    Tab,
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Space,
    A,
    C,
    V,
    X,
    Z,
    F1,
    F5,
    F11,
    F12,
};

struct Mods {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool super = false;
    bool operator==(const Mods&) const = default;
};

enum class PointerButton : uint8_t { Primary = 0, Secondary = 1, Middle = 2 };

struct KeyEvent {
    Key key = Key::Unknown;
    bool down = true;    // pressed (or repeated); false: released
    bool repeat = false; // held down long enough to repeat
    Mods mods;
};
// Typed text, UTF-8; one event may hold several characters.
struct TextEvent {
    std::string text;
};
// The pointer moved to pos (window points); pointer_left() when it left the
// window.
struct PointerMoveEvent {
    ImVec2 pos;
};
struct PointerButtonEvent {
    PointerButton button = PointerButton::Primary;
    bool down = true;
};
// Wheel turned: notches, positive y away from the user (scrolls content up).
struct ScrollEvent {
    ImVec2 delta;
};

using InputEvent =
    std::variant<KeyEvent, TextEvent, PointerMoveEvent, PointerButtonEvent, ScrollEvent>;

// Events waiting for the next frame.
class InputQueue {
public:
    void push(InputEvent event);
    // Shorthands for drivers and callbacks.
    void key(Key key, Mods mods = {}); // a press and its release
    void key_down(Key key, Mods mods = {}, bool repeat = false);
    void key_up(Key key, Mods mods = {});
    void text(std::string_view utf8);
    void pointer_move(ImVec2 pos);
    void pointer_left();
    void pointer_button(PointerButton button, bool down);
    void scroll(ImVec2 notches);

    bool empty() const;
    size_t size() const;

    // Takes the events of one frame (see the top of this file).
    std::vector<InputEvent> take_frame();

private:
    mutable std::mutex mutex_;
    std::deque<InputEvent> events_;
};

// Where the pointer is and which buttons are held, as the events left them.
struct PointerState {
    static ImVec2 outside() { return {-1e30f, -1e30f}; }
    ImVec2 pos = outside();
    bool down[3] = {false, false, false};
    bool inside() const { return pos.x > -1e29f && pos.y > -1e29f; }
};

// One frame's input. Widgets that act on a key take it (take_key), so a
// page's own Enter does not fire as well when a text field has used it.
class FrameInput {
public:
    // Applies a frame's events on top of the pointer state left by the last.
    void begin(std::vector<InputEvent> events);

    const std::vector<InputEvent>& events() const { return events_; }
    const PointerState& pointer() const { return pointer_; }
    // Pointer position at the end of the previous frame.
    ImVec2 previous_pointer_pos() const { return previous_pos_; }
    // Primary button went down / up during this frame.
    bool pressed(PointerButton b = PointerButton::Primary) const { return pressed_[int(b)]; }
    bool released(PointerButton b = PointerButton::Primary) const { return released_[int(b)]; }
    // Wheel notches turned this frame.
    ImVec2 scroll() const { return scroll_; }
    // The modifiers of the last key event seen (modifier keys have no Key
    // of their own, so a lone Shift release shows with the next key only).
    Mods mods() const { return mods_; }

    // A press (or repeat) of the key this frame, not yet taken, with exactly
    // these modifiers (shift is ignored unless `exact`).
    bool key_pressed(Key key, Mods mods = {}, bool exact = false) const;
    // As key_pressed, and marks the press taken.
    bool take_key(Key key, Mods mods = {}, bool exact = false);
    // Every not-yet-taken key press of this frame, in order (indices into events()).
    std::vector<size_t> key_presses() const;
    void take(size_t event_index);
    bool taken(size_t event_index) const;
    // The typed text of this frame not yet taken, joined.
    std::string text() const;
    std::string take_text();

private:
    bool matches(size_t i, Key key, Mods mods, bool exact) const;
    std::vector<InputEvent> events_;
    std::vector<bool> taken_;
    PointerState pointer_;
    ImVec2 previous_pos_ = PointerState::outside();
    bool pressed_[3] = {false, false, false};
    bool released_[3] = {false, false, false};
    ImVec2 scroll_{0, 0};
    Mods mods_;
};

// Key names as drivers and scripts write them: "Enter", "Escape", "Tab",
// "Backspace", "Delete", "Left", "Right", "Up", "Down", "Home", "End",
// "PageUp", "PageDown", "Space", "A", "C", "V", "X", "Z", "F1", "F5", "F11",
// "F12" (case-insensitive). Unknown names give nothing.
std::optional<Key> key_from_name(std::string_view name);
std::string_view key_name(Key key);

// Byte offsets of UTF-8 code point boundaries; invalid bytes count as one
// character each, so editing never splits a sequence nor loops on bad input.
size_t utf8_next(std::string_view s, size_t at);
size_t utf8_prev(std::string_view s, size_t at);
size_t utf8_count(std::string_view s);

} // namespace ezu::ui
