#include "platform/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

namespace ezu {

Result<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(Error::from_errno("lstat", errno));
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

} // namespace ezu
