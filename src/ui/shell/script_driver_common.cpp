// What the window uses with or without the script driver built in: the
// driver's clock (without a script, the system's time) and the feed of the
// script's input (without a script, nothing to feed).
#include <algorithm>

#include <fmt/format.h>

#include "core/log.h"
#include "ui/shell/script_driver.h"

namespace ezu {

using namespace std::chrono_literals;

std::chrono::steady_clock::time_point DriverClock::now() {
    std::lock_guard lock(mutex_);
    return frozen_steady_.value_or(std::chrono::steady_clock::now()) + offset_;
}

std::chrono::system_clock::time_point DriverClock::wall_now() {
    std::lock_guard lock(mutex_);
    return frozen_wall_.value_or(std::chrono::system_clock::now()) + offset_;
}

void DriverClock::freeze() {
    std::lock_guard lock(mutex_);
    if (frozen_steady_) return;
    frozen_steady_ = std::chrono::steady_clock::now();
    frozen_wall_ = std::chrono::system_clock::now();
}

void DriverClock::thaw() {
    std::lock_guard lock(mutex_);
    if (!frozen_steady_) return;
    // Time never runs backwards: the real time spent frozen is taken out.
    offset_ -= std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - *frozen_steady_);
    frozen_steady_.reset();
    frozen_wall_.reset();
}

void DriverClock::sleep_for(std::chrono::milliseconds d) {
    system_clock().sleep_for(d);
}

void DriverClock::advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    offset_ += std::max(d, 0ms);
}

std::optional<DriverKey> driver_key(std::string_view name) {
    DriverKey out;
    constexpr std::string_view kCtrl = "Ctrl+";
    constexpr std::string_view kShift = "Shift+";
    for (;;) {
        if (name.starts_with(kCtrl)) {
            out.mods.ctrl = true;
            name.remove_prefix(kCtrl.size());
        } else if (name.starts_with(kShift)) {
            out.mods.shift = true;
            name.remove_prefix(kShift.size());
        } else {
            break;
        }
    }
    auto key = ui::key_from_name(name);
    if (!key) return std::nullopt;
    out.key = *key;
    return out;
}

bool DriverInputFeed::feed(const DriverInput& in, ui::InputQueue& queue) {
    bool fed = false;
    if (in.pointer && in.pointer != pointer_) {
        queue.pointer_move({in.pointer->first, in.pointer->second});
        pointer_ = in.pointer;
        fed = true;
    }
    if (in.pointer && in.button_down != down_) {
        // The window may have lost the pointer meanwhile (minimised, focus
        // taken): a press always lands where the script points.
        queue.pointer_move({in.pointer->first, in.pointer->second});
        queue.pointer_button(ui::PointerButton::Primary, in.button_down);
        down_ = in.button_down;
        fed = true;
    }
    for (const std::string& name : in.keys) {
        if (auto key = driver_key(name)) {
            queue.key(key->key, key->mods);
            fed = true;
        } else {
            log_line("", fmt::format("ui script: no key named \"{}\"", name));
        }
    }
    if (!in.text.empty()) {
        queue.text(in.text);
        fed = true;
    }
    if (in.wheel != 0) {
        // As a press: the X server may have moved the pointer meanwhile (a
        // window moved or resized under it), and the wheel turns where the
        // script points.
        if (in.pointer) queue.pointer_move({in.pointer->first, in.pointer->second});
        queue.scroll({0, in.wheel});
        fed = true;
    }
    return fed;
}

} // namespace ezu
