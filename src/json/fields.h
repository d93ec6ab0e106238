// Reading a record field by field, for a document whose fields stand on
// their own (the settings file): one value that cannot be read costs that
// field alone, not the whole record. The document as a whole is still read
// strictly: it must hold one object (or the array form) and only white space
// after it, or nothing of it is taken.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json/reader.h"

namespace ezu::json {

// One member of an object (one element of an array, with an empty key) as
// the raw text of its value, already checked as JSON.
struct RawMember {
    std::string key;
    std::string_view text;
};

struct RawMembers {
    bool array = false;
    std::vector<RawMember> members;
};

// The top-level members of a document that holds one object or array and
// only white space after it; the reader's error for anything else (bad
// syntax, nesting past its depth, another kind of value, trailing text).
// The texts point into `doc`.
ReadResult<RawMembers> raw_members(std::string_view doc);

// A field that kept its default, and why.
struct FieldFault {
    std::string key;
    std::string message;
};

namespace detail {

// Reads the raw value into the field when it reads whole; reports it
// otherwise, leaving the field as it was.
template <class T, class F>
void read_field_alone(T& out, const F& f, std::string_view text, std::vector<FieldFault>& faults) {
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    Reader r(text);
    M value{};
    if (read_into(r, value, f.nested) && r.finish()) {
        out.*(f.member) = std::move(value);
    } else {
        faults.push_back({std::string(f.key), r.error().message});
    }
}

template <class T, class... Fields, size_t... I>
void read_fields_at(T& out, const Record<T, Fields...>& rec, const RawMembers& raw,
                    std::vector<FieldFault>& faults, std::index_sequence<I...>) {
    const T defaults{};
    (
        [&] {
            using F = std::tuple_element_t<I, std::tuple<Fields...>>;
            if constexpr (!std::is_same_v<F, IgnoredPosition>) {
                const auto& f = std::get<I>(rec.fields);
                const std::string_view* text = nullptr;
                size_t seen = 0;
                for (size_t k = 0; k < raw.members.size(); ++k) {
                    const bool mine = raw.array ? k == I : raw.members[k].key == f.key;
                    if (!mine) continue;
                    ++seen;
                    text = &raw.members[k].text;
                }
                if (seen > 1) {
                    // Which of the two was meant is anyone's guess.
                    faults.push_back(
                        {std::string(f.key), fmt::format("duplicate field `{}`", f.key)});
                    out.*(f.member) = defaults.*(f.member);
                } else if (text) {
                    read_field_alone(out, f, *text, faults);
                }
            }
        }(),
        ...);
}

} // namespace detail

// T read field by field from `raw`: a field whose value cannot be read as
// its type, or whose key comes twice, keeps its default and is named in
// `faults`; a missing field keeps its default, required or not. Undeclared
// keys and array elements past the last field are skipped.
template <class T, class... Fields>
T read_fields_leniently(const RawMembers& raw, const Record<T, Fields...>& rec,
                        std::vector<FieldFault>& faults) {
    T out{};
    detail::read_fields_at(out, rec, raw, faults, std::index_sequence_for<Fields...>{});
    return out;
}

template <class T> T read_fields_leniently(const RawMembers& raw, std::vector<FieldFault>& faults) {
    return read_fields_leniently(raw, json_record_of(static_cast<const T*>(nullptr)), faults);
}

} // namespace ezu::json
