/*
 * Runs the instance list and instance access calls against a DevService and checks both ends: the
 * parsed result or its error text, and the requests the service logged. A test seeds data or a
 * fault, makes the call, usually through a fetch helper of the fixture, and then reads the result
 * and the log. Loops that count requests clear the log before each call, so that a count of one
 * speaks for that call alone. The two calls go through separate clients, built from their own
 * settings families.
 */
#include "backend/instances.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "net_helpers.h"
#include "support/devservice.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using testing_support::client_of;
using testing_support::DevService;

// substr cuts its length to what is there, so a string shorter than the prefix compares unequal
// instead of being read past its end.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

class InstancesTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on to question a
    // service that did not come up.
    void SetUp() override { ASSERT_TRUE(service.ok()); }

    InstanceListResult fetch_list(const std::string& base) {
        return fetch_instances(list_client, base, {});
    }

    // Puts the id that was asked for beside the answer, so instance_id in the result is the
    // caller's argument and not something read from the response.
    InstanceAccessResult fetch_access(const std::string& id, std::optional<std::string> token) {
        return {id, fetch_instance_access(access_client, service.base_url(), id, token, {})};
    }

    // GoogleTest builds a new fixture for each test, so data and faults set on this object do not
    // reach the next test. Within one test they stay until cleared or replaced.
    DevService service;
    const http::Client list_client = client_of(http::family::instance_list());
    const http::Client access_client = client_of(http::family::instance_access());
};

TEST_F(InstancesTest, ListKeepsTheBackendsOrderUnderAnyBaseUrl) {
    // "b" before "a" would reveal any sorting. The second entry has only an id, so a missing name
    // must be accepted, and "extra" stands for keys the parser does not know and must pass over.
    service.set_instances(nlohmann::json::parse(R"([
        {"id": "b", "name": "Второй", "server_addr": "play.example.org", "extra": {"x": [1]}},
        {"id": "a"}
    ])"));
    // None, one and three trailing slashes must all give the same target: slashes left on the base
    // would show up as "//api/..." in the logged request.
    for (std::string base :
         {service.base_url(), service.base_url() + "/", service.base_url() + "///"}) {
        service.clear_log();
        auto list = fetch_list(base);
        ASSERT_TRUE(list) << base << ": " << list.error().to_string();
        ASSERT_EQ(list->size(), 2u) << base;
        EXPECT_EQ((*list)[0].id, "b");
        EXPECT_EQ((*list)[0].name, "Второй");
        EXPECT_EQ((*list)[1].id, "a");
        auto sent = service.requests("GET", "/api/launcher/instances");
        ASSERT_EQ(sent.size(), 1u) << base;
        EXPECT_EQ(sent[0]["target"], "/api/launcher/instances") << base;
        EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
        EXPECT_EQ(sent[0]["headers"].value("user-agent", ""),
                  testing_support::launcher_user_agent());
    }
}

TEST_F(InstancesTest, ListFailuresGiveTheirErrorChains) {
    struct Case {
        std::string_view name;
        nlohmann::json fault; // on the list route; null for none
        std::string base;     // empty: the service
        std::string want_prefix;
        std::string want_inside;
    };
    // The decoding cases fail at different depths: the whole body has the wrong shape, or one
    // element is bad. In the second case {"id":"a"} is valid, yet the list as a whole fails; no
    // partial list is returned. The dead port needs no fault, because the request never reaches
    // the service.
    const Case cases[] = {
        {"an object, not a list",
         {{"status", 200}, {"body", "{}"}},
         "",
         "parse instances list: error decoding response body: invalid type: map, expected a "
         "sequence",
         ""},
        {"an element without id",
         {{"status", 200}, {"body", R"([{"id":"a"},{"name":"x"}])"}},
         "",
         "parse instances list: ",
         "missing field `id`"},
        {"a null name",
         {{"status", 200}, {"body", R"([{"id":"a","name":null}])"}},
         "",
         "parse instances list: ",
         "invalid type: null, expected a string"},
        {"a body cut short",
         {{"truncate_after", 5}},
         "",
         "parse instances list: error reading response body: ",
         ""},
        {"503 is the status alone",
         {{"status", 503}, {"body", R"({"error":"x"})"}},
         "",
         "HTTP 503",
         ""},
        {"nothing listening", nullptr, testing_support::dead_base_url(),
         "GET http://127.0.0.1:", ": error sending request: "},
    };
    // Valid instances stand behind the faults. The truncated case gives no body of its own, and a
    // fault that failed to take effect would show up as a successful list.
    service.set_instances(nlohmann::json::parse(R"([{"id":"a"},{"id":"b"}])"));
    for (const Case& c : cases) {
        // These faults carry no count of uses, so one left over from the case before could answer
        // this one.
        service.clear_faults();
        if (!c.fault.is_null()) {
            nlohmann::json f = c.fault;
            f["path"] = "/api/launcher/instances";
            service.fault(f);
        }
        auto list = fetch_list(c.base.empty() ? service.base_url() : c.base);
        ASSERT_FALSE(list) << c.name;
        EXPECT_TRUE(starts_with(list.error().to_string(), c.want_prefix))
            << c.name << ": " << list.error().to_string();
        EXPECT_NE(list.error().to_string().find(c.want_inside), std::string::npos)
            << c.name << ": " << list.error().to_string();
        // The prefix check alone would also pass "HTTP 503 Service Unavailable" or a text with the
        // body added; equality rules both out.
        if (c.want_prefix == "HTTP 503") {
            EXPECT_EQ(list.error().to_string(), "HTTP 503") << c.name;
            // The status and its kind reach the receiver as facts.
            EXPECT_EQ(list.error().http_status(), 503) << c.name;
            EXPECT_EQ(list.error().kind(), ErrorKind::Http) << c.name;
        }
    }
}

TEST_F(InstancesTest, AnEmptyListIsAList) {
    service.set_instances(nlohmann::json::array());
    auto list = fetch_list(service.base_url());
    ASSERT_TRUE(list) << list.error().to_string();
    EXPECT_TRUE(list->empty());
}

TEST_F(InstancesTest, AccessAnswersAndTheirFailures) {
    // "open" shows that every field may be absent, while "broken" shows that a field that is
    // present may not be null: premiere_at then fails the parse rather than counting as missing.
    service.set_access(nlohmann::json::parse(R"({
        "open": {},
        "soon": {"play_state": "premiere", "play_message": " скоро ", "premiere_at": "2025-01-01T10:00:00Z"},
        "broken": {"premiere_at": null}
    })"));
    auto open = fetch_access("open", std::nullopt);
    EXPECT_EQ(open.instance_id, "open");
    ASSERT_TRUE(open.access) << open.access.error().to_string();
    EXPECT_EQ(open.access->play_state, "");
    EXPECT_FALSE(open.access->bypass);

    auto soon = fetch_access("soon", "tok");
    ASSERT_TRUE(soon.access) << soon.access.error().to_string();
    EXPECT_EQ(soon.access->play_state, "premiere");
    // The spaces around the message must survive: it is handed on as the service sent it,
    // untrimmed.
    EXPECT_EQ(soon.access->play_message, " скоро ");
    EXPECT_EQ(soon.access->premiere_at, "2025-01-01T10:00:00Z");

    auto broken = fetch_access("broken", std::nullopt);
    ASSERT_FALSE(broken.access);
    EXPECT_TRUE(starts_with(broken.access.error().to_string(), "parse access json: "))
        << broken.access.error().to_string();

    // The same id succeeded above, so the failure here comes from the fault alone. As with the
    // list, the error is the bare status.
    service.fault({{"path", "/api/launcher/instances/open/access"}, {"status", 503}, {"body", ""}});
    auto down = fetch_access("open", std::nullopt);
    ASSERT_FALSE(down.access);
    EXPECT_EQ(down.access.error().to_string(), "HTTP 503");
}

TEST_F(InstancesTest, AccessSendsTheTokenOnlyWhenThereIsOne) {
    struct Case {
        std::string_view name;
        std::optional<std::string> token;
        // nullopt means the header must be absent altogether, which is stricter than being present
        // without a value.
        std::optional<std::string> want_header;
    };
    const Case cases[] = {
        {"no token", std::nullopt, std::nullopt},
        {"empty token", "", std::nullopt},
        {"token", "abc", "Bearer abc"},
    };
    service.set_access({{"main", nlohmann::json::object()}});
    for (const Case& c : cases) {
        service.clear_log();
        auto r = fetch_access("main", c.token);
        ASSERT_TRUE(r.access) << c.name << ": " << r.access.error().to_string();
        auto sent = service.requests("GET", "/api/launcher/instances/main/access");
        ASSERT_EQ(sent.size(), 1u) << c.name;
        const auto& h = sent[0]["headers"];
        if (c.want_header) {
            EXPECT_EQ(h.value("authorization", ""), *c.want_header) << c.name;
        } else {
            EXPECT_FALSE(h.contains("authorization")) << c.name;
        }
    }
}

TEST_F(InstancesTest, AnInstanceIdNeverChangesTheRequestPath) {
    struct Case {
        std::string_view name;
        std::string id;
        std::string want_target;
    };
    // Once its slashes are escaped, the first id is a single segment that is not exactly "..", so
    // its dots may stay. The second id is exactly "..", a step up in a path, so the dots
    // themselves are escaped. In the third, a raw "?" or "#" would end the path and cut off
    // "/access".
    const Case cases[] = {
        {"climbing out", "../../auth/login",
         "/api/launcher/instances/..%2F..%2Fauth%2Flogin/access"},
        {"parent segment", "..", "/api/launcher/instances/%2E%2E/access"},
        {"query", "x?y=1#z", "/api/launcher/instances/x%3Fy%3D1%23z/access"},
    };
    for (const Case& c : cases) {
        service.clear_log();
        auto r = fetch_access(c.id, "tok");
        EXPECT_EQ(r.instance_id, c.id) << c.name;
        // The whole log is read, not just one path, so that a request that strayed elsewhere is
        // seen too. Whether the access call succeeded is not checked, as no access data was set.
        auto log = service.log();
        ASSERT_EQ(log.size(), 1u) << c.name << ": " << log.dump();
        EXPECT_EQ(log[0]["target"], c.want_target) << c.name;
    }
}

// A list the service holds on to ends at once when stopped.
TEST_F(InstancesTest, AStopAbortsTheListRequest) {
    service.fault({{"path", "/api/launcher/instances"}, {"stall", true}});
    std::stop_source stop;
    // The stop comes before the call, so fetch_instances receives a token that is already stopped.
    // The stalled route keeps an ordinary answer from arriving instead.
    stop.request_stop();
    auto list = fetch_instances(list_client, service.base_url(), stop.get_token());
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().kind(), ErrorKind::Cancelled) << list.error().to_string();
}

} // namespace
} // namespace ezu
