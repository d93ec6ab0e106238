#include "ui/kit/id.h"

#include <string>
#include <utility>

#include <fmt/format.h>

namespace ezu::ui {

namespace {

thread_local IdNames* t_names = nullptr;

// Pages make their ids anew every frame, so a book that is emptied when it
// grows too large (ids keyed by changing numbers) fills again with the
// names of the widgets still drawn.
constexpr size_t kMaxNames = size_t(1) << 18;

// Final mixing so that ids built from similar keys spread over all bits.
uint64_t mix64(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

uint64_t fnv1a(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

Id finish(uint64_t h) {
    uint64_t v = mix64(h);
    return Id(v == 0 ? 1 : v); // 0 means "no id"
}

} // namespace

// The key's kind and length go into the hash too, so ("ab", "c") and
// ("a", "bc") or the text "7" and the number 7 never meet.
Id Id::with(std::string_view key) const {
    uint64_t h = fnv1a(0xcbf29ce484222325ull ^ v_, "s", 1);
    uint64_t len = key.size();
    h = fnv1a(h, &len, sizeof len);
    const Id child = finish(fnv1a(h, key.data(), key.size()));
    if (IdNames* names = t_names) names->note(child, *this, key);
    return child;
}

Id Id::with(int64_t key) const {
    uint64_t h = fnv1a(0xcbf29ce484222325ull ^ v_, "i", 1);
    const Id child = finish(fnv1a(h, &key, sizeof key));
    if (IdNames* names = t_names) names->note(child, *this, key);
    return child;
}

std::string IdNames::name(Id id) const {
    auto it = names_.find(id.value());
    return it != names_.end() ? it->second : unnamed(id);
}

std::string IdNames::unnamed(Id id) {
    return fmt::format("#{:016x}", id.value());
}

void IdNames::note(Id child, Id parent, std::string_view key) {
    if (names_.contains(child.value())) return;
    std::string part(key);
    for (char& c : part)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
    if (names_.size() >= kMaxNames) names_.clear();
    names_.emplace(child.value(), parent == Id::root() ? part : name(parent) + "/" + part);
}

void IdNames::note(Id child, Id parent, int64_t key) {
    if (names_.contains(child.value())) return;
    note(child, parent, std::string_view(std::to_string(key)));
}

IdNames* IdNames::attach(IdNames* book) {
    return std::exchange(t_names, book);
}

IdNames* IdNames::attached() {
    return t_names;
}

} // namespace ezu::ui
