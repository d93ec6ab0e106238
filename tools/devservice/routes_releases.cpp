// The launcher's release catalogue, per channel, and the builds and delta
// patches it names. Builds are signed with the release key (--release-key,
// an Ed25519 private key in PEM); deltas are made here with the system's
// bsdiff from a build file the test names. Tests publish over
// POST /__releases:
//
//   {"channel": "stable", "latest": "0.1.92",
//    "builds": [{"version": "0.1.92", "path": "/file",
//                "tamper_sig": bool, "sha256": "...", "sig": "...", "size": N,
//                "body_extra": N,          // bytes served beyond the file
//                "deltas": [{"from": "0.1.91", "from_path": "/old/file",
//                            "truncate": N, "sha256": "...", "size": N}]}]}
//
// Overrides change what the catalogue claims, not what is served.
// DELETE /__releases forgets every channel.
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

#include "core/sha256.h"
#include "service.h"

// Turns a posted description of builds into an in-memory channel and serves it back as a catalogue
// and as downloads. publish reads, signs and diffs every build first and stores the channel only
// when it is complete, so a failed publish leaves the previous one in place. catalogue writes the
// URLs that the download route later splits into channel, version and delta. The handlers share
// one ReleaseStore, whose mutex guards the channels; the key is loaded before the routes are added
// and only read afterwards.
extern char** environ;

namespace devservice {

namespace {

// `bytes` is what a download gets, after any truncation, while `claims` is what the catalogue says
// about it; the two differ when the test overrides a claim.
struct Delta {
    std::string from;
    std::string bytes;
    json claims; // sha256, size as the catalogue states them
};

struct Build {
    std::string version;
    // The file as read. The signature, the default digest and size and the deltas are all made
    // from this, not from `served`.
    std::string bytes;
    std::string served;
    json claims; // sha256, size, sig
    std::vector<Delta> deltas;
};

struct Channel {
    std::string latest;
    std::vector<Build> builds;
};

struct ReleaseStore {
    std::mutex mutex;
    std::map<std::string, Channel> channels;
    std::string key_pem;
};

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// bsdiff OLD NEW PATCH, the system's tool.
std::string make_delta(const std::string& old_path, const std::string& new_bytes,
                       const std::filesystem::path& scratch) {
    std::filesystem::create_directories(scratch);
    // Deltas are made without the store's lock, so two publishes can run at once; the counter
    // gives each call its own pair of scratch names.
    static std::atomic<int> counter{0};
    const int n = counter++;
    const auto new_path = scratch / ("new-" + std::to_string(n));
    const auto patch_path = scratch / ("patch-" + std::to_string(n));
    {
        // The inner block closes the stream, which flushes the file to disk before bsdiff opens
        // it.
        std::ofstream out(new_path, std::ios::binary);
        out.write(new_bytes.data(), static_cast<std::streamsize>(new_bytes.size()));
    }
    std::vector<std::string> args{"bsdiff", old_path, new_path.string(), patch_path.string()};
    std::vector<char*> argv;
    // The pointers refer to the strings inside `args`, which must stay alive and unchanged until
    // the process has been started.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Looks bsdiff up on the PATH and passes on this process's environment. A failure comes back
    // as a nonzero return value.
    if (posix_spawnp(&pid, "bsdiff", nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start bsdiff");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An end by signal counts as failure just like a nonzero exit code, so a patch is read only
    // after a normal exit with 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("bsdiff failed");
    std::string patch = read_whole(patch_path.string());
    std::filesystem::remove(new_path);
    std::filesystem::remove(patch_path);
    return patch;
}

void publish(ReleaseStore& store, const json& body, const std::filesystem::path& scratch) {
    Channel channel;
    channel.latest = body.at("latest").get<std::string>();
    for (const auto& b : body.at("builds")) {
        Build build;
        build.version = b.at("version").get<std::string>();
        build.bytes = read_whole(b.at("path").get<std::string>());
        // With a 5-byte file and body_extra 3, a download gets 8 bytes while the catalogue still
        // says 5.
        build.served = build.bytes + std::string(b.value("body_extra", size_t(0)), 'x');
        // Without a release key the signature is a placeholder of zeros, so publishing still
        // works.
        std::string sig = store.key_pem.empty() ? std::string(128, '0')
                                                : sign_with_pem(store.key_pem, build.bytes);
        // The first character is sure to change: a '0' becomes '1' and anything else becomes '0'.
        // A "sig" given in the body still wins over this one.
        if (b.value("tamper_sig", false)) sig[0] = sig[0] == '0' ? '1' : '0';
        build.claims = {{"sha256", b.value("sha256", ezu::sha256_hex(build.bytes))},
                        {"size", b.value("size", build.bytes.size())},
                        {"sig", b.value("sig", sig)}};
        for (const auto& d : b.value("deltas", json::array())) {
            Delta delta;
            delta.from = d.at("from").get<std::string>();
            delta.bytes = make_delta(d.at("from_path").get<std::string>(), build.bytes, scratch);
            // Cutting comes before the claims are computed, so they match the shortened patch: 500
            // bytes with truncate 100 are listed as size 100 with the digest of those 100. A
            // length beyond the patch pads it with zero bytes.
            if (d.contains("truncate")) delta.bytes.resize(d.at("truncate").get<size_t>());
            delta.claims = {{"sha256", d.value("sha256", ezu::sha256_hex(delta.bytes))},
                            {"size", d.value("size", delta.bytes.size())}};
            build.deltas.push_back(std::move(delta));
        }
        channel.builds.push_back(std::move(build));
    }
    // Locked only for the swap, so the catalogue and downloads keep working while bsdiff runs. The
    // new channel replaces the old one whole; builds are not merged.
    std::lock_guard lock(store.mutex);
    store.channels[body.at("channel").get<std::string>()] = std::move(channel);
}

// A channel name as one path segment.
std::string segment(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because isalnum needs a non-negative value and the shift below must give an index
    // from 0 to 15. A space (0x20) becomes "%20", so "beta 1" turns into "beta%201"; the server
    // decodes it again before the download route looks the channel up.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// `channel` refers into the store's map, so the caller must hold the store's mutex until this
// returns. The claims are read with a const operator[], which requires the keys to exist; publish
// sets them for every build and delta.
json catalogue(const std::string& channel_name, const Channel& channel) {
    const std::string name = segment(channel_name);
    json versions = json::array();
    for (const auto& b : channel.builds) {
        json deltas = json::array();
        for (const auto& d : b.deltas) {
            deltas.push_back(
                {{"from", d.from},
                 {"url", "/files/releases/" + name + "/" + b.version + "/delta/" + d.from},
                 {"sha256", d.claims["sha256"]},
                 {"size", d.claims["size"]}});
        }
        versions.push_back({{"version", b.version},
                            {"url", "/files/releases/" + name + "/" + b.version},
                            {"sha256", b.claims["sha256"]},
                            {"size", b.claims["size"]},
                            {"sig", b.claims["sig"]},
                            {"deltas", deltas}});
    }
    return {{"latest", channel.latest}, {"versions", versions}};
}

} // namespace

void add_release_routes(Service& s) {
    // Each handler holds its own shared pointer, which keeps the store alive after this function
    // returns.
    auto store = std::make_shared<ReleaseStore>();
    if (!s.options().release_key.empty()) {
        // An unreadable key file throws here, before any release route is added.
        store->key_pem = read_whole(s.options().release_key.string());
    }
    const std::filesystem::path scratch = s.options().data / "release-scratch";

    s.route("GET", "/api/launcher/releases",
            [store](const httplib::Request& req, httplib::Response& res) {
                const std::string name = req.get_param_value("channel");
                std::lock_guard lock(store->mutex);
                auto it = store->channels.find(name);
                if (it == store->channels.end()) return reply_error(res, 404, "no such channel");
                reply_json(res, 200, catalogue(name, it->second));
            });
    // The launcher's reachability probe (HEAD); the digest of the latest
    // stable build when one is published, else an empty text.
    s.route("GET", "/api/launcher/launcher.exe.sha256",
            [store](const httplib::Request&, httplib::Response& res) {
                std::lock_guard lock(store->mutex);
                std::string digest;
                if (auto it = store->channels.find("stable"); it != store->channels.end()) {
                    // The digest is the claimed one, so a "sha256" override shows up here too. If
                    // "latest" names no published build, the text stays empty.
                    for (const auto& b : it->second.builds)
                        if (b.version == it->second.latest) digest = b.claims.value("sha256", "");
                }
                res.set_content(digest, "text/plain");
            });
    // Group 1 is the channel, 2 the version and 4 the version a delta starts from:
    // "/files/releases/stable/0.1.92/delta/0.1.91" gives "stable", "0.1.92" and "0.1.91". Without
    // the delta part, group 4 is unmatched and the full build is sent.
    s.route("GET", R"(/files/releases/([^/]+)/([^/]+)(/delta/([^/]+))?)",
            [store](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(store->mutex);
                auto it = store->channels.find(req.matches[1]);
                if (it == store->channels.end()) return reply_error(res, 404, "no such channel");
                for (const auto& b : it->second.builds) {
                    if (b.version != req.matches[2]) continue;
                    if (!req.matches[4].matched) {
                        return res.set_content(b.served, "application/octet-stream");
                    }
                    for (const auto& d : b.deltas) {
                        if (d.from == req.matches[4]) {
                            return res.set_content(d.bytes, "application/octet-stream");
                        }
                    }
                }
                // Reached for an unknown version as well as for a known version without the
                // requested delta.
                reply_error(res, 404, "no such file");
            });
    s.control("POST", "/__releases",
              [store, scratch](const httplib::Request& req, httplib::Response& res) {
                  auto body = body_json(req);
                  if (!body || !body->is_object()) return reply_error(res, 400, "want an object");
                  try {
                      // Called without the lock, because publish takes the mutex itself and a
                      // std::mutex cannot be locked twice by one thread. Missing fields,
                      // unreadable files and bsdiff failures all arrive as exceptions and become a
                      // 400 with their message.
                      publish(*store, *body, scratch);
                  } catch (const std::exception& e) {
                      return reply_error(res, 400, e.what());
                  }
                  reply_json(res, 200, json::object());
              });
    s.control("DELETE", "/__releases", [store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(store->mutex);
        // The signing key stays loaded, so builds published afterwards are signed as before.
        store->channels.clear();
        reply_json(res, 200, json::object());
    });
}

} // namespace devservice
