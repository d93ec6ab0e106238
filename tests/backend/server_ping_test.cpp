/*
 * Tests a status ping from its smallest parts up to a whole sweep over several addresses. VarInts,
 * strings, the handshake body, address splitting and description text are checked against fixed
 * tables without a network. The later tests ping a scripted local service: each hands it a script,
 * pings, and then compares the returned status or the service's request log. Script and log stay
 * in the service between the pings of one test, so a test that counts requests clears the log
 * first.
 */
#include "backend/server_ping.h"

#include <chrono>
#include <climits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "net_helpers.h"
#include "support/devservice.h"

namespace ezu {
namespace {

// The error chain of a failed ping as one text; empty for none.
std::string error_text(const ServerStatus& st) {
    // A status that failed without setting an error prints as an empty reason here, since
    // dereferencing the missing error would be undefined.
    return st.error ? st.error->to_string() : std::string();
}

using namespace std::chrono_literals;
using testing_support::DevService;

using Bytes = std::vector<uint8_t>;

// Each byte carries seven bits of the value, lowest group first, and its top bit says that another
// byte follows. For 300 the low group is 44 (0x2C), written 0xAC with the top bit, and the
// remaining 2 follows as 0x02.
TEST(McVarInt, EncodesAndDecodesTheTable) {
    struct Case {
        std::string_view name;
        int32_t value;
        Bytes bytes;
    };
    // 127 and 128 sit on the border between one byte and two. Negative numbers go out as their
    // unsigned 32-bit pattern, so they take all five bytes: INT_MIN has just bit 31 set, which
    // lands in the last byte as 0x08.
    const Case cases[] = {
        {"0", 0, {0x00}},
        {"127", 127, {0x7F}},
        {"128", 128, {0x80, 0x01}},
        {"255", 255, {0xFF, 0x01}},
        {"300", 300, {0xAC, 0x02}},
        {"25565", 25565, {0xDD, 0xC7, 0x01}},
        {"765", 765, {0xFD, 0x05}},
        {"-1", -1, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"INT_MAX", INT_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
        {"INT_MIN", INT_MIN, {0x80, 0x80, 0x80, 0x80, 0x08}},
    };
    for (const Case& c : cases) {
        Bytes out;
        mc_write_varint(out, c.value);
        EXPECT_EQ(out, c.bytes) << c.name;
        FrameCursor cursor{c.bytes, 0};
        auto back = mc_read_varint(cursor);
        ASSERT_TRUE(back) << c.name << ": " << back.error().to_string();
        EXPECT_EQ(*back, c.value) << c.name;
        // The cursor must stop right behind the last byte; one byte too many or too few would
        // shift each field read after it.
        EXPECT_EQ(cursor.pos, c.bytes.size()) << c.name;
    }
}

TEST(McVarInt, ReadingFailsCleanly) {
    struct Case {
        std::string_view name;
        Bytes bytes;
        std::string want;
    };
    // Five bytes already hold 35 bits, more than the value has, so a fifth byte with its top bit
    // set is an error even though a sixth byte is there to read. The cut row ends on a promise of
    // more, which reads as missing data and not as a short number.
    const Case cases[] = {
        {"empty", {}, "varint byte: unexpected end of data"},
        {"cut after a continuation", {0x80, 0x80}, "varint byte: unexpected end of data"},
        {"fifth byte continues", {0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x01}, "varint too long"},
    };
    for (const Case& c : cases) {
        FrameCursor cursor{c.bytes, 0};
        auto r = mc_read_varint(cursor);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().to_string(), c.want) << c.name;
    }
    // High bits of a fifth byte that do not fit are dropped.
    Bytes wide = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    FrameCursor cursor{wide, 0};
    // The fifth byte's bits belong at positions 28 to 34. Just the lowest four fit, so 0x7F counts
    // as 0x0F and the result is all ones, the same -1 as in the table above.
    EXPECT_EQ(mc_read_varint(cursor).value(), -1);
}

TEST(McString, ReadsBoundedLossyText) {
    struct Case {
        std::string_view name;
        Bytes bytes;
        std::string want; // the text, or "error:" and the error chain
        size_t want_pos;
    };
    // A string is a VarInt byte count followed by that many bytes. In the lossy row 0xFF becomes
    // one replacement character and the cut sequence 0xE2 0x82 becomes one more. The three length
    // bytes 0x81 0x80 0x20 make 1 + 0 + 32 * 16384 = 524289. want_pos shows what a failed read has
    // used up: a refused length leaves the cursor behind the length, and a string cut short leaves
    // it at the end of the data.
    const Case cases[] = {
        {"plain", {0x02, 'h', 'i', 'x'}, "hi", 3},
        {"invalid UTF-8 replaced", {0x04, 'a', 0xFF, 0xE2, 0x82}, "a\xEF\xBF\xBD\xEF\xBF\xBD", 5},
        {"too long", {0x81, 0x80, 0x20}, "error:string too long: 524289", 3},
        {"negative", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, "error:string too long: -1", 5},
        {"longer than the frame", {0x05, 'a', 'b'}, "error:read string: unexpected end of data", 3},
        {"no length", {}, "error:varint byte: unexpected end of data", 0},
    };
    for (const Case& c : cases) {
        FrameCursor cursor{c.bytes, 0};
        auto r = mc_read_string(cursor);
        // Text and failure share one column; the prefix keeps an error from passing as a text that
        // was read.
        std::string got = r ? *r : "error:" + r.error().to_string();
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_EQ(cursor.pos, c.want_pos) << c.name;
    }
}

TEST(McHandshake, AnnouncesHostAndPort) {
    Bytes body = mc_handshake_body("localhost", 25565);
    // The body has no frame length in front. It holds packet id 0, protocol 765 as a VarInt (0xFD
    // 0x05), the host with its length 9, the port and the next state 1. The port is a plain
    // big-endian pair, 0x63DD for 25565, and not the VarInt 0xDD 0xC7 0x01.
    Bytes want = {0x00, 0xFD, 0x05, 0x09, 'l', 'o',  'c',  'a',
                  'l',  'h',  'o',  's',  't', 0x63, 0xDD, 0x01};
    EXPECT_EQ(body, want);

    std::string long_host(130, 'h');
    Bytes big = mc_handshake_body(long_host, 1);
    // Id, protocol, host length, host, port and next state, in that order. The host length takes
    // two bytes from 128 characters on, which moves everything behind it by one.
    ASSERT_EQ(big.size(), 1u + 2 + 2 + 130 + 2 + 1);
    EXPECT_EQ(big[3], 0x82); // 130 as a two-byte VarInt
    EXPECT_EQ(big[4], 0x01);
}

TEST(McAddress, SplitsAtTheLastColon) {
    struct Case {
        std::string_view name;
        std::string_view in;
        std::string_view host;
        uint16_t port;
    };
    // A port that cannot be used (empty, a word, negative, above 65535) gives the default 25565
    // with no error, yet the host is still cut at the colon. Callers therefore cannot tell a
    // mistyped port from an absent one. Brackets stay part of the host, and an empty host is
    // passed on as it is.
    const Case cases[] = {
        {"no colon", "play.example.org", "play.example.org", 25565},
        {"port", "play.example.org:25570", "play.example.org", 25570},
        {"plus sign", "h:+25570", "h", 25570},
        {"empty port", "h:", "h", 25565},
        {"lone minus", "h:-", "h", 25565},
        {"lone plus", "h:+", "h", 25565},
        {"negative", "h:-5", "h", 25565},
        {"word", "h:abc", "h", 25565},
        {"too big", "h:65536", "h", 25565},
        {"largest", "h:65535", "h", 65535},
        {"several colons", "a:b:7", "a:b", 7},
        {"bracketed IPv6", "[::1]:25566", "[::1]", 25566},
        {"empty host", ":80", "", 80},
    };
    for (const Case& c : cases) {
        ServerAddress a = split_server_address(c.in);
        EXPECT_EQ(a.host, c.host) << c.name;
        EXPECT_EQ(a.port, c.port) << c.name;
    }
}

TEST(McMotd, MakesTheDescriptionPlain) {
    struct Case {
        std::string_view name;
        std::string_view doc; // {"description": ...} or a whole document
        std::string_view want;
    };
    // The sign is dropped together with the whole character after it, not the next byte: removing
    // one byte of "ж" would leave half a character behind. Parts are joined in the order text,
    // translate, extra, at any depth shown here. Trimming touches just the ends of the joined
    // text, so "Welcome to " keeps the space before the next part, while "Hi §" loses its sign and
    // then its space.
    const Case cases[] = {
        {"colour codes", R"({"description":"§aHello §lWorld"})", "Hello World"},
        {"lone sign at the end", R"({"description":"Hi §"})", "Hi"},
        {"sign before a two-byte character", R"({"description":"§жok"})", "ok"},
        {"text, translate, extra",
         R"({"description":{"text":"A","translate":"B","extra":[{"text":"C"},"D"]}})", "ABCD"},
        {"bare strings among styled parts",
         R"({"description":{"text":"","extra":["Welcome to ",{"text":"EZU","bold":true}," network ",{"text":"now"}]}})",
         "Welcome to EZU network now"},
        {"a list of parts", R"({"description":["§aOne ",{"text":"two"}," three"]})",
         "One two three"},
        {"nested extra",
         R"({"description":{"text":"§6A","extra":[{"extra":[{"text":" B "}]},{"text":"C§"}]}})",
         "A B C"},
        {"one-part list", R"({"description":["x"]})", "x"},
        {"number", R"({"description":5})", ""},
        {"null", R"({"description":null})", ""},
        {"missing", R"({})", ""},
        {"trimmed", R"({"description":"  spaced\n"})", "spaced"},
    };
    for (const Case& c : cases) {
        auto doc = json::read_document<json::Value>(c.doc);
        ASSERT_TRUE(doc) << c.name;
        // The lookup's result goes in unchecked, so motd_text has to accept a description that is
        // not there as well as one of the wrong type.
        EXPECT_EQ(motd_text(doc->find("description")), c.want) << c.name;
    }
}

// gtest builds a new fixture for each test, so neither a script nor a logged request carries over
// from one test to the next.
class ServerPingTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a service
    // that did not start.
    void SetUp() override { ASSERT_TRUE(service.ok()); }

    // The script is set before the ping because it decides how the service answers that
    // connection; it then stays in force until the next call. Tests that wait for a time-out pass
    // a shorter io.
    ServerStatus ping(const nlohmann::json& script, std::chrono::milliseconds io = 3000ms) {
        service.set_status_script(script);
        return mc_ping(PingEntry{"inst", service.mc_address()}, PingTimeouts{2000ms, io});
    }

    DevService service;
};

TEST_F(ServerPingTest, ReadsWhatTheServerAnswers) {
    struct Case {
        std::string_view name;
        nlohmann::json status;
        std::string version;
        std::string motd;
        uint32_t online;
        uint32_t max;
    };
    // Odd or absent fields do not fail the ping: a negative or fractional count becomes 0 and a
    // version name that is a number becomes an empty text. A whole number that is too large wraps:
    // 4294967297 is 2^32 + 1, so 1 remains.
    const Case cases[] = {
        {"ordinary",
         nlohmann::json::parse(R"({"version":{"name":"1.20.4"},"players":{"online":7,"max":100},
                                   "description":"§aДобро §lпожаловать"})"),
         "1.20.4", "Добро пожаловать", 7, 100},
        {"nested extra",
         nlohmann::json::parse(
             R"({"description":{"text":"A","extra":[{"text":"B","extra":[{"text":"C"}]},"D"]}})"),
         "", "ABCD", 0, 0},
        {"description as a list of parts",
         nlohmann::json::parse(R"({"description":["Welcome to ",{"text":"EZU"}," now"]})"), "",
         "Welcome to EZU now", 0, 0},
        {"counts that are not counts",
         nlohmann::json::parse(R"({"players":{"online":-5,"max":3.5},"version":{"name":5}})"), "",
         "", 0, 0},
        {"count above 32 bits keeps its low bits",
         nlohmann::json::parse(R"({"players":{"online":4294967297,"max":1}})"), "", "", 1, 1},
        {"no players", nlohmann::json::parse(R"({"description":"x"})"), "", "x", 0, 0},
    };
    for (const Case& c : cases) {
        ServerStatus st = ping({{"status", c.status}});
        ASSERT_TRUE(st.ok) << c.name << ": " << error_text(st);
        EXPECT_EQ(st.instance_id, "inst") << c.name;
        EXPECT_EQ(st.version, c.version) << c.name;
        EXPECT_EQ(st.motd, c.motd) << c.name;
        EXPECT_EQ(st.online, c.online) << c.name;
        EXPECT_EQ(st.max, c.max) << c.name;
        EXPECT_LT(st.latency_ms, 3000u) << c.name;
    }

    // The handshake the server saw: protocol 765, host and port as given.
    auto seen = service.requests("MC", "/status");
    // The last entry is taken below, so there must be one. Its body is itself JSON text and needs
    // a second parse.
    ASSERT_FALSE(seen.empty());
    auto hs = nlohmann::json::parse(seen.back()["body"].get<std::string>());
    EXPECT_EQ(hs["protocol"], 765);
    EXPECT_EQ(hs["host"], "127.0.0.1");
    EXPECT_EQ(hs["port"], service.mc_port());
    EXPECT_EQ(hs["next_state"], 1);
}

TEST_F(ServerPingTest, BadAnswersGiveTheirErrorChains) {
    // The text has 19 bytes, so its length fits in one byte, as the padding sum below assumes. At
    // 128 bytes the length would take two and the frame would be one byte over the limit.
    const std::string small = R"({"description":"x"})";
    // A frame of exactly the largest length: id, a one-byte string length, text, padding.
    const size_t pad = 262144 - 1 - 1 - small.size();
    // 151 bytes, longer than the 100 the error message quotes, so the cut shows in the expected
    // text.
    const std::string bad_json = "{" + std::string(150, 'z');
    struct Case {
        std::string_view name;
        nlohmann::json script;
        std::string want; // "ok" or the start of the error chain
        bool exact;
    };
    // Lengths 0, 262145 and -1 lie just outside the accepted range and 262144 is its top. In the
    // row with a string longer than the frame, 29 bytes are announced and 19 are there. Rows that
    // are not exact end in wording left open here, such as the JSON reader's own message.
    const Case cases[] = {
        {"frame length 0", {{"frame_length", 0}}, "unreasonable response length: 0", true},
        {"frame length 262145",
         {{"frame_length", 262145}},
         "unreasonable response length: 262145",
         true},
        {"negative frame length", {{"frame_length", -1}}, "unreasonable response length: -1", true},
        {"frame length 262144 is accepted", {{"json_text", small}, {"pad", pad}}, "ok", true},
        {"packet id 1", {{"packet_id", 1}}, "unexpected packet id: 1", true},
        {"string too long",
         {{"string_length", 524289}},
         "read json string: string too long: 524289",
         true},
        {"string longer than the frame",
         {{"json_text", small}, {"string_length", small.size() + 10}},
         "read json string: read string: unexpected end of data",
         true},
        {"text that is not JSON",
         {{"json_text", bad_json}},
         "parse status json: " + bad_json.substr(0, 100) + ": ",
         false},
        {"a silent server", {{"silent", true}}, "read resp len: varint byte: timed out", true},
        // Depending on timing the close shows in the request's writes or
        // in the first read of the answer.
        {"closed at once", {{"close", true}}, "read resp len: varint byte: |write ", false},
    };
    for (const Case& c : cases) {
        auto started = std::chrono::steady_clock::now();
        // With 400 ms the silent server is given up on quickly; the 3 s bound then catches a read
        // that ignores its limit.
        ServerStatus st = ping(c.script, 400ms);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, 3s) << c.name;
        if (c.want == "ok") {
            EXPECT_TRUE(st.ok) << c.name << ": " << error_text(st);
            EXPECT_EQ(st.motd, "x") << c.name;
            continue;
        }
        ASSERT_FALSE(st.ok) << c.name;
        ASSERT_TRUE(st.error) << c.name;
        if (c.exact) {
            EXPECT_EQ(error_text(st), c.want) << c.name;
        } else {
            // want may list several prefixes split by '|', and one match is enough. For "read resp
            // len: varint byte: |write " the first round takes the 28 characters before the bar,
            // and the second starts at 29 and takes "write ". Without a bar the whole text is
            // tried once. An empty alternative would match any error, so a row must not begin or
            // end with a bar.
            bool matched = false;
            for (size_t from = 0; from <= c.want.size();) {
                size_t bar = c.want.find('|', from);
                std::string want =
                    c.want.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
                matched = matched || error_text(st).starts_with(want);
                if (bar == std::string::npos) break;
                from = bar + 1;
            }
            EXPECT_TRUE(matched) << c.name << ": " << error_text(st);
        }
        if (c.name == "a silent server") {
            // The page tells a time-out apart by its kind, not its words.
            EXPECT_EQ(st.error->kind(), ErrorKind::Timeout);
        }
        // A failed status still names its instance, so the receiver knows which entry it belongs
        // to; the other fields keep their empty values.
        EXPECT_EQ(st.instance_id, "inst") << c.name;
        EXPECT_EQ(st.latency_ms, 0u) << c.name;
        EXPECT_TRUE(st.version.empty() && st.motd.empty() && st.online == 0 && st.max == 0)
            << c.name;
    }
}

TEST_F(ServerPingTest, AddressesThatLeadNowhere) {
    struct Case {
        std::string_view name;
        std::string address;
        std::string want;
    };
    const uint16_t dead = testing_support::dead_port();
    // The blank address is refused as empty after trimming, before any connection. The other uses
    // a port from dead_port, where the connection is expected to be refused.
    const Case cases[] = {
        {"blank", " \t ", "empty address"},
        {"refused", "127.0.0.1:" + std::to_string(dead),
         "connect 127.0.0.1:" + std::to_string(dead) + ": Connection refused"},
    };
    for (const Case& c : cases) {
        ServerStatus st = mc_ping(PingEntry{"x", c.address}, PingTimeouts{1000ms, 1000ms});
        ASSERT_FALSE(st.ok) << c.name;
        // Just the start is compared, so the system's error text may go on after the expected
        // words.
        EXPECT_EQ(error_text(st).substr(0, c.want.size()), c.want)
            << c.name << ": " << error_text(st);
        if (c.name == "refused") {
            EXPECT_EQ(st.error->kind(), ErrorKind::Connect);
        }
    }
}

TEST_F(ServerPingTest, ASweepSendsOneStatusPerEntryInOrder) {
    service.set_status_script(nlohmann::json::object());
    auto [tx, rx] = make_channel<ServerStatus>();
    // The sender goes with the sweep, as the job's does.
    ping_servers({{"a", service.mc_address()}, {"b", ""}, {"c", " " + service.mc_address() + " "}},
                 Sender<ServerStatus>(std::move(tx)), {});
    // "b" has no address and fails, but the sweep goes on to "c", whose surrounding spaces do not
    // matter.
    std::vector<std::pair<std::string, bool>> got;
    // The sweep has returned, so its statuses are already queued and try_recv need not wait. The
    // sender was moved into the call and is gone, which is why the queue ends in ChannelClosed; a
    // sender still alive would end the loop with a different answer and fail the check.
    for (;;) {
        auto m = rx.try_recv();
        if (auto* st = std::get_if<ServerStatus>(&m)) {
            got.emplace_back(st->instance_id, st->ok);
            continue;
        }
        EXPECT_TRUE(std::holds_alternative<ChannelClosed>(m));
        break;
    }
    std::vector<std::pair<std::string, bool>> want = {{"a", true}, {"b", false}, {"c", true}};
    EXPECT_EQ(got, want);

    // Nobody listening: the sweep stops after the entry it was on.
    service.clear_log();
    // Moving the receiver into a variable of the inner block destroys it at the closing brace, so
    // the first send finds nobody. One logged request then shows that "a" was pinged and "b" was
    // not. Without the cleared log, the two pings of the sweep above would count too.
    auto [tx2, rx2] = make_channel<ServerStatus>();
    { auto drop = std::move(rx2); }
    ping_servers({{"a", service.mc_address()}, {"b", service.mc_address()}}, tx2, {});
    EXPECT_EQ(service.requests("MC", "/status").size(), 1u);

    // An empty list ends at once with no message.
    auto [tx3, rx3] = make_channel<ServerStatus>();
    ping_servers({}, Sender<ServerStatus>(std::move(tx3)), {});
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(rx3.try_recv()));

    // A stopped sweep pings nothing more.
    service.clear_log();
    auto [tx4, rx4] = make_channel<ServerStatus>();
    // The stop is requested before the call, so the token has to be looked at before the first
    // ping. The skipped entry gets no status at all: a receiver must not wait for one per entry
    // once it has stopped a sweep.
    std::stop_source stop;
    stop.request_stop();
    ping_servers({{"a", service.mc_address()}}, Sender<ServerStatus>(std::move(tx4)),
                 stop.get_token());
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(rx4.try_recv()));
    EXPECT_TRUE(service.requests("MC", "/status").empty());
}

} // namespace
} // namespace ezu
