/*
 * Tells one file from another by the device and inode that lstat reports, and turns that pair into
 * text and back. What identity_text writes, parse_identity reads to an equal pair, so an identity
 * kept in a record can later be compared with what stands at a path. A separate check asks the
 * group and user databases whether a group amounts to one user. Its walk of the user database runs
 * under a mutex.
 */
#include "platform/file_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace ezu {

Result<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(Error::from_errno("lstat", errno));
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string identity_text(const FileIdentity& id) {
    return std::to_string(id.device) + ":" + std::to_string(id.inode);
}

std::optional<FileIdentity> parse_identity(std::string_view text) {
    const auto number = [](std::string_view digits) -> std::optional<uint64_t> {
        if (digits.empty() || digits.size() > 20) return std::nullopt;
        uint64_t v = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            const auto d = static_cast<uint64_t>(c - '0');
            // Checked before the multiply, which would wrap: after 1844674407370955161 a final 5
            // gives UINT64_MAX and passes, a final 6 is refused.
            if (v > (UINT64_MAX - d) / 10) return std::nullopt;
            v = v * 10 + d;
        }
        return v;
    };
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto dev = number(text.substr(0, colon));
    auto ino = number(text.substr(colon + 1));
    if (!dev || !ino) return std::nullopt;
    return FileIdentity{*dev, *ino};
}

bool group_is_private_to(gid_t gid, uid_t uid) {
    std::vector<char> buf(1 << 16);
    passwd pw{};
    passwd* me = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &me) != 0 || me == nullptr) return false;
    const std::string my_name = me->pw_name;
    bool mine = me->pw_gid == gid;
    group gr{};
    group* g = nullptr;
    std::vector<char> gbuf(1 << 16);
    if (::getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &g) != 0 || g == nullptr) return false;
    // One listed name other than the user's settles it; an empty list leaves the answer to the
    // primary group.
    for (char** m = g->gr_mem; m != nullptr && *m != nullptr; ++m) {
        if (my_name != *m) return false;
        mine = true;
    }
    if (!mine) return false;
    // The user database is walked with the process's one cursor.
    static std::mutex walk;
    std::lock_guard lock(walk);
    ::setpwent();
    // Users who have the group as their primary one need not appear in gr_mem, so the member list
    // alone cannot rule them out.
    bool alone = true;
    passwd entry{};
    passwd* other = nullptr;
    while (::getpwent_r(&entry, buf.data(), buf.size(), &other) == 0 && other != nullptr) {
        if (other->pw_gid == gid && other->pw_uid != uid) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

} // namespace ezu
