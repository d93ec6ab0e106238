// Per-id temporary memory of the GUI: small values a widget keeps from one
// frame to the next (an unfolded flag, a click request read by the next state
// update). One value per (id, type); values of different types under the same
// id do not meet. GUI thread only; lives as long as the GUI context.
#pragma once

#include <any>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "ui/kit/id.h"

namespace ezu::ui {

class TempStore {
public:
    template <class T> void insert(Id id, T value) { map_[Key{id, typeid(T)}] = std::move(value); }

    // The stored value, or null when there is none of this type.
    template <class T> T* get(Id id) {
        auto it = map_.find(Key{id, typeid(T)});
        return it == map_.end() ? nullptr : std::any_cast<T>(&it->second);
    }

    // The stored value, or `fallback` when there is none; stores nothing.
    template <class T> T get_or(Id id, T fallback) {
        T* v = get<T>(id);
        return v ? *v : std::move(fallback);
    }

    // Reads and removes in one step, so a request is acted on once.
    template <class T> std::optional<T> take(Id id) {
        auto it = map_.find(Key{id, typeid(T)});
        if (it == map_.end()) return std::nullopt;
        std::optional<T> v(std::move(*std::any_cast<T>(&it->second)));
        map_.erase(it);
        return v;
    }

    template <class T> void remove(Id id) { map_.erase(Key{id, typeid(T)}); }

    size_t size() const { return map_.size(); }

private:
    struct Key {
        Id id;
        std::type_index type;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept {
            return std::hash<Id>{}(k.id) ^ (k.type.hash_code() * 0x9e3779b97f4a7c15ull);
        }
    };
    std::unordered_map<Key, std::any, KeyHash> map_;
};

} // namespace ezu::ui
