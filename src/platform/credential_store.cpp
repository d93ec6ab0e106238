#include "platform/credential_store.h"

#include <cerrno>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>

namespace ezu {

namespace fs = std::filesystem;

namespace {

// ---- Secret Service --------------------------------------------------------

const SecretSchema* credential_schema() {
    static const SecretSchema schema = {
        "ezu-launcher.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, static_cast<SecretSchemaAttributeType>(0)},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Failures that mean nobody is there to answer, as opposed to a store that
// answered and refused.
bool means_unavailable(const GError* e) {
    if (e->domain == G_DBUS_ERROR) {
        switch (e->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            return true;
        default:
            return false;
        }
    }
    if (e->domain == G_IO_ERROR) return true; // the bus connection itself failed
    // A keyring that stays locked (no one to answer an unlock prompt).
    return e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED;
}

Error store_error(std::string_view what, ErrorPtr e) {
    if (!e) return Error(fmt::format("{}: unknown failure", what));
    return Error(fmt::format("{}: {}", what, e->message),
                 means_unavailable(e.get()) ? ErrorKind::Unavailable : ErrorKind::Other);
}

Result<ServicePtr> open_service() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorPtr err(raw);
    if (service == nullptr) {
        Error e = store_error("secret service", std::move(err));
        e.set_kind(ErrorKind::Unavailable);
        return std::unexpected(std::move(e));
    }
    return ServicePtr(service);
}

// The attribute table borrows the two strings, which must outlive it.
AttributesPtr attributes(const std::string& service, const std::string& user) {
    AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
    return table;
}

bool valid_utf8(std::string_view s) {
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr) != 0;
}

// Units of the UTF-16 form of valid UTF-8 text: one per code point, two for
// those beyond the basic plane (four-byte sequences).
size_t utf16_units(std::string_view s) {
    size_t units = 0;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

// ---- Files ------------------------------------------------------------------

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // 0 or the errno of close(2); EINTR still closes the descriptor on Linux.
    int close() {
        if (fd_ < 0) return 0;
        int rc = ::close(std::exchange(fd_, -1));
        return rc != 0 && errno != EINTR ? errno : 0;
    }

private:
    int fd_;
};

template <class... Args>
std::unexpected<Error> sys_fail(int err, fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error::from_errno(fmt::format(f, std::forward<Args>(args)...), err));
}

Result<void> write_temp(const fs::path& temp, std::string_view bytes) {
    // The mode is given at creation, so no other user can open the file in
    // the moment before it would otherwise be narrowed; O_EXCL and O_NOFOLLOW
    // refuse whatever appeared at the path since it was cleared.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return sys_fail(errno, "open {}", temp.native());
    // The umask may have taken the owner's own bits away.
    if (::fchmod(fd.get(), 0600) != 0) return sys_fail(errno, "chmod {}", temp.native());
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return sys_fail(errno, "write {}", temp.native());
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return sys_fail(errno, "fsync {}", temp.native());
    if (int err = fd.close()) return sys_fail(err, "write {}", temp.native());
    return {};
}

} // namespace

Result<std::string> credential_read(std::string_view service, std::string_view user) {
    ServicePtr store = TRY(open_service());
    const std::string s(service), u(user);
    AttributesPtr attrs = attributes(s, u);
    GError* raw = nullptr;
    ValuePtr value(
        secret_service_lookup_sync(store.get(), credential_schema(), attrs.get(), nullptr, &raw));
    ErrorPtr err(raw);
    if (err) return std::unexpected(store_error("read credential", std::move(err)));
    if (!value) return fail("read credential: no entry", ErrorKind::NotFound);
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    std::string text(data != nullptr ? data : "", data != nullptr ? length : 0);
    if (!valid_utf8(text)) return fail("read credential: the secret is not valid UTF-8 text");
    return text;
}

Result<void> credential_write(std::string_view service, std::string_view user,
                              std::string_view secret) {
    if (!valid_utf8(secret)) return fail("write credential: the secret is not valid UTF-8 text");
    if (const size_t blob = 2 * utf16_units(secret); blob > kCredentialBlobLimit)
        return failf("write credential: a blob of {} bytes is over the limit of {}", blob,
                     kCredentialBlobLimit);
    ServicePtr store = TRY(open_service());
    const std::string s(service), u(user);
    AttributesPtr attrs = attributes(s, u);
    const std::string label = u + "." + s;
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    gboolean ok = secret_service_store_sync(store.get(), credential_schema(), attrs.get(),
                                            SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                            nullptr, &raw);
    ErrorPtr err(raw);
    if (!ok) return std::unexpected(store_error("write credential", std::move(err)));
    return {};
}

Result<void> credential_delete(std::string_view service, std::string_view user) {
    ServicePtr store = TRY(open_service());
    const std::string s(service), u(user);
    AttributesPtr attrs = attributes(s, u);
    GError* raw = nullptr;
    gboolean removed =
        secret_service_clear_sync(store.get(), credential_schema(), attrs.get(), nullptr, &raw);
    ErrorPtr err(raw);
    if (err) return std::unexpected(store_error("delete credential", std::move(err)));
    if (!removed) return fail("delete credential: no entry", ErrorKind::NotFound);
    return {};
}

Result<void> write_owner_only_file(const fs::path& target, const fs::path& temp,
                                   std::string_view bytes) {
    // unlink(2) removes a symbolic link itself, never what it points to.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
        return sys_fail(errno, "remove {}", temp.native());
    if (auto written = write_temp(temp, bytes); !written) {
        ::unlink(temp.c_str());
        return written;
    }
    // rename(2) replaces a link at the target, not the file it points to.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return sys_fail(err, "rename {} -> {}", temp.native(), target.native());
    }
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0 && ::fsync(d.get()) != 0 && errno != EINVAL)
        return sys_fail(errno, "fsync {}", dir.native());
    return {};
}

} // namespace ezu
