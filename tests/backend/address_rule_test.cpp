/*
 * Checks which web addresses the launcher accepts and that a client given the rule refuses the
 * others on a live connection. Two table tests put texts straight to the rule, without a network.
 * The fixture then hands the same rule to a real client and points it at a local service with two
 * loopback listeners: the main one is the exempt origin, the CDN one is not. The last test drops
 * the rule and follows the same redirect, so the refusal before it can be put down to the rule.
 */
#include "backend/address_rule.h"

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "backend/http.h"
#include "support/devservice.h"

namespace ezu::http {
namespace {

using testing_support::DevService;

TEST(AddressRule, PublicAddressTable) {
    struct Case {
        std::string_view address;
        bool is_public;
    };
    const Case cases[] = {
        {"8.8.8.8", true},
        {"93.184.216.34", true},
        {"0.1.2.3", false},
        {"10.20.30.40", false},
        {"100.64.0.1", false},
        {"100.128.0.1", true},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"169.254.169.254", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.1", true},
        {"192.0.0.8", false},
        {"192.0.2.1", false},
        {"192.168.1.1", false},
        {"198.18.0.1", false},
        {"198.51.100.7", false},
        {"203.0.113.9", false},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"::", false},
        {"::1", false},
        {"fe80::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"ff02::1", false},
        {"2001:db8::1", false},
        {"64:ff9b::7f00:1", false},
        {"64:ff9b::808:808", false},
        {"64:ff9b:1::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:10.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"::127.0.0.1", false},
        {"2002:7f00:1::1", false},
        {"2001:4860:4860::8888", true},
        {"2a00:1450:4001::1", true},
    };
    for (const auto& c : cases) {
        auto got = is_public_ip_text(c.address);
        ASSERT_TRUE(got.has_value()) << c.address;
        EXPECT_EQ(*got, c.is_public) << c.address;
    }
    // A host name gives no verdict rather than false, so a caller can tell it from an address that
    // is not public.
    EXPECT_FALSE(is_public_ip_text("example.com").has_value());
}

TEST(AddressRule, ResolveTable) {
    const AddressRule rule("http://127.0.0.1:18080/");
    struct Case {
        std::string_view url;
        std::string_view resolved; // empty: refused
    };
    // A text that starts with two slashes names another host, so it is not joined like a path.
    // User info is refused even in front of the origin's own host and port.
    const Case cases[] = {
        {"/api/launcher/instances/a/files/bg.png",
         "http://127.0.0.1:18080/api/launcher/instances/a/files/bg.png"},
        {"  https://cdn.example.com/bg.png ", "https://cdn.example.com/bg.png"},
        {"http://cdn.example.com/bg.png", "http://cdn.example.com/bg.png"},
        {"http://127.0.0.1:18080/x.png", "http://127.0.0.1:18080/x.png"},
        {"https://93.184.216.34/x.png", "https://93.184.216.34/x.png"},
        {"http://127.0.0.1:18081/x.png", ""},
        {"https://127.0.0.1/x.png", ""},
        {"http://[::1]:18080/x.png", ""},
        {"https://10.0.0.5/x.png", ""},
        {"https://192.168.0.1/x.png", ""},
        {"https://localhost/x.png", ""},
        {"https://printer.local/x.png", ""},
        {"https://app.localhost/x.png", ""},
        {"https://user@cdn.example.com/x.png", ""},
        {"https://user:pw@127.0.0.1:18080/x.png", ""},
        {"ftp://cdn.example.com/x.png", ""},
        {"file:///etc/passwd", ""},
        {"//cdn.example.com/x.png", ""},
        {"https://", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto got = rule.resolve(c.url);
        if (c.resolved.empty()) {
            EXPECT_FALSE(got.has_value()) << c.url << " gave " << got.value_or("");
        } else {
            ASSERT_TRUE(got.has_value()) << c.url << ": " << got.error().to_string();
            EXPECT_EQ(*got, c.resolved) << c.url;
        }
    }
    // Without an origin nothing is exempt and a path has nothing to resolve against.
    EXPECT_FALSE(AddressRule().resolve("/x.png").has_value());
}

class AddressRuleService : public ::testing::Test {
protected:
    DevService service;

    HttpResult<Response> get(const std::string& url) {
        ClientSettings settings;
        settings.timeout = std::chrono::seconds(10);
        auto client = Client::build(settings);
        if (!client) return std::unexpected(client.error());
        client->follow_outside_rule(std::make_shared<AddressRule>(service.base_url()));
        return client->send(Request::get(url));
    }
};

TEST_F(AddressRuleService, OriginIsExemptAndOtherLoopbackPortsAreRefused) {
    ASSERT_TRUE(service.ok());
    // With an empty CDN base the direct request below would fail for want of a host and prove
    // nothing about the rule.
    ASSERT_FALSE(service.cdn_base().empty());
    auto own = get(service.base_url() + "/pictures/8x8-1.png");
    ASSERT_TRUE(own.has_value()) << own.error().error.to_string();
    EXPECT_EQ(own->status(), 200);

    auto direct = get(service.cdn_base() + "/pictures/8x8-1.png");
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().kind, FailureKind::Connect);
    // A port nobody listens on fails to connect as well; the text tells a refusal by the rule from
    // that.
    EXPECT_NE(direct.error().error.to_string().find("address refused"), std::string::npos)
        << direct.error().error.to_string();

    // The redirect leaves the origin for the CDN listener's port on loopback.
    auto redirected = get(service.base_url() + "/pictures/redirect-loopback.png");
    ASSERT_FALSE(redirected.has_value());
    EXPECT_EQ(redirected.error().kind, FailureKind::Connect);
    // The failure alone does not show that nothing was sent; the service's own record does.
    EXPECT_EQ(service.requests("GET", "/pictures/16x16-1.png").size(), 0u);
}

TEST_F(AddressRuleService, ClientsWithoutTheRuleStillReachLoopback) {
    ASSERT_TRUE(service.ok());
    auto client = Client::build(ClientSettings{});
    ASSERT_TRUE(client.has_value());
    auto r = client->send(Request::get(service.base_url() + "/pictures/redirect-loopback.png"));
    ASSERT_TRUE(r.has_value()) << r.error().error.to_string();
    EXPECT_EQ(r->status(), 200);
}

} // namespace
} // namespace ezu::http
