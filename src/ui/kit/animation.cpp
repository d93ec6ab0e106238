#include "ui/kit/animation.h"

#include <algorithm>

namespace ezu::ui {

Animated AnimationStore::animate_bool(Id id, bool target, float duration, double now) {
    const float end = target ? 1.f : 0.f;
    auto it = bools_.find(id);
    if (it == bools_.end()) {
        bools_.emplace(id, BoolAnim{end, now});
        return {end, false};
    }
    BoolAnim& a = it->second;
    // A clock that goes back (it should not) moves nothing rather than
    // moving backwards.
    float elapsed = static_cast<float>(std::max(now - a.last_time, 0.0));
    float step = duration > 0 ? elapsed / duration : 1.f;
    if (a.value < end) {
        a.value = std::min(a.value + step, end);
    } else if (a.value > end) {
        a.value = std::max(a.value - step, end);
    }
    a.last_time = now;
    return {a.value, a.value != end};
}

Animated AnimationStore::animate_value(Id id, float target, float duration, double now) {
    auto it = values_.find(id);
    if (it == values_.end()) {
        values_.emplace(id, ValueAnim{target, target, now});
        return {target, false};
    }
    ValueAnim& a = it->second;
    auto current = [&] {
        if (duration <= 0) return a.to;
        float t = static_cast<float>((now - a.start) / duration);
        t = std::clamp(t, 0.f, 1.f);
        return a.from + (a.to - a.from) * t;
    };
    float value = current();
    if (a.to != target) {
        // Start the new leg from wherever the value is now, so a change of
        // direction midway never jumps.
        a = ValueAnim{value, target, now};
        if (duration <= 0) a.from = target;
        value = a.from;
    }
    return {value, value != a.to};
}

void AnimationStore::set_value(Id id, float v) {
    values_[id] = ValueAnim{v, v, 0};
}

void AnimationStore::forget(Id id) {
    bools_.erase(id);
    values_.erase(id);
}

} // namespace ezu::ui
