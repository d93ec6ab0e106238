// Instance packs as the service serves them: each instance's files (given or
// generated from a seed, so tests and benchmarks can ask for any number and
// size; made on each request, or with "stored" made once into the data
// folder and read from disk from then on), the signed manifest, single files with Range, batches as
// a zstd tar stream, and the misbehaviours tests need (a stale CDN copy, files the batch lacks or
// carries damaged, Range answered wrongly). Also the Java runtime archives served from the data
// folder. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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
    // Generated content kept as a file of the data folder: served from there.
    std::optional<std::filesystem::path> stored;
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
    bool stored = false; // generated files are kept on disk (see PackFile::stored)
    std::map<std::string, size_t, std::less<>> by_path; // first file of each path

    const PackFile* find(std::string_view path) const;
};

// Where a batch answer goes piece by piece; false when the peer is gone.
using BatchSink = std::function<bool(const char* data, size_t size)>;

// An Ed25519 signature of `message` by the private key in `pem`, as hex.
// Throws when the key is no private key.
std::string sign_with_pem(const std::string& pem, const std::string& message);

class PackStore {
public:
    // The Ed25519 key manifests are signed with (PEM); none leaves them unsigned.
    void load_key(const std::filesystem::path& pem);
    // The folder stored packs keep their files in (data/pack-files).
    void set_store_dir(std::filesystem::path dir);
    // Throws std::invalid_argument for a malformed description.
    void set_pack(const std::string& instance, const nlohmann::json& description);
    // Shared and never changed: a new description replaces it whole.
    std::shared_ptr<const Pack> pack(const std::string& instance);
    // Instances whose CDN prefix is this text.
    std::vector<std::string> instances_with_prefix(const std::string& prefix);

    // The manifest document, signed; cdn_base is the CDN listener's address.
    std::optional<std::string> manifest(const std::string& instance, const std::string& cdn_base);
    // The bytes of a file (read from disk for a stored one).
    static std::string bytes(const PackFile& f);
    // The batch answer for these paths, a zstd-compressed tar stream, written
    // to `out` as it is made: stored files are read a piece at a time.
    // Throws when the stream cannot be made; false when `out` refused.
    static bool write_batch(const Pack& p, const std::vector<std::string>& paths,
                            const BatchSink& out);
    // The same, whole.
    std::optional<std::string> batch(const std::string& instance,
                                     const std::vector<std::string>& paths);

private:
    std::string sign(const std::string& message);
    // Makes a generated file's bytes once into the store (by seed and size)
    // and fills in its digest and place.
    void store_generated(PackFile& f);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Pack>> packs_;
    std::string key_pem_;
    std::filesystem::path store_dir_;
    std::mutex store_mutex_;
    // Digests of the stored files, by name, made in this run.
    std::map<std::string, std::string> stored_digests_;
};

// Generated content: deterministic bytes of a size from a seed.
std::string generated_bytes(uint64_t seed, uint64_t size);
std::string sha256_hex_of(const std::string& bytes);

} // namespace devservice
