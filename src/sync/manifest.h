// The signed pack manifest: its records, the canonical message the service
// signs, the signature check against the built-in key, the checks every
// manifest passes before any of its paths is used, and the one way from a
// manifest path to a path inside the pack folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http.h"
#include "core/channel.h"
#include "core/result.h"
#include "model/instance.h"
#include "json/reader.h"

namespace ezu {

struct ManifestFile {
    std::string path;
    std::string sha256;
    uint64_t size = 0;
    std::string category;
};

struct Manifest {
    std::string version;
    std::string mc_version;
    LoaderInfo loader;
    std::vector<ManifestFile> files;
    std::string main_class;
    std::string minecraft_args;
    std::string cdn_url;
    std::string cdn_path_prefix;
    std::optional<std::string> sig;
};

EZU_JSON_RECORD(ManifestFile, json::required("path", &ManifestFile::path),
                json::required("sha256", &ManifestFile::sha256),
                json::required("size", &ManifestFile::size),
                json::defaulted("category", &ManifestFile::category));

EZU_JSON_RECORD(Manifest, json::required("version", &Manifest::version),
                json::required("mc_version", &Manifest::mc_version),
                json::required("loader", &Manifest::loader),
                json::required("files", &Manifest::files),
                json::required("main_class", &Manifest::main_class),
                json::defaulted("minecraft_args", &Manifest::minecraft_args),
                json::defaulted("cdn_url", &Manifest::cdn_url),
                json::defaulted("cdn_path_prefix", &Manifest::cdn_path_prefix),
                json::defaulted("sig", &Manifest::sig));

// "ezu-pack-manifest-v1\n", then "{path}\t{sha256}\n" per file in ascending
// byte order of path (equal paths keep their order), texts exactly as given.
std::string manifest_signed_message(const Manifest& m);

// The built-in public key that manifests are signed for (32 bytes).
std::span<const uint8_t> manifest_public_key();

// Checks `sig` over the signed message. Errors carry the user-facing texts
// ("манифест без подписи (sig отсутствует)", ...) without the outer context.
Result<void> verify_manifest_signature(const Manifest& m, std::span<const uint8_t> public_key);

// The longest name of one folder entry the file systems here take, and so
// the longest a manifest path's name may be.
inline constexpr size_t kMaxNameBytes = 255;

// Refuses a manifest whose paths the pack folder cannot hold one to one: a
// path that does not resolve, holds a control character or names the same
// file as another after normalisation, ends in "/" (a folder), has a name
// over kMaxNameBytes or more than 64 levels, or is a name the launcher
// writes in the pack folder itself ("launcher.log", "sync.lock",
// "manifest.json" at the top, any name ending in ".tmp" or ".copytmp", the
// endings of its temporaries exactly as it writes them); or a sha256 that
// is not 64 hex digits.
Result<void> validate_manifest(const Manifest& m);

// A temporary of the launcher's beside a pack file: the file's name with
// `ending` added, the same for the same file every time. Where that would
// pass kMaxNameBytes, a short name in the same folder stands in: "." and 32
// hex digits of the name's digest, then ".tmp" and `ending`. `ending` ends
// in ".tmp" or ".copytmp", which no pack file's name may: no pack file takes
// a temporary's name, and no short name is another file's temporary (that
// file's name would end in ".tmp").
std::filesystem::path pack_temp_path(const std::filesystem::path& dest, std::string_view ending);

// True for exactly 64 ASCII hexadecimal digits (either case).
bool is_sha256_hex(std::string_view s);

// The manifest path made relative and normalised ("a/./b\\c" -> "a/b/c"),
// refusing absolute paths, drive forms, ".." and control characters.
Result<std::string> normalize_pack_path(std::string_view manifest_path);

// pack_dir joined with the normalised manifest path; never outside pack_dir.
Result<std::filesystem::path> resolve_pack_path(const std::filesystem::path& pack_dir,
                                                std::string_view manifest_path);

// Host and port of the backend for the reachability check before the
// manifest request ("invalid backend URL: {}" on a bad port).
struct BackendAddress {
    std::string host;
    uint16_t port = 80;
};
Result<BackendAddress> backend_address(std::string_view base_url);

// Largest manifest body accepted; its announced length only sizes the first
// reservation, up to kManifestReserveCap.
inline constexpr size_t kManifestMaxBytes = 64u << 20;
inline constexpr size_t kManifestReserveCap = 8u << 20;

struct ManifestFetch {
    std::string base_url;
    std::string instance_id;
    std::stop_token stop{};
    std::chrono::milliseconds connect_check_timeout{6000};
    http::ClientSettings client_settings = http::family::manifest();
    std::span<const uint8_t> public_key = manifest_public_key();
};

// Checks that the backend answers at all (name lookup, TCP connect), then
// fetches, reads, verifies and checks the instance's manifest, reporting each
// step as a status line through `status`.
Result<Manifest> fetch_manifest(const ManifestFetch& req,
                                const std::function<void(std::string)>& status);

} // namespace ezu
