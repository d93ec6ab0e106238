/*
 * Runs two HTTP servers, one for the API and one for the CDN, beside a Minecraft listener. bind
 * loads the store, registers the routes and opens the ports; run may follow only after it has
 * returned true. API and CDN requests pass through serve_once, which logs them and lets a planned
 * fault take the handler's place, while control routes go straight to their handler. The free
 * functions at the end are the helpers the route files use to read a token or a body and to answer
 * in JSON.
 */
#include "service.h"

#include <sys/socket.h>

#include <cstdio>
#include <thread>

#include <fmt/format.h>

namespace devservice {

namespace {

// Enough workers that stalled requests of one test never starve the next.
constexpr size_t kWorkerThreads = 64;

// The library's default also sets SO_REUSEPORT, which lets a second copy
// bind the same port and take half of the connections; a port in use must
// make the start fail instead.
void exclusive_port(socket_t sock) {
    // SO_REUSEADDR still lets a restarted service bind while old connections of the previous run
    // are in TIME_WAIT.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

} // namespace

Service::Service(Options options) : options_(std::move(options)), mc_(log_) {
    // Each server gets a pool of its own, so stalled CDN downloads do not use up the threads that
    // answer the API. The library takes ownership of the returned pool.
    server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    cdn_.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server_.set_socket_options(exclusive_port);
    cdn_.set_socket_options(exclusive_port);
    // Turns an exception that leaves an API handler into a JSON 500 with its text, so a test sees
    // the cause. Something thrown that is not a std::exception keeps the default text.
    server_.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown error";
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            reply_error(res, 500, what);
        });
}

// The wrapper captures this, so the service must stay at its address while the server runs. An
// unsupported method throws during registration, which shows the mistake at start and not at the
// first request.
void Service::route(const std::string& method, const std::string& pattern, Handler handler) {
    auto wrapped = [this, handler = std::move(handler)](const httplib::Request& req,
                                                        httplib::Response& res) {
        serve_once(req, res, req.path, handler);
    };
    if (method == "GET")
        server_.Get(pattern, wrapped); // also answers HEAD
    else if (method == "POST")
        server_.Post(pattern, wrapped);
    else if (method == "PUT")
        server_.Put(pattern, wrapped);
    else if (method == "DELETE")
        server_.Delete(pattern, wrapped);
    else if (method == "PATCH")
        server_.Patch(pattern, wrapped);
    else
        throw std::invalid_argument("unsupported method " + method);
}

void Service::serve_once(const httplib::Request& req, httplib::Response& res,
                         const std::string& fault_path, const Handler& handler) {
    // The routes answer "Range" themselves (the pack file routes) or not at
    // all; left in place, the library would cut the answer's body a second
    // time and add a second Content-Range. The request object is the
    // server's own, not const, so dropping its parsed ranges is sound.
    const_cast<httplib::Request&>(req).ranges.clear();
    // Logged before the fault and the handler run, so a request that stalls is already visible in
    // the log; the returned index lets answered complete the same entry.
    const size_t entry = log_.add(req);
    size_t bytes = 0;
    // The handler is passed along, so apply_fault can decide whether to run it.
    if (auto fault = faults_.take(req.method, fault_path)) {
        bytes = apply_fault(*fault, req, res, handler);
    } else {
        handler(req, res);
        // An answer streamed by a content provider has an empty body, and its size is then in
        // content_length_. For HEAD the count logged below is 0, because no body is sent.
        bytes = res.body.empty() ? res.content_length_ : res.body.size();
    }
    log_.answered(entry, res.status, req.method == "HEAD" ? 0 : bytes);
}

// Registers the handler without the wrapper, so the requests a test makes to steer the service do
// not show up in its log and do not use up a fault meant for the launcher.
void Service::control(const std::string& method, const std::string& pattern, Handler handler) {
    if (method == "GET")
        server_.Get(pattern, std::move(handler));
    else if (method == "POST")
        server_.Post(pattern, std::move(handler));
    else if (method == "PUT")
        server_.Put(pattern, std::move(handler));
    else if (method == "DELETE")
        server_.Delete(pattern, std::move(handler));
    else
        throw std::invalid_argument("unsupported method " + method);
}

void Service::register_fallback() {
    // Unknown API paths are still logged and can still be faulted.
    auto not_found = [](const httplib::Request&, httplib::Response& res) {
        reply_error(res, 404, "not found");
    };
    // The pattern matches every path, and the library takes the first registered match, so this
    // has to run after the other routes; added earlier, it would hide those that follow.
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH"})
        route(method, ".*", not_found);
}

bool Service::bind() {
    store_.load(options_.data);
    add_control_routes(*this);
    add_auth_routes(*this);
    add_instance_routes(*this);
    add_play_routes(*this);
    add_launch_routes(*this);
    add_pack_routes(*this);
    add_content_routes(*this);
    add_cdn_routes(*this);
    if (!options_.manifest_key.empty()) packs_.load_key(options_.manifest_key);
    if (!options_.data.empty()) packs_.set_store_dir(options_.data / "pack-files");
    add_friends_routes(*this);
    add_wallet_routes(*this);
    add_account_routes(*this);
    add_skin_routes(*this);
    add_device_routes(*this);
    add_release_routes(*this);
    add_telemetry_routes(*this);
    register_fallback();

    // Bound before the demo data is loaded, because load_demo is given the address with the actual
    // port, which may differ from the requested one.
    int mc_port = mc_.bind(options_.host, options_.mc_port);
    if (mc_port < 0) return false;
    if (options_.demo) load_demo(*this, fmt::format("{}:{}", options_.host, mc_port));
    // Port 0 asks the system for a free port. A negative http_port_ marks failure on both paths,
    // so one check below covers them.
    if (options_.port == 0) {
        http_port_ = server_.bind_to_any_port(options_.host);
    } else if (server_.bind_to_port(options_.host, options_.port)) {
        http_port_ = options_.port;
    } else {
        http_port_ = -1;
    }
    if (http_port_ < 0) {
        fmt::print(stderr, "devservice: cannot listen on {}:{}\n", options_.host, options_.port);
        return false;
    }
    cdn_port_ = cdn_.bind_to_any_port(options_.host);
    if (cdn_port_ < 0) {
        fmt::print(stderr, "devservice: cannot listen for the CDN on {}\n", options_.host);
        return false;
    }
    // Whoever started us reads these lines to learn the ports.
    fmt::print("cdn {}\n", cdn_base());
    fmt::print("minecraft {}:{}\n", options_.host, mc_port);
    // Printed last, when the three listeners are bound, so a reader that waits for this line
    // already has the other two addresses.
    fmt::print("listening http://{}:{}\n", options_.host, http_port_);
    // Output to a pipe is buffered in blocks; without the flush the starting process could wait
    // for lines that are still in memory.
    std::fflush(stdout);
    return true;
}

void Service::cdn_route(const std::string& pattern, Handler handler) {
    cdn_.Get(pattern, [this, handler = std::move(handler)](const httplib::Request& req,
                                                           httplib::Response& res) {
        // The prefix keeps faults apart: one planned for "cdn:/a" does not hit "/a" on the API
        // server, and the other way round.
        serve_once(req, res, "cdn:" + req.path, handler);
    });
}

// Meaningful only after bind has opened the CDN port.
std::string Service::cdn_base() const {
    return fmt::format("http://{}:{}", options_.host, cdn_port_);
}

void Service::run() {
    mc_.start();
    // The main server's listen call blocks the calling thread, so the CDN needs a thread of its
    // own. It is detached and uses this, so the service has to live as long as that thread runs.
    std::thread([this] { cdn_.listen_after_bind(); }).detach();
    server_.listen_after_bind();
}

void reply_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    // A plain dump throws on invalid UTF-8, so strings put into an answer have to be valid text.
    res.set_content(body.dump(), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
    reply_json(res, status, json{{"error", message}});
}

std::string bearer_token(const httplib::Request& req) {
    std::string value = req.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    // The comparison is case-sensitive and copes with a short or missing header, which gives an
    // empty token. "Bearer abc" gives "abc".
    if (value.compare(0, prefix.size(), prefix) != 0) return {};
    return value.substr(prefix.size());
}

// An empty result means the 401 has been written, so a handler has to return at once.
std::optional<User> require_user(Service& service, const httplib::Request& req,
                                 httplib::Response& res) {
    auto user = service.store().user_for_token(bearer_token(req));
    if (!user) reply_error(res, 401, "invalid token");
    return user;
}

// Empty only when the body does not parse. Valid JSON such as null or [] is returned as it is, so
// callers test is_object before looking up a key.
std::optional<json> body_json(const httplib::Request& req) {
    try {
        return json::parse(req.body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace devservice
