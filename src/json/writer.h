// Writing JSON: documents are built as nlohmann-json ordered objects, so
// members come out in the order they were added (a record's field order),
// and written by the library. Texts are written as UTF-8 with only the
// double quote, the backslash and control characters escaped; text that is
// not valid UTF-8 is an error, never written.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace ezu::json {

using Document = nlohmann::ordered_json;

// Each member and element on a line of its own, indented by two spaces per
// level, "key": value; an empty object is "{}", an empty array "[]"; no line
// end after the last brace.
Result<std::string> write_pretty(const Document& doc);

// The whole document on one line without spaces.
Result<std::string> write_compact(const Document& doc);

} // namespace ezu::json
