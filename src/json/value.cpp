/*
 * Compares numbers across their three storage kinds and looks up object members by a linear scan.
 */
#include "json/value.h"

namespace ezu::json {

double Number::as_double() const {
    switch (kind) {
    case Kind::Unsigned:
        return static_cast<double>(u);
    case Kind::Signed:
        return static_cast<double>(i);
    case Kind::Float:
        return f;
    }
    return 0;
}

bool Number::operator==(const Number& o) const {
    // One float turns both sides into double, so integers above 2^53 may round: 9007199254740993
    // equals 9007199254740992.0.
    if (kind == Kind::Float || o.kind == Kind::Float) return as_double() == o.as_double();
    if (kind == o.kind) return kind == Kind::Unsigned ? u == o.u : i == o.i;
    // One unsigned, one signed: equal only when the signed one is not negative.
    const Number& s = kind == Kind::Signed ? *this : o;
    const Number& us = kind == Kind::Signed ? o : *this;
    // The sign test must come first, because the cast would turn -1 into 18446744073709551615.
    return s.i >= 0 && static_cast<uint64_t>(s.i) == us.u;
}

const Value* Value::find(std::string_view key) const {
    const Object* obj = as_object();
    if (!obj) return nullptr;
    for (const auto& [k, v] : *obj) {
        if (k == key) return &v;
    }
    return nullptr;
}

} // namespace ezu::json
