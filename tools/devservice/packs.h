// Instance packs as the service serves them: each instance's files (given or
// generated from a seed, so tests and benchmarks can ask for any number and
// size), the signed manifest, single files with Range, batches as a zstd
// tar stream, and the misbehaviours tests need (a stale CDN copy, files the
// batch lacks or carries damaged, Range answered wrongly). Also the Java
// runtime archives served from the data folder. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devservice {

struct PackFile {
    std::string path;
    std::string sha256;
    uint64_t size = 0;
    std::string category;
    std::optional<std::string> content; // none: generated from seed
    uint64_t seed = 0;
};

struct Pack {
    nlohmann::json head; // version, mc_version, loader, main_class, minecraft_args
    std::vector<PackFile> files;
    bool use_cdn = false;
    std::string cdn_prefix;
    bool sign = true;
    bool corrupt_signature = false;
    std::set<std::string> cdn_stale;     // the CDN serves other bytes unless asked with ?v=
    std::set<std::string> cdn_broken;    // the CDN serves other bytes whatever is asked
    std::set<std::string> batch_missing; // the batch answers a symbolic link
    std::set<std::string> batch_corrupt; // the batch carries damaged bytes
    std::set<std::string> missing;       // the service has no such file at all
    std::string range_mode =
        "honour"; // see serve_bytes: "honour", "ignore", "wrong_start", "refuse", "wrong_total"
};

// An Ed25519 signature of `message` by the private key in `pem`, as hex.
// Throws when the key is no private key.
std::string sign_with_pem(const std::string& pem, const std::string& message);

class PackStore {
public:
    // The Ed25519 key manifests are signed with (PEM); none leaves them unsigned.
    void load_key(const std::filesystem::path& pem);
    // Throws std::invalid_argument for a malformed description.
    void set_pack(const std::string& instance, const nlohmann::json& description);
    std::optional<Pack> pack(const std::string& instance);
    // Instances whose CDN prefix is this text.
    std::vector<std::string> instances_with_prefix(const std::string& prefix);

    // The manifest document, signed; cdn_base is the CDN listener's address.
    std::optional<std::string> manifest(const std::string& instance, const std::string& cdn_base);
    // The bytes of a file.
    static std::string bytes(const PackFile& f);
    // The batch answer for these paths: a zstd-compressed tar stream.
    std::optional<std::string> batch(const std::string& instance,
                                     const std::vector<std::string>& paths);

private:
    std::string sign(const std::string& message);

    std::mutex mutex_;
    std::map<std::string, Pack> packs_;
    std::string key_pem_;
};

// Generated content: deterministic bytes of a size from a seed.
std::string generated_bytes(uint64_t seed, uint64_t size);
std::string sha256_hex_of(const std::string& bytes);

} // namespace devservice
