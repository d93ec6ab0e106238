// A parsed JSON value of any kind, for the few record fields that hold JSON
// as it stands (argument lists of version profiles). Objects keep their keys
// in document order; a key given twice keeps the later value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ezu::json {

struct Number {
    enum class Kind { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;

    double as_double() const;
    bool operator==(const Number& o) const;
};

class Value {
public:
    using Array = std::vector<Value>;
    using Object = std::vector<std::pair<std::string, Value>>;
    using Data = std::variant<std::monostate, bool, Number, std::string, Array, Object>;

    Value() = default;
    explicit Value(Data d) : data_(std::move(d)) {}

    bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
    bool is_bool() const { return std::holds_alternative<bool>(data_); }
    bool is_number() const { return std::holds_alternative<Number>(data_); }
    bool is_string() const { return std::holds_alternative<std::string>(data_); }
    bool is_array() const { return std::holds_alternative<Array>(data_); }
    bool is_object() const { return std::holds_alternative<Object>(data_); }

    // Accessors give nullptr when the value is of another kind.
    const bool* as_bool() const { return std::get_if<bool>(&data_); }
    const Number* as_number() const { return std::get_if<Number>(&data_); }
    const std::string* as_string() const { return std::get_if<std::string>(&data_); }
    const Array* as_array() const { return std::get_if<Array>(&data_); }
    const Object* as_object() const { return std::get_if<Object>(&data_); }
    // The member of an object under key, or nullptr.
    const Value* find(std::string_view key) const;

    Data& data() { return data_; }
    const Data& data() const { return data_; }

    bool operator==(const Value& o) const { return data_ == o.data_; }

private:
    Data data_;
};

} // namespace ezu::json
