// The local test service as a child process of one test: started with
// "--port 0 --data DIR" on a fresh data folder, its ports read from the
// lines it prints, and killed (and its folder removed) when the object
// goes. Control calls (faults, users, the request log) go over the
// service's "/__" routes with cpp-httplib, never through the launcher's own
// client, so a fault in that client cannot hide itself.
//
// A test target using this links cpp-httplib and nlohmann-json and defines
// EZU_DEVSERVICE_BIN, the built service's path.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/fs.h"

extern char** environ;

namespace ezu::testing_support {

class DevService {
public:
    // Extra arguments go after "--port 0 --data DIR".
    explicit DevService(std::vector<std::string> extra_args = {}) {
        auto started = std::chrono::steady_clock::now();
        std::string tmpl =
            (std::filesystem::path(::testing::TempDir()) / "ezu-devservice-XXXXXX").native();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
            return;
        }
        data_dir_ = tmpl;
        std::vector<std::string> args = {EZU_DEVSERVICE_BIN, "--port", "0", "--data",
                                         data_dir_.native()};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        if (!spawn(args)) return;
        if (!read_ports()) return;
        startup_ = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        client_.emplace("127.0.0.1", port_);
        // Some control calls do real work before they answer (a delta
        // between two builds, a generated pack): on a loaded machine that
        // passed ten seconds.
        client_->set_read_timeout(120, 0);
        ok_ = true;
    }

    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    ~DevService() {
        client_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                ::usleep(5000);
            }
        }
        if (out_fd_ >= 0) ::close(out_fd_);
        if (!data_dir_.empty()) {
            auto removed = ezu::remove_tree(data_dir_);
            EXPECT_TRUE(removed) << "removing " << data_dir_ << ": " << removed.error().to_string();
        }
    }

    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    uint16_t mc_port() const { return mc_port_; }
    // "http://127.0.0.1:PORT" of the CDN listener.
    const std::string& cdn_base() const { return cdn_base_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string mc_address() const { return "127.0.0.1:" + std::to_string(mc_port_); }
    std::chrono::milliseconds startup_time() const { return startup_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }

    // A control call; the parsed answer, or null with a test failure.
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr) {
        if (!client_) return nullptr;
        std::string text = body.is_null() ? std::string() : body.dump();
        httplib::Result r = method == "GET"    ? client_->Get(path)
                            : method == "POST" ? client_->Post(path, text, "application/json")
                            : method == "PUT"  ? client_->Put(path, text, "application/json")
                                               : client_->Delete(path);
        if (!r) {
            ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(r.error());
            return nullptr;
        }
        if (r->status != 200) {
            ADD_FAILURE() << method << " " << path << ": HTTP " << r->status << " " << r->body;
            return nullptr;
        }
        return nlohmann::json::parse(r->body, nullptr, false);
    }

    void fault(const nlohmann::json& script) { control("POST", "/__faults", script); }
    void clear_faults() { control("DELETE", "/__faults"); }
    nlohmann::json log() { return control("GET", "/__log"); }
    void clear_log() { control("DELETE", "/__log"); }
    // Every logged request to this method and path.
    std::vector<nlohmann::json> requests(std::string_view method, std::string_view path) {
        std::vector<nlohmann::json> out;
        for (const auto& e : log()) {
            if (e.value("method", "") == method && e.value("path", "") == path) out.push_back(e);
        }
        return out;
    }
    // Creates a user; the token the service issued for it.
    std::string add_user(const std::string& username, const std::string& password) {
        auto r = control("POST", "/__users", {{"username", username}, {"password", password}});
        return r.is_object() ? r.value("token", "") : "";
    }
    void set_instances(const nlohmann::json& list) { control("PUT", "/__instances", list); }
    void set_access(const nlohmann::json& by_id) { control("PUT", "/__access", by_id); }
    void set_status_script(const nlohmann::json& script) { control("PUT", "/__mc", script); }
    // The demo's default background video answers 404: the window keeps its
    // still backdrop, so a frame does not depend on where the video is.
    void no_default_video() {
        control("POST", "/__content",
                {{"path", "/_bg/bg_video60.ezbg"}, {"status", 404}, {"body", ""}});
    }

private:
    bool spawn(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return false;
        }
        std::vector<std::string> owned = args;
        std::vector<char*> argv;
        for (auto& a : owned)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            ADD_FAILURE() << "spawn " << args[0] << ": " << std::strerror(rc);
            return false;
        }
        out_fd_ = fds[0];
        return true;
    }

    // Reads the service's lines until "listening http://HOST:PORT", for at
    // most ten seconds.
    bool read_ports() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string text;
        for (;;) {
            for (size_t nl; (nl = text.find('\n')) != std::string::npos; text.erase(0, nl + 1)) {
                std::string line = text.substr(0, nl);
                if (line.rfind("cdn ", 0) == 0) {
                    cdn_base_ = line.substr(4);
                } else if (auto p = line.rfind(':');
                           line.rfind("minecraft ", 0) == 0 && p != std::string::npos) {
                    mc_port_ = static_cast<uint16_t>(std::stoi(line.substr(p + 1)));
                } else if (line.rfind("listening http://", 0) == 0 && p != std::string::npos) {
                    port_ = static_cast<uint16_t>(std::stoi(line.substr(p + 1)));
                    return true;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ADD_FAILURE() << "the test service printed no listening line within 10 s";
                return false;
            }
            pollfd p{out_fd_, POLLIN, 0};
            int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) continue;
            char buf[512];
            ssize_t got = ::read(out_fd_, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ADD_FAILURE() << "the test service ended before listening";
                return false;
            }
            text.append(buf, static_cast<size_t>(got));
        }
    }

    std::filesystem::path data_dir_;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    uint16_t port_ = 0;
    uint16_t mc_port_ = 0;
    std::string cdn_base_;
    std::chrono::milliseconds startup_{0};
    std::optional<httplib::Client> client_;
    bool ok_ = false;
};

} // namespace ezu::testing_support
