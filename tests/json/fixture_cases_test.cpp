// Reference answers from an independent reader: every document of
// fixtures/json-reader-cases.tsv must give the same record or the same error
// text, line and column.
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/release.h"
#include "json/reader.h"

namespace ezu {
namespace {

// Loads documents from a tab-separated fixture, reads each into the record type its row names and
// compares the outcome with the row's expected answer. load_cases turns rows into cases,
// answer_for picks the type by name, and answer runs json::read_document and gives either the
// record rendered through a to_json overload or the error's display text. Successful answers are
// compared as parsed JSON, failures as exact text. The local records bring in narrow integers,
// optionals, maps and a nested record, next to the release types.
struct Sub {
    uint8_t a = 0;
    double b = 0;
};
EZU_JSON_RECORD(Sub, json::required("a", &Sub::a), json::defaulted("b", &Sub::b));

struct Probe {
    std::string id;
    uint32_t n = 0;
    uint64_t big = 0;
    int64_t s64 = 0;
    int16_t small = 0;
    bool flag = false;
    std::optional<std::string> opt;
    std::vector<std::string> tags;
    std::map<std::string, uint32_t> m;
    std::optional<Sub> sub;
    double ratio = 0;
};
EZU_JSON_RECORD(Probe, json::required("id", &Probe::id), json::defaulted("n", &Probe::n),
                json::defaulted("big", &Probe::big), json::defaulted("s64", &Probe::s64),
                json::defaulted("small", &Probe::small), json::defaulted("flag", &Probe::flag),
                json::required("opt", &Probe::opt), json::defaulted("tags", &Probe::tags),
                json::defaulted("m", &Probe::m), json::required("sub", &Probe::sub),
                json::defaulted("ratio", &Probe::ratio));

struct Settings {
    std::optional<uint32_t> ram_gb;
    std::optional<std::string> name;
};
EZU_JSON_RECORD(Settings, json::defaulted("ram_gb", &Settings::ram_gb),
                json::defaulted("name", &Settings::name));

// An empty optional becomes an explicit JSON null, so the key stays in the rendered object and
// must match a null in the expected answer.
template <class T> nlohmann::json opt_json(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json to_json(const Probe& p) {
    nlohmann::json sub = nullptr;
    if (p.sub) sub = {{"a", p.sub->a}, {"b", p.sub->b}};
    return {{"id", p.id},       {"n", p.n},       {"big", p.big},           {"s64", p.s64},
            {"small", p.small}, {"flag", p.flag}, {"opt", opt_json(p.opt)}, {"tags", p.tags},
            {"m", p.m},         {"sub", sub},     {"ratio", p.ratio}};
}
nlohmann::json to_json(const Settings& s) {
    return {{"ram_gb", opt_json(s.ram_gb)}, {"name", opt_json(s.name)}};
}
nlohmann::json to_json(const DeltaEntry& d) {
    return {{"from", d.from}, {"size", d.size}, {"sha256", d.sha256}, {"url", d.url}};
}
nlohmann::json to_json(const ReleaseEntry& e) {
    // Started as an array because a default-constructed value is null: a release without deltas
    // would render as null instead of [].
    nlohmann::json deltas = nlohmann::json::array();
    for (const auto& d : e.deltas)
        deltas.push_back(to_json(d));
    return {{"version", e.version}, {"size", e.size}, {"sha256", e.sha256},
            {"sig", e.sig},         {"url", e.url},   {"deltas", deltas}};
}
nlohmann::json to_json(const Releases& r) {
    nlohmann::json versions = nlohmann::json::array();
    for (const auto& e : r.versions)
        versions.push_back(to_json(e));
    return {{"latest", r.latest}, {"versions", versions}};
}

// "ok {json}" or "err {display}"
template <class T> std::string answer(std::string_view doc) {
    auto r = json::read_document<T>(doc);
    if (!r) return "err " + r.error().display();
    return "ok " + to_json(*r).dump();
}

std::string answer_for(const std::string& record, std::string_view doc) {
    if (record == "Probe") return answer<Probe>(doc);
    if (record == "Settings") return answer<Settings>(doc);
    if (record == "Releases") return answer<Releases>(doc);
    if (record == "ReleaseEntry") return answer<ReleaseEntry>(doc);
    if (record == "DeltaEntry") return answer<DeltaEntry>(doc);
    // This text begins with neither "ok " nor "err ", so a row naming a type not listed here fails
    // whether it expects a record or an error.
    return "unknown record " + record;
}

struct Case {
    // Counted from 1 with the header included, so a failure message points at the row in the
    // fixture file.
    int line;
    std::string record;
    std::string document;
    std::string expected;
};

std::vector<Case> load_cases() {
    std::ifstream in(EZU_TEST_FIXTURES "/json-reader-cases.tsv", std::ios::binary);
    std::vector<Case> cases;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (number == 1 || line.empty()) continue; // header
        auto t1 = line.find('\t');
        // The two tabs bound the document column. In a row of Probe, tab, "{}" with its quotes,
        // tab, t1 is 5 and t2 is 10, so the 10 - 5 - 1 = 4 characters from index 6 are parsed.
        auto t2 = line.find('\t', t1 + 1);
        Case c;
        c.line = number;
        c.record = line.substr(0, t1);
        // The document column is a JSON string literal.
        c.document = nlohmann::json::parse(line.substr(t1 + 1, t2 - t1 - 1)).get<std::string>();
        c.expected = line.substr(t2 + 1);
        cases.push_back(std::move(c));
    }
    return cases;
}

TEST(JsonReaderFixture, EveryReferenceCaseMatches) {
    auto cases = load_cases();
    // A file that cannot be opened yields no rows and no exception, and the loop below would then
    // pass without checking anything.
    ASSERT_GT(cases.size(), 100u) << "fixture file not found or empty";
    for (const auto& c : cases) {
        std::string got = answer_for(c.record, c.document);
        if (c.expected.starts_with("ok ")) {
            ASSERT_TRUE(got.starts_with("ok "))
                << "line " << c.line << ": " << c.document << "\n  got " << got;
            // Compared after parsing, so key order and spacing do not matter; the 3 skipped
            // characters are "ok ".
            EXPECT_EQ(nlohmann::json::parse(got.substr(3)),
                      nlohmann::json::parse(c.expected.substr(3)))
                << "line " << c.line << ": " << c.document;
        } else {
            EXPECT_EQ(got, c.expected) << "line " << c.line << ": " << c.document;
        }
    }
}

} // namespace
} // namespace ezu
