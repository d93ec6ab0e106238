/*
 * Checks log-in, registration and session restore against a local service: what is sent, which
 * text the player gets for a failure, and what reaches the log. Each fixture test has its own
 * service, calls one of the functions with a client and a base address, and mostly ends by reading
 * the requests the service recorded. Planted faults give the answers and stalls the service would
 * not produce by itself. The last tests hand a status and a body straight to the parser, with no
 * network.
 */
#include "backend/auth.h"

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "build_inputs.h"
#include "net_helpers.h"
#include "support/devservice.h"
#include "support/tls_front.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using testing_support::client_of;
using testing_support::DevService;
using testing_support::quick;

// The user's text of a failed call, or "" for a session.
std::string text_of(const AuthReply& reply) {
    return reply ? std::string() : reply.error().message();
}

class AuthTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a service
    // that did not start.
    void SetUp() override { ASSERT_TRUE(service.ok()); }
    DevService service;
};

TEST_F(AuthTest, LogInAnswersBecomeTheRightTexts) {
    service.add_user("alice", "secret");
    struct Case {
        std::string_view name;
        nlohmann::json fault; // null: the service's own answer
        std::string password;
        std::string want_error; // empty: success
        std::string want_log;   // a line expected on stderr ("" for none of "[auth] ")
    };
    // The text comes from the answer's error field when it says something, else from the status: a
    // 401 with a message shows that message, a 500 whose error is only spaces shows the status
    // text. A 2xx that cannot be read is a failure too, and its cause goes to the log alone.
    const Case cases[] = {
        {"200", nullptr, "secret", "", ""},
        {"401 with an error body",
         {{"status", 401}, {"body", R"({"error":"Аккаунт заблокирован"})"}},
         "secret",
         "Аккаунт заблокирован",
         ""},
        {"401 from the service for a wrong password", nullptr, "wrong", "Неверный логин или пароль",
         ""},
        {"401 without an error body",
         {{"status", 401}, {"body", ""}},
         "secret",
         "Неверный логин или пароль",
         "[auth] HTTP 401 от сервера авторизации (body 0 байт): \n"},
        {"403 with a body that is not JSON",
         {{"status", 403}, {"body", "<html>Forbidden</html>"}, {"content_type", "text/html"}},
         "secret",
         "Недостаточно прав для этого действия",
         ""},
        {"500 with a blank error",
         {{"status", 500}, {"body", R"({"error":"   "})"}},
         "secret",
         "Сервис временно недоступен",
         ""},
        {"a stall",
         {{"stall", true}},
         "secret",
         "Превышено время ожидания. Проверь интернет / попробуй ещё раз.",
         ""},
        {"2xx with an empty body",
         {{"status", 200}, {"body", ""}},
         "secret",
         "Сервер ответил неожиданно — попробуйте позже",
         "[auth] Bad response JSON: EOF while parsing a value at line 1 column 0\n"},
    };
    for (const Case& c : cases) {
        // Faults and recorded requests would outlast a row: an old fault could answer the next
        // log-in, and the count of one request below would be wrong.
        service.clear_faults();
        service.clear_log();
        if (!c.fault.is_null()) {
            nlohmann::json f = c.fault;
            f["path"] = "/api/auth/login";
            service.fault(f);
        }
        CaptureStderr();
        // The base address ends in a slash here and has none in the stop test below; the request
        // must arrive at /api/auth/login either way.
        AuthReply got = log_in(client_of(quick(http::family::auth(), 500ms)),
                               service.base_url() + "/", "alice", c.password, {});
        std::string log = GetCapturedStderr();
        if (c.want_error.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << text_of(got);
            EXPECT_FALSE(got->token.empty()) << c.name;
            EXPECT_EQ(got->minecraft_username, "alice") << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(text_of(got), c.want_error) << c.name;
        }
        // An empty want_log demands silence: a single line with the [auth] mark fails the row.
        // Other output on stderr is let through.
        if (c.want_log.empty()) {
            EXPECT_EQ(log.find("[auth] "), std::string::npos) << c.name << ": " << log;
        } else {
            EXPECT_NE(log.find(c.want_log), std::string::npos) << c.name << ": " << log;
        }
        // Nothing a user typed reaches the log.
        EXPECT_EQ(log.find(c.password), std::string::npos) << c.name;

        auto sent = service.requests("POST", "/api/auth/login");
        // One request per row also shows that a failed log-in is not sent again, even after a 500
        // or a stall.
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0]["body"], R"({"username":"alice","password":")" + c.password + R"("})")
            << c.name;
        EXPECT_EQ(sent[0]["headers"].value("content-type", ""), "application/json") << c.name;
        EXPECT_EQ(sent[0]["headers"].value("user-agent", ""),
                  testing_support::launcher_user_agent())
            << c.name;
        EXPECT_FALSE(sent[0]["headers"].contains("authorization")) << c.name;
    }
}

TEST_F(AuthTest, ServiceThatCannotBeReachedGivesTheConnectText) {
    AuthReply got =
        log_in(client_of(http::family::auth()), testing_support::dead_base_url(), "a", "b", {});
    ASSERT_FALSE(got);
    EXPECT_EQ(text_of(got),
              "Не удалось подключиться к серверу. Возможно интернет недоступен или провайдер "
              "блокирует соединение.");
}

// Log-in through a real TLS front with the certificate checks on, and the
// text the user sees when the certificate belongs to another host.
TEST_F(AuthTest, LogInOverHttpsAndTheTextForAnotherHostsCertificate) {
    // Without the extra authority the client has no ground to accept the front's certificate, and
    // even the first log-in would fail.
    if (build_inputs::kExtraCaFile.empty())
        GTEST_SKIP() << "this build trusts the system store only";
    service.add_user("alice", "secret");
    testing_support::TlsFront front(service.port());
    ASSERT_TRUE(front.ok()) << front.error();
    AuthReply ok =
        log_in(client_of(http::family::auth()), front.base_url() + "/", "alice", "secret", {});
    ASSERT_TRUE(ok) << text_of(ok);
    // The front passes the request on to the service, so both records hold one; none at the front
    // would mean the log-in had gone round it.
    EXPECT_EQ(service.requests("POST", "/api/auth/login").size(), 1u);
    EXPECT_EQ(front.access_log().size(), 1u);

    testing_support::TlsFront other(service.port(), "otherhost");
    ASSERT_TRUE(other.ok()) << other.error();
    AuthReply refused =
        log_in(client_of(http::family::auth()), other.base_url() + "/", "alice", "secret", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(text_of(refused), "Ошибка TLS-сертификата. Проверь что время на компьютере "
                                "правильное; если не помогло — антивирус может перехватывать "
                                "соединения.");
    // This is still the one request of the first log-in: the certificate is checked during the
    // handshake, before the body with the password is sent.
    EXPECT_EQ(service.requests("POST", "/api/auth/login").size(), 1u) << "the password went out";
}

TEST_F(AuthTest, RegistrationAlwaysSendsTheEmailKey) {
    const http::Client client = client_of(http::family::auth());
    AuthReply got = register_account(client, service.base_url(), "bob", "", "pw", {});
    ASSERT_TRUE(got) << text_of(got);
    EXPECT_EQ(got->display_username, "bob");
    auto sent = service.requests("POST", "/api/auth/register");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"], R"({"username":"bob","email":"","password":"pw"})");

    // The email differs from the first call, so the clash is on the name alone.
    AuthReply again =
        register_account(client, service.base_url(), "bob", "b@example.org", "pw", {});
    ASSERT_FALSE(again);
    EXPECT_EQ(text_of(again), "Пользователь с таким логином уже есть");
}

TEST_F(AuthTest, SessionRestoreSendsTheStoredTokenAndNoBody) {
    std::string token = service.add_user("carol", "pw");
    ASSERT_FALSE(token.empty());
    const http::Client client = client_of(http::family::auth());
    AuthReply ok = restore_session(client, service.base_url(), token, {});
    ASSERT_TRUE(ok) << text_of(ok);
    EXPECT_EQ(ok->token, token);

    AuthReply refused = restore_session(client, service.base_url(), "stale", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(text_of(refused), "Сессия недействительна");
    EXPECT_EQ(refused.error().kind(), ErrorKind::Rejected) << "the stored token may go";

    auto sent = service.requests("POST", "/api/auth/validate");
    // Two records show that the stale token was judged by the service, not turned down by the
    // launcher itself.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["headers"].value("authorization", ""), "Bearer " + token);
    EXPECT_EQ(sent[0]["body"], "");
}

// A log-in that the service holds on to ends at once when stopped, without
// a verdict on the credentials.
TEST_F(AuthTest, AStopAbortsALogInUnderWay) {
    service.add_user("alice", "secret");
    service.fault({{"path", "/api/auth/login"}, {"stall", true}});
    std::stop_source stop;
    // The stop waits for the request to arrive, so it falls on a log-in that already waits for its
    // answer; asked for earlier, it could end the call before anything was sent.
    auto stopper = testing_support::stop_when_received(service, "POST", "/api/auth/login", stop);
    AuthReply got = log_in(client_of(http::family::auth()), service.base_url(), "alice", "secret",
                           stop.get_token());
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().kind(), ErrorKind::Rejected) << "a stop costs no stored token";
    EXPECT_EQ(got.error().kind(), ErrorKind::Cancelled) << got.error().to_string();
}

// A 2xx answer the launcher cannot use is the service's fault, said in the
// player's words; what the reader found goes to the log.
TEST(ParseAuthResponse, ReadsTheAnswerByItsStatus) {
    const std::string unexpected = "Сервер ответил неожиданно — попробуйте позже";
    struct Case {
        std::string_view name;
        uint16_t status;
        std::string body;
        std::string want;   // error text, or "ok:{display_username}"
        std::string logged; // a line expected on stderr; "" for none looked for
    };
    // Columns count from 1 in the body: the null ends at column 72, and the x after the closing
    // brace and a space stands at 51. The line break in the token is a JSON escape, so the token
    // is 16 bytes once read: the t, two bytes of line break and 13 of text. A missing display name
    // is read as empty, but a null one is an error.
    const Case cases[] = {
        {"no display name", 200, R"({"token":"t","uuid":"u","minecraft_username":"m"})", "ok:", ""},
        {"display name", 201,
         R"( {"token":"t","uuid":"u","minecraft_username":"m","display_username":"D","x":[1]} )",
         "ok:D", ""},
        {"null display name", 200,
         R"({"token":"t","uuid":"u","minecraft_username":"m","display_username":null})", unexpected,
         "[auth] Bad response JSON: invalid type: null, expected a string at line 1 column 72\n"},
        {"missing token", 200, R"({"uuid":"u","minecraft_username":"m"})", unexpected,
         "[auth] Bad response JSON: missing field `token` at line 1 column 37\n"},
        {"trailing text", 200, R"({"token":"t","uuid":"u","minecraft_username":"m"} x)", unexpected,
         "[auth] Bad response JSON: trailing characters at line 1 column 51\n"},
        {"a token with a line break", 200,
         R"({"token":"t\r\nX-Injected: 1","uuid":"u","minecraft_username":"m"})", unexpected,
         "[auth] the answer's token is no token text (16 bytes)\n"},
        {"an empty token", 200, R"({"token":"","uuid":"u","minecraft_username":"m"})", unexpected,
         "[auth] the answer's token is no token text (0 bytes)\n"},
        {"backend text wins over 401", 401, R"({"error":" Бан "})", " Бан ", ""},
        {"418 by status", 418, "", unexpected, ""},
        {"429 by status", 429, "{}", "Слишком много попыток — подождите минуту", ""},
    };
    for (const Case& c : cases) {
        CaptureStderr();
        auto r = parse_auth_response(c.status, c.body);
        const std::string log = GetCapturedStderr();
        // Both outcomes become one text, so a row that wrongly succeeds shows up as ok: and a name
        // in place of the expected error.
        std::string got = r ? "ok:" + r->display_username : r.error().message();
        EXPECT_EQ(got, c.want) << c.name;
        if (!c.logged.empty()) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
        }
        EXPECT_EQ(log.find("X-Injected"), std::string::npos)
            << c.name << ": a token is never logged";
    }
}

TEST(ParseAuthResponse, LogsTheWhole401BodyLengthButOnly120Characters) {
    // Each ж takes two bytes in UTF-8, so 300 of them are 600 bytes; the two spaces and the line
    // break added below make 603, the length logged. The excerpt drops those blanks and ends after
    // 120 characters, which is 240 bytes, so a cut by bytes would fail here.
    std::string body;
    for (int i = 0; i < 300; ++i)
        body += "ж"; // 600 bytes
    CaptureStderr();
    auto r = parse_auth_response(401, "  " + body + "\n");
    std::string log = GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Неверный логин или пароль");
    std::string first;
    for (int i = 0; i < 120; ++i)
        first += "ж";
    // The whole log is compared, so a second line or a mark at the cut would fail the test.
    EXPECT_EQ(log, "[auth] HTTP 401 от сервера авторизации (body 603 байт): " + first + "\n");
}

} // namespace
} // namespace ezu
