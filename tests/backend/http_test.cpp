#include "backend/http.h"
#include "backend/user_errors.h"
#include "updater/bin_dir.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "backend/clients.h"
#include "backend/http_transfer.h"
#include "build_inputs.h"
#include "core/clock.h"
#include "net_helpers.h"
#include "support/devservice.h"
#include "support/tls_front.h"

namespace ezu::http {
namespace {

using namespace std::chrono_literals;
using testing_support::DevService;
using testing_support::quick;

HttpError constructed(FailureKind kind, std::vector<std::string> chain) {
    Error e(chain.back());
    for (size_t i = chain.size() - 1; i-- > 0;)
        e.context(chain[i]);
    return HttpError{kind, e};
}

TEST(HttpRules, JoinsUrlsWithOneSlash) {
    struct Case {
        std::string_view name;
        std::string_view base;
        std::string_view want;
    };
    const Case cases[] = {
        {"no slash", "http://h:1", "http://h:1/api/x"},
        {"one slash", "http://h:1/", "http://h:1/api/x"},
        {"two slashes", "http://h:1//", "http://h:1/api/x"},
        {"many slashes", "http://h:1/base///", "http://h:1/base/api/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(join_url(c.base, "/api/x"), c.want) << c.name;
}

TEST(HttpRules, PathSegmentsCannotChangeThePath) {
    struct Case {
        std::string_view name;
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {
        {"plain id", "survival-1_x~", "survival-1_x~"},
        {"dots inside stay", "pack.v2", "pack.v2"},
        {"slash", "a/b", "a%2Fb"},
        {"parent segment", "..", "%2E%2E"},
        {"current segment", ".", "%2E"},
        {"query and fragment", "a?b#c", "a%3Fb%23c"},
        {"percent", "%2F", "%252F"},
        {"space and non-ASCII", "ж x", "%D0%B6%20x"},
        {"control character", std::string_view("a\0b", 3), "a%00b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_segment(c.in), c.want) << c.name;
}

TEST(HttpRules, StatusTextHasTheReasonPhrase) {
    EXPECT_EQ(status_text(401), "401 Unauthorized");
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(499), "499 <unknown status code>");
}

TEST(ApiErrorFromBody, TakesOnlyANonBlankErrorString) {
    struct Case {
        std::string_view name;
        std::string_view body;
        std::string_view want;
    };
    const Case cases[] = {
        {"empty body", "", "HTTP 500"},
        {"blank error", R"({"error":"   "})", "HTTP 500"},
        {"error as sent", R"({"error":"  Нет прав "})", "  Нет прав "},
        {"error is an object", R"({"error":{"text":"x"}})", "HTTP 500"},
        {"array body", R"(["error"])", "HTTP 500"},
        {"not JSON", "<html>", "HTTP 500"},
        {"no error key", R"({"message":"x"})", "HTTP 500"},
    };
    for (const Case& c : cases) {
        Error e = api_error_from_body(500, c.body);
        EXPECT_EQ(e.message(), c.want) << c.name;
        EXPECT_EQ(e.http_status(), 500) << c.name;
    }
}

TEST(NetworkErrorText, ClassifiesByKindThenByCauseText) {
    const std::string dns =
        "Не удалось определить адрес 127.0.0.1. Проблема с DNS у провайдера — попробуй сменить DNS "
        "на 1.1.1.1 / 8.8.8.8.";
    const std::string timeout = "Превышено время ожидания. Проверь интернет / попробуй ещё раз.";
    const std::string tls =
        "Ошибка TLS-сертификата. Проверь что время на компьютере правильное; если не помогло — "
        "антивирус может перехватывать соединения.";
    const std::string refused =
        "Не удалось подключиться к серверу. Возможно интернет недоступен или провайдер блокирует "
        "соединение.";
    struct Case {
        std::string_view name;
        HttpError error;
        std::string want;
    };
    const Case cases[] = {
        {"name resolution in mixed case",
         constructed(FailureKind::Connect, {"error sending request", "Name RESOLUTION failed"}),
         dns},
        {"dns word", constructed(FailureKind::Connect, {"error sending request", "dns error"}),
         dns},
        {"a connect that timed out",
         constructed(FailureKind::Timeout, {"error sending request", "connection timed out, dns"}),
         timeout},
        {"certificate",
         constructed(FailureKind::Connect, {"error sending request", "SSL certificate problem"}),
         tls},
        {"refused",
         constructed(FailureKind::Connect, {"error sending request", "Connection refused"}),
         refused},
        {"TLS word outside a connect failure",
         constructed(FailureKind::Request, {"error sending request", "tls alert"}),
         "Сетевая ошибка: error sending request. Возможные причины: антивирус блокирует, файрвол, "
         "или провайдер режет HTTPS."},
        {"other", constructed(FailureKind::Other, {"error following redirect", "too many"}),
         "Ошибка сети: error following redirect"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(network_error_text(c.error).message(), c.want) << c.name;
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.ok()); }

    HttpResult<Response> get(const std::string& path, ClientSettings settings) {
        auto client = Client::build(std::move(settings));
        EXPECT_TRUE(client) << client.error().error.to_string();
        if (!client) return std::unexpected(client.error());
        return client->send(Request::get(service.base_url() + path));
    }

    DevService service;
};

TEST_F(HttpClientTest, SendsTheFamilysUserAgentOrNone) {
    struct Case {
        std::string_view name;
        ClientSettings settings;
        std::optional<std::string> want_agent;
    };
    const Case cases[] = {
        {"launcher", family::instance_list(),
         "ezu-launcher/" + std::string(updater::kRunningVersion)},
        {"endpoint race", family::endpoint_probe(), "ezu-launcher/endpoint-race"},
        {"play session sends none", family::play_session(), std::nullopt},
    };
    for (const Case& c : cases) {
        service.clear_log();
        auto answer = get("/api/health", c.settings);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().error.to_string();
        EXPECT_EQ(answer->status(), 200) << c.name;
        auto seen = service.requests("GET", "/api/health");
        ASSERT_EQ(seen.size(), 1u) << c.name;
        const auto& headers = seen[0]["headers"];
        if (c.want_agent) {
            EXPECT_EQ(headers.value("user-agent", ""), *c.want_agent) << c.name;
        } else {
            EXPECT_FALSE(headers.contains("user-agent")) << c.name << ": " << headers.dump();
        }
    }
}

TEST_F(HttpClientTest, PostWithoutBodySendsNoContentType) {
    auto client = Client::build(family::play_session());
    ASSERT_TRUE(client);
    auto answer =
        client->send(Request::post(service.base_url() + "/api/auth/validate").bearer("tok"));
    ASSERT_TRUE(answer) << answer.error().error.to_string();
    auto seen = service.requests("POST", "/api/auth/validate");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["headers"].value("authorization", ""), "Bearer tok");
    EXPECT_FALSE(seen[0]["headers"].contains("content-type")) << seen[0]["headers"].dump();
    EXPECT_EQ(seen[0]["body"], "");
}

// Where the header is built, a token outside its alphabet is held back:
// the request goes out without a session, and nothing of the text becomes a
// header of its own.
TEST_F(HttpClientTest, ABearerThatIsNoTokenIsNeverSent) {
    struct Case {
        std::string_view name;
        std::string token;
        bool sent;
    };
    const Case cases[] = {
        {"printable ASCII", "aZ09-._~+/=!", true},
        {"a line break", "tok\r\nX-Injected: 1", false},
        {"a lone line feed", "tok\nX-Injected: 1", false},
        {"a space", "tok X-Injected", false},
        {"a tab", "tok\tx", false},
        {"DEL", "tok\x7f", false},
        {"a letter outside ASCII", "tok\u0436", false},
        {"nothing", "", false},
    };
    auto client = Client::build(family::auth());
    ASSERT_TRUE(client);
    for (const Case& c : cases) {
        service.clear_log();
        ::testing::internal::CaptureStderr();
        auto answer =
            client->send(Request::post(service.base_url() + "/api/auth/validate").bearer(c.token));
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().error.to_string();
        auto seen = service.requests("POST", "/api/auth/validate");
        ASSERT_EQ(seen.size(), 1u) << c.name;
        const auto& headers = seen[0]["headers"];
        EXPECT_FALSE(headers.contains("x-injected")) << c.name << ": " << headers.dump();
        if (c.sent) {
            EXPECT_EQ(headers.value("authorization", ""), "Bearer " + c.token) << c.name;
        } else {
            EXPECT_FALSE(headers.contains("authorization")) << c.name << ": " << headers.dump();
            EXPECT_EQ(answer->status(), 401) << c.name << ": the service sees no session";
            EXPECT_NE(log.find("the session token is no token text"), std::string::npos)
                << c.name << ": " << log;
        }
        EXPECT_EQ(log.find("X-Injected"), std::string::npos) << c.name << ": " << log;
    }
}

TEST_F(HttpClientTest, AFormArrivesFieldByFieldWithItsBytesIntact) {
    std::string token = service.add_user("former", "pw-former-1");
    ASSERT_FALSE(token.empty());
    // Bytes a text field would lose or a careless parser would cut at: NUL,
    // CR LF, a boundary look-alike and a two-byte letter.
    std::string raw("a\0b\r\n--x\r\nё", 12);
    auto client = Client::build(family::api());
    ASSERT_TRUE(client);
    auto answer = client->send(
        Request::post(service.base_url() + "/api/launcher/telemetry/upload")
            .bearer(token)
            .multipart({FormPart::text("session_id", "s1-abc"),
                        FormPart::text("system", R"({"os_name":"Linux"})"),
                        FormPart::file("metrics", "metrics.jsonl", "text/plain", raw)}));
    ASSERT_TRUE(answer) << answer.error().error.to_string();
    EXPECT_EQ(answer->status(), 200);
    auto uploads = service.control("GET", "/__telemetry");
    ASSERT_EQ(uploads.size(), 1u) << uploads.dump();
    const auto& u = uploads[0];
    EXPECT_EQ(u["session_id"], "s1-abc");
    EXPECT_EQ(u["system"]["os_name"], "Linux");
    EXPECT_EQ(u["fields"], nlohmann::json::parse(R"(["metrics","session_id","system"])"));
    EXPECT_EQ(u["parts"]["metrics"]["filename"], "metrics.jsonl");
    EXPECT_EQ(u["parts"]["metrics"]["content_type"], "text/plain");
    EXPECT_EQ(u["parts"]["metrics"]["content"].get<std::string>(), raw);
    auto seen = service.requests("POST", "/api/launcher/telemetry/upload");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(
        seen[0]["headers"].value("content-type", "").rfind("multipart/form-data; boundary=", 0),
        0u);
}

TEST_F(HttpClientTest, TheTimeOutBoundsTheHeadAndEachReadNotTheTransfer) {
    // Each bound below is seconds away from the pace the service keeps, so
    // a loaded machine's stalls cannot move a read across it.
    //
    // The head alone, far later than the wait.
    service.fault({{"path", "/api/health"}, {"delay_ms", 5000}, {"times", 1}});
    auto started = std::chrono::steady_clock::now();
    auto late = get("/api/health", quick(family::instance_list(), 300ms));
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, FailureKind::Timeout);
    EXPECT_EQ(late.error().display(), "error sending request");
    EXPECT_LT(waited, 4500ms);

    // A body that keeps moving: one byte each 50 ms, over 6 s in all, each
    // byte far inside the 2.5 s wait.
    nlohmann::json list = nlohmann::json::array();
    for (const char* id :
         {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
          "cccccccccccccccccccccccccccccccccccc"})
        list.push_back({{"id", id}});
    service.set_instances(list);
    nlohmann::json slow = {{"path", "/api/launcher/instances"},
                           {"chunk_bytes", 1},
                           {"chunk_delay_ms", 50},
                           {"times", 1}};
    service.fault(slow);
    auto moving = get("/api/launcher/instances", quick(family::instance_list(), 2500ms));
    ASSERT_TRUE(moving) << moving.error().error.to_string();
    std::string body;
    char buf[64];
    for (;;) {
        auto n = moving->read_some(buf);
        ASSERT_TRUE(n) << n.error().error.to_string();
        if (*n == 0) break;
        body.append(buf, *n);
    }
    EXPECT_EQ(nlohmann::json::parse(body), list);

    // Read in one piece, the same body is one read and runs out of time.
    service.fault(slow);
    auto whole = get("/api/launcher/instances", quick(family::instance_list(), 2500ms));
    ASSERT_TRUE(whole);
    auto all = whole->read_all(1 << 20);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().kind, FailureKind::Timeout);
    EXPECT_EQ(all.error().display(), "error reading response body");
}

// The low-speed limit ends an answer that sends nothing, and one that
// trickles, though each single read would be inside the time-out.
TEST_F(HttpClientTest, TheLowSpeedLimitEndsSilentAndTricklingAnswers) {
    ClientSettings settings = quick(family::instance_list(), 60s);
    settings.low_speed = ClientSettings::LowSpeed{1024, 1s};

    service.fault({{"path", "/api/health"}, {"stall", true}, {"stall_ms", 8000}, {"times", 1}});
    auto started = std::chrono::steady_clock::now();
    auto silent = get("/api/health", settings);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, FailureKind::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    service.set_instances(
        nlohmann::json::array({{{"id", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}}}));
    service.fault({{"path", "/api/launcher/instances"},
                   {"chunk_bytes", 1},
                   {"chunk_delay_ms", 400},
                   {"times", 1}});
    started = std::chrono::steady_clock::now();
    auto trickle = get("/api/launcher/instances", settings);
    ASSERT_TRUE(trickle) << trickle.error().error.to_string();
    std::optional<HttpError> failure;
    char buf[64];
    for (;;) {
        auto n = trickle->read_some(buf);
        if (!n) {
            failure = n.error();
            break;
        }
        if (*n == 0) break;
    }
    ASSERT_TRUE(failure.has_value()) << "the whole trickle was waited for";
    EXPECT_EQ(failure->kind, FailureKind::Timeout);
    EXPECT_EQ(failure->display(), "error reading response body");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);

    // The families that fetch packs carry the limit; the manifest keeps its
    // long overall time-out beside it.
    EXPECT_TRUE(family::pack_download().low_speed.has_value());
    ASSERT_TRUE(family::manifest().low_speed.has_value());
    EXPECT_EQ(family::manifest().timeout, 180s);
    EXPECT_EQ(family::manifest().low_speed->time, 30s);
}

// A body arrives through the queue in pieces, partly read, across the
// ring's end, into reserved room or not: whatever is taken whole is the
// bytes not yet read, in order, and the queue is empty and usable after.
TEST(HttpByteQueue, TakeAllGivesTheUnreadBytesInOrder) {
    struct Case {
        std::string_view name;
        size_t reserve;
        std::vector<size_t> pushes; // piece sizes
        size_t read_first;          // bytes popped after the first piece
    };
    const Case cases[] = {
        {"one piece", 0, {100}, 0},
        {"reserved to the size", 70000, {30000, 40000}, 0},
        {"grown by doubling", 0, {20000, 20000, 20000}, 0},
        {"read in part, then wrapped", 0, {10000, 10000}, 6000},
        {"reserved, read in part", 50000, {25000, 25000}, 1000},
    };
    for (const Case& c : cases) {
        http::ByteQueue q;
        q.reserve(c.reserve);
        std::string sent, expected;
        char next = 0;
        for (size_t i = 0; i < c.pushes.size(); ++i) {
            std::string piece(c.pushes[i], '\0');
            for (char& ch : piece)
                ch = next++;
            q.push(piece.data(), piece.size());
            sent += piece;
            if (i == 0 && c.read_first > 0) {
                std::string out(c.read_first, '\0');
                ASSERT_EQ(q.pop(out.data(), out.size()), c.read_first) << c.name;
                EXPECT_EQ(out, sent.substr(0, c.read_first)) << c.name;
            }
        }
        expected = sent.substr(c.read_first);
        EXPECT_EQ(q.take_all(), expected) << c.name;
        EXPECT_TRUE(q.empty()) << c.name;
        q.push("ab", 2);
        EXPECT_EQ(q.take_all(), "ab") << c.name << ": usable after";
    }
}

TEST(HttpRules, RetryAfterIsSecondsOrADateCapped) {
    struct Case {
        std::string_view value;
        std::optional<std::chrono::seconds> want;
    };
    const Case cases[] = {
        {"30", 30s},
        {" 5 ", 5s},
        {"0", 0s},
        {"3600", 60s},
        {"99999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:30 GMT", 30s},
        {"Wed, 21 Oct 2015 07:38:00 GMT", 60s},
        {"Wed, 21 Oct 2015 07:27:00 GMT", 0s},
        {"Wednesday, 21-Oct-15 07:28:10 GMT", 10s},
        {"Wed, 99 Foo 2015 07:28:00 GMT", std::nullopt},
        {"soon, please", std::nullopt},
    };
    // Dates count from the moment the answer came.
    const auto now = std::chrono::system_clock::from_time_t(1445412480); // 07:28:00 GMT
    for (const Case& c : cases)
        EXPECT_EQ(retry_after(c.value, 60s, now), c.want) << c.value;
}

// One reading of Content-Length for every cap and progress bar: a length
// that is garbled, signed or too long for 64 bits is no length at all, so a
// cap never takes it for a small one.
TEST(HttpRules, ContentLengthIsAPlainDecimalOrNone) {
    struct Case {
        std::string_view value;
        std::optional<uint64_t> want;
    };
    const Case cases[] = {
        {"1024", 1024},
        {" 7\t", 7},
        {"+12", 12},
        {"0", 0},
        {"18446744073709551599", 18446744073709551599ull},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_content_length(c.value), c.want) << "\"" << c.value << "\"";
}

TEST_F(HttpClientTest, BodyFailuresAreBodyErrorsWithCurlsText) {
    service.fault({{"path", "/api/health"}, {"truncate_after", 3}});
    auto cut = get("/api/health", family::instance_list());
    ASSERT_TRUE(cut) << cut.error().error.to_string();
    auto body = cut->read_all(1 << 20);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, FailureKind::Body);
    EXPECT_EQ(body.error().display(), "error reading response body");
    EXPECT_GE(body.error().error.chain().size(), 2u) << "libcurl's own text is the cause";

    service.clear_faults();
    auto big = get("/api/health", family::instance_list());
    ASSERT_TRUE(big);
    auto capped = big->read_all(4);
    ASSERT_FALSE(capped);
    EXPECT_NE(capped.error().error.to_string().find("larger than 4 bytes"), std::string::npos)
        << capped.error().error.to_string();
    // More than the cap is the service's doing: its own kind and text, and
    // no retry, rather than a network fault.
    EXPECT_EQ(capped.error().error.sys_errno(), EMSGSIZE);
    EXPECT_FALSE(retry_may_mend(capped.error().error));
    EXPECT_EQ(user_error_for(capped.error().error),
              "Сервер прислал слишком большой ответ. Попробуйте позже.");
}

TEST_F(HttpClientTest, TransportFailuresAreClassified) {
    auto refused = Client::build(family::instance_list())
                       ->send(Request::get(testing_support::dead_base_url() + "/api/health"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FailureKind::Connect) << refused.error().error.to_string();
    EXPECT_EQ(network_error_text(refused.error()).message(),
              "Не удалось подключиться к серверу. Возможно интернет недоступен или провайдер "
              "блокирует соединение.");

    service.fault({{"path", "/api/health"}, {"stall", true}});
    auto stalled = get("/api/health", quick(family::instance_list(), 300ms));
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, FailureKind::Timeout);
    EXPECT_EQ(network_error_text(stalled.error()).message(),
              "Превышено время ожидания. Проверь интернет / попробуй ещё раз.");
}

// What went wrong reaches the caller as facts on the Error: a kind that
// does not depend on libcurl's wording, and the status as a number next to
// it, so a refusal keeps both "Rejected" and its 401.
TEST_F(HttpClientTest, FailuresCarryTheirKindAndStatus) {
    struct Case {
        std::string_view name;
        nlohmann::json fault; // on /api/health; null for none
        std::string base;     // empty: the service
        bool cancel = false;
        ErrorKind want_kind;
        std::optional<int> want_status;
    };
    const Case cases[] = {
        {"a delayed answer", {{"delay_ms", 2000}}, "", false, ErrorKind::Timeout, std::nullopt},
        {"a stalled answer", {{"stall", true}}, "", false, ErrorKind::Timeout, std::nullopt},
        {"a closed port", nullptr, testing_support::dead_base_url(), false, ErrorKind::Connect,
         std::nullopt},
        {"401", {{"status", 401}}, "", false, ErrorKind::Rejected, 401},
        {"403", {{"status", 403}, {"body", "no"}}, "", false, ErrorKind::Rejected, 403},
        {"404", {{"status", 404}}, "", false, ErrorKind::Http, 404},
        {"500", {{"status", 500}}, "", false, ErrorKind::Http, 500},
        {"a cancel while waiting", {{"stall", true}}, "", true, ErrorKind::Cancelled, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clear_faults();
        if (!c.fault.is_null()) {
            nlohmann::json f = c.fault;
            f["path"] = "/api/health";
            service.fault(f);
        }
        // A cancel must win long before the time-out would.
        auto settings = quick(family::instance_list(), c.cancel ? 10s : 400ms);
        auto client = Client::build(settings);
        ASSERT_TRUE(client);
        std::stop_source stop;
        auto request = Request::get((c.base.empty() ? service.base_url() : c.base) + "/api/health");
        request.stop = stop.get_token();
        std::jthread canceller;
        if (c.cancel) {
            canceller = std::jthread([&stop] {
                std::this_thread::sleep_for(200ms);
                stop.request_stop();
            });
        }
        const auto started = std::chrono::steady_clock::now();
        Result<Response> got = [&]() -> Result<Response> {
            auto answer = TRY(client->send(request));
            if (!answer.success()) return std::unexpected(http_status_error(answer.status()));
            return answer;
        }();
        ASSERT_FALSE(got);
        EXPECT_EQ(kind_name(got.error().kind()), kind_name(c.want_kind)) << got.error().to_string();
        EXPECT_EQ(got.error().http_status(), c.want_status) << got.error().to_string();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

// The retrying GET hands on the last failure's facts, not just its text.
TEST_F(HttpClientTest, RetriedGetKeepsKindAndStatus) {
    FakeClock clock;
    auto client = Client::build(family::friends());
    ASSERT_TRUE(client);
    service.fault({{"path", "/api/friends/list"}, {"status", 401}});
    auto refused = get_with_retry(*client, service.base_url(), "/api/friends/list", "t", {}, clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Rejected);
    EXPECT_EQ(refused.error().http_status(), 401);

    auto unreachable = get_with_retry(*client, testing_support::dead_base_url(),
                                      "/api/friends/list", "t", {}, clock);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind(), ErrorKind::Connect) << unreachable.error().to_string();
    EXPECT_FALSE(unreachable.error().http_status());
}

TEST_F(HttpClientTest, AuthorizationStaysWithItsHostAcrossRedirects) {
    struct Case {
        std::string_view name;
        std::string host;
        bool keeps_token;
    };
    const Case cases[] = {
        {"same host", "127.0.0.1", true},
        {"other host", "localhost", false},
    };
    for (const Case& c : cases) {
        service.clear_log();
        std::string location =
            "http://" + c.host + ":" + std::to_string(service.port()) + "/api/launcher/instances";
        service.fault({{"path", "/api/health"},
                       {"status", 302},
                       {"body", ""},
                       {"headers", {{"Location", location}}},
                       {"times", 1}});
        auto client = Client::build(family::instance_list());
        ASSERT_TRUE(client);
        auto answer =
            client->send(Request::get(service.base_url() + "/api/health").bearer("secret"));
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().error.to_string();
        EXPECT_EQ(answer->status(), 200) << c.name;
        auto followed = service.requests("GET", "/api/launcher/instances");
        ASSERT_EQ(followed.size(), 1u) << c.name;
        EXPECT_EQ(followed[0]["headers"].contains("authorization"), c.keeps_token)
            << c.name << ": " << followed[0]["headers"].dump();
    }
}

TEST_F(HttpClientTest, GetWithRetryRetriesOnlyWhatMayPass) {
    struct Case {
        std::string_view name;
        std::vector<nlohmann::json> faults;
        bool want_ok;
        std::string_view want_error;
        size_t want_requests;
        std::vector<std::chrono::milliseconds> want_sleeps;
    };
    auto status_once = [](int status) {
        return nlohmann::json{
            {"path", "/api/health"}, {"status", status}, {"body", ""}, {"times", 1}};
    };
    auto stall_once = nlohmann::json{{"path", "/api/health"}, {"stall", true}, {"times", 1}};
    const Case cases[] = {
        {"404 ends at once", {status_once(404)}, false, "HTTP 404", 1, {}},
        {"429 three times",
         {status_once(429), status_once(429), status_once(429)},
         false,
         "HTTP 429",
         3,
         {300ms, 600ms}},
        {"503, 503, then 200", {status_once(503), status_once(503)}, true, "", 3, {300ms, 600ms}},
        {"two transport failures, then 200", {stall_once, stall_once}, true, "", 3, {300ms, 600ms}},
    };
    for (const Case& c : cases) {
        service.clear_log();
        service.clear_faults();
        for (const auto& f : c.faults)
            service.fault(f);
        FakeClock clock;
        auto client = Client::build(quick(family::friends(), 400ms));
        ASSERT_TRUE(client);
        auto answer =
            get_with_retry(*client, service.base_url() + "/", "/api/health", "tok", {}, clock);
        EXPECT_EQ(answer.has_value(), c.want_ok) << c.name;
        if (answer) {
            EXPECT_EQ(answer->status(), 200) << c.name;
        } else {
            EXPECT_EQ(answer.error().to_string(), c.want_error) << c.name;
        }
        auto seen = service.requests("GET", "/api/health");
        EXPECT_EQ(seen.size(), c.want_requests) << c.name;
        for (const auto& r : seen)
            EXPECT_EQ(r["headers"].value("authorization", ""), "Bearer tok") << c.name;
        EXPECT_EQ(clock.sleeps(), c.want_sleeps) << c.name;
    }
}

// The pack families ask for the bytes as stored: no content coding that a
// server could apply and libcurl would undo, changing sizes and ranges.
TEST_F(HttpClientTest, PackDownloadsAskForNoContentCoding) {
    struct Case {
        std::string_view name;
        ClientSettings settings;
        bool want_gzip;
    };
    const Case cases[] = {
        {"manifest", family::manifest(), false},
        {"pack files", family::pack_download(), false},
        {"runtime", family::runtime_archive(), false},
        {"instance list", family::instance_list(), true},
    };
    for (const Case& c : cases) {
        service.clear_log();
        auto answer = get("/api/health", c.settings);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().error.to_string();
        auto seen = service.requests("GET", "/api/health");
        ASSERT_EQ(seen.size(), 1u) << c.name;
        const auto& headers = seen[0]["headers"];
        if (c.want_gzip) {
            EXPECT_NE(headers.value("accept-encoding", "").find("gzip"), std::string::npos)
                << c.name;
        } else {
            EXPECT_FALSE(headers.contains("accept-encoding")) << c.name << ": " << headers.dump();
        }
    }
}

// A plain HTTP/1.1 server on loopback that answers every request on a
// connection with the same body and counts what it did: the connections it
// accepted and the body bytes the kernel took from it. Each connection is
// served on a thread of its own, so a connection kept open by one client
// does not hold up another's.
// The byte at `offset` of a CountingServer's body: no period that a
// reader's piece sizes or the client's buffer could line up with.
char counting_body_byte(size_t offset) {
    return static_cast<char>((offset * 131 + offset / 4099) & 0xff);
}

std::string counting_body(size_t bytes) {
    std::string body(bytes, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = counting_body_byte(i);
    return body;
}

class CountingServer {
public:
    explicit CountingServer(size_t body_bytes) : CountingServer(counting_body(body_bytes), "") {}
    // Answers with `body` as it stands, `head_lines` (each ending in CRLF)
    // added to the head.
    CountingServer(std::string body, std::string head_lines)
        : body_(std::move(body)), head_lines_(std::move(head_lines)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { accept_all(stop); });
    }
    ~CountingServer() {
        thread_.request_stop();
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        {
            std::lock_guard lock(mutex_);
            for (int c : conns_)
                ::shutdown(c, SHUT_RDWR);
        }
        served_.clear();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/blob"; }
    int accepted() const { return accepted_; }
    size_t sent() const { return sent_; }

private:
    void accept_all(std::stop_token stop) {
        while (!stop.stop_requested()) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            ++accepted_;
            std::lock_guard lock(mutex_);
            conns_.push_back(c);
            served_.emplace_back([this, c] { serve(c); });
        }
    }

    void serve(int c) {
        // A small send buffer keeps what the kernel holds for a reader that
        // does not read close to what the reader's side takes.
        int small = 64 * 1024;
        ::setsockopt(c, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        std::string in;
        char buf[4096];
        for (;;) {
            auto end = in.find("\r\n\r\n");
            if (end == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                in.append(buf, static_cast<size_t>(n));
                continue;
            }
            in.erase(0, end + 4);
            std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n" +
                head_lines_ + "\r\n";
            if (::send(c, head.data(), head.size(), MSG_NOSIGNAL) < 0) break;
            size_t off = 0;
            while (off < body_.size()) {
                ssize_t n = ::send(c, body_.data() + off,
                                   std::min<size_t>(64 * 1024, body_.size() - off), MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
                sent_ += static_cast<size_t>(n);
            }
            if (off < body_.size()) break;
        }
        std::lock_guard lock(mutex_);
        std::erase(conns_, c);
        ::close(c);
    }

    std::string body_;
    std::string head_lines_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<size_t> sent_{0};
    std::mutex mutex_;
    std::vector<int> conns_;
    // Joined before the listener goes: declared after what they use.
    std::vector<std::jthread> served_;
    std::jthread thread_;
};

// Requests one after another on one client share one kept connection.
TEST(HttpKeptConnections, SequentialRequestsReuseOneConnection) {
    CountingServer server(1000);
    auto client = Client::build(family::instance_list());
    ASSERT_TRUE(client);
    for (int i = 0; i < 5; ++i) {
        auto answer = client->send(Request::get(server.url()));
        ASSERT_TRUE(answer) << answer.error().error.to_string();
        auto body = answer->read_all(1 << 20);
        ASSERT_TRUE(body) << body.error().error.to_string();
        EXPECT_EQ(body->size(), 1000u);
    }
    EXPECT_EQ(server.accepted(), 1);
}

// Clients of other settings made over one client's connections share them:
// each keeps its own settings, and what one left open the other reuses.
TEST(HttpKeptConnections, ClientsWithOtherSettingsShareTheConnections) {
    CountingServer server(1000);
    auto first = Client::build(family::instance_list());
    ASSERT_TRUE(first);
    auto second = first->with_settings(family::auth());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->settings().timeout, family::auth().timeout);
    EXPECT_EQ(first->settings().timeout, family::instance_list().timeout);
    for (int i = 0; i < 4; ++i) {
        const Client& client = i % 2 == 0 ? *first : *second;
        auto answer = client.send(Request::get(server.url()));
        ASSERT_TRUE(answer) << answer.error().error.to_string();
        auto body = answer->read_all(1 << 20);
        ASSERT_TRUE(body) << body.error().error.to_string();
    }
    EXPECT_EQ(server.accepted(), 1);

    // Another client altogether connects anew.
    auto other = Client::build(family::auth());
    ASSERT_TRUE(other);
    auto answer = other->send(Request::get(server.url()));
    ASSERT_TRUE(answer) << answer.error().error.to_string();
    ASSERT_TRUE(answer->read_all(1 << 20));
    EXPECT_EQ(server.accepted(), 2);
}

// A set of service clients: the session's families share one set of
// connections, the account pages' another.
TEST(HttpKeptConnections, TheServiceFamiliesShareConnectionsByGroup) {
    CountingServer server(100);
    const auto made = make_service_clients();
    const ServiceClients& clients = *made;
    auto get = [&](const Client& client) {
        auto answer = client.send(Request::get(server.url()));
        if (!answer) return answer.error().error.to_string();
        auto body = answer->read_all(1 << 20);
        return body ? std::string() : body.error().error.to_string();
    };
    for (const Client* c : {&clients.auth, &clients.instance_list, &clients.instance_access,
                            &clients.play_session, &clients.device_report})
        EXPECT_EQ(get(*c), "");
    EXPECT_EQ(server.accepted(), 1);
    for (const Client* c : {&clients.friends, &clients.wallet, &clients.skins})
        EXPECT_EQ(get(*c), "");
    EXPECT_EQ(server.accepted(), 2);
}

// A client that could not be made answers every request with that failure,
// and so do the clients made over it.
TEST(HttpClientBroken, EveryRequestGetsTheBuildFailure) {
    HttpError failure{FailureKind::Build, Error("http client build failed")};
    Client broken = Client::broken(failure);
    auto answer = broken.send(Request::get("http://127.0.0.1:9/"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, FailureKind::Build);
    EXPECT_EQ(answer.error().display(), "http client build failed");
    auto view = broken.with_settings(family::auth());
    ASSERT_TRUE(view);
    auto again = view->send(Request::get("http://127.0.0.1:9/"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, FailureKind::Build);
}

// A body nobody reads stays with the sender: the transfer pauses once a
// bounded amount waits unread, before the first read as after, and goes
// on when the reader comes back.
TEST(HttpKeptConnections, AnUnreadBodyWaitsWithTheSender) {
    constexpr size_t kBody = 64u << 20;
    CountingServer server(kBody);
    auto client = Client::build(family::pack_download());
    ASSERT_TRUE(client);
    auto answer = client->send(Request::get(server.url()));
    ASSERT_TRUE(answer) << answer.error().error.to_string();
    std::this_thread::sleep_for(800ms);
    EXPECT_LT(server.sent(), size_t{24} << 20) << "the body piled up unread";

    // Pieces of uneven sizes, so that what waits in the client wraps
    // around its buffer at ever other places; every byte is compared.
    std::vector<char> buf(256 * 1024);
    const size_t piece_sizes[] = {256 * 1024, 1000, 65536, 4099, 200000};
    size_t got = 0;
    size_t reads = 0;
    size_t first_wrong = SIZE_MAX;
    auto read_piece = [&]() -> size_t {
        const size_t want = piece_sizes[reads++ % std::size(piece_sizes)];
        auto n = answer->read_some(std::span<char>(buf.data(), want));
        EXPECT_TRUE(n) << n.error().error.to_string();
        if (!n) return 0;
        for (size_t i = 0; i < *n && first_wrong == SIZE_MAX; ++i) {
            if (buf[i] != counting_body_byte(got + i)) first_wrong = got + i;
        }
        got += *n;
        return *n;
    };
    for (int i = 0; i < 8; ++i)
        read_piece();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(server.sent(), size_t{24} << 20) << "reading a little let the rest pile up";

    while (read_piece() > 0) {
        if (reads % 64 == 0) std::this_thread::sleep_for(5ms); // the buffer fills up again
    }
    EXPECT_EQ(got, kBody);
    EXPECT_EQ(first_wrong, SIZE_MAX) << "the body's bytes differ from offset " << first_wrong;
}

// The gzip form of `text`.
std::string gzipped(std::string_view text) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A body read whole after its transfer paused for the reader (the reader
// came late, as every caller that looks at the head first may): what was
// held back during the pause reaches the body when the reader comes, and a
// body that passes its cap fails as one over its cap, never cut at the cap
// or at the pause and taken as whole. A gzip body is a few kilobytes on the
// wire that libcurl decodes into megabytes while paused, so its cap is
// passed inside the resume itself; a plain one passes it after. Many
// rounds, as the pause and the read race in the network thread.
TEST(HttpKeptConnections, ABodyReadWholeAfterAPauseIsWholeOrOverItsCap) {
    constexpr size_t kMiB = size_t{1} << 20;
    struct Case {
        std::string_view name;
        size_t body;
        bool gzip;
        size_t cap;
        bool over;
    };
    const Case cases[] = {
        {"gzip, past its cap in the resume", 5 * kMiB, true, 4 * kMiB, true},
        {"gzip, within its cap", 5 * kMiB, true, 8 * kMiB, false},
        {"gzip, just past the pause", kStreamBufferBytes + 100000, true, 4 * kMiB, false},
        {"plain, past its cap after the resume", 5 * kMiB, false, 4 * kMiB, true},
        {"plain, within its cap", 5 * kMiB, false, 8 * kMiB, false},
    };
    constexpr int kRounds = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const std::string text(c.body, ' ');
        CountingServer server(c.gzip ? gzipped(text) : text,
                              c.gzip ? "Content-Encoding: gzip\r\n" : "");
        // The service's calls ask for gzip and decode it.
        auto client = Client::build(family::instance_list());
        ASSERT_TRUE(client);
        int cut = 0;
        for (int round = 0; round < kRounds; ++round) {
            auto answer = client->send(Request::get(server.url()));
            ASSERT_TRUE(answer) << answer.error().error.to_string();
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!answer->waiting_for_reader() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(answer->waiting_for_reader()) << "round " << round;
            auto body = answer->read_all(c.cap);
            if (c.over) {
                if (body) {
                    ++cut;
                    continue;
                }
                EXPECT_EQ(body.error().error.sys_errno(), EMSGSIZE) << "round " << round;
                EXPECT_NE(body.error().error.to_string().find(
                              fmt::format("response body larger than {} bytes", c.cap)),
                          std::string::npos)
                    << body.error().error.to_string();
            } else {
                ASSERT_TRUE(body) << "round " << round << ": " << body.error().error.to_string();
                if (*body != text) ++cut;
            }
        }
        EXPECT_EQ(cut, 0) << "bodies taken as whole that were not, of " << kRounds;
    }
}

// Over plain HTTP nothing multiplexes: a request to a host whose one
// connection is busy with a body still coming opens another connection at
// once instead of waiting for the first transfer to end.
TEST(HttpKeptConnections, APlainHttpRequestNeverWaitsBehindABusyOne) {
    CountingServer server(64u << 20);
    auto client = Client::build(family::pack_download());
    ASSERT_TRUE(client);
    auto slow = client->send(Request::get(server.url()));
    ASSERT_TRUE(slow) << slow.error().error.to_string();
    std::vector<char> buf(64 * 1024);
    ASSERT_TRUE(slow->read_some(buf));

    auto quick_client = client->with_settings(family::instance_list());
    ASSERT_TRUE(quick_client);
    auto quick = quick_client->send(Request::get(server.url()));
    ASSERT_TRUE(quick) << quick.error().error.to_string();
    ASSERT_TRUE(quick->read_some(buf)) << "the second request waited behind the first";
    EXPECT_EQ(server.accepted(), 2);
}

// Through a real TLS front that offers HTTP/2: one client's requests, one
// after another and from many threads at once, travel on one connection.
class HttpsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        ASSERT_TRUE(front.ok()) << front.error();
        if (build_inputs::kExtraCaFile.empty())
            GTEST_SKIP() << "this build trusts the system store only";
    }
    DevService service;
    testing_support::TlsFront front{service.port()};
};

TEST_F(HttpsClientTest, OneClientMultiplexesItsRequestsOnOneConnection) {
    auto client = Client::build(family::instance_list());
    ASSERT_TRUE(client);
    auto fetch = [&] {
        auto answer = client->send(Request::get(front.base_url() + "/api/health"));
        if (!answer) return answer.error().error.to_string();
        auto body = answer->read_all(1 << 20);
        if (!body) return body.error().error.to_string();
        return answer->status() == 200 ? std::string() : "HTTP " + std::to_string(answer->status());
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fetch(), "");
    std::vector<std::string> failures(8);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 5 && failures[t].empty(); ++i)
                    failures[t] = fetch();
            });
        }
    }
    for (const auto& f : failures)
        EXPECT_EQ(f, "");
    auto log = front.access_log();
    EXPECT_EQ(log.size(), 43u);
    for (const auto& line : log)
        EXPECT_NE(line.find(" HTTP/2.0 GET /api/health 200"), std::string::npos) << line;
    EXPECT_EQ(front.connections(), 1u);
}

TEST_F(HttpsClientTest, ACertificateForAnotherHostIsRefused) {
    testing_support::TlsFront other(service.port(), "otherhost");
    ASSERT_TRUE(other.ok()) << other.error();
    auto client = Client::build(family::auth());
    ASSERT_TRUE(client);
    auto answer = client->send(Request::get(other.base_url() + "/api/health"));
    ASSERT_FALSE(answer) << "a certificate for another host was accepted";
    EXPECT_EQ(answer.error().kind, FailureKind::Connect) << answer.error().error.to_string();
    EXPECT_EQ(network_error_text(answer.error()).message(),
              "Ошибка TLS-сертификата. Проверь что время на компьютере правильное; если не "
              "помогло — антивирус может перехватывать соединения.");
    EXPECT_TRUE(other.access_log().empty());
}

} // namespace
} // namespace ezu::http
