/*
 * Writes diagnostic lines to standard error with control characters spelled out, so that one call
 * gives one line. log_line does the escaping and builds the complete line in memory first, then
 * takes the process-wide mutex, which therefore covers only the write itself. mask_secret stands
 * apart: callers apply it to a value before putting it in a text.
 */
#include "core/log.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace ezu {

namespace {
std::mutex g_log_mutex;
}

std::string escape_for_log(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            // Two hex digits, high half first: byte 0x1b gives 1 and b, written \x1b.
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            const auto c1 = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[c1 >> 4];
            out += kHex[c1 & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void log_line(std::string_view tag, std::string_view text) {
    // One line per call: a line end the caller gave is the line's own.
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::string line;
    line.reserve(tag.size() + text.size() + 1);
    line.append(tag);
    line.append(escape_for_log(text));
    line.push_back('\n');
    std::lock_guard lock(g_log_mutex);
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        // A write may take only part of the line; the loop sends the rest under the same lock.
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return; // nowhere left to report a failing stderr
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::string mask_secret(std::string_view secret) {
    return secret.empty() ? std::string() : std::string("***");
}

} // namespace ezu
