/*
 * Carries input from producers to widgets in two stages. InputQueue keeps events in push order
 * under its mutex, and take_frame cuts off one frame's batch for FrameInput::begin, which folds
 * moves, buttons, wheel and modifiers into state and keeps the list for keys and text. A parallel
 * list of taken flags lets one caller hide an event from later ones, so the order in which widgets
 * ask decides who gets it. The rest maps key names and steps through UTF-8 text byte by byte.
 */
#include "ui/kit/input.h"

namespace ezu::ui {

void InputQueue::push(InputEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

// Both events may land in one frame, since take_frame limits only pointer buttons; the press is
// still found because key queries read the event list, not a held state.
void InputQueue::key(Key key, Mods mods) {
    key_down(key, mods);
    key_up(key, mods);
}

void InputQueue::key_down(Key key, Mods mods, bool repeat) {
    push(KeyEvent{key, true, repeat, mods});
}

void InputQueue::key_up(Key key, Mods mods) {
    push(KeyEvent{key, false, false, mods});
}

void InputQueue::text(std::string_view utf8) {
    if (!utf8.empty()) push(TextEvent{std::string(utf8)});
}

void InputQueue::pointer_move(ImVec2 pos) {
    push(PointerMoveEvent{pos});
}

// Leaving is an ordinary move to a far-off point, so begin needs no case for it and
// PointerState::inside() turns false.
void InputQueue::pointer_left() {
    push(PointerMoveEvent{PointerState::outside()});
}

void InputQueue::pointer_button(PointerButton button, bool down) {
    push(PointerButtonEvent{button, down});
}

void InputQueue::scroll(ImVec2 notches) {
    push(ScrollEvent{notches});
}

bool InputQueue::empty() const {
    std::lock_guard lock(mutex_);
    return events_.empty();
}

size_t InputQueue::size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

// Stops at the first repeated button change and leaves everything behind it queued, so order is
// kept. With move, primary down, primary up, text waiting, one call returns the move and the down,
// the next the up and the text.
std::vector<InputEvent> InputQueue::take_frame() {
    std::lock_guard lock(mutex_);
    std::vector<InputEvent> out;
    bool changed[3] = {false, false, false};
    while (!events_.empty()) {
        if (const auto* b = std::get_if<PointerButtonEvent>(&events_.front())) {
            int i = int(b->button);
            if (i >= 0 && i < 3) {
                // A second change of the same button waits for the next frame.
                if (changed[i]) break;
                changed[i] = true;
            }
        }
        out.push_back(std::move(events_.front()));
        events_.pop_front();
    }
    return out;
}

// Press and release edges and the wheel start afresh each frame, while pointer_ and mods_ carry
// over, so a held button stays down without new events.
void FrameInput::begin(std::vector<InputEvent> events) {
    // Has to be saved before the moves below overwrite it.
    previous_pos_ = pointer_.pos;
    events_ = std::move(events);
    taken_.assign(events_.size(), false);
    for (int i = 0; i < 3; ++i)
        pressed_[i] = released_[i] = false;
    scroll_ = {0, 0};
    for (const InputEvent& e : events_) {
        if (const auto* m = std::get_if<PointerMoveEvent>(&e)) {
            pointer_.pos = m->pos;
        } else if (const auto* b = std::get_if<PointerButtonEvent>(&e)) {
            int i = int(b->button);
            // A change to the state already held makes no edge, so a second down in a row does not
            // count as another press.
            if (i < 0 || i >= 3 || pointer_.down[i] == b->down) continue;
            pointer_.down[i] = b->down;
            (b->down ? pressed_ : released_)[i] = true;
        } else if (const auto* s = std::get_if<ScrollEvent>(&e)) {
            scroll_.x += s->delta.x;
            scroll_.y += s->delta.y;
        } else if (const auto* k = std::get_if<KeyEvent>(&e)) {
            mods_ = k->mods;
        }
    }
}

// Repeats count as presses. Without exact, Ctrl+Shift+A matches a query for A with ctrl; with
// exact it does not. The index must be within events_.
bool FrameInput::matches(size_t i, Key key, Mods mods, bool exact) const {
    const auto* k = std::get_if<KeyEvent>(&events_[i]);
    if (!k || !k->down || k->key != key || taken_[i]) return false;
    if (exact) return k->mods == mods;
    return k->mods.ctrl == mods.ctrl && k->mods.alt == mods.alt && k->mods.super == mods.super;
}

bool FrameInput::key_pressed(Key key, Mods mods, bool exact) const {
    for (size_t i = 0; i < events_.size(); ++i)
        if (matches(i, key, mods, exact)) return true;
    return false;
}

// Takes only the first match: if the key was pressed twice this frame, the second press is left
// for another call.
bool FrameInput::take_key(Key key, Mods mods, bool exact) {
    for (size_t i = 0; i < events_.size(); ++i) {
        if (matches(i, key, mods, exact)) {
            taken_[i] = true;
            return true;
        }
    }
    return false;
}

// The indices hold only until the next begin, which replaces the list.
std::vector<size_t> FrameInput::key_presses() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < events_.size(); ++i) {
        const auto* k = std::get_if<KeyEvent>(&events_[i]);
        if (k && k->down && !taken_[i]) out.push_back(i);
    }
    return out;
}

void FrameInput::take(size_t event_index) {
    if (event_index < taken_.size()) taken_[event_index] = true;
}

bool FrameInput::taken(size_t event_index) const {
    return event_index < taken_.size() && taken_[event_index];
}

std::string FrameInput::text() const {
    std::string out;
    for (size_t i = 0; i < events_.size(); ++i)
        if (const auto* t = std::get_if<TextEvent>(&events_[i]); t && !taken_[i]) out += t->text;
    return out;
}

std::string FrameInput::take_text() {
    std::string out;
    for (size_t i = 0; i < events_.size(); ++i) {
        if (const auto* t = std::get_if<TextEvent>(&events_[i]); t && !taken_[i]) {
            out += t->text;
            taken_[i] = true;
        }
    }
    return out;
}

namespace {

struct KeyNameEntry {
    Key key;
    std::string_view name;
};
// Key::Unknown has no entry, so key_name falls through to its default and the text "Unknown"
// parses to nothing.
constexpr KeyNameEntry kKeyNames[] = {
    {Key::Enter, "Enter"},
    {Key::Escape, "Escape"},
    {Key::Tab, "Tab"},
    {Key::Backspace, "Backspace"},
    {Key::Delete, "Delete"},
    {Key::Left, "Left"},
    {Key::Right, "Right"},
    {Key::Up, "Up"},
    {Key::Down, "Down"},
    {Key::Home, "Home"},
    {Key::End, "End"},
    {Key::PageUp, "PageUp"},
    {Key::PageDown, "PageDown"},
    {Key::Space, "Space"},
    {Key::A, "A"},
    {Key::C, "C"},
    {Key::V, "V"},
    {Key::X, "X"},
    {Key::Z, "Z"},
    {Key::F1, "F1"},
    {Key::F5, "F5"},
    {Key::F11, "F11"},
    {Key::F12, "F12"},
};

// Folds ASCII letters only, whatever the locale; other bytes must be equal.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// The length of a well-formed sequence starting at s[at], or 1 for a byte
// that starts none.
size_t sequence_length(std::string_view s, size_t at) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the tests
    // below.
    auto b = static_cast<unsigned char>(s[at]);
    // The lead byte's top bits give the length: 0xE2 >> 4 is 0xE, so 3. A stray continuation byte
    // matches no pattern and gives 1.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (at + n > s.size()) return 1;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 1;
    return n;
}

} // namespace

std::optional<Key> key_from_name(std::string_view name) {
    for (const KeyNameEntry& e : kKeyNames)
        if (same_ignoring_case(e.name, name)) return e.key;
    return std::nullopt;
}

std::string_view key_name(Key key) {
    for (const KeyNameEntry& e : kKeyNames)
        if (e.key == key) return e.name;
    return "Unknown";
}

// Moves on by at least one byte until the end, so loops over it finish.
size_t utf8_next(std::string_view s, size_t at) {
    if (at >= s.size()) return s.size();
    return at + sequence_length(s, at);
}

// For bytes C3 A9 and at 2, start steps back to 0 and the sequence there ends at 2, so 0 is
// returned. For 41 80, the one at 0 ends at 1, so the stray byte stands alone and 1 is returned.
size_t utf8_prev(std::string_view s, size_t at) {
    if (at == 0) return 0;
    if (at > s.size()) return s.size();
    // Step back over up to three continuation bytes, then check that the
    // sequence found really ends at `at`.
    size_t start = at - 1;
    for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80;
         ++i)
        --start;
    return utf8_next(s, start) == at ? start : at - 1;
}

size_t utf8_count(std::string_view s) {
    size_t n = 0;
    for (size_t at = 0; at < s.size(); at = utf8_next(s, at))
        ++n;
    return n;
}

} // namespace ezu::ui
