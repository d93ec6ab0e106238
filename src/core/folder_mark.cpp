/*
 * Makes random tokens and keeps them in mark files. A token from new_mark_token goes to
 * write_folder_mark, and holds_folder_mark later compares the file's whole text with the recorded
 * token.
 */
#include "core/folder_mark.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/fs.h"

namespace ezu {

std::string new_mark_token() {
    unsigned char bytes[16] = {};
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so `got` tracks
    // where the next call continues.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    std::string out;
    // Padded to two digits, so byte 10 gives "0a" and 16 bytes give the 32 characters
    // is_mark_token demands.
    for (unsigned char b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

bool is_mark_token(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

Result<void> write_folder_mark(int dirfd, std::string_view name, std::string_view token) {
    const std::string file(name);
    (void)::unlinkat(dirfd, file.c_str(), 0);
    // O_EXCL needs the name free, hence the unlink before it, and refuses anything that has
    // appeared there since.
    Fd f(::openat(dirfd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!f) return std::unexpected(Error::from_errno(fmt::format("create {}", name), errno));
    TRY(write_all(f.get(), token));
    TRY(sync_fd(f.get()));
    return f.close();
}

bool holds_folder_mark(const std::filesystem::path& folder, std::string_view name,
                       std::string_view token) {
    // Checked first, so an empty recorded token can't match an empty mark file.
    if (!is_mark_token(token)) return false;
    auto text = read_file_capped(folder / std::string(name), 256);
    return text && *text == token;
}

void drop_folder_mark(const std::filesystem::path& folder, std::string_view name) {
    struct stat st {};
    const std::filesystem::path mark = folder / std::string(name);
    // lstat sees a link as itself, so a link or folder at this name stays.
    if (::lstat(mark.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::unlink(mark.c_str());
}

} // namespace ezu
