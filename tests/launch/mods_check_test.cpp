// The mods check against the manifest and the whitelist of the local test
// service.
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "core/sha256.h"
#include "launch/mods_check.h"
#include "launch_fixtures.h"
#include "support/devservice.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::DevService;
using testing_support::TempDir;
using testing_support::write_file;

// Works on its own copy and returns it. The cast to unsigned char matters because std::toupper is
// undefined for negative char values.
std::string to_upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Each test gets its own service, temp folder and file list. Tests change files and the pack
// between calls, and check() reads the current state every time.
class ModsCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // service that did not start.
        ASSERT_TRUE(service.ok());
        settings = mods_whitelist_settings();
        settings.timeout = std::chrono::seconds(5);
    }

    // Builds a manifest entry whose digest and size come from the content. Nothing is written to
    // disk; a file matches the entry only if a test writes the same bytes.
    ManifestFile listed(std::string path, std::string_view content) {
        return {std::move(path), sha256_hex(content), content.size(), ""};
    }
    // The base URL is passed with a slash at its end, while InstanceIdIsPercentEncoded expects the
    // logged target to begin with a single one.
    Result<void> check(std::string_view id = "main") {
        return check_mods(pack, service.base_url() + "/", id, files, settings);
    }
    size_t whitelist_requests() { return service.requests("GET", "/api/mods/whitelist").size(); }

    DevService service;
    TempDir tmp;
    // Initialised from tmp, so it has to stay declared after it. The folder itself is not created
    // here.
    fs::path pack = tmp / "pack";
    std::vector<ManifestFile> files;
    http::ClientSettings settings;
};

// The pack exists but has no mods folder, which ends the check before any request. An empty mods
// folder does cause one, as InstanceIdIsPercentEncoded shows.
TEST_F(ModsCheck, NoModsFolderPassesWithoutAsking) {
    fs::create_directories(pack);
    EXPECT_TRUE(check());
    EXPECT_EQ(whitelist_requests(), 0u);
}

TEST_F(ModsCheck, ManifestAndWhitelistDecideByContent) {
    // The backslash path must still count as lying in mods/. The config entry is there to show
    // that a digest listed outside mods/ permits no mod: x.jar below has those very bytes and is
    // refused.
    files = {listed("mods\\published.jar", "published mod"), listed("config/x.jar", "not a mod")};
    // Upper-case digest in the manifest matches too.
    files.push_back({"mods/upper.jar", to_upper(sha256_hex("upper")), 5, ""});
    nlohmann::json entry = nlohmann::json::object();
    entry["filename"] = "w.jar";
    entry["sha256"] = to_upper(sha256_hex("allowed"));
    nlohmann::json lists = nlohmann::json::object();
    // The whitelist is keyed by instance id; "main" is the default id of check().
    lists["main"] = nlohmann::json::array({entry});
    service.control("PUT", "/__whitelist", lists);
    // No manifest entry has this name. It passes because its bytes have the digest of
    // published.jar.
    write_file(pack / "mods" / "renamed.jar", "published mod");
    write_file(pack / "mods" / "upper.jar", "upper");
    write_file(pack / "mods" / "w.jar", "allowed");
    write_file(pack / "mods" / "notes.txt", "not a jar");
    // This file and CAPS.JAR are in neither list, yet the check passes: subfolders are not entered
    // and the ending is compared by case.
    write_file(pack / "mods" / "sub" / "deep.jar", "not looked at");
    write_file(pack / "mods" / "CAPS.JAR", "not looked at");
    auto ok = check();
    EXPECT_TRUE(ok) << ok.error().to_string();

    write_file(pack / "mods" / "extra.jar", "config/x is not a mod");
    write_file(pack / "mods" / "x.jar", "not a mod");
    // The target is a permitted jar, so only being a link can get a.jar refused.
    fs::create_symlink(pack / "mods" / "renamed.jar", pack / "mods" / "a.jar");
    auto refused = check();
    ASSERT_FALSE(refused);
    const std::string text = refused.error().to_string();
    EXPECT_TRUE(text.starts_with("лишние моды в pack/mods/: ")) << text;
    // The message shows the first 12 of the digest's 64 hex digits.
    EXPECT_NE(text.find(fmt::format("extra.jar (sha256 {})",
                                    sha256_hex("config/x is not a mod").substr(0, 12))),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(fmt::format("x.jar (sha256 {})", sha256_hex("not a mod").substr(0, 12))),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("a.jar (символическая ссылка — запрещено)"), std::string::npos) << text;
    // Neither the permitted jar nor the target of the link a.jar may be named.
    EXPECT_EQ(text.find("renamed.jar"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("попроси владельца сервера их разрешить.")) << text;
}

TEST_F(ModsCheck, FailedWhitelistStopsOnlyWithAnOffender) {
    files = {listed("mods/a.jar", "a")};
    write_file(pack / "mods" / "a.jar", "a");
    service.fault({{"path", "/api/mods/whitelist"}, {"status", 503}});
    // The manifest already covers a.jar, so the 503 does not matter yet.
    EXPECT_TRUE(check());

    write_file(pack / "mods" / "b.jar", "b");
    auto refused = check();
    ASSERT_FALSE(refused);
    // One jar off the manifest turns the same 503 into a refusal that gives the network cause and
    // names b.jar, but not a.jar.
    EXPECT_EQ(refused.error().to_string(),
              fmt::format("не удалось проверить моды по списку разрешённых (сеть: HTTP 503); и эти "
                          "jar-файлы не входят в список файлов сервера: b.jar (sha256 {}). Запуск "
                          "заблокирован для "
                          "безопасности — проверь интернет или убери лишние моды из pack/mods/.",
                          sha256_hex("b").substr(0, 12)));
}

TEST_F(ModsCheck, UnreadableWhitelistBodies) {
    write_file(pack / "mods" / "b.jar", "b");
    // The first body is valid JSON of the wrong shape, the second is no JSON; both end in the same
    // parse error.
    for (std::string_view body : {R"({"items":[]})", "not json"}) {
        // Drops the fault of the previous round, so that each body is answered on its own.
        service.clear_faults();
        service.fault(
            {{"path", "/api/mods/whitelist"}, {"status", 200}, {"body", std::string(body)}});
        auto refused = check();
        ASSERT_FALSE(refused) << body;
        EXPECT_NE(refused.error().to_string().find("(сеть: parse whitelist)"), std::string::npos)
            << body;
    }
    service.clear_faults();
    // In the format string doubled braces stand for single ones. The body is an outer array whose
    // one element is the list of entries.
    service.fault(
        {{"path", "/api/mods/whitelist"},
         {"status", 200},
         {"body", fmt::format(R"([[{{"filename":"b.jar","sha256":"{}"}}]])", sha256_hex("b"))}});
    EXPECT_TRUE(check()) << "the one-element array form reads like the object";
}

TEST_F(ModsCheck, InstanceIdIsPercentEncoded) {
    // Without this folder the check would return before sending the request examined below.
    fs::create_directories(pack / "mods");
    EXPECT_TRUE(check("my pack/1"));
    auto logged = service.requests("GET", "/api/mods/whitelist");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["target"], "/api/mods/whitelist?instance=my%20pack%2F1");
    EXPECT_EQ(logged[0]["headers"].value("user-agent", ""), http::kUserAgent);
    EXPECT_FALSE(logged[0]["headers"].contains("authorization"));
}

// A plain file at mods/ does not count as a missing folder: the whitelist is asked once, and only
// then does reading the folder fail.
TEST_F(ModsCheck, ModsAsAFileFailsAfterTheRequest) {
    write_file(pack / "mods", "a file");
    auto refused = check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain().front(), fmt::format("read {}", (pack / "mods").native()));
    EXPECT_EQ(whitelist_requests(), 1u);
}

} // namespace
} // namespace ezu
