// A real TLS server in front of the local test service, for tests and
// benchmarks: nginx (HTTP/2 and HTTP/1.1 over TLS) started as a child on a
// free loopback port, serving the test certificate made at configure time,
// proxying everything to the service and, when asked, serving a folder of
// files as they are under /static/. Its access log names the connection
// each request came on, so a test can count the connections a client
// opened. Also the latency relay as a child, for the same uses.
//
// No GoogleTest here: failures are texts (`error()`), so the benchmarks
// use it too. A target using it defines EZU_NGINX_BIN, EZU_TEST_TLS_DIR and
// (for the relay) EZU_RELAY_BIN.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ezu::testing_support {

namespace tls_detail {

// A port nobody listens on right now (the kernel's pick for port 0).
inline uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

inline bool accepts(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

inline pid_t spawn(std::vector<std::string> args, int stdout_fd, std::string& error) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = "spawn " + args[0] + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

// Ends a child: SIGTERM, then SIGKILL after three seconds.
inline void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        ::usleep(5000);
    }
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace tls_detail

struct TlsFrontOptions {
    // The plain-HTTP service everything is proxied to, on 127.0.0.1.
    uint16_t upstream_port = 0;
    // "loopback" (valid for 127.0.0.1 and localhost) or "otherhost" (valid
    // for another name only).
    std::string certificate = "loopback";
    // Served as is under /static/ when not empty.
    std::filesystem::path static_dir;
    int worker_processes = 1;
};

class TlsFront {
public:
    // The front for the service on `upstream_port`, serving `certificate`.
    explicit TlsFront(uint16_t upstream_port, std::string certificate = "loopback")
        : TlsFront(TlsFrontOptions{upstream_port, std::move(certificate), {}, 1}) {}

    explicit TlsFront(TlsFrontOptions options) : options_(std::move(options)) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "ezu-tls-front-XXXXXX").native();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            error_ = "mkdtemp: " + std::string(std::strerror(errno));
            return;
        }
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ / "tmp");
        // Another process may take the free port before nginx binds it:
        // then try another.
        for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
            port_ = tls_detail::free_port();
            if (port_ == 0) {
                error_ = "no free port";
                return;
            }
            start();
        }
    }

    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    ~TlsFront() {
        tls_detail::stop(pid_);
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    uint16_t port() const { return port_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // One line per request served so far: "CONNECTION PROTOCOL METHOD URI STATUS".
    std::vector<std::string> access_log() const {
        std::vector<std::string> out;
        std::istringstream in(tls_detail::read_text(dir_ / "access.log"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }
    // The distinct connections the requests so far came on.
    size_t connections() const {
        std::set<std::string> ids;
        for (const auto& line : access_log())
            ids.insert(line.substr(0, line.find(' ')));
        return ids.size();
    }
    void clear_log() const { std::ofstream(dir_ / "access.log", std::ios::trunc); }

private:
    void start() {
        const std::filesystem::path tls = EZU_TEST_TLS_DIR;
        const std::string d = dir_.native();
        std::ostringstream conf;
        if (::geteuid() == 0) conf << "user root root;\n";
        conf << "daemon off;\n"
             << "worker_processes " << options_.worker_processes << ";\n"
             << "pid " << d << "/nginx.pid;\n"
             << "error_log " << d << "/error.log warn;\n"
             << "events { worker_connections 1024; }\n"
             << "http {\n"
             << "  log_format conn '$connection $server_protocol $request_method $uri $status';\n"
             << "  access_log " << d << "/access.log conn;\n"
             << "  client_body_temp_path " << d << "/tmp/body;\n"
             << "  proxy_temp_path " << d << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
             << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
             << "  scgi_temp_path " << d << "/tmp/scgi;\n"
             << "  sendfile on;\n"
             << "  keepalive_requests 100000;\n"
             << "  upstream service { server 127.0.0.1:" << options_.upstream_port
             << "; keepalive 64; }\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << port_ << " ssl http2;\n"
             << "    ssl_certificate " << (tls / (options_.certificate + ".pem")).native() << ";\n"
             << "    ssl_certificate_key " << (tls / (options_.certificate + ".key")).native()
             << ";\n"
             << "    client_max_body_size 0;\n";
        if (!options_.static_dir.empty()) {
            conf << "    location /static/ { alias " << options_.static_dir.native() << "/; }\n";
        }
        conf << "    location / {\n"
             << "      proxy_pass http://service;\n"
             << "      proxy_http_version 1.1;\n"
             << "      proxy_set_header Connection \"\";\n"
             << "      proxy_set_header Host $http_host;\n"
             << "      proxy_buffering off;\n"
             // Unbuffered, each read from the service goes on at once, so
             // the read size sets the size of what is passed on: pages of
             // 4 KiB would cut a download into twice the TLS records and
             // HTTP/2 frames that nginx makes of a stored file.
             << "      proxy_buffer_size 256k;\n"
             << "      proxy_buffers 4 256k;\n"
             << "      proxy_request_buffering off;\n"
             << "      proxy_read_timeout 300s;\n"
             << "    }\n"
             << "  }\n"
             << "}\n";
        std::ofstream(dir_ / "nginx.conf") << conf.str();
        std::filesystem::remove(dir_ / "error.log");
        pid_ = tls_detail::spawn(
            {EZU_NGINX_BIN, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, -1, error_);
        if (pid_ <= 0) return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "nginx ended: " + tls_detail::read_text(dir_ / "error.log");
                return;
            }
            if (tls_detail::accepts(port_)) {
                ok_ = true;
                error_.clear();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        error_ = "nginx did not listen within 10 s";
        tls_detail::stop(pid_);
        pid_ = -1;
    }

    TlsFrontOptions options_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    bool ok_ = false;
    std::string error_;
};

#ifdef EZU_RELAY_BIN
// The latency relay in front of a loopback port: every byte arrives
// `delay` later, in each direction.
class LatencyRelay {
public:
    LatencyRelay(uint16_t upstream_port, std::chrono::milliseconds delay) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error_ = "pipe: " + std::string(std::strerror(errno));
            return;
        }
        pid_ = tls_detail::spawn({EZU_RELAY_BIN, "--listen", "0", "--to",
                                  "127.0.0.1:" + std::to_string(upstream_port), "--delay-ms",
                                  std::to_string(delay.count())},
                                 fds[1], error_);
        ::close(fds[1]);
        std::string text;
        pollfd p{fds[0], POLLIN, 0};
        while (pid_ > 0 && text.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char buf[64];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        if (text.rfind("port ", 0) == 0) {
            port_ = static_cast<uint16_t>(std::stoi(text.substr(5)));
        } else if (error_.empty()) {
            error_ = "the relay printed no port";
        }
    }
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;
    ~LatencyRelay() { tls_detail::stop(pid_); }

    bool ok() const { return port_ != 0; }
    const std::string& error() const { return error_; }
    uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string error_;
};
#endif

} // namespace ezu::testing_support
