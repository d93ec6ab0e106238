/*
 * Parses a JSON document left to right with one cursor, i_, branching on the next significant byte
 * and consuming what it accepts. The first failure is stored as a message and a byte index, and
 * later ones are dropped while false or -1 travels up through the callers; line and column are
 * worked out only when the error is asked for. Outside skip_value, a container is read as enter,
 * then seq_next or map_next_key before each item, then seq_end or map_end, with one leave for
 * every enter that succeeded. Decoded strings may sit in scratch_, which the next kept string
 * overwrites, so a view must be copied or finished with before then.
 */
#include "json/reader.h"

#include "core/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ezu::json {

namespace {

// Which end-of-input text applies depends on where the document stops: in a typed read, "[1" lacks
// a comma or bracket and gives the list text, while "[1," lacks an element and gives the value
// text.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlChar =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Per byte: 1 for bytes that end the fast scan of a string (quote,
// backslash, control characters, and every non-ASCII byte, which needs a
// UTF-8 check).
constexpr auto kStringStop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    for (int c = 0x80; c < 0x100; ++c)
        t[c] = true;
    return t;
}();

// These four are the only white space JSON allows; a form feed or a non-breaking space is treated
// as an unexpected byte.
bool is_ws(int c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
// Takes an int so that peek_ws's -1, or a non-ASCII byte that is negative as a plain char, simply
// fails the range test.
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Returns 0 to 15, or -1 for a byte that is no hex digit; hex4 must test for -1 before it shifts
// the result in.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at p (at least one byte left), 0 when
// the bytes there are not valid UTF-8.
size_t utf8_sequence(const unsigned char* p, size_t left) {
    unsigned char b0 = p[0];
    if (b0 < 0x80) return 1;
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF are continuation
    // bytes, so none of them matches a branch and they end at the final return 0.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return left >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // The length test comes first so that p[1] and p[2] are not read past the end of the
        // document. The bytes E2 82 AC pass and give 3.
        if (left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        if (b0 == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        if (b0 == 0xED && p[1] >= 0xA0) return 0; // surrogate
        return 3;
    }
    // Lead bytes from 0xF5 up would encode values past U+10FFFF and fall through to 0.
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
            return 0;
        if (b0 == 0xF0 && p[1] < 0x90) return 0;  // overlong
        if (b0 == 0xF4 && p[1] >= 0x90) return 0; // beyond U+10FFFF
        return 4;
    }
    return 0;
}

// A float as the error texts show it: the shortest digits that read back to
// the same value, written out in full without an exponent ("100", "0.0005",
// "18446744073709552000").
std::string float_text(double v) {
    if (v == 0) return std::signbit(v) ? "-0" : "0";
    char buf[64];
    // With no precision given, to_chars writes the shortest digits that round-trip, at most 24
    // characters for a double, so the buffer cannot run out.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    std::string out;
    // The sign is moved to the output first, leaving only digits, the point and the exponent to
    // split.
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    // atoi accepts the signed, zero-padded exponent that to_chars writes, such as "+02" or "-04";
    // the temporary string supplies the terminating NUL it needs.
    int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // The value is 0.d1d2d3... * 10^(exp+1).
    int point = exp + 1;
    // The point lies before all the digits: 0.0005 is "5e-04", so point is -3 and the result is
    // "0." plus "000" plus "5".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        // The point lies at or after the last digit: 100 is "1e+02", so digits is "1", point is 3
        // and two zeros are added.
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        // The point falls inside the digits: 12.5 is "1.25e+01", so "125" is split after 2 digits.
        out += digits.substr(0, static_cast<size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<size_t>(point));
    }
    return out;
}

// A text quoted and escaped the way the error texts show strings.
std::string quoted_text(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // The cases with a short escape go straight to the next byte with continue; only the
        // default leaves the switch and reaches the range checks below it.
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\0':
            out += "\\0";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            // C1 control characters (U+0080..U+009F).
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
            // The second byte was just written as the code point, which works because C2 followed
            // by 85 encodes U+0085; without this step it would be output again.
            ++i;
        } else {
            // Multi-byte characters outside the C1 range pass through here one byte at a time and
            // come out unchanged.
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

// The kind decides which member of the number is read. A float goes through float_text, so 1e2 is
// shown as floating point `100`.
std::string number_text(const Number& n) {
    switch (n.kind) {
    case Number::Kind::Unsigned:
        return fmt::format("integer `{}`", n.u);
    case Number::Kind::Signed:
        return fmt::format("integer `{}`", n.i);
    case Number::Kind::Float:
        return fmt::format("floating point `{}`", float_text(n.f));
    }
    return {};
}

} // namespace

std::string ReadError::display() const {
    return fmt::format("{} at line {} column {}", message, line, column);
}

std::string expecting_text(std::string_view record_name) {
    return fmt::format("struct {}", record_name);
}

std::string array_form_text(std::string_view record_name, size_t field_count) {
    return fmt::format("struct {} with {} element{}", record_name, field_count,
                       field_count == 1 ? "" : "s");
}

// ---- Cursor primitives ----------------------------------------------------

bool Reader::fail_at(size_t index, std::string message) {
    // Only the first failure is kept, since it is the one nearest the cause and callers may fail
    // again while returning. The result is false in either case, so a caller can return the call
    // directly.
    if (!failed_) {
        failed_ = true;
        err_index_ = index;
        err_message_ = std::move(message);
    }
    return false;
}

// err_index_ counts the bytes up to and including the offending one, which makes the column
// 1-based without adding one. For a line feed, then " x", with the error on x, the index is 3, the
// line starts at 1 and the column is 2. An error placed right after a consumed line feed gives
// column 0 of the next line. The scan rereads the document, so its bytes must still be alive.
ReadError Reader::error() const {
    ReadError e;
    e.message = err_message_;
    e.line = 1;
    size_t line_start = 0;
    for (size_t k = 0; k < err_index_; ++k) {
        if (s_[k] == '\n') {
            ++e.line;
            line_start = k + 1;
        }
    }
    e.column = err_index_ - line_start;
    return e;
}

// Leaves the cursor on the byte it returns. The unsigned cast keeps a 0xFF byte at 255, distinct
// from the -1 that marks the end.
int Reader::peek_ws() {
    while (i_ < n_ && is_ws(static_cast<unsigned char>(s_[i_])))
        ++i_;
    return i_ < n_ ? static_cast<unsigned char>(s_[i_]) : -1;
}

// The caller has already consumed the first letter. What follows the word is not looked at:
// "nullx" passes here and x is refused by whichever step comes next.
bool Reader::ident(std::string_view rest) {
    for (char expected : rest) {
        if (i_ >= n_) return fail(std::string(kEofValue));
        char got = s_[i_++];
        // The wrong byte is already consumed, so the reported column includes it.
        if (got != expected) return fail(std::string(kExpectedIdent));
    }
    return true;
}

// The counter starts at kMaxDepth + 1, so 127 nested opens bring it down to 1 and the 128th
// reaches 0 and fails. That failure restores the count itself, because callers return without
// calling leave when enter fails.
bool Reader::enter() {
    if (--remaining_depth_ == 0) {
        ++remaining_depth_;
        return fail_peek(std::string(kRecursionLimit));
    }
    ++i_;
    return true;
}

bool Reader::finish() {
    if (peek_ws() >= 0) return fail_peek(std::string(kTrailingCharacters));
    return true;
}

// ---- Strings --------------------------------------------------------------

bool Reader::hex4(uint32_t& out) {
    // All four digits must be present before any is examined. When they are not, the cursor moves
    // to the end so that the error is placed there, even if one of the remaining bytes is no hex
    // digit.
    if (i_ + 4 > n_) {
        i_ = n_;
        return fail(std::string(kEofString));
    }
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        int h = hex_value(static_cast<unsigned char>(s_[i_++]));
        if (h < 0) return fail(std::string(kInvalidEscape));
        // Each digit shifts the earlier ones up by four bits, so "00e9" gives 0xE9 and the result
        // cannot exceed 0xFFFF.
        v = (v << 4) | static_cast<uint32_t>(h);
    }
    out = v;
    return true;
}

// After a backslash; appends the decoded character to scratch_ when keeping.
bool Reader::parse_escape(bool keep) {
    if (i_ >= n_) return fail(std::string(kEofString));
    char c = s_[i_++];
    char plain;
    switch (c) {
    case '"':
        plain = '"';
        break;
    case '\\':
        plain = '\\';
        break;
    case '/':
        plain = '/';
        break;
    case 'b':
        plain = '\b';
        break;
    case 'f':
        plain = '\f';
        break;
    case 'n':
        plain = '\n';
        break;
    case 'r':
        plain = '\r';
        break;
    case 't':
        plain = '\t';
        break;
    case 'u': {
        uint32_t cp;
        if (!hex4(cp)) return false;
        // A low surrogate is valid only as the second half of a pair, and one that starts an
        // escape has no character of its own.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(std::string(kLoneLeadingSurrogate));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ >= n_) return fail(std::string(kEofString));
            if (s_[i_++] != '\\') return fail(std::string(kUnexpectedEndOfHex));
            if (i_ >= n_) return fail(std::string(kEofString));
            if (s_[i_++] != 'u') return fail(std::string(kUnexpectedEndOfHex));
            uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail(std::string(kLoneLeadingSurrogate));
            cp = 0x10000 + (((cp - 0xD800) << 10) | (low - 0xDC00));
        }
        // With keep false the escape has been checked just as strictly, but scratch_ stays
        // untouched.
        if (keep) append_utf8(scratch_, cp);
        return true;
    }
    default:
        return fail(std::string(kInvalidEscape));
    }
    if (keep) scratch_.push_back(plain);
    return true;
}

// After the opening quote. With keep, `out` views the decoded text (into the
// document when it holds no escape, else into scratch_).
bool Reader::parse_string(std::string_view& out, bool keep) {
    const auto* u = reinterpret_cast<const unsigned char*>(s_);
    // Marks the first raw byte not yet copied to scratch_; it moves forward after each escape.
    size_t start = i_;
    bool escaped = false;
    bool bad_utf8 = false;
    if (keep) scratch_.clear();
    for (;;) {
        while (i_ < n_ && !kStringStop[u[i_]])
            ++i_;
        // Running out of input takes precedence over invalid UTF-8 met earlier in the string.
        if (i_ >= n_) return fail(std::string(kEofString));
        unsigned char c = u[i_];
        if (c >= 0x80) {
            size_t len = utf8_sequence(u + i_, n_ - i_);
            if (len == 0) {
                // Stepping over a single bad byte lets the scan go on, so an escape error or
                // control character later in the string is reported instead of this one.
                bad_utf8 = true;
                len = 1;
            }
            i_ += len;
            continue;
        }
        if (c == '"') {
            if (keep) {
                // Once an escape was seen, the text after the last one is still only in the
                // document and has to be added: for a\nb, scratch_ holds "a" and the line feed,
                // and "b" is appended here.
                if (escaped) {
                    scratch_.append(s_ + start, i_ - start);
                    out = scratch_;
                } else {
                    out = std::string_view(s_ + start, i_ - start);
                }
            }
            ++i_;
            // Invalid UTF-8 is only reported once the whole string was read.
            if (bad_utf8) return fail(std::string(kInvalidCodePoint));
            return true;
        }
        if (c == '\\') {
            // The raw run before the backslash must go in before parse_escape appends its
            // character, or the text would come out in the wrong order.
            if (keep) scratch_.append(s_ + start, i_ - start);
            ++i_;
            if (!parse_escape(keep)) return false;
            start = i_;
            escaped = true;
            continue;
        }
        ++i_;
        return fail(std::string(kControlChar));
    }
}

// ---- Numbers --------------------------------------------------------------

// Scans a number's syntax from the first digit (the sign already consumed).
// A typed read reports an early end of the document as an unfinished value;
// a skipped value reports it as an invalid number.
bool Reader::scan_number(bool ignoring, bool& is_float) {
    is_float = false;
    if (i_ >= n_) return fail(std::string(ignoring ? kInvalidNumber : kEofValue));
    char c = s_[i_++];
    // A zero must stand alone before the point or exponent, so "01" is refused at its second
    // digit.
    if (c == '0') {
        if (i_ < n_ && is_digit(s_[i_])) return fail_peek(std::string(kInvalidNumber));
    } else if (c >= '1' && c <= '9') {
        while (i_ < n_ && is_digit(s_[i_]))
            ++i_;
    } else {
        return fail(std::string(kInvalidNumber));
    }
    // The scan stops at the first byte that cannot continue the number without judging it; in "1x"
    // the number is 1 and the next step refuses x.
    if (i_ < n_ && s_[i_] == '.') {
        ++i_;
        size_t digits = 0;
        while (i_ < n_ && is_digit(s_[i_]))
            ++i_, ++digits;
        // At least one digit must follow the point. A typed read of "1." at the end of the
        // document is an unfinished value, while "1.x" is an invalid number.
        if (digits == 0) {
            return fail_peek(std::string(i_ >= n_ && !ignoring ? kEofValue : kInvalidNumber));
        }
        is_float = true;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
        ++i_;
        if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
        if (i_ >= n_) return fail(std::string(ignoring ? kInvalidNumber : kEofValue));
        if (!is_digit(s_[i_++])) return fail(std::string(kInvalidNumber));
        while (i_ < n_ && is_digit(s_[i_]))
            ++i_;
        // An exponent makes the number a float even when its value is whole, so 1e2 is refused for
        // an integer field.
        is_float = true;
    }
    return true;
}

bool Reader::parse_number(bool negative, Number& out) {
    // The cursor is on the first digit. The float conversion needs the minus sign just before it,
    // while the integer conversion works on the magnitude alone.
    size_t start = negative ? i_ - 1 : i_;
    size_t digits_start = i_;
    bool is_float = false;
    if (!scan_number(false, is_float)) return false;
    if (!is_float) {
        uint64_t mag = 0;
        auto res = std::from_chars(s_ + digits_start, s_ + i_, mag);
        // Conversion fails only above 18446744073709551615; such numbers go on to the float path
        // below.
        if (res.ec == std::errc()) {
            if (!negative) {
                out = {Number::Kind::Unsigned, mag, 0, 0};
            } else if (mag == 0) {
                // "-0" has no integer form; it stays a negative zero.
                out = {Number::Kind::Float, 0, 0, -0.0};
            } else if (mag <= uint64_t{1} << 63) {
                // Subtracting in unsigned arithmetic wraps to the two's complement form, so a
                // magnitude of 2^63 becomes the smallest int64_t without overflowing a signed
                // negation.
                out = {Number::Kind::Signed, 0, static_cast<int64_t>(0 - mag), 0};
            } else {
                // Magnitudes above 2^63 fit the unsigned type but have no signed form, so they
                // become floats.
                out = {Number::Kind::Float, 0, 0, -static_cast<double>(mag)};
            }
            return true;
        }
        // Beyond 64 bits: read as a float, like any number with a fraction.
    }
    double v = 0;
    auto res = std::from_chars(s_ + start, s_ + i_, v);
    // On a range error from_chars leaves v as it was, so the value has to be computed again to
    // learn which way it went.
    if (res.ec == std::errc::result_out_of_range) {
        // Tell overflow from underflow, which reads as zero.
        std::string copy(s_ + start, i_ - start);
        // strtod needs a terminated string, hence the copy. 1e400 becomes infinity and fails,
        // while 1e-400 comes back as zero and is accepted.
        v = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(v)) return fail(std::string(kNumberOutOfRange));
    } else if (res.ec != std::errc()) {
        return fail(std::string(kInvalidNumber));
    }
    out = {Number::Kind::Float, 0, 0, v};
    return true;
}

// A number where `expected` was wanted; other kinds are type errors.
bool Reader::read_number(Number& out, std::string_view expected) {
    int c = peek_ws();
    if (c < 0) return fail_peek(std::string(kEofValue));
    if (c == '-') {
        // Consumes the sign; parse_number relies on it being the byte right before the cursor.
        ++i_;
        return parse_number(true, out);
    }
    if (is_digit(c)) return parse_number(false, out);
    return invalid_type(expected);
}

// ---- Typed values ---------------------------------------------------------

bool Reader::invalid_type(std::string_view expected) {
    // Expects white space to be skipped already. A scalar is read to its end, so a syntax error
    // inside it is reported rather than the type mismatch, and the type error is placed after the
    // value.
    int c = i_ < n_ ? static_cast<unsigned char>(s_[i_]) : -1;
    std::string found;
    switch (c) {
    case 'n':
        ++i_;
        if (!ident("ull")) return false;
        found = "null";
        break;
    case 't':
        ++i_;
        if (!ident("rue")) return false;
        found = "boolean `true`";
        break;
    case 'f':
        ++i_;
        if (!ident("alse")) return false;
        found = "boolean `false`";
        break;
    case '"': {
        ++i_;
        std::string_view text;
        if (!parse_string(text, true)) return false;
        found = "string " + quoted_text(text);
        break;
    }
    case '[':
        // Brackets and braces are named but not consumed, so the error is placed just before them
        // and their contents are not checked.
        found = "sequence";
        break;
    case '{':
        found = "map";
        break;
    default: {
        if (c == '-' || is_digit(c)) {
            bool negative = c == '-';
            if (negative) ++i_;
            Number n;
            if (!parse_number(negative, n)) return false;
            found = number_text(n);
            break;
        }
        if (c < 0) return fail_peek(std::string(kEofValue));
        return fail_peek(std::string(kExpectedValue));
    }
    }
    return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool Reader::read_string(std::string& out) {
    int c = peek_ws();
    if (c < 0) return fail_peek(std::string(kEofValue));
    if (c != '"') return invalid_type("a string");
    ++i_;
    std::string_view v;
    if (!parse_string(v, true)) return false;
    // Copies the text out because the view may point into scratch_.
    out.assign(v.data(), v.size());
    return true;
}

bool Reader::read_bool(bool& out) {
    int c = peek_ws();
    if (c < 0) return fail_peek(std::string(kEofValue));
    if (c == 't') {
        ++i_;
        if (!ident("rue")) return false;
        out = true;
        return true;
    }
    if (c == 'f') {
        ++i_;
        if (!ident("alse")) return false;
        out = false;
        return true;
    }
    return invalid_type("a boolean");
}

bool Reader::read_unsigned(uint64_t& out, uint64_t max, std::string_view expected) {
    Number n;
    if (!read_number(n, expected)) return false;
    switch (n.kind) {
    // For a u8 field max is 255, so 256 is an invalid value, whereas 1.5 is an invalid type.
    case Number::Kind::Unsigned:
        if (n.u > max)
            return fail(fmt::format("invalid value: integer `{}`, expected {}", n.u, expected));
        out = n.u;
        return true;
    // parse_number gives this kind to negative integers only, so no value of it can fit an
    // unsigned field.
    case Number::Kind::Signed:
        return fail(fmt::format("invalid value: integer `{}`, expected {}", n.i, expected));
    case Number::Kind::Float:
        break;
    }
    // Floats end here, including "-0" and integers beyond 64 bits: 18446744073709551616 is
    // reported as floating point `18446744073709552000`.
    return fail(fmt::format("invalid type: {}, expected {}", number_text(n), expected));
}

bool Reader::read_signed(int64_t& out, int64_t min, int64_t max, std::string_view expected) {
    Number n;
    if (!read_number(n, expected)) return false;
    switch (n.kind) {
    case Number::Kind::Unsigned:
        // Comparing as unsigned keeps values above the int64_t range from turning negative; it
        // relies on max not being negative.
        if (n.u > static_cast<uint64_t>(max))
            return fail(fmt::format("invalid value: integer `{}`, expected {}", n.u, expected));
        out = static_cast<int64_t>(n.u);
        return true;
    case Number::Kind::Signed:
        if (n.i < min || n.i > max)
            return fail(fmt::format("invalid value: integer `{}`, expected {}", n.i, expected));
        out = n.i;
        return true;
    case Number::Kind::Float:
        break;
    }
    return fail(fmt::format("invalid type: {}, expected {}", number_text(n), expected));
}

bool Reader::read_float(double& out, std::string_view expected) {
    Number n;
    if (!read_number(n, expected)) return false;
    // Every number kind is accepted, so an integer such as 3 is fine for a float field.
    out = n.as_double();
    return true;
}

int Reader::read_null() {
    // On 0 only white space was consumed, so the caller can read the value itself; the end of the
    // document also gives 0 and is left for that read to report.
    if (peek_ws() != 'n') return 0;
    ++i_;
    return ident("ull") ? 1 : -1;
}

// ---- Arrays and objects ---------------------------------------------------

int Reader::seq_next(bool& first) {
    // The caller starts with first set to true and passes the same variable for the whole array;
    // it decides whether a comma is required before the element.
    int c = peek_ws();
    if (c == ']') return 0;
    if (c == ',' && !first) {
        ++i_;
        c = peek_ws();
    } else if (c < 0) {
        fail_peek(std::string(kEofList));
        return -1;
    } else if (first) {
        // No comma is expected before the first element. In "[,1]" the cursor stays on the comma,
        // and the element read then refuses it.
        first = false;
    } else {
        fail_peek(std::string(kExpectedListCommaOrEnd));
        return -1;
    }
    // An empty array returned at the top, so a bracket seen here can only follow a comma.
    if (c == ']') {
        fail_peek(std::string(kTrailingComma));
        return -1;
    }
    if (c < 0) {
        fail_peek(std::string(kEofValue));
        return -1;
    }
    return 1;
}

bool Reader::seq_end() {
    int c = peek_ws();
    if (c == ']') {
        ++i_;
        return true;
    }
    // Reached when a record's array form has read all its fields and more input follows: a further
    // element is trailing characters, and a comma right before the bracket is a trailing comma.
    if (c == ',') {
        ++i_;
        if (peek_ws() == ']') return fail_peek(std::string(kTrailingComma));
        return fail_peek(std::string(kTrailingCharacters));
    }
    if (c < 0) return fail_peek(std::string(kEofList));
    return fail_peek(std::string(kTrailingCharacters));
}

int Reader::map_next_key(bool& first, std::string_view& key) {
    int c = peek_ws();
    if (c == '}') return 0;
    if (c == ',' && !first) {
        ++i_;
        c = peek_ws();
    } else if (c < 0) {
        fail_peek(std::string(kEofObject));
        return -1;
    } else if (first) {
        first = false;
    } else {
        fail_peek(std::string(kExpectedObjectCommaOrEnd));
        return -1;
    }
    if (c == '"') {
        ++i_;
        // The key may be a view of scratch_, so it is lost as soon as another string is read with
        // keep set.
        return parse_string(key, true) ? 1 : -1;
    }
    // A brace here follows a comma, as in {"a":1,}, because an empty object returned 0 at the top.
    if (c == '}') {
        fail_peek(std::string(kTrailingComma));
    } else if (c < 0) {
        fail_peek(std::string(kEofValue));
    } else {
        fail_peek(std::string(kKeyMustBeString));
    }
    return -1;
}

bool Reader::map_colon() {
    int c = peek_ws();
    if (c == ':') {
        ++i_;
        return true;
    }
    if (c < 0) return fail_peek(std::string(kEofObject));
    return fail_peek(std::string(kExpectedColon));
}

bool Reader::map_end() {
    int c = peek_ws();
    if (c == '}') {
        ++i_;
        return true;
    }
    if (c == ',') return fail_peek(std::string(kTrailingComma));
    if (c < 0) return fail_peek(std::string(kEofObject));
    return fail_peek(std::string(kTrailingCharacters));
}

// A missing field is raised with the cursor on the closing brace, which the column then includes.
// A duplicate is raised right after its key, so only white space is skipped and the error is
// placed before the colon.
bool Reader::record_map_error(std::string message) {
    // The object reader still looks for its closing brace before the error
    // is placed; only that brace is consumed.
    if (peek_ws() == '}') ++i_;
    return fail(std::move(message));
}

// Raised once seq_next has stopped at the bracket, so "[1]" that lacks a required second field
// reports column 3.
bool Reader::record_seq_error(std::string message) {
    int c = peek_ws();
    if (c == ']') {
        ++i_;
    } else if (c == ',') {
        ++i_;
        peek_ws();
    }
    return fail(std::move(message));
}

// ---- Values of any kind ---------------------------------------------------

bool Reader::read_array_value(Value& out) {
    if (!enter()) return false;
    Value::Array items;
    bool first = true;
    bool ok = true;
    for (;;) {
        int st = seq_next(first);
        if (st <= 0) {
            ok = st == 0;
            break;
        }
        items.emplace_back();
        if (!read_value(items.back())) {
            ok = false;
            break;
        }
    }
    // Runs whether or not the elements were read, to balance the successful enter; an early return
    // before it would shrink the depth left for the rest of the document.
    leave();
    if (!ok || !seq_end()) return false;
    // The result is assigned only after the closing bracket is accepted, so a failed read leaves
    // out as it was.
    out = Value(std::move(items));
    return true;
}

bool Reader::read_object_value(Value& out) {
    if (!enter()) return false;
    Value::Object members;
    bool first = true;
    bool ok = true;
    std::string_view key;
    for (;;) {
        int st = map_next_key(first, key);
        if (st <= 0) {
            ok = st == 0;
            break;
        }
        // The key is copied before the value is read, since a string inside the value may
        // overwrite scratch_.
        std::string k(key);
        Value v;
        if (!map_colon() || !read_value(v)) {
            ok = false;
            break;
        }
        // A repeated key keeps its first position and takes the last value: {"a":1,"b":2,"a":3}
        // gives a as 3, then b as 2. Each new member is compared with those before it, so the cost
        // grows with the square of the member count.
        bool replaced = false;
        for (auto& [mk, mv] : members) {
            if (mk == k) {
                mv = std::move(v);
                replaced = true;
                break;
            }
        }
        if (!replaced) members.emplace_back(std::move(k), std::move(v));
    }
    leave();
    if (!ok || !map_end()) return false;
    out = Value(std::move(members));
    return true;
}

bool Reader::read_value(Value& out) {
    int c = peek_ws();
    switch (c) {
    case -1:
        return fail_peek(std::string(kEofValue));
    case 'n':
        ++i_;
        if (!ident("ull")) return false;
        out = Value();
        return true;
    case 't':
    case 'f': {
        bool b = false;
        // The cursor is still on the first letter, which read_bool looks at again and consumes
        // itself.
        if (!read_bool(b)) return false;
        out = Value(b);
        return true;
    }
    case '"': {
        ++i_;
        std::string_view v;
        if (!parse_string(v, true)) return false;
        out = Value(std::string(v));
        return true;
    }
    case '[':
        return read_array_value(out);
    case '{':
        return read_object_value(out);
    default: {
        if (c == '-' || is_digit(c)) {
            Number n;
            // The next byte is already known to be a digit or a minus sign, so the expected text
            // is not used.
            if (!read_number(n, "any value")) return false;
            out = Value(n);
            return true;
        }
        return fail_peek(std::string(kExpectedValue));
    }
    }
}

// Follows the same grammar as read_value but handles separators itself, so some texts differ: a
// skipped "[1,]" gives "expected value" rather than "trailing comma", and "[" at the end of input
// gives the value text rather than the list text.
bool Reader::skip_value() {
    int c = peek_ws();
    switch (c) {
    case -1:
        return fail_peek(std::string(kEofValue));
    case 'n':
        ++i_;
        return ident("ull");
    case 't':
        ++i_;
        return ident("rue");
    case 'f':
        ++i_;
        return ident("alse");
    case '"': {
        ++i_;
        std::string_view unused;
        return parse_string(unused, false);
    }
    case '[': {
        if (!enter()) return false;
        bool ok = true;
        // The empty array is settled first because the loop below demands a value on every round,
        // including the one after a comma.
        if (peek_ws() == ']') {
            ++i_;
        } else {
            for (;;) {
                if (!skip_value()) {
                    ok = false;
                    break;
                }
                int d = peek_ws();
                if (d == ',') {
                    ++i_;
                    continue;
                }
                if (d == ']') {
                    ++i_;
                    break;
                }
                ok = fail_peek(std::string(d < 0 ? kEofList : kExpectedListCommaOrEnd));
                break;
            }
        }
        leave();
        return ok;
    }
    case '{': {
        if (!enter()) return false;
        bool ok = true;
        if (peek_ws() == '}') {
            ++i_;
        } else {
            for (;;) {
                int d = peek_ws();
                if (d != '"') {
                    // Also reached after a comma, so {"a":1,} reports that the key must be a
                    // string, and an end of input there counts as an unfinished object.
                    ok = fail_peek(std::string(d < 0 ? kEofObject : kKeyMustBeString));
                    break;
                }
                ++i_;
                std::string_view unused;
                if (!parse_string(unused, false)) {
                    ok = false;
                    break;
                }
                d = peek_ws();
                if (d != ':') {
                    ok = fail_peek(std::string(d < 0 ? kEofObject : kExpectedColon));
                    break;
                }
                ++i_;
                if (!skip_value()) {
                    ok = false;
                    break;
                }
                d = peek_ws();
                if (d == ',') {
                    ++i_;
                    continue;
                }
                if (d == '}') {
                    ++i_;
                    break;
                }
                ok = fail_peek(std::string(d < 0 ? kEofObject : kExpectedObjectCommaOrEnd));
                break;
            }
        }
        // Balances enter on success and failure alike; the closing brace was already consumed
        // inside the loop, so no map_end follows.
        leave();
        return ok;
    }
    default: {
        if (c == '-' || is_digit(c)) {
            if (c == '-') ++i_;
            bool is_float;
            // Only the syntax is checked, as nothing is converted: 1e400 is accepted when skipped
            // but is out of range when read.
            return scan_number(true, is_float);
        }
        return fail_peek(std::string(kExpectedValue));
    }
    }
}

} // namespace ezu::json
