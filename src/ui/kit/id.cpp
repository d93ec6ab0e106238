#include "ui/kit/id.h"

namespace ezu::ui {

namespace {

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
    return finish(fnv1a(h, key.data(), key.size()));
}

Id Id::with(int64_t key) const {
    uint64_t h = fnv1a(0xcbf29ce484222325ull ^ v_, "i", 1);
    return finish(fnv1a(h, &key, sizeof key));
}

} // namespace ezu::ui
