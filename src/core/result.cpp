/*
 * Builds errors from errno values, maps HTTP statuses to kinds and turns an error's kind and
 * context chain into text.
 */
#include "core/result.h"

#include <cstring>

namespace ezu {

Error Error::from_errno(std::string_view what, int err) {
    // strerror_r's GNU form may return a static string instead of filling buf.
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);
    // For ENOENT and what "open a" the text is "open a: No such file or directory" and the kind
    // NotFound.
    Error e(what.empty() ? std::string(text) : fmt::format("{}: {}", what, text),
            err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
    e.set_errno(err);
    return e;
}

std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Other:
        return "Other";
    case ErrorKind::Io:
        return "Io";
    case ErrorKind::NotFound:
        return "NotFound";
    case ErrorKind::Network:
        return "Network";
    case ErrorKind::Http:
        return "Http";
    case ErrorKind::Parse:
        return "Parse";
    case ErrorKind::Cancelled:
        return "Cancelled";
    case ErrorKind::Unavailable:
        return "Unavailable";
    case ErrorKind::Timeout:
        return "Timeout";
    case ErrorKind::Connect:
        return "Connect";
    case ErrorKind::Rejected:
        return "Rejected";
    case ErrorKind::ProgramUnusable:
        return "ProgramUnusable";
    }
    // Reached only by a value outside the enumerators; with no default label, a compiler can warn
    // about an unhandled one.
    return "Other";
}

ErrorKind kind_for_status(int status) {
    return status == 401 || status == 403 ? ErrorKind::Rejected : ErrorKind::Http;
}

const std::string& Error::message() const {
    // Static, so that the reference returned for an error without texts stays valid. Otherwise it
    // points into the chain, and adding context may invalidate it.
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
}

std::string Error::to_string() const {
    std::string out;
    for (const auto& part : chain_) {
        // The separator depends on the text so far, so empty leading parts add none: "", "a", "b"
        // gives "a: b".
        if (!out.empty()) out += ": ";
        out += part;
    }
    return out;
}

} // namespace ezu
