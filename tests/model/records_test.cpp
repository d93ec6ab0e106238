// Release catalogue, version profile, whitelist, account and wallet records:
// required fields, defaults, nulls and the array form, record by record.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "model/account.h"
#include "model/release.h"
#include "model/version_profile.h"
#include "model/wallet.h"

namespace ezu {
namespace {

// Checks how JSON documents turn into records, and the exact error text when they are refused. The
// first test runs a table in which each row pairs a document with a reader for one record type,
// and compares only success or the message. The second goes through the parse functions and looks
// at the values that reached the fields, defaults included. Absent, null and positional fields get
// separate rows because they can end differently: an account may omit `username` or have a null
// `email`, but a null `username` is an error.
struct Case {
    // A view is enough here because the table names its rows with string literals, which outlive
    // it.
    std::string_view name;
    std::function<std::string(std::string_view)> read;
    std::string doc;
    // Compared as a whole string, so a change in the wording of a parser message fails the row.
    std::string expected; // "ok" or the error message
};

// Hides the record type T behind one function signature, so that readers of different records fit
// in the same array. The parsed value is dropped: a row ending in "ok" shows that the document was
// accepted, not what was read from it.
template <class T> std::function<std::string(std::string_view)> reader() {
    return [](std::string_view doc) {
        auto r = json::read_document<T>(doc);
        return r ? std::string("ok") : r.error().message;
    };
}

TEST(Records, RequiredDefaultsAndTypes) {
    // In the array form, fields are matched by position, and the length in an error is the index
    // of the first element that was needed but absent, not the array's size. `["1"]` as a
    // ReleaseEntry gives 2: index 1, the size, may be left out, while index 2, `sha256`, may not.
    // Likewise `[1,-2,3,"r"]` as a VispaTx skips the optional `ref_text` at 4 and stops at 5.
    // NfVersion is stricter as an array than as an object: `arguments` can be left out of the
    // object, but the array needs at least a null in its place.
    const Case cases[] = {
        // Release catalogue
        {"catalogue with only latest", reader<Releases>(), R"({"latest":"1.0"})", "ok"},
        {"entry missing sha256 and url", reader<ReleaseEntry>(), R"({"version":"1","sig":"s"})",
         "missing field `sha256`"},
        {"negative size", reader<ReleaseEntry>(),
         R"({"version":"1","size":-1,"sha256":"a","sig":"b","url":"u"})",
         "invalid value: integer `-1`, expected u64"},
        {"entry of five elements", reader<ReleaseEntry>(), R"(["1",2,"a","b","u"])", "ok"},
        {"entry of one element", reader<ReleaseEntry>(), R"(["1"])",
         "invalid length 2, expected struct ReleaseEntry with 6 elements"},
        {"delta list", reader<std::vector<DeltaEntry>>(),
         R"([{"from":"0.9","url":"p"},["0.8",1,"h","q"]])", "ok"},
        // Version profiles
        {"profile without arguments", reader<NfVersion>(), R"({"id":"1.20.1"})", "ok"},
        {"profile with null arguments", reader<NfVersion>(), R"({"arguments":null})", "ok"},
        {"profile with null id", reader<NfVersion>(), R"({"id":null})",
         "invalid type: null, expected a string"},
        {"game of any values", reader<NfVersion>(), R"({"arguments":{"game":[1,[2],{"a":3}]}})",
         "ok"},
        {"null game", reader<NfVersion>(), R"({"arguments":{"game":null}})",
         "invalid type: null, expected a sequence"},
        {"profile array of one", reader<NfVersion>(), R"(["1.20.1"])",
         "invalid length 1, expected struct NfVersion with 2 elements"},
        {"profile array with null", reader<NfVersion>(), R"(["1.20.1",null])", "ok"},
        // Whitelist
        {"entry missing both keys", reader<WhitelistEntry>(), R"({"category":"x"})",
         "missing field `sha256`"},
        {"null display name", reader<WhitelistEntry>(),
         R"({"sha256":"a","filename":"b","display_name":null})",
         "invalid type: null, expected a string"},
        {"empty whitelist answer", reader<WhitelistResp>(), "{}", "missing field `mods`"},
        {"whitelist array without mods", reader<WhitelistResp>(), "[]",
         "invalid length 0, expected struct WhitelistResp with 1 element"},
        // Account
        {"empty account", reader<AccountMe>(), "{}", "ok"},
        {"null email", reader<AccountMe>(), R"({"email":null})", "ok"},
        {"null username", reader<AccountMe>(), R"({"username":null})",
         "invalid type: null, expected a string"},
        {"fractional id", reader<AccountMe>(), R"({"id":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {"id as text", reader<AccountMe>(), R"({"id":"7"})",
         "invalid type: string \"7\", expected i64"},
        {"session id as text", reader<SessionItem>(), R"({"id":"7"})", "ok"},
        {"null items", reader<AccountSessions>(), R"({"items":null})",
         "invalid type: null, expected a sequence"},
        {"short account array", reader<AccountMe>(), R"([1,"u"])", "ok"},
        {"something after the object", reader<AccountStats>(), "{} {}", "trailing characters"},
        // Wallet
        {"balance only", reader<VispaBalance>(), R"({"balance":5})", "ok"},
        {"no balance", reader<VispaBalance>(), R"({"recent":[]})", "missing field `balance`"},
        {"null recent", reader<VispaBalance>(), R"({"balance":5,"recent":null})",
         "invalid type: null, expected a sequence"},
        {"repeated recent", reader<VispaBalance>(), R"({"balance":5,"recent":[],"recent":[]})",
         "duplicate field `recent`"},
        {"null ref_text", reader<VispaTx>(),
         R"({"id":1,"delta":-2,"balance_after":3,"reason":"r","ref_text":null,"created_at":4})",
         "invalid type: null, expected a string"},
        {"fractional delta", reader<VispaTx>(),
         R"({"id":1,"delta":5.0,"balance_after":3,"reason":"r","created_at":4})",
         "invalid type: floating point `5`, expected i64"},
        {"transaction array ends after reason", reader<VispaTx>(), R"([1,-2,3,"r"])",
         "invalid length 5, expected struct VispaTx with 6 elements"},
        {"transaction array ends earlier", reader<VispaTx>(), R"([1,-2])",
         "invalid length 2, expected struct VispaTx with 6 elements"},
        {"empty history", reader<HistoryResp>(), "{}", "ok"},
        {"top-up without url", reader<TopupResp>(), R"({"payment_id":"p"})",
         "missing field `confirmation_url`"},
        {"top-up with null qr", reader<TopupResp>(),
         R"({"payment_id":"p","confirmation_url":"u","qr_data":null})", "ok"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed name
    // tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(c.read(c.doc), c.expected) << c.name;
}

TEST(Records, ValuesRead) {
    // Mixes both forms in one document: the version is an array whose sixth element lists deltas,
    // and the delta inside is an object without `size` and `sha256`, which must come out as 0 and
    // an empty string.
    auto rel = parse_releases(
        R"({"latest":"0.2","versions":[["0.2",10,"ab","cd","/r/0.2",[{"from":"0.1","url":"d"}]]]})");
    ASSERT_TRUE(rel) << rel.error().display();
    // The size has to be asserted before the indexing below, since `[0]` on an empty vector is
    // undefined behaviour.
    ASSERT_EQ(rel->versions.size(), 1u);
    EXPECT_EQ(rel->versions[0].url, "/r/0.2");
    ASSERT_EQ(rel->versions[0].deltas.size(), 1u);
    EXPECT_EQ(rel->versions[0].deltas[0].size, 0u);
    EXPECT_EQ(rel->versions[0].deltas[0].sha256, "");

    // The outer array stands for the arguments record and the inner one for its first field,
    // `jvm`. With no second element, `game` ends up empty instead of raising a length error.
    auto args = parse_nf_arguments(R"([["-Xss1M"]])");
    ASSERT_TRUE(args);
    EXPECT_EQ(args->jvm.size(), 1u);
    EXPECT_TRUE(args->game.empty());

    // Despite the singular name, the result is a list, hence the index after the dereference.
    auto wl = parse_whitelist_entry(R"([{"sha256":"a","filename":"b"}])");
    ASSERT_TRUE(wl);
    EXPECT_EQ((*wl)[0].display_name, "");

    // With all six elements present, `ref_text` is taken from index 4, the position that the
    // shorter arrays in the table leave out.
    auto tx = parse_vispa_tx(R"([1,-2,3,"r","ref",4])");
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->delta, -2);
    EXPECT_EQ(tx->ref_text, "ref");

    // An empty object is a valid per-server entry, and its `sessions` count falls back to 0.
    auto stats = parse_account_stats(R"({"per_server":[{}]})");
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->per_server.size(), 1u);
    EXPECT_EQ(stats->per_server[0].sessions, 0);

    auto top = parse_topup_resp(R"({"payment_id":"p","confirmation_url":"u"})");
    ASSERT_TRUE(top);
    EXPECT_FALSE(top->qr_data);

    // The same names appear after "expected" in the table's length errors, such as "expected
    // struct NfVersion with 2 elements".
    EXPECT_EQ(expecting_nf_version(), "struct NfVersion");
    EXPECT_EQ(expecting_whitelist_entry(), "struct WhitelistEntry");
}

} // namespace
} // namespace ezu
