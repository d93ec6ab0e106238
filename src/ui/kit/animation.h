// Animated values kept per widget id on the GUI clock (seconds, fixed for a
// frame). Two kinds:
//
// - bool animations: a value in 0..1 moving linearly toward 1 (target true)
//   or 0 (target false) at 1/duration per second, from wherever it is. On
//   first sight the value is the target itself.
// - value animations: a float moving linearly from where it was when the
//   target last changed to the new target, over the whole duration. On first
//   sight the value is the target itself.
//
// The store only computes; whoever calls it asks for repaints while a value
// still moves (Ui does). GUI thread only.
#pragma once

#include <unordered_map>

#include "ui/kit/id.h"

namespace ezu::ui {

struct Animated {
    float value = 0;
    bool moving = false; // not at its target yet
};

class AnimationStore {
public:
    Animated animate_bool(Id id, bool target, float duration, double now);
    Animated animate_value(Id id, float target, float duration, double now);
    // Puts a value animation at v at once, with nothing left to move.
    void set_value(Id id, float v);
    // Forgets both kinds under this id.
    void forget(Id id);

private:
    struct BoolAnim {
        float value;
        double last_time;
    };
    struct ValueAnim {
        float from;
        float to;
        double start;
    };
    std::unordered_map<Id, BoolAnim> bools_;
    std::unordered_map<Id, ValueAnim> values_;
};

} // namespace ezu::ui
