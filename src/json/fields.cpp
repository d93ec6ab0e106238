#include "json/fields.h"

namespace ezu::json {

namespace {

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skip_ws(std::string_view s, size_t i) {
    while (i < s.size() && is_ws(s[i]))
        ++i;
    return i;
}

// The end of the string that opens at s[i] (one past its closing quote).
size_t string_end(std::string_view s, size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return s.size();
}

// The end of the value that starts at s[i] in a document already known to
// be valid JSON: at the comma or closing bracket that follows it.
size_t value_end(std::string_view s, size_t i) {
    int depth = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            i = string_end(s, i) - 1;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0) return i;
            --depth;
        } else if (c == ',' && depth == 0) {
            return i;
        }
    }
    return s.size();
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_ws(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

ReadResult<RawMembers> raw_members(std::string_view doc) {
    // The whole document is checked by the strict reader first (syntax,
    // depth, UTF-8, trailing text); the split below then only has to find
    // the boundaries.
    if (auto checked = read_document<Value>(doc); !checked) return std::unexpected(checked.error());
    RawMembers out;
    size_t i = skip_ws(doc, 0);
    if (i >= doc.size() || (doc[i] != '{' && doc[i] != '[')) {
        Reader r(doc);
        (void)r.invalid_type("an object or an array");
        return std::unexpected(r.error());
    }
    out.array = doc[i] == '[';
    const char close = out.array ? ']' : '}';
    i = skip_ws(doc, i + 1);
    while (i < doc.size() && doc[i] != close) {
        RawMember m;
        if (!out.array) {
            const size_t key_end = string_end(doc, i);
            auto key = read_document<std::string>(doc.substr(i, key_end - i));
            if (!key) return std::unexpected(key.error());
            m.key = std::move(*key);
            i = skip_ws(doc, key_end) + 1; // past the colon
            i = skip_ws(doc, i);
        }
        const size_t end = value_end(doc, i);
        m.text = trim_end(doc.substr(i, end - i));
        out.members.push_back(std::move(m));
        i = end < doc.size() && doc[end] == ',' ? skip_ws(doc, end + 1) : end;
    }
    return out;
}

} // namespace ezu::json
