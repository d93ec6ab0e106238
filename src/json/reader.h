// The strict record reader for every JSON document the launcher reads: the
// service's answers, version profiles, the release catalogue and its own
// settings file. A record declares its fields in order, each required or with
// a default; a document is read either as an object (keys in any order,
// undeclared keys skipped after a full syntax check, a declared key given
// twice refused) or as an array (one element per field, in order). Errors are
// a message and the line and byte column where reading stopped; their texts
// reach users inside callers' messages, so they are part of the contract.
//
// Declaring a record takes one line a field:
//
//     struct Sub { uint8_t a = 0; double b = 0; };
//     EZU_JSON_RECORD(Sub,
//         json::required("a", &Sub::a),
//         json::defaulted("b", &Sub::b));
//
// A defaulted field keeps the value the record's default constructor gives
// it. A required field of std::optional type reads as none when its key is
// missing from an object but must be present in the array form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/value.h"

namespace ezu::json {

struct ReadError {
    std::string message;
    size_t line = 0;
    size_t column = 0;

    // "{message} at line {line} column {column}"
    std::string display() const;
};

template <class T> using ReadResult = std::expected<T, ReadError>;

// Nesting allowed for arrays and objects; opening one more level fails.
inline constexpr int kMaxDepth = 127;

// The cursor over one document. Every reading step returns false after
// recording the first error; the record templates below drive it.
class Reader {
public:
    explicit Reader(std::string_view doc) : s_(doc.data()), n_(doc.size()) {}

    // Skips white space; the next byte, or -1 at the end of the document.
    int peek_ws();

    bool read_string(std::string& out);
    bool read_bool(bool& out);
    bool read_unsigned(uint64_t& out, uint64_t max, std::string_view expected);
    bool read_signed(int64_t& out, int64_t min, int64_t max, std::string_view expected);
    bool read_float(double& out, std::string_view expected);
    bool read_value(Value& out);
    // Reads any value, fully checked, and drops it.
    bool skip_value();
    // 1 when a null was read, 0 when something else follows, -1 on error.
    int read_null();

    // Describes (and consumes) the value found where `expected` was wanted.
    bool invalid_type(std::string_view expected);
    // Depth check, then consumes the opening bracket under the cursor.
    bool enter();
    void leave() { ++remaining_depth_; }

    // Array elements: 1 when an element follows, 0 at the closing bracket
    // (left for seq_end), -1 on error.
    int seq_next(bool& first);
    bool seq_end();
    // Object members: 1 with the key read (valid until the next call), 0 at
    // the closing brace, -1 on error.
    int map_next_key(bool& first, std::string_view& key);
    bool map_colon();
    bool map_end();
    // Errors a record raises itself (missing or duplicate field, invalid
    // length) are placed where the enclosing object or array reader stops.
    bool record_map_error(std::string message);
    bool record_seq_error(std::string message);

    // Only white space may follow the value.
    bool finish();

    bool failed() const { return failed_; }
    ReadError error() const;

private:
    bool fail_at(size_t index, std::string message);
    bool fail(std::string message) { return fail_at(i_, std::move(message)); }
    bool fail_peek(std::string message) {
        return fail_at(i_ < n_ ? i_ + 1 : n_, std::move(message));
    }
    bool ident(std::string_view rest);
    bool parse_string(std::string_view& out, bool keep);
    bool parse_escape(bool keep);
    bool hex4(uint32_t& out);
    bool scan_number(bool ignoring, bool& is_float);
    bool parse_number(bool negative, Number& out);
    bool read_number(Number& out, std::string_view expected);
    bool read_array_value(Value& out);
    bool read_object_value(Value& out);

    const char* s_;
    size_t n_;
    size_t i_ = 0;
    int remaining_depth_ = kMaxDepth + 1;
    std::string scratch_;
    bool failed_ = false;
    std::string err_message_;
    size_t err_index_ = 0;
};

// ---- Declarations ---------------------------------------------------------

struct NoDecl {};

template <class Owner, class Member, class Nested = NoDecl> struct Field {
    std::string_view key;
    Member Owner::*member;
    bool required;
    const Nested* nested = nullptr; // declaration for a nested record, if not its usual one
};

// A position of the array form that is read and ignored; it has no key.
struct IgnoredPosition {};

template <class T, class... Fields> struct Record {
    std::string_view name;
    std::tuple<Fields...> fields;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> required(std::string_view key, Member Owner::*m) {
    return {key, m, true, nullptr};
}
template <class Owner, class Member>
constexpr Field<Owner, Member> defaulted(std::string_view key, Member Owner::*m) {
    return {key, m, false, nullptr};
}
template <class Owner, class Member, class Nested>
constexpr Field<Owner, Member, Nested> required(std::string_view key, Member Owner::*m,
                                                const Nested& nested) {
    return {key, m, true, &nested};
}
template <class Owner, class Member, class Nested>
constexpr Field<Owner, Member, Nested> defaulted(std::string_view key, Member Owner::*m,
                                                 const Nested& nested) {
    return {key, m, false, &nested};
}
constexpr IgnoredPosition ignored_position() {
    return {};
}

template <class T, class... Fields>
constexpr Record<T, Fields...> record(std::string_view name, Fields... fields) {
    return Record<T, Fields...>{name, std::tuple<Fields...>(fields...)};
}

// "struct {name}"
std::string expecting_text(std::string_view record_name);
// "struct {name} with {n} elements" ("element" when n is 1)
std::string array_form_text(std::string_view record_name, size_t field_count);

// ---- Reading --------------------------------------------------------------

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_text_map : std::false_type {};
template <class T, class C, class A>
struct is_text_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class I> constexpr std::string_view int_type_name() {
    if constexpr (std::is_same_v<I, uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<I, uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<I, uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<I, uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<I, int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<I, int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<I, int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<I, int64_t>)
        return "i64";
    else
        static_assert(sizeof(I) == 0, "unsupported integer type");
}

} // namespace detail

template <class T, class D> bool read_into(Reader& r, T& out, const D* nested);

template <class T, class... Fields>
bool read_record(Reader& r, T& out, const Record<T, Fields...>& rec);

namespace detail {

template <class T, class... Fields, size_t... I>
int find_field(const Record<T, Fields...>& rec, std::string_view key, std::index_sequence<I...>) {
    int found = -1;
    (void)((([&] {
                if constexpr (!std::is_same_v<Fields, IgnoredPosition>) {
                    const auto& f = std::get<I>(rec.fields);
                    if (f.key.size() == key.size() && f.key == key) {
                        found = static_cast<int>(I);
                        return true;
                    }
                }
                return false;
            }()) ||
            ...));
    return found;
}

template <class T, class F> bool read_field(Reader& r, T& out, const F& f) {
    if constexpr (std::is_same_v<F, IgnoredPosition>) {
        return r.skip_value();
    } else {
        return read_into(r, out.*(f.member), f.nested);
    }
}

template <class T, class... Fields, size_t... I>
bool read_field_at(Reader& r, T& out, const Record<T, Fields...>& rec, int index,
                   std::index_sequence<I...>) {
    bool ok = false;
    (void)(((static_cast<int>(I) == index ? (ok = read_field(r, out, std::get<I>(rec.fields)), true)
                                          : false) ||
            ...));
    return ok;
}

template <class T, class... Fields, size_t... I>
bool read_object_form(Reader& r, T& out, const Record<T, Fields...>& rec,
                      std::index_sequence<I...> seq) {
    static_assert(sizeof...(Fields) <= 64, "a record holds at most 64 fields");
    uint64_t seen = 0;
    bool first = true;
    std::string_view key;
    for (;;) {
        int st = r.map_next_key(first, key);
        if (st < 0) return false;
        if (st == 0) break;
        int index = find_field(rec, key, seq);
        if (index >= 0 && ((seen >> index) & 1)) {
            return r.record_map_error(fmt::format("duplicate field `{}`", key));
        }
        if (!r.map_colon()) return false;
        if (index < 0) {
            if (!r.skip_value()) return false;
            continue;
        }
        seen |= uint64_t{1} << index;
        if (!read_field_at(r, out, rec, index, seq)) return false;
    }
    // The first required field missing, in declaration order, is reported.
    const std::string_view* missing = nullptr;
    (void)((([&] {
                using F = std::tuple_element_t<I, std::tuple<Fields...>>;
                if constexpr (!std::is_same_v<F, IgnoredPosition>) {
                    const auto& f = std::get<I>(rec.fields);
                    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                    if (f.required && !is_optional<M>::value && !((seen >> I) & 1)) {
                        missing = &f.key;
                        return true;
                    }
                }
                return false;
            }()) ||
            ...));
    if (missing) return r.record_map_error(fmt::format("missing field `{}`", *missing));
    return r.map_end();
}

template <class T, class... Fields, size_t... I>
bool read_array_form(Reader& r, T& out, const Record<T, Fields...>& rec,
                     std::index_sequence<I...>) {
    bool first = true;
    bool ended = false;
    bool ok = true;
    (void)((([&] {
                const auto& f = std::get<I>(rec.fields);
                if (!ended) {
                    int st = r.seq_next(first);
                    if (st < 0) return ok = false, true;
                    if (st == 1) {
                        if (!read_field(r, out, f)) return ok = false, true;
                        return false;
                    }
                    ended = true;
                }
                using F = std::tuple_element_t<I, std::tuple<Fields...>>;
                if constexpr (!std::is_same_v<F, IgnoredPosition>) {
                    if (f.required) {
                        ok = r.record_seq_error(
                            fmt::format("invalid length {}, expected {}", I,
                                        array_form_text(rec.name, sizeof...(Fields))));
                        return true;
                    }
                }
                return false;
            }()) ||
            ...));
    return ok && r.seq_end();
}

} // namespace detail

template <class T, class... Fields>
bool read_record(Reader& r, T& out, const Record<T, Fields...>& rec) {
    int c = r.peek_ws();
    if (c == '{') {
        if (!r.enter()) return false;
        bool ok = detail::read_object_form(r, out, rec, std::index_sequence_for<Fields...>{});
        r.leave();
        return ok;
    }
    if (c == '[') {
        if (!r.enter()) return false;
        bool ok = detail::read_array_form(r, out, rec, std::index_sequence_for<Fields...>{});
        r.leave();
        return ok;
    }
    return r.invalid_type(expecting_text(rec.name));
}

// Reads a value of type T. Records are found through json_record_of, declared
// beside each record by EZU_JSON_RECORD; `nested` overrides it.
template <class T, class D> bool read_into(Reader& r, T& out, const D* nested) {
    if constexpr (std::is_same_v<T, std::string>) {
        return r.read_string(out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return r.read_bool(out);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        uint64_t v = 0;
        if (!r.read_unsigned(v, std::numeric_limits<T>::max(), detail::int_type_name<T>()))
            return false;
        out = static_cast<T>(v);
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        int64_t v = 0;
        if (!r.read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                           detail::int_type_name<T>()))
            return false;
        out = static_cast<T>(v);
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        return r.read_float(out, "f64");
    } else if constexpr (std::is_same_v<T, Value>) {
        return r.read_value(out);
    } else if constexpr (detail::is_optional<T>::value) {
        int st = r.read_null();
        if (st < 0) return false;
        if (st == 1) {
            out.reset();
            return true;
        }
        out.emplace();
        return read_into(r, *out, nested);
    } else if constexpr (detail::is_vector<T>::value) {
        int c = r.peek_ws();
        if (c != '[') return r.invalid_type("a sequence");
        if (!r.enter()) return false;
        bool first = true;
        bool ok = true;
        for (;;) {
            int st = r.seq_next(first);
            if (st <= 0) {
                ok = st == 0;
                break;
            }
            out.emplace_back();
            if (!read_into(r, out.back(), nested)) {
                ok = false;
                break;
            }
        }
        r.leave();
        return ok && r.seq_end();
    } else if constexpr (detail::is_text_map<T>::value) {
        int c = r.peek_ws();
        if (c != '{') return r.invalid_type("a map");
        if (!r.enter()) return false;
        bool first = true;
        bool ok = true;
        std::string_view key;
        for (;;) {
            int st = r.map_next_key(first, key);
            if (st <= 0) {
                ok = st == 0;
                break;
            }
            std::string k(key);
            if (!r.map_colon()) {
                ok = false;
                break;
            }
            typename T::mapped_type v{};
            if (!read_into(r, v, nested)) {
                ok = false;
                break;
            }
            out.insert_or_assign(std::move(k), std::move(v));
        }
        r.leave();
        return ok && r.map_end();
    } else if constexpr (!std::is_same_v<D, NoDecl>) {
        return read_record(r, out, *nested);
    } else {
        return read_record(r, out, json_record_of(static_cast<const T*>(nullptr)));
    }
}

// Reads a whole document holding exactly one value of type T.
template <class T> ReadResult<T> read_document(std::string_view doc) {
    Reader r(doc);
    T out{};
    if (!read_into(r, out, static_cast<const NoDecl*>(nullptr)) || !r.finish())
        return std::unexpected(r.error());
    return out;
}

// As read_document, with a declaration other than the type's usual one.
template <class T, class... Fields>
ReadResult<T> read_document(std::string_view doc, const Record<T, Fields...>& rec) {
    Reader r(doc);
    T out{};
    if (!read_record(r, out, rec) || !r.finish()) return std::unexpected(r.error());
    return out;
}

// The same, with the error as an `Error` whose message is the display text.
template <class T> Result<T> parse(std::string_view doc) {
    auto r = read_document<T>(doc);
    if (!r) return std::unexpected(Error(r.error().display(), ErrorKind::Parse));
    return std::move(*r);
}

} // namespace ezu::json

// Declares the usual reading of Type: its name in error texts and its fields.
#define EZU_JSON_RECORD(Type, ...)                                                                 \
    inline constexpr auto Type##_json = ::ezu::json::record<Type>(#Type, __VA_ARGS__);             \
    constexpr const auto& json_record_of(const Type*) {                                            \
        return Type##_json;                                                                        \
    }
