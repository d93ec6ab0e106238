#include "core/log.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace ezu {

namespace {
std::mutex g_log_mutex;
}

void log_line(std::string_view tag, std::string_view text) {
    std::string line;
    line.reserve(tag.size() + text.size() + 1);
    line.append(tag);
    line.append(text);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::lock_guard lock(g_log_mutex);
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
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
