// Widget ids that depend only on what they are made of, never on which window
// or group is being drawn: uid("pd_lightbox_img_fade", instance_id) is the
// same value on every frame and in every place, and two different instance
// ids give two different ids. Ids key hover and click state, animations and
// the temporary store.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>

#include <imgui.h>

namespace ezu::ui {

class Id {
public:
    constexpr Id() = default;
    constexpr explicit Id(uint64_t v) : v_(v) {}

    // A child id: the same parent and key always give the same child.
    Id with(std::string_view key) const;
    Id with(int64_t key) const;
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Id with(T key)
    const { return with(static_cast<int64_t>(key)); }

    constexpr uint64_t value() const { return v_; }
    constexpr bool is_none() const { return v_ == 0; }
    // The 32-bit id ImGui's own calls take (scroll areas, child windows).
    ImGuiID imgui() const { return static_cast<ImGuiID>(v_ ^ (v_ >> 32)) | 1u; }

    constexpr bool operator==(const Id&) const = default;

private:
    uint64_t v_ = 0;
};

// The id of a prefix alone or paired with keys (texts or integers).
inline Id uid(std::string_view prefix) {
    return Id(0x9e3779b97f4a7c15ull).with(prefix);
}
template <class... Keys> Id uid(std::string_view prefix, const Keys&... keys) {
    Id id = uid(prefix);
    ((id = id.with(keys)), ...);
    return id;
}

} // namespace ezu::ui

template <> struct std::hash<ezu::ui::Id> {
    size_t operator()(const ezu::ui::Id& id) const noexcept { return id.value(); }
};
