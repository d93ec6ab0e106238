// The pure parts of downloading: URL encoding, temporary names, Content-Range,
// the split into batches and the speed window.
#include <gtest/gtest.h>

#include "sync/download.h"
#include "sync/download_pool.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;

// Letters, digits and "-", ".", "_", "~" stay as they are, and so does "/", so empty segments and
// a trailing slash survive. Other bytes are escaped one by one: U+0442 is two bytes in UTF-8 and
// becomes "%D1%82". A backslash is data here, not a separator.
TEST(EncodeUrlPath, Table) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"mods/My Mod+1.jar", "mods/My%20Mod%2B1.jar"},
        {"a//b/", "a//b/"},
        {"config\\x.toml", "config%5Cx.toml"},
        {"\u0442.txt", "%D1%82.txt"},
        {"~a-b_c.d", "~a-b_c.d"},
        {"q?x#y%", "q%3Fx%23y%25"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_url_path(c.in), c.out) << c.in;
}

TEST(DownloadTempPath, OnePerDestination) {
    // The ending is added to the whole name and replaces no extension; otherwise "LICENSE" and
    // "LICENSE.part" would both give "LICENSE.tmp" and two downloads would write to one file.
    EXPECT_EQ(download_temp_path("/p/mods/x.jar"), "/p/mods/x.jar.tmp");
    EXPECT_EQ(download_temp_path("/p/.gitignore"), "/p/.gitignore.tmp");
    EXPECT_EQ(download_temp_path("/p/a.tar.gz"), "/p/a.tar.gz.tmp");
    // A name and the same name with ".part" added.
    EXPECT_NE(download_temp_path("/p/LICENSE"), download_temp_path("/p/LICENSE.part"));

    // Names the ending would take past the file-name limit: a short name of
    // their own in the same folder, the same every time, and no other
    // file's temporary or a name the manifest may give.
    const std::string at_limit = std::string(250, 'a') + ".toml";
    // At 253 bytes this name fits by itself, but with ".tmp" it comes to 257, so the length that
    // counts is the one with the ending.
    const std::string near_limit = std::string(248, 'a') + ".toml";
    for (const std::string& name : {at_limit, near_limit, std::string(251, 'a') + ".tom"}) {
        const fs::path tmp = download_temp_path("/p/config/" + name);
        EXPECT_EQ(tmp.parent_path(), "/p/config") << name;
        EXPECT_LE(tmp.filename().native().size(), 255u) << name;
        EXPECT_EQ(tmp, download_temp_path("/p/config/" + name)) << name;
        EXPECT_TRUE(tmp.filename().native().ends_with(".tmp.tmp")) << name;
    }
    // Both names are 255 bytes and share their first 250, so merely cutting them to make room for
    // ".tmp.tmp" would leave the same 247 letters for both.
    EXPECT_NE(download_temp_path("/p/config/" + at_limit),
              download_temp_path("/p/config/" + std::string(251, 'a') + ".tom"));
    // 246 + 5 + 4 is exactly 255 bytes, the longest result that still takes the plain ending.
    const std::string fits = std::string(246, 'a') + ".toml";
    EXPECT_EQ(download_temp_path("/p/" + fits), "/p/" + fits + ".tmp");
}

TEST(ContentRangeStart, Table) {
    struct Case {
        std::string_view value;
        std::optional<uint64_t> start;
    };
    // The unit may be absent and a plus sign is accepted, but a second space, a missing dash or an
    // empty number gives no value. That differs from 0, which is a valid start.
    const Case cases[] = {
        {"bytes 40-99/100", 40},
        {"bytes 0-99/100", 0},
        {"+7-9/10", 7},
        {"bytes  40-99/100", std::nullopt},
        {"bytes x-1/2", std::nullopt},
        {"bytes 40", std::nullopt},
        {"bytes -1/2", std::nullopt},
        {"bytes 4\x01-5/6", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_range_start(c.value), c.start) << c.value;
}

TEST(ContentRangeTotal, Table) {
    struct Case {
        std::string_view value;
        std::optional<uint64_t> total;
    };
    const Case cases[] = {
        {"bytes 40-99/100", 100},         {"bytes 0-0/1", 1},
        {"bytes 40-99/*", std::nullopt},  {"bytes 40-99/", std::nullopt},
        {"bytes 40-99/1x", std::nullopt}, {"bytes x-99/100", std::nullopt},
        {"bytes */100", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_range_total(c.value), c.total) << c.value;
}

TEST(RetryPause, Doubles) {
    using std::chrono::milliseconds;
    const milliseconds expected[] = {milliseconds(200), milliseconds(400), milliseconds(800),
                                     milliseconds(1600), milliseconds(3200)};
    // Attempts count from 1, so the first pause is the base itself and the fifth is 200 ms * 2^4 =
    // 3200 ms.
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(retry_pause(milliseconds(200), n), expected[n - 1]);
}

TEST(SplitForDownload, SmallFilesInChunksOf200) {
    std::vector<ManifestFile> files;
    for (int i = 0; i < 401; ++i)
        files.push_back({fmt::format("s{}", i), "", 10, ""});
    // The limit is inclusive: this file joins the 401 small ones, while one byte more makes a file
    // large.
    files.push_back({"edge", "", kSmallFileMax, ""});
    files.push_back({"big", "", kSmallFileMax + 1, ""});
    auto split = split_for_download(files);
    ASSERT_EQ(split.chunks.size(), 3u);
    EXPECT_EQ(split.chunks[0].size(), 200u);
    EXPECT_EQ(split.chunks[1].size(), 200u);
    // Chunks hold indices into the input, not files: 402 small files split into 200, 200 and the
    // last two, 400 and 401.
    EXPECT_EQ(split.chunks[2], (std::vector<size_t>{400, 401}));
    EXPECT_EQ(split.large, (std::vector<size_t>{402}));
    EXPECT_TRUE(split_for_download({}).chunks.empty());
}

TEST(SpeedWindow, LastThreeSecondsAndCappedEta) {
    using namespace std::chrono;
    auto t0 = steady_clock::now();
    std::vector<SpeedSample> s;
    push_speed_sample(s, t0, 0);
    push_speed_sample(s, t0 + milliseconds(400), 1000);
    EXPECT_EQ(speed_from_samples(s, t0 + milliseconds(400)), 0u); // under 0.5 s
    push_speed_sample(s, t0 + seconds(2), 4000);
    // Samples carry running totals, so the speed is the growth over the window: 4000 bytes in 2 s.
    EXPECT_EQ(speed_from_samples(s, t0 + seconds(2)), 2000u);
    // Samples older than 3 s fall out of the window, older than 6 s out of the list.
    push_speed_sample(s, t0 + seconds(7), 4000);
    // The samples at 0 s and 0.4 s are over 6 s old and go; the one at 2 s stays listed but lies
    // outside the 3 s window, which leaves a single sample and so no speed.
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(speed_from_samples(s, t0 + seconds(7)), 0u);

    EXPECT_EQ(eta_seconds(1000, 1000, 5), 0u);
    // Without a speed the answer is 0 rather than a division by zero.
    EXPECT_EQ(eta_seconds(1000, 0, 0), 0u);
    EXPECT_EQ(eta_seconds(1000, 0, 10), 100u);
    // 2^40 bytes at 1 byte/s would take far longer than the cap of 86400 s, one day.
    EXPECT_EQ(eta_seconds(uint64_t{1} << 40, 0, 1), 86400u);
}

} // namespace
} // namespace ezu
