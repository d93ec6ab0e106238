#include "platform/credential_store.h"

#include <cerrno>
#include <memory>
#include <utility>

#include <fcntl.h>

#include <libsecret/secret.h>

#include "core/fs.h"
#include "platform/session_bus.h"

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
    // Without a session bus GLib would start one by auto-launch, and the
    // bus would start a keyring daemon: both outlive the launcher, and the
    // keyring asks for a new keyring's password over every later start.
    // The fallback file serves instead.
    if (auto bus = session_bus_address(); !bus)
        return fail(fmt::format("secret service: {}", bus.error().to_string()),
                    ErrorKind::Unavailable);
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

// The descriptor helpers name the call alone; the texts here name the file.
std::unexpected<Error> with_path(const Error& e, const std::string& what) {
    return std::unexpected(Error::from_errno(what, e.sys_errno().value_or(EIO)));
}

Result<void> write_temp(const fs::path& temp, std::string_view bytes) {
    // The mode is given at creation, so no other user can open the file in
    // the moment before it would otherwise be narrowed; O_EXCL and O_NOFOLLOW
    // refuse whatever appeared at the path since it was cleared.
    Fd fd = TRY(Fd::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    const std::string name = temp.native();
    // The umask may have taken the owner's own bits away.
    if (auto m = set_fd_mode(fd.get(), 0600); !m) return with_path(m.error(), "chmod " + name);
    if (auto w = write_all(fd.get(), bytes); !w) return with_path(w.error(), "write " + name);
    if (auto s = sync_fd(fd.get()); !s) return with_path(s.error(), "fsync " + name);
    if (auto c = fd.close(); !c) return with_path(c.error(), "write " + name);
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
    TRY(remove_file(temp));
    TempFileGuard guard(temp);
    TRY(write_temp(temp, bytes));
    // rename(2) replaces a link at the target, not the file it points to.
    TRY(rename_replacing(temp, target));
    guard.release();
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // A folder that cannot be opened is not synced; the file is in place.
    if (auto d = Fd::open(dir, O_RDONLY | O_DIRECTORY); d) {
        if (auto s = sync_fd(d->get()); !s && s.error().sys_errno() != EINVAL)
            return with_path(s.error(), "fsync " + dir.native());
    }
    return {};
}

} // namespace ezu
