// The local test service itself: every other test here leans on its start-up
// line, its fault counts and its request log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/devservice.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using testing_support::DevService;

// How fast it starts is a figure for a benchmark, not a test: a loaded
// machine may take seconds.
TEST(DevService, StartsAndKeepsItsScriptsAndLog) {
    DevService service;
    ASSERT_TRUE(service.ok());
    EXPECT_NE(service.mc_port(), 0);

    service.fault({{"path", "/api/health"}, {"status", 503}, {"body", ""}, {"times", 2}});
    httplib::Client client("127.0.0.1", service.port());
    std::vector<int> statuses;
    for (int i = 0; i < 3; ++i) {
        auto r = client.Get("/api/health", {{"X-Probe", std::to_string(i)}});
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        statuses.push_back(r->status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200}));

    auto unknown = client.Post("/api/nowhere", "payload", "text/plain");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    auto log = service.log();
    ASSERT_EQ(log.size(), 4u) << log.dump();
    EXPECT_EQ(log[2]["headers"].value("x-probe", ""), "2");
    EXPECT_EQ(log[3]["method"], "POST");
    EXPECT_EQ(log[3]["path"], "/api/nowhere");
    EXPECT_EQ(log[3]["body"], "payload");
    EXPECT_TRUE(service.control("GET", "/__faults").empty()) << "a used-up script is gone";
}

// A Range request gets the rest of the file once: one Content-Range, the
// bytes from the start on, and the log says what the answer carried.
TEST(DevService, ServesARangeOnceAndLogsWhatItSent) {
    DevService service;
    ASSERT_TRUE(service.ok());
    std::string content(1000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    service.control(
        "PUT", "/__packs/p",
        {{"files", nlohmann::json::array({{{"path", "f.txt"}, {"content", content}}})}});
    httplib::Client client("127.0.0.1", service.port());
    struct Case {
        std::string range;
        int status;
        std::string content_range;
        size_t bytes;
    };
    const Case cases[] = {
        {"bytes=100-", 206, "bytes 100-999/1000", 900},
        {"bytes=600-", 206, "bytes 600-999/1000", 400},
        {"bytes=999-", 206, "bytes 999-999/1000", 1},
        {"bytes=1000-", 416, "bytes */1000", 0},
    };
    for (const Case& c : cases) {
        service.clear_log();
        auto r = client.Get("/api/launcher/instances/p/files/f.txt", {{"Range", c.range}});
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, c.status) << c.range;
        EXPECT_EQ(r->get_header_value_count("Content-Range"), 1u) << c.range;
        EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(r->body.size(), c.bytes) << c.range;
        if (c.status == 206) {
            EXPECT_EQ(r->body, content.substr(content.size() - c.bytes)) << c.range;
        }
        auto log = service.log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["headers"].value("range", ""), c.range);
        EXPECT_EQ(log[0].value("status", 0), c.status) << c.range;
        EXPECT_EQ(log[0].value("body_bytes", size_t{99999}), c.bytes) << c.range;
    }
}

// A real game client sends a ping after the status and shows the server only
// when the same eight bytes come back.
TEST(DevService, StatusListenerAnswersThePing) {
    DevService service;
    ASSERT_TRUE(service.ok());
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(service.mc_port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Handshake (protocol 765, "x", port, next state 1), then the status request.
    const std::vector<uint8_t> hello = {8, 0x00, 0xFD, 0x05, 1, 'x', 0x63, 0xDD, 1, 1, 0x00};
    ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(hello.size()));
    auto read_frame = [&]() {
        uint32_t len = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            uint8_t b = 0;
            if (::recv(fd, &b, 1, MSG_WAITALL) != 1) return std::vector<uint8_t>{};
            len |= static_cast<uint32_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        std::vector<uint8_t> body(len);
        if (len == 0 || ::recv(fd, body.data(), len, MSG_WAITALL) != static_cast<ssize_t>(len))
            return std::vector<uint8_t>{};
        return body;
    };
    auto status = read_frame();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status[0], 0x00);

    const std::vector<uint8_t> ping = {9, 0x01, 1, 2, 3, 4, 5, 6, 7, 8};
    const auto sent_at = std::chrono::steady_clock::now();
    ASSERT_EQ(::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(ping.size()));
    auto pong = read_frame();
    EXPECT_EQ(pong, std::vector<uint8_t>(ping.begin() + 1, ping.end()));
    EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 1s);
    ::close(fd);
}

// Two copies on one port would split the connections between them; the
// second must refuse to start instead.
TEST(DevService, RefusesAPortAnotherCopyHolds) {
    DevService first;
    ASSERT_TRUE(first.ok());
    const std::string data = ::testing::TempDir() + "/ezu-devservice-second";
    const std::string command = fmt::format("timeout 10 '{}' --port {} --data '{}' >/dev/null 2>&1",
                                            EZU_DEVSERVICE_BIN, first.port(), data);
    const int status = std::system(command.c_str());
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "124 means the second copy ran on the taken port";
}

} // namespace
} // namespace ezu
