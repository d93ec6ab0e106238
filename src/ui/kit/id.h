// Widget ids that depend only on what they are made of, never on which window
// or group is being drawn: uid("pd_lightbox_img_fade", instance_id) is the
// same value on every frame and in every place, and two different instance
// ids give two different ids. Ids key hover and click state, animations and
// the temporary store.
//
// Ids are hashes; a script driver finds widgets by readable names instead.
// While an IdNames book is attached to the thread, every id made by uid()
// or with() notes its name there: the prefix, then each key after a "/",
// texts as they are (blanks written as "_") and integers in decimal. So
// uid("login_submit") is "login_submit", uid("grid_click", "vanilla") is
// "grid_click/vanilla" and uid("pd_media_tile", "vanilla", 3).with("hover")
// is "pd_media_tile/vanilla/3/hover". An id made from a bare number has no
// name of its own and is written "#" and its 16 hex digits. Without a book
// attached, making an id costs one thread-local read more.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <imgui.h>

namespace ezu::ui {

class Id {
public:
    constexpr Id() = default;
    constexpr explicit Id(uint64_t v) : v_(v) {}
    // What uid() hangs its prefixes on.
    static constexpr Id root() { return Id(0x9e3779b97f4a7c15ull); }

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
    return Id::root().with(prefix);
}
template <class... Keys> Id uid(std::string_view prefix, const Keys&... keys) {
    Id id = uid(prefix);
    ((id = id.with(keys)), ...);
    return id;
}

// The readable names of ids (see the top of this file). GUI thread only.
class IdNames {
public:
    IdNames() = default;
    IdNames(const IdNames&) = delete;
    IdNames& operator=(const IdNames&) = delete;

    // The name of an id made while this book was attached, else "#" and
    // its hex digits.
    std::string name(Id id) const;
    // "#" and the id's 16 hex digits.
    static std::string unnamed(Id id);

    void note(Id child, Id parent, std::string_view key);
    void note(Id child, Id parent, int64_t key);

    // The book ids made on this thread are noted in (none: not noted);
    // returns the one attached before.
    static IdNames* attach(IdNames* book);
    static IdNames* attached();

private:
    std::unordered_map<uint64_t, std::string> names_;
};

} // namespace ezu::ui

template <> struct std::hash<ezu::ui::Id> {
    size_t operator()(const ezu::ui::Id& id) const noexcept { return id.value(); }
};
