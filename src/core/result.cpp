#include "core/result.h"

#include <cstring>

namespace ezu {

Error Error::from_errno(std::string_view what, int err) {
    // strerror_r's GNU form may return a static string instead of filling buf.
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);
    Error e(what.empty() ? std::string(text) : fmt::format("{}: {}", what, text),
            err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
    e.set_errno(err);
    return e;
}

const std::string& Error::message() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
}

std::string Error::to_string() const {
    std::string out;
    for (const auto& part : chain_) {
        if (!out.empty()) out += ": ";
        out += part;
    }
    return out;
}

} // namespace ezu
