/*
 * Serialises documents through one helper that turns the library's exceptions into failed results.
 */
#include "json/writer.h"

namespace ezu::json {

namespace {

Result<std::string> dump(const Document& doc, int indent) {
    try {
        // The strict handler throws on invalid UTF-8.
        return doc.dump(indent, ' ', false, Document::error_handler_t::strict);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

} // namespace

Result<std::string> write_pretty(const Document& doc) {
    return dump(doc, 2);
}

Result<std::string> write_compact(const Document& doc) {
    // A negative indent selects the library's single-line form.
    return dump(doc, -1);
}

} // namespace ezu::json
