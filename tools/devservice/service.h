// The local test service: a real HTTP server of our own that answers what
// the launcher asks of the network's service, for tests, benchmarks and the
// demo. Every API route is registered through `Service::route`, so every
// request lands in the request log and passes the fault scripts before its
// handler runs; the control routes under "/__" stay outside both. Each area
// of routes lives in a file of its own and adds itself with add_*_routes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "accounts.h"
#include "faults.h"
#include "mc_status.h"
#include "packs.h"
#include "request_log.h"
#include "store.h"

namespace devservice {

using json = nlohmann::json;
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    int mc_port = 0;
    std::filesystem::path data;
    // Ed25519 private key (PEM) manifests are signed with; none: unsigned.
    std::filesystem::path manifest_key;
    // Ed25519 private key (PEM) launcher releases are signed with.
    std::filesystem::path release_key;
    // The demo data: an account, an instance of every loader, runtimes.
    bool demo = false;
};

class Service {
public:
    explicit Service(Options options);

    // An API route: logged, fault scripts applied, then the handler.
    void route(const std::string& method, const std::string& pattern, Handler handler);
    // A control route: neither logged nor faulted.
    void control(const std::string& method, const std::string& pattern, Handler handler);

    Store& store() { return store_; }
    RequestLog& log() { return log_; }
    FaultTable& faults() { return faults_; }
    McStatusListener& mc() { return mc_; }
    PackStore& packs() { return packs_; }
    // Friends, wallets, capes, skins and refused devices.
    AccountStore& accounts() { return accounts_; }
    // The second listener, acting as the CDN: its routes are logged and
    // faulted like the API's.
    void cdn_route(const std::string& pattern, Handler handler);
    // "http://HOST:PORT" of the CDN listener.
    std::string cdn_base() const;
    const Options& options() const { return options_; }
    int http_port() const { return http_port_; }

    // Binds both listeners; false with a line on stderr when one cannot bind.
    bool bind();
    // Serves until the process ends.
    void run();

private:
    void register_fallback();
    // Logs the request, applies its fault script or the handler, and logs
    // what the answer carried.
    void serve_once(const httplib::Request& req, httplib::Response& res,
                    const std::string& fault_path, const Handler& handler);

    Options options_;
    httplib::Server server_;
    Store store_;
    RequestLog log_;
    FaultTable faults_;
    McStatusListener mc_;
    PackStore packs_;
    AccountStore accounts_;
    httplib::Server cdn_;
    int http_port_ = 0;
    int cdn_port_ = 0;
};

// JSON answers.
void reply_json(httplib::Response& res, int status, const json& body);
void reply_error(httplib::Response& res, int status, const std::string& message);
// The bearer token of a request, or "".
std::string bearer_token(const httplib::Request& req);
// The request body as JSON; none for a body that is not JSON.
std::optional<json> body_json(const httplib::Request& req);
// The user of the request's bearer token; none, with a 401 "invalid token"
// answer written, when the token is unknown.
std::optional<User> require_user(Service& service, const httplib::Request& req,
                                 httplib::Response& res);

void add_control_routes(Service& service);
void add_auth_routes(Service& service);
void add_instance_routes(Service& service);
void add_play_routes(Service& service);
void add_launch_routes(Service& service);
void add_pack_routes(Service& service);
void add_cdn_routes(Service& service);
// Loads the demo data; mc_address is the status listener's "HOST:PORT".
void load_demo(Service& service, const std::string& mc_address);
void add_friends_routes(Service& service);
void add_wallet_routes(Service& service);
void add_account_routes(Service& service);
void add_skin_routes(Service& service);
void add_device_routes(Service& service);
void add_release_routes(Service& service);
// The telemetry upload and GET / DELETE /__telemetry.
void add_telemetry_routes(Service& service);
// News, reviews, media, previews, pictures and backgrounds; registered before
// the CDN's catch-all so that its frame-file route is reached.
void add_content_routes(Service& service);
// Sets the answer of a content path.
void set_content(const std::string& path, int status, std::string body, std::string etag,
                 std::string content_type);
// A generated RGBA picture and a frame file of generated frames.
std::string make_png(int w, int h, int seed);
std::string make_light_png(int w, int h);
std::string make_scene_png(int w, int h, int frame);
std::string make_frame_file(int frames, int w, int h, size_t total);

} // namespace devservice
