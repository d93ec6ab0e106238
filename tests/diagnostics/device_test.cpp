// The device report against the local test service, and what a ban does
// to the stored session token (real files in a home of the test's own; no
// credential store is reachable there, so the token lives in the fallback
// file).
#include "diagnostics/device.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "backend/net_helpers.h"
#include "backend/token_store.h"
#include "core/job.h"
#include "support/devservice.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using testing_support::DevService;

// Fixed, so a test can register the ban beforehand and compare the request body as exact text.
constexpr std::string_view kHwid =
    "5f1c0ffee0ddba11ad0be5eed5a1ad5a1ad5a1ad5a1ad5a1ad5a1ad5a1ad5a1a";

// Gives each test a new home, service and logged-in user, so no ban or stored token carries over
// between tests.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so the tests can rely on a
        // working service and a non-empty token.
        ASSERT_TRUE(service.ok());
        token = service.add_user("gamer", "pw");
        ASSERT_FALSE(token.empty());
    }

    // Sorts the reply into three cases: ban set, error set, or neither, which means the service
    // accepted the device. At most one of the two is filled; the log is recorded in each case.
    struct Outcome {
        std::optional<std::string> ban;
        std::string log;
        // The error of an outcome that is neither a ban nor an acceptance.
        std::optional<Error> error;
    };

    // Makes one report and collects the result together with what it wrote to stderr. The capture
    // encloses just the call, so log holds nothing from the set-up or from later checks.
    Outcome report(std::string base, std::string tok) {
        Outcome out;
        CaptureStderr();
        auto got = report_device(client, base, tok, std::string(kHwid), {});
        out.log = GetCapturedStderr();
        if (got) {
            // The result has two layers: success or error outside, and inside a ban text that may
            // be absent. Moving the inner part keeps "accepted" as an empty optional.
            out.ban = std::move(*got);
        } else {
            out.error = std::move(got.error());
        }
        return out;
    }

    // Members are built in this order, so the test's own home exists before the service and the
    // client do.
    testing_support::TestHome home;
    DevService service;
    std::string token;
    const http::Client client =
        testing_support::client_of(testing_support::quick(http::family::device_report(), 2s));
};

TEST_F(DeviceTest, ABannedDeviceShowsTheBanTextAndEndsTheSession) {
    ASSERT_TRUE(token_store_save(home.data(), token));
    {
        // A second token file under another name; forgetting the session must remove it too. The
        // block closes the stream before the file is needed.
        std::ofstream legacy(home.data() / "session.token");
        legacy << "old";
    }
    // Without this check the file's absence at the end would prove nothing, since it might not
    // have been written at all.
    ASSERT_TRUE(fs::exists(token_file_path(home.data())));
    service.control("PUT", "/__devices", {{"hwid", std::string(kHwid)}, {"reason", "Читы в игре"}});

    // The base ends in a slash on purpose: the request must still arrive at the plain path checked
    // below, without a doubled slash.
    Outcome got = report(service.base_url() + "/", token);
    ASSERT_TRUE(got.ban);
    EXPECT_EQ(*got.ban, "Читы в игре");
    EXPECT_EQ(got.log, "hwid send: BANNED (Читы в игре)\n");
    EXPECT_FALSE(got.error);
    auto sent = service.requests("POST", "/api/launcher/hwid");
    ASSERT_EQ(sent.size(), 1u);
    // Compared as text, so an added field or a change in spacing fails as well.
    EXPECT_EQ(sent[0]["body"], R"({"hwid":")" + std::string(kHwid) + R"("})");
    EXPECT_EQ(sent[0]["headers"].value("authorization", ""), "Bearer " + token);
    EXPECT_FALSE(sent[0]["headers"].contains("user-agent"));

    std::optional<LoginResponse> session = LoginResponse{token, "uuid", "gamer", "Gamer"};
    std::optional<std::string> ban_text = got.ban;
    // Takes the session by reference and empties it, and clears the stored token, so neither the
    // running program nor the next start stays logged in.
    forget_banned_session(home.data(), session);
    EXPECT_EQ(ban_text, "Читы в игре");
    EXPECT_FALSE(session);
    EXPECT_FALSE(token_store_load(home.data())) << "the next start begins logged out";
    EXPECT_FALSE(fs::exists(token_file_path(home.data())));
    EXPECT_FALSE(fs::exists(home.data() / "session.token"));
}

TEST_F(DeviceTest, EveryOtherOutcomeIsOnlyALogLine) {
    struct Case {
        std::string_view name;
        nlohmann::json fault; // null: the service's own answer
        std::string token;    // empty: the user's
        std::optional<std::string> ban;
        // Held to the whole captured text, so an extra line fails the case too.
        std::string log_prefix;                   // "" for no line at all
        std::optional<int> status = std::nullopt; // of the error, when the outcome is one
    };
    // A 403 counts as a ban even with an empty body, which falls back to the default text, while
    // 401 and 500 are errors that leave ban empty. In the last case the ban keeps the raw reason
    // and the log gets it escaped: a real line break in one is a visible \r\n in the other.
    const Case cases[] = {
        {"a device the service accepts", nullptr, "", std::nullopt, ""},
        {"an unknown token", nullptr, "stale", std::nullopt, "hwid send: HTTP 401 Unauthorized\n",
         401},
        {"500",
         {{"status", 500}},
         "",
         std::nullopt,
         "hwid send: HTTP 500 Internal Server Error\n",
         500},
        {"a 403 with an empty body",
         {{"status", 403}, {"body", ""}},
         "",
         std::string(kDefaultBanText),
         "hwid send: BANNED (забанен по железу)\n"},
        // The reason comes from outside: written into the log it never
        // forges a second line nor steers the terminal.
        {"a 403 whose reason forges a line and steers the terminal",
         {{"status", 403}, {"body", "Читы\r\nhwid send: OK\x1b[2K\x1b]0;t\x07\u009b31m!"}},
         "",
         std::string("Читы\r\nhwid send: OK\x1b[2K\x1b]0;t\x07\u009b31m!"),
         "hwid send: BANNED (Читы\\r\\nhwid send: OK\\x1b[2K\\x1b]0;t\\x07\\u009b31m!)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the fault of the case before, which could otherwise answer this one, above all
        // where the service's own answer is wanted.
        service.clear_faults();
        if (!c.fault.is_null()) {
            // The case is const, so the path is added to a copy.
            nlohmann::json f = c.fault;
            f["path"] = "/api/launcher/hwid";
            service.fault(f);
        }
        Outcome got = report(service.base_url(), c.token.empty() ? token : c.token);
        EXPECT_EQ(got.ban, c.ban);
        EXPECT_EQ(got.log, c.log_prefix);
        // The status is itself optional: no error and an error without an HTTP status both compare
        // as nullopt.
        EXPECT_EQ(got.error ? got.error->http_status() : std::nullopt, c.status);
    }
    // Kept out of the table because it needs another base address. No HTTP answer exists here, so
    // the error is told by its kind, and the log is checked by its beginning because the rest
    // depends on the system's message.
    Outcome offline = report(testing_support::dead_base_url(), token);
    EXPECT_FALSE(offline.ban);
    ASSERT_TRUE(offline.error);
    EXPECT_EQ(offline.error->kind(), ErrorKind::Connect) << offline.error->to_string();
    EXPECT_TRUE(offline.log.starts_with("hwid send: network: ")) << offline.log;
}

TEST_F(DeviceTest, TheReportJobHandsTheBanBack) {
    service.control("PUT", "/__devices", {{"hwid", std::string(kHwid)}, {"reason", "x"}});
    CaptureStderr();
    JobSet jobs;
    // Address and token are copied into the job, while the client is reached through the fixture.
    // jobs is local to the test body and is therefore destroyed before that client.
    auto rx = jobs.stream<std::string>("ezu-hwid",
                                       [this, url = service.base_url(), tok = token](
                                           StreamSender<std::string> tx, std::stop_token stop) {
                                           auto ban = report_device(client, url, tok,
                                                                    std::string(kHwid), stop);
                                           // Sends just for a ban. Acceptance and failure send
                                           // nothing, so the receiver sees the channel close
                                           // without a message.
                                           if (ban && *ban) tx.send(std::move(**ban));
                                       })
                  .rx;
    auto got = rx.recv_for(10s);
    (void)GetCapturedStderr();
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), "x");
    // After the one message the channel must close, which is how the receiver learns that the job
    // has ended.
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(rx.recv_for(10s)));
}

} // namespace
} // namespace ezu
