/*
 * Turns the JSON description of a pack into a finished Pack and serves it as file bytes, a
 * manifest and a compressed batch. set_pack builds the pack privately, fills in each file's digest
 * and the path index, then publishes it behind a shared pointer, so readers keep a consistent pack
 * while another replaces it. File bytes come from one of three places: the description, the disk
 * or a seeded generator. The manifest signs paths and digests with the loaded key, and the batch
 * pushes a tar stream through zstd into a sink. mutex_ guards the map of packs, store_mutex_ the
 * digests of stored files.
 */
#include "packs.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <zstd.h>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/base64.h"
#include "core/sha256.h"

namespace devservice {

using json = nlohmann::json;

// An xorshift generator: each step stirs a 64-bit state and gives its low byte. Bytes depend on
// the seed and position alone, so a longer size with the same seed starts with the same bytes.
// Changing a constant changes the digest of generated files.
std::string generated_bytes(uint64_t seed, uint64_t size) {
    std::string out(size, '\0');
    // Spreads neighbouring seeds far apart, so that files numbered in a row do not start from
    // similar states.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    for (uint64_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x & 0xFF);
    }
    return out;
}

std::string sha256_hex_of(const std::string& bytes) {
    return ezu::sha256_hex(bytes);
}

namespace {

// A descriptor closed on every way out.
struct FileFd {
    int fd = -1;
    explicit FileFd(const std::filesystem::path& path)
        : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileFd() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor twice.
    FileFd(const FileFd&) = delete;
    FileFd& operator=(const FileFd&) = delete;
};

// Returns exactly `size` bytes or throws. A file that has become shorter than the pack recorded is
// an error, not a short answer.
std::string read_stored(const std::filesystem::path& path, uint64_t size) {
    FileFd in(path);
    if (in.fd < 0) throw std::runtime_error("cannot open stored file " + path.native());
    std::string out(size, '\0');
    uint64_t done = 0;
    while (done < size) {
        // A read may give fewer bytes than asked, so the loop goes on from `done`; 0 means the
        // file ended early.
        ssize_t n = ::pread(in.fd, out.data() + done, size - done, static_cast<off_t>(done));
        if (n <= 0) throw std::runtime_error("cannot read stored file " + path.native());
        done += static_cast<uint64_t>(n);
    }
    return out;
}

} // namespace

// Given content wins, then the stored copy, then generation. A stored file is described by its
// path and size alone here, so `size` must match what store_generated wrote.
std::string PackStore::bytes(const PackFile& f) {
    if (f.content) return *f.content;
    if (f.stored) return read_stored(*f.stored, f.size);
    return generated_bytes(f.seed, f.size);
}

void PackStore::set_store_dir(std::filesystem::path dir) {
    std::lock_guard lock(store_mutex_);
    store_dir_ = std::move(dir);
}

// Workers of set_pack call this at the same time, so the lock is held for the lookup and the
// insert but not while bytes are made and written. Files are shared between packs by name: seed 7
// and size 4096 give "gen-7-4096", whichever instance asks.
void PackStore::store_generated(PackFile& f) {
    const std::string name = fmt::format("gen-{}-{}", f.seed, f.size);
    const std::filesystem::path path = store_dir_ / name;
    {
        std::lock_guard lock(store_mutex_);
        auto it = stored_digests_.find(name);
        // The digests live in memory, so a file left by an earlier run is written again on its
        // first use, and its digest comes from bytes made in this run.
        if (it != stored_digests_.end()) {
            f.sha256 = it->second;
            f.stored = path;
            return;
        }
    }
    const std::string data = generated_bytes(f.seed, f.size);
    const std::filesystem::path tmp = store_dir_ / (name + ".tmp");
    {
        // The inner block closes the stream before the rename, and the flush brings a full disk to
        // light while the final name is still untouched.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp.native());
    }
    // Renaming within one folder replaces the file in one step, so a reader opening `path` finds
    // whole content, not a half-written file.
    std::filesystem::rename(tmp, path);
    f.sha256 = sha256_hex_of(data);
    f.stored = path;
    std::lock_guard lock(store_mutex_);
    stored_digests_.emplace(name, f.sha256);
}

// The pointer leads into `files`, so it is good for as long as the caller holds the pack. Null for
// an unknown path.
const PackFile* Pack::find(std::string_view path) const {
    auto it = by_path.find(path);
    return it == by_path.end() ? nullptr : &files[it->second];
}

// Keeps the text without parsing it: a file that is no private key is accepted here and makes
// signing throw later.
void PackStore::load_key(const std::filesystem::path& pem) {
    std::ifstream in(pem);
    if (!in) throw std::runtime_error("cannot read manifest key " + pem.string());
    std::stringstream ss;
    ss << in.rdbuf();
    std::lock_guard lock(mutex_);
    key_pem_ = ss.str();
}

std::string sign_with_pem(const std::string& pem, const std::string& message) {
    // The BIO reads straight from `pem` without a copy, so the string must outlive it.
    std::unique_ptr<BIO, int (*)(BIO*)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key) throw std::runtime_error("the signing key is not a private key");
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[64];
    // Goes in as the room in `sig` and comes back as the bytes written. An Ed25519 signature fills
    // all 64, giving 128 hex digits.
    size_t len = sizeof sig;
    // Ed25519 hashes inside its own scheme, so no digest is named and the message is signed in a
    // single call.
    if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(md.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        throw std::runtime_error("signing failed");
    }
    return ezu::hex_encode(std::span<const uint8_t>(sig, len));
}

std::string PackStore::sign(const std::string& message) {
    return sign_with_pem(key_pem_, message);
}

namespace {

// An absent key gives an empty set, which switches that misbehaviour off. Repeated paths count
// once, and an element that is no string throws.
std::set<std::string> string_set(const json& j, const char* key) {
    std::set<std::string> out;
    if (j.contains(key)) {
        for (const auto& v : j.at(key))
            out.insert(v.get<std::string>());
    }
    return out;
}

// One well-mixed number per file (splitmix64), for spreading sizes.
uint64_t spread_draw(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

// {"mc_version","loader","main_class","version","minecraft_args",
//  "files":[{"path","content"}|{"path","base64"}|{"path","size","seed"}],
//  "generate":{"small_count","small_size","large_count","large_size","seed","prefix",
//              "small_min","large_min"},
//  "stored":bool (generated files made once into the data folder, served from disk),
//  "cdn":bool,"cdn_prefix","sign":bool,"corrupt_signature":bool,
//  "cdn_stale":[...],"cdn_broken":[...],"batch_missing":[...],"batch_corrupt":[...],"missing":[...],
//  "range_mode":"honour|ignore|wrong_start|refuse|wrong_total"}
void PackStore::set_pack(const std::string& instance, const json& d) {
    // Everything below works on a local Pack, so a throw at any step leaves the instance's former
    // pack in place.
    if (!d.is_object()) throw std::invalid_argument("a pack is an object");
    Pack p;
    p.head = {{"version", d.value("version", "1")},
              {"mc_version", d.value("mc_version", "1.20.1")},
              {"loader", d.value("loader", json{{"type", "vanilla"}, {"version", ""}})},
              {"main_class", d.value("main_class", "net.minecraft.client.main.Main")},
              {"minecraft_args", d.value("minecraft_args", "")}};
    if (d.contains("files")) {
        for (const auto& f : d.at("files")) {
            PackFile pf;
            pf.path = f.at("path").get<std::string>();
            pf.category = f.value("category", "");
            if (f.contains("content")) {
                pf.content = f.at("content").get<std::string>();
                pf.size = pf.content->size();
            } else if (f.contains("base64")) {
                pf.content = ezu::base64_decode(f.at("base64").get<std::string>());
                if (!pf.content) throw std::invalid_argument("a file's base64 is not base64");
                pf.size = pf.content->size();
            } else {
                // Without content the size is required, while the seed falls back to 1; two such
                // files of equal size then hold the same bytes.
                pf.size = f.at("size").get<uint64_t>();
                pf.seed = f.value("seed", uint64_t{1});
            }
            p.files.push_back(std::move(pf));
        }
    }
    if (d.contains("generate")) {
        const auto& g = d.at("generate");
        uint64_t seed = g.value("seed", uint64_t{7});
        std::string prefix = g.value("prefix", "gen");
        // With a minimum, sizes spread evenly over [min, size], drawn from
        // the seed so that the same description always gives the same pack.
        auto add = [&](const char* kind, uint64_t count, uint64_t size,
                       std::optional<uint64_t> min) {
            // Checked before the loop because `size - *min` is unsigned and would wrap round to a
            // huge range.
            if (min && *min > size) {
                throw std::invalid_argument(fmt::format("{}_min is above {}_size", kind, kind));
            }
            for (uint64_t i = 0; i < count; ++i) {
                PackFile pf;
                pf.path = fmt::format("{}/{}/{:03}/file-{}.bin", prefix, kind, i % 37, i);
                // Gives each file its own seed. With seed 7, small file 2 gets 7000021 + 2 =
                // 7000023 and large file 2 gets 7500023. The offset keeps the two kinds apart for
                // up to 500000 small files.
                pf.seed = seed * 1000003 + i + (kind[0] == 'l' ? 500000 : 0);
                if (min) {
                    // The + 1 lets `size` itself be drawn: a minimum of 10 and a size of 12 give a
                    // remainder of 0 to 2, so 10, 11 or 12.
                    pf.size = *min + spread_draw(pf.seed) % (size - *min + 1);
                } else {
                    // Sizes vary a little around the asked size, never above it.
                    pf.size = size > 16 ? size - (seed + i) % 16 : size;
                }
                p.files.push_back(std::move(pf));
            }
        };
        // Tells an absent minimum from a minimum of 0: the first means the slight variation, the
        // second a spread from empty up to the full size.
        auto minimum = [&](const char* key) -> std::optional<uint64_t> {
            if (!g.contains(key)) return std::nullopt;
            return g.at(key).get<uint64_t>();
        };
        add("small", g.value("small_count", uint64_t{0}), g.value("small_size", uint64_t{4096}),
            minimum("small_min"));
        add("large", g.value("large_count", uint64_t{0}), g.value("large_size", uint64_t{1} << 20),
            minimum("large_min"));
    }
    p.stored = d.value("stored", false);
    if (p.stored) {
        {
            std::lock_guard lock(store_mutex_);
            if (store_dir_.empty()) throw std::invalid_argument("no folder to store a pack in");
            std::filesystem::create_directories(store_dir_);
        }
        // Made once, on every core: a pack of a gigabyte is made in seconds.
        std::atomic<size_t> next{0};
        std::exception_ptr failure;
        std::mutex failure_mutex;
        auto work = [&] {
            // fetch_add hands each index to one worker, so no two threads write the same PackFile,
            // and `files` must not grow while they run.
            for (size_t i; (i = next.fetch_add(1)) < p.files.size();) {
                PackFile& f = p.files[i];
                try {
                    if (f.content) {
                        f.sha256 = sha256_hex_of(*f.content);
                    } else {
                        store_generated(f);
                    }
                } catch (...) {
                    // An exception leaving a thread would end the process, so the first is kept
                    // and rethrown after the joins. The other workers carry on with the remaining
                    // files.
                    std::lock_guard lock(failure_mutex);
                    if (!failure) failure = std::current_exception();
                }
            }
        };
        std::vector<std::thread> workers;
        // hardware_concurrency may answer 0 when the count is unknown; one worker is started even
        // then.
        for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); ++k)
            workers.emplace_back(work);
        for (auto& t : workers)
            t.join();
        if (failure) std::rethrow_exception(failure);
    } else {
        // The bytes are made just to be hashed and then dropped, so one file at a time is in
        // memory; later requests make them again from the seed.
        for (auto& f : p.files)
            f.sha256 = sha256_hex_of(bytes(f));
    }
    // emplace leaves an existing key alone, so of two files with one path the first is found,
    // though both stay in `files` and in the manifest.
    for (size_t i = 0; i < p.files.size(); ++i)
        p.by_path.emplace(p.files[i].path, i);
    p.use_cdn = d.value("cdn", false);
    p.cdn_prefix = d.value("cdn_prefix", "");
    p.sign = d.value("sign", true);
    p.corrupt_signature = d.value("corrupt_signature", false);
    p.cdn_stale = string_set(d, "cdn_stale");
    p.cdn_broken = string_set(d, "cdn_broken");
    p.batch_missing = string_set(d, "batch_missing");
    p.batch_corrupt = string_set(d, "batch_corrupt");
    p.missing = string_set(d, "missing");
    p.range_mode = d.value("range_mode", "honour");
    // Made before the lock is taken, so readers wait for little more than a pointer swap.
    auto shared = std::make_shared<const Pack>(std::move(p));
    std::lock_guard lock(mutex_);
    packs_[instance] = std::move(shared);
}

// The returned pointer keeps the pack alive, so callers read it without the lock even after
// set_pack has replaced it.
std::shared_ptr<const Pack> PackStore::pack(const std::string& instance) {
    std::lock_guard lock(mutex_);
    auto it = packs_.find(instance);
    if (it == packs_.end()) return nullptr;
    return it->second;
}

// Compares the whole prefix, not its beginning: "a" does not match "a/b". An empty prefix finds
// the packs that set none, and ids come back in sorted order.
std::vector<std::string> PackStore::instances_with_prefix(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [id, p] : packs_) {
        if (p->cdn_prefix == prefix) out.push_back(id);
    }
    return out;
}

// Nothing for an unknown instance. Without a key, or with "sign" false, the document simply has no
// "sig".
std::optional<std::string> PackStore::manifest(const std::string& instance,
                                               const std::string& cdn_base) {
    auto p = pack(instance);
    if (!p) return std::nullopt;
    json m = p->head;
    json files = json::array();
    for (const auto& f : p->files) {
        files.push_back(
            {{"path", f.path}, {"sha256", f.sha256}, {"size", f.size}, {"category", f.category}});
    }
    m["files"] = files;
    if (p->use_cdn) {
        m["cdn_url"] = cdn_base;
        m["cdn_path_prefix"] = p->cdn_prefix;
    }
    if (p->sign && !key_pem_.empty()) {
        std::vector<const PackFile*> order;
        for (const auto& f : p->files)
            order.push_back(&f);
        // The signed text is ordered by path, so it does not depend on the order of the
        // description; a verifier must sort the same way. Files sharing a path keep their listed
        // order.
        std::stable_sort(order.begin(), order.end(),
                         [](const PackFile* a, const PackFile* b) { return a->path < b->path; });
        std::string msg = "ezu-pack-manifest-v1\n";
        for (const auto* f : order)
            msg += f->path + "\t" + f->sha256 + "\n";
        std::string sig = sign(msg);
        // Changes one hex digit and keeps the length, so the signature still decodes but does not
        // verify: "a3..." becomes "03...", "0f..." becomes "1f...".
        if (p->corrupt_signature) sig[0] = sig[0] == '0' ? '1' : '0';
        m["sig"] = sig;
    }
    return m.dump();
}

namespace {

// The tar stream compressed as it is written, each compressed piece handed
// to the sink at once.
struct ZstdOut {
    // A reference, so the sink must outlive this object.
    const BatchSink& sink;
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    std::vector<char> buf = std::vector<char>(ZSTD_CStreamOutSize());
    bool refused = false;

    explicit ZstdOut(const BatchSink& s) : sink(s) {
        if (!cctx) throw std::runtime_error("cannot allocate a compression context");
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
    }
    ~ZstdOut() { ZSTD_freeCCtx(cctx); }
    ZstdOut(const ZstdOut&) = delete;
    ZstdOut& operator=(const ZstdOut&) = delete;

    // Feeds `data` through the compressor and gives the sink whatever comes out. False means the
    // sink refused, which `refused` also remembers for callers that see libarchive's error
    // instead; a zstd error throws.
    bool push(const void* data, size_t n, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{data, n, 0};
        for (;;) {
            ZSTD_outBuffer out{buf.data(), buf.size(), 0};
            size_t left = ZSTD_compressStream2(cctx, &out, &in, mode);
            if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
            // zstd may hold input back and put out nothing yet, in which case the sink is not
            // called.
            if (out.pos > 0 && !sink(buf.data(), out.pos)) {
                refused = true;
                return false;
            }
            // When continuing, it is enough that the input was taken, as the rest comes out with
            // later calls. At the end, `left` must be 0, or part of the frame would still be
            // inside the compressor.
            const bool finished = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
            if (finished) return true;
        }
    }
};

struct ArchiveWriter {
    struct archive* a = archive_write_new();
    ~ArchiveWriter() { archive_write_free(a); }
    ArchiveWriter() = default;
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;
};

// Bounds the memory a stored file takes in a batch, whatever its size.
constexpr size_t kStoredPiece = 1 << 20;

} // namespace

bool PackStore::write_batch(const Pack& p, const std::vector<std::string>& paths,
                            const BatchSink& sink) {
    // Declared before the writer so that it is destroyed after it: freeing an archive that is
    // still open can write its ending through `z`.
    ZstdOut z(sink);
    ArchiveWriter writer;
    struct archive* a = writer.a;
    archive_write_set_format_pax_restricted(a);
    // Each piece goes on as written, not gathered into tar blocks first.
    archive_write_set_bytes_per_block(a, 0);
    archive_write_open(
        a, &z, nullptr,
        [](struct archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
            auto* out = static_cast<ZstdOut*>(client);
            if (!out->push(buf, n, ZSTD_e_continue)) return -1;
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    std::vector<char> piece;
    for (const auto& path : paths) {
        // A refusal inside the write callback shows up here, before the next file is opened or
        // generated.
        if (z.refused) return false;
        const PackFile* f = p.find(path);
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, path.c_str());
        archive_entry_set_perm(e, 0644);
        const bool corrupt = p.batch_corrupt.count(path) > 0;
        // A path that is unknown or set to be missing still gets an entry, a symbolic link, so the
        // answer has one entry for each path asked, in the same order.
        if (!f || p.batch_missing.count(path) || p.missing.count(path)) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, "missing");
            archive_entry_set_size(e, 0);
            archive_write_header(a, e);
        } else if (f->stored) {
            FileFd in(*f->stored);
            // Opened before the header goes out, since a tar header already promises the size of
            // the data behind it.
            if (in.fd < 0) {
                // The entry has no owning wrapper, so it is freed by hand before each throw.
                archive_entry_free(e);
                throw std::runtime_error("cannot open stored file " + f->stored->native());
            }
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_size(e, static_cast<la_int64_t>(f->size));
            archive_write_header(a, e);
            // At least 1 byte and at most 1 MiB, reused from file to file. A file of 2.5 MiB takes
            // pieces of 1, 1 and 0.5 MiB when reads come back full.
            piece.resize(std::min<uint64_t>(kStoredPiece, std::max<uint64_t>(f->size, 1)));
            for (uint64_t done = 0; done < f->size;) {
                ssize_t n =
                    ::read(in.fd, piece.data(), std::min<uint64_t>(piece.size(), f->size - done));
                if (n <= 0) {
                    archive_entry_free(e);
                    throw std::runtime_error("cannot read stored file " + f->stored->native());
                }
                // XOR with a value other than 0 is sure to change the byte. The length stays
                // right, so the damage shows in the digest and not in the tar structure.
                if (corrupt && done == 0) piece[0] = static_cast<char>(piece[0] ^ 0x5A);
                archive_write_data(a, piece.data(), static_cast<size_t>(n));
                done += static_cast<uint64_t>(n);
            }
        } else {
            // Given or generated content is built whole in memory, unlike stored files.
            std::string data = bytes(*f);
            if (corrupt && !data.empty()) data[0] = static_cast<char>(data[0] ^ 0x5A);
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
            archive_write_header(a, e);
            archive_write_data(a, data.data(), data.size());
        }
        archive_entry_free(e);
    }
    // Closing writes the tar end marker through the callback, so it must come before the zstd
    // frame is ended below.
    archive_write_close(a);
    if (z.refused) return false;
    // Drains the compressor and ends the frame; without this the reader would see a truncated
    // stream.
    return z.push(nullptr, 0, ZSTD_e_end);
}

std::optional<std::string> PackStore::batch(const std::string& instance,
                                            const std::vector<std::string>& paths) {
    auto p = pack(instance);
    if (!p) return std::nullopt;
    std::string out;
    // This sink takes everything, so the result of write_batch needs no look; failures arrive as
    // exceptions.
    write_batch(*p, paths, [&out](const char* data, size_t n) {
        out.append(data, n);
        return true;
    });
    return out;
}

} // namespace devservice
