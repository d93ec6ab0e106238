/*
 * Checks the pixel arithmetic behind backdrops, the frame file format, and the custom, instance
 * and video backgrounds against a local service. The first tests call plain functions with small
 * tables of input; the later ones share a fixture that gives each test its own folder and a
 * headless texture backend. There a picture goes from the service through a fetch or a job into a
 * file or decoded pixels, and only then into a texture. For videos a pass collects wants, rig.step
 * hands them to the jobs and rig.until waits for the outcome, so a want does nothing until it is
 * stepped.
 */
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/content.h"
#include "backend/address_rule.h"
#include "backend/http.h"
#include "core/base64.h"
#include "core/fs.h"
#include "core/siphash.h"
#include "image/frame_file.h"
#include "support/content_rig.h"
#include "support/devservice.h"
#include "support/many_scan_jpeg.h"
#include "ui/look/backdrop.h"
#include "ui/shell/custom_background.h"
#include "ui/shell/instance_background.h"
#include "ui/shell/video_background.h"

namespace ezu::ui {
namespace {

using namespace std::chrono_literals;
using testing_support::DevService;

// Each value fills all four channels of one pixel, so a table row reads as one number per pixel
// and the alpha goes through the same sums as the colours.
std::vector<uint8_t> row_of(std::initializer_list<uint8_t> values) {
    std::vector<uint8_t> px;
    for (uint8_t v : values)
        px.insert(px.end(), {v, v, v, v});
    return px;
}

TEST(BoxBlur, Table) {
    struct Case {
        std::string_view name;
        std::vector<uint8_t> in;
        int w, h, r, passes;
        std::vector<uint8_t> out;
    };
    // The second pass works on the truncated result of the first. In the last case 255 spreads to
    // 85, 85, 85, and the next pass gives 85 / 3 = 28, 170 / 3 = 56 and 255 / 3 = 85 in the
    // middle.
    const Case cases[] = {
        {"radius 0 leaves it", row_of({0, 90, 255}), 3, 1, 0, 1, row_of({0, 90, 255})},
        {"empty picture", {}, 0, 0, 3, 2, {}},
        // Clamped edges: (0+0+90)/3, (0+90+255)/3, (90+255+255)/3.
        {"one row, radius 1", row_of({0, 90, 255}), 3, 1, 1, 1, row_of({30, 115, 200})},
        {"one column, radius 1", row_of({0, 90, 255}), 1, 3, 1, 1, row_of({30, 115, 200})},
        // A 1-pixel-wide picture: the horizontal pass changes nothing, the
        // vertical one does; truncation: (10+10+11)/3 = 10.
        {"truncates", row_of({10, 10, 11}), 1, 3, 1, 1, row_of({10, 10, 10})},
        {"two passes", row_of({0, 0, 0, 255, 0, 0, 0}), 7, 1, 1, 2,
         row_of({0, 28, 56, 85, 56, 28, 0})},
    };
    for (const auto& c : cases) {
        // The blur writes into the buffer it is given, so the const case is copied first.
        auto px = c.in;
        box_blur_rgba(px, c.w, c.h, c.r, c.passes);
        EXPECT_EQ(px, c.out) << c.name;
    }
    // Alpha is blurred like the colours.
    std::vector<uint8_t> px = {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0};
    box_blur_rgba(px, 3, 1, 1, 1);
    // The first pixel counts its own 0 twice, because the edge is clamped, and the 255 beside it
    // once: 255 / 3 = 85.
    EXPECT_EQ(px[3], 85);
}

TEST(CoverCrop, Table) {
    struct Case {
        std::string_view name;
        // The picture's size comes first, then the size of the area it has to cover.
        float tw, th, rw, rh;
        CoverUv uv;
    };
    // The crop keeps the picture's shape and cuts the longer direction equally on both sides. A
    // 2000 x 500 picture in a 1000 x 500 area shows half its width, so u runs from 0.25 to 0.75.
    // With height 0 taken as 1, a 100 x 100 picture shows a hundredth of its height, 0.495 to
    // 0.505.
    const Case cases[] = {
        {"same aspect", 1600, 900, 800, 450, {0, 0, 1, 1}},
        {"wider picture cut left and right", 2000, 500, 1000, 500, {0.25f, 0, 0.75f, 1}},
        {"taller picture cut top and bottom", 500, 1000, 1000, 500, {0, 0.375f, 1, 0.625f}},
        {"zero height counts as one", 100, 100, 100, 0, {0, 0.495f, 1, 0.505f}},
    };
    for (const auto& c : cases) {
        auto uv = cover_uv(c.tw, c.th, c.rw, c.rh);
        // The corners are fractions worked out in floats, so they are compared within a small
        // tolerance and not for equality.
        EXPECT_NEAR(uv.u0, c.uv.u0, 1e-5) << c.name;
        EXPECT_NEAR(uv.v0, c.uv.v0, 1e-5) << c.name;
        EXPECT_NEAR(uv.u1, c.uv.u1, 1e-5) << c.name;
        EXPECT_NEAR(uv.v1, c.uv.v1, 1e-5) << c.name;
    }
}

TEST(BackdropBuffers, SmokeRecipeAndCustomCopy) {
    // A null picture asks for the plain recipe, which needs no source pixels.
    auto plain = smoke_backdrop_buffer(nullptr);
    ASSERT_EQ(plain.width, 480);
    EXPECT_EQ(plain.pixels[0], 0x05);
    EXPECT_EQ(plain.pixels[2], 0x0C);
    RgbaImage pic;
    pic.width = 2;
    pic.height = 1;
    // Two pixels in one row are stretched over the whole buffer, so the first output pixel comes
    // from the left one and the last of the row from the right one.
    pic.pixels = {100, 200, 255, 255, 10, 20, 30, 255};
    auto smoke = smoke_backdrop_buffer(&pic);
    EXPECT_EQ(smoke.pixels[0], 45); // 100 * 0.45
    EXPECT_EQ(smoke.pixels[1], 90);
    EXPECT_EQ(smoke.pixels[2], 114); // 255 * 0.45 = 114.75, truncated
    // The last pixel of the first row, four bytes to a pixel: 10 * 0.45 = 4.5, truncated to 4.
    EXPECT_EQ(smoke.pixels[(479) * 4], 4);
    RgbaImage tiny;
    tiny.width = tiny.height = 4;
    tiny.pixels.assign(64, 7);
    // A 4 x 4 picture is enlarged to 8 x 8, while the 960 x 300 one below is halved to 480 x 150
    // and keeps its shape.
    auto copy = custom_backdrop_copy(tiny);
    EXPECT_EQ(copy.width, 8);
    EXPECT_EQ(copy.height, 8);
    RgbaImage wide;
    wide.width = 960;
    wide.height = 300;
    wide.pixels.assign(size_t(960) * 300 * 4, 1);
    auto half = custom_backdrop_copy(wide);
    EXPECT_EQ(half.width, 480);
    EXPECT_EQ(half.height, 150);
}

// A picture's light is the level nine in ten of its pixels stay under; read
// on a stride, a big picture tells the same light. The veil's alpha brings
// that light down to the target and never goes under the given one.
TEST(BackdropLight, LightLevelAndTheVeilItAsksFor) {
    // 1000 x 100 grey at 20, with its bottom rows at 250.
    auto picture = [](int bright_rows) {
        RgbaImage p;
        p.width = 1000;
        p.height = 100;
        // Filling with 255 first leaves the alpha opaque; the loop then overwrites the three
        // colours and does not touch the fourth byte.
        p.pixels.assign(size_t(p.width) * size_t(p.height) * 4, 255);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const uint8_t v = y >= p.height - bright_rows ? 250 : 20;
                uint8_t* px = p.pixels.data() + (size_t(y) * size_t(p.width) + size_t(x)) * 4;
                px[0] = px[1] = px[2] = v;
            }
        return p;
    };
    struct Case {
        std::string_view name;
        int bright_rows;
        size_t samples;
        float want;
    };
    // Twenty bright rows of 100 are more than the tenth of the pixels that may lie above the
    // level, so it rises to 250; five rows are fewer, so it stays at 20. A sample count of 0 reads
    // every pixel, and 4096 is far below the 100000 there are, which forces a stride.
    const Case cases[] = {
        {"a fifth bright, every pixel", 20, 0, 250},
        {"a fifth bright, on a stride", 20, 4096, 250},
        {"a twentieth bright, every pixel", 5, 0, 20},
        {"a twentieth bright, on a stride", 5, 4096, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(light_level(picture(c.bright_rows), c.samples), c.want) << c.name;
    // An empty picture has no pixels to rank, so its light is 0 and nothing is read.
    EXPECT_EQ(light_level(RgbaImage{}, 16), 0);

    EXPECT_EQ(veil_alpha_for(20, 40, 77), 77) << "a dark picture keeps the given veil";
    // 255 * 0.84 = 214.2 is rounded up because 214 would miss the target: it leaves 250 * 41 / 255
    // = 40.2, just over 40, while 215 leaves 39.2.
    EXPECT_EQ(veil_alpha_for(250, 40, 77), 215) << "ceil(255 * (1 - 40 / 250))";
    EXPECT_EQ(veil_alpha_for(250, 40, 230), 230) << "never less than the given veil";
}

TEST(NameHash, ReferenceVectors) {
    // SipHash-1-3, zero keys, computed by an independent implementation.
    EXPECT_EQ(siphash13_zero_key(""), 0xd1fba762150c532cull);
    EXPECT_EQ(siphash13_zero_key("a"), 0x407448d2b89b1813ull);
    // SipHash reads blocks of 8 bytes. Twenty bytes make two whole blocks and a tail of 4, so both
    // the block loop and the tail are tried, while a single letter has only a tail.
    EXPECT_EQ(siphash13_zero_key("0123456789abcdef0123"), 0x560ed5360a9a319aull);
    EXPECT_EQ(text_name_hash(""), "30406ea523c53def");
    EXPECT_EQ(text_name_hash("https://cdn.example.com/bg.mp4"), "057a09e2e1e78f5c");
    // The hash becomes part of a file name, so it has to come out the same in every build; another
    // value would look for the same video under another name.
    EXPECT_EQ(instance_video_file_name("a"), "bg_owner_719b50b9a4f0e9f3.ezbg");
}

// Writes the number as four bytes, lowest first, whatever the byte order of the machine: le(2)
// gives 02 00 00 00.
std::string le(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = char(v >> (8 * i));
    return s;
}

TEST(FrameFile, HeaderTable) {
    struct Case {
        std::string_view name;
        std::string bytes;
        int frames; // -1: refused
    };
    // A file is the magic, a frame count, one 32-bit size per frame and then the frames end to
    // end. The refused cases each break one of these. Sizes 0xFFFFFFFF and 2 add up to 1 in 32
    // bits, which would seem to fit in the two bytes present. A count of 0xFFFFFFFF makes a header
    // of 8 + 4 * 0xFFFFFFFF bytes, which wraps to 4.
    const Case cases[] = {
        {"two frames", "EZBG" + le(2) + le(1) + le(2) + "abc", 2},
        {"no frames", "EZBG" + le(0), 0},
        {"wrong magic", "EZBX" + le(0), -1},
        {"too short", "EZB", -1},
        {"table past the end", "EZBG" + le(3) + le(1), -1},
        {"frame past the end", "EZBG" + le(1) + le(5) + "abcd", -1},
        // Sizes that wrap a 32-bit sum must not pass.
        {"sizes wrapping 32 bits", "EZBG" + le(2) + le(0xFFFFFFFF) + le(2) + "ab", -1},
        {"count near 2^32", "EZBG" + le(0xFFFFFFFF) + le(0), -1},
    };
    for (const auto& c : cases) {
        auto t = parse_frame_file(
            std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
        if (c.frames < 0) {
            EXPECT_FALSE(t.has_value()) << c.name;
        } else {
            ASSERT_TRUE(t.has_value()) << c.name << ": " << t.error().to_string();
            EXPECT_EQ(int(t->frames.size()), c.frames) << c.name;
        }
    }
    auto t = parse_frame_file(
        std::span(reinterpret_cast<const uint8_t*>(cases[0].bytes.data()), cases[0].bytes.size()));
    // The header takes 4 + 4 + 2 * 4 = 16 bytes. Offsets count from its end, so the second frame
    // starts at 1, after the one byte of the first, and is 2 long.
    EXPECT_EQ(t->header_len, 16u);
    EXPECT_EQ(t->frames[1], (std::pair<uint64_t, uint32_t>{1, 2}));
}

// The reader takes the same header from the file alone and refuses the same
// files; it reads each frame when asked, from the file it opened even after
// a newer one is renamed over it.
TEST(FrameFile, ReaderReadsFramesFromTheFileItOpened) {
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // files.
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      ("ezu-frame-reader-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "video.ezbg";
    struct Case {
        std::string_view name;
        std::string bytes;
        int frames; // -1: refused
    };
    const Case cases[] = {
        {"two frames", "EZBG" + le(2) + le(1) + le(2) + "abc", 2},
        {"too short", "EZB", -1},
        {"table past the end", "EZBG" + le(3) + le(1), -1},
        {"frame past the end", "EZBG" + le(1) + le(5) + "abcd", -1},
        {"count near 2^32", "EZBG" + le(0xFFFFFFFF) + le(0), -1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_atomic(path, c.bytes));
        auto r = FrameFileReader::open(path, 1 << 20);
        if (c.frames < 0) {
            EXPECT_FALSE(r.has_value()) << c.name;
        } else {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().to_string();
            EXPECT_EQ(int((*r)->table().frames.size()), c.frames) << c.name;
        }
    }
    EXPECT_FALSE(FrameFileReader::open(path, 1 << 20, 99).has_value()) << "not the size expected";
    EXPECT_FALSE(FrameFileReader::open(path, 2).has_value()) << "larger than allowed";

    ASSERT_TRUE(write_atomic(path, "EZBG" + le(2) + le(1) + le(2) + "abc"));
    auto r = FrameFileReader::open(path, 1 << 20);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // The new file has the same length but other sizes and letters. Reading it through the old
    // table would give "x" and "yz", so "a" and "bc" below can come only from the file that was
    // opened.
    ASSERT_TRUE(write_atomic(path, "EZBG" + le(2) + le(2) + le(1) + "xyz"));
    EXPECT_EQ((*r)->read_frame(0).value_or("?"), "a");
    EXPECT_EQ((*r)->read_frame(1).value_or("?"), "bc");
    // Index 2 is one past the last of two frames, and the answer is an error and not an empty
    // frame.
    EXPECT_FALSE((*r)->read_frame(2).has_value());
    std::filesystem::remove_all(dir);
}

TEST(FrameFile, IndexAt60PerSecond) {
    EXPECT_EQ(video_frame_index(0.0f, 6, true), 0u);
    // The extra millisecond keeps the product clear of 1, where float rounding could land on
    // either side of the frame's edge.
    EXPECT_EQ(video_frame_index(1.0f / 60 + 0.001f, 6, true), 1u);
    EXPECT_EQ(video_frame_index(0.2f, 6, true), 0u); // frame 12 wraps
    // Without the loop the last frame is held: 10 s would be frame 600, and the answer stays at 5.
    EXPECT_EQ(video_frame_index(10.0f, 6, false), 5u);
    // 1e30 s times 60 fits no integer type, and C++ leaves such a conversion undefined, so the
    // time has to be limited before it becomes an index.
    EXPECT_EQ(video_frame_index(1e30f, 6, false), 5u);
}

TEST(InstanceBackgroundKind, Table) {
    // Letter case and blanks around the word do not count, a gif is treated as an image, and an
    // unknown word such as "stars" means no background.
    EXPECT_EQ(background_kind("GIF "), BackgroundKind::Image);
    EXPECT_EQ(background_kind(" image"), BackgroundKind::Image);
    EXPECT_EQ(background_kind("Video"), BackgroundKind::Video);
    EXPECT_EQ(background_kind("color"), BackgroundKind::Color);
    EXPECT_EQ(background_kind("none"), BackgroundKind::None);
    EXPECT_EQ(background_kind("stars"), BackgroundKind::None);
}

class BackgroundService : public ::testing::Test {
protected:
    DevService service;
    std::filesystem::path dir;
    HeadlessTextureBackend backend;
    // Built from backend, so it has to be declared after it: members are constructed in this order
    // and destroyed in reverse.
    TextureRegistry textures{backend};

    void SetUp() override {
        dir = std::filesystem::path(::testing::TempDir()) /
              ("ezu-bg-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that broke off earlier may have left a folder of the same name, and its cached
        // files would change what the first fetch does.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // A test may stop while its folder is read-only, and the files in it could not be removed
        // then, so the owner's rights come back first.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir);
    }
    // What the custom background's job sends, in order, and its last step.
    struct Fetched {
        int steps = 0;
        app::CustomBackgroundStep last;
        // With a filled cache the first step is the cached picture, before the service has had any
        // say.
        bool shown_first = false;
    };
    Fetched fetch() {
        auto client = http::Client::build(http::family::background());
        EXPECT_TRUE(client);
        // The service listens on a loopback address, which the rule refuses for others. Giving the
        // rule the service's own base address is what lets these fetches through.
        auto rule = std::make_shared<http::AddressRule>(service.base_url());
        client->follow_outside_rule(rule);
        Fetched f;
        app::run_custom_background(*client, rule.get(), service.base_url(), dir,
                                   [&](app::CustomBackgroundStep step) {
                                       // The pictures are looked at before the step is moved into
                                       // f.last; after the move the pointer in step would no
                                       // longer tell anything.
                                       if (f.steps++ == 0) f.shown_first = step.pictures != nullptr;
                                       f.last = std::move(step);
                                   });
        return f;
    }
    // The window's textures of a step, as the slice's view would carry it.
    bool show(CustomBackground& bg, const app::CustomBackgroundStep& step) {
        view.pictures = step.pictures;
        view.name = step.name;
        // A raised version marks the view as new. Passing the same view again without raising it
        // uploads nothing, which the first custom background test checks.
        ++view.version;
        return bg.update(textures, view);
    }
    std::filesystem::path cache() const { return app::custom_background_cache(dir); }
    std::filesystem::path name_file() const { return app::custom_background_name_file(dir); }
    app::CustomBackgroundView view;
    void set_background(int status, const std::string& etag, int seed) {
        nlohmann::json body = {{"path", "/api/launcher/background"}, {"status", status}};
        // The seed varies the picture, so two seeds stand for two different contents. Any status
        // but 200 goes out without a picture, and an empty etag leaves the field out altogether.
        if (status == 200) body["png"] = {64, 36, seed};
        if (!etag.empty()) body["etag"] = etag;
        service.control("POST", "/__content", body);
    }
};

TEST_F(BackgroundService, CustomBackgroundCachesAndAnUnchangedEtagStopsTheDownload) {
    ASSERT_TRUE(service.ok());
    set_background(200, "v1", 4);
    CustomBackground bg;
    auto first = fetch();
    // Nothing is cached yet, so the downloaded picture is the only step.
    EXPECT_EQ(first.steps, 1);
    ASSERT_TRUE(show(bg, first.last));
    ASSERT_NE(bg.texture(), nullptr);
    EXPECT_EQ(bg.texture()->width(), 64);
    EXPECT_EQ(bg.backdrop_texture()->width(), 64); // under 480: kept
    EXPECT_FALSE(bg.update(textures, view)) << "nothing new: no upload";
    EXPECT_EQ(*read_file_capped(name_file(), 100), "v1");
    const auto cached = *read_file_capped(cache(), 1 << 20);

    // Next start: the cached picture shows, then the same ETag ends the fetch
    // before its body, and nothing is written.
    const auto mtime = std::filesystem::last_write_time(cache());
    // Without write permission no file can be created in the folder or renamed into it. An
    // existing file could still be overwritten in place, and root ignores the mode, so the time
    // and the bytes of the cache are compared below as well.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_exec);
    auto again = fetch();
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    // The cached picture is the only step, as an unchanged ETag adds none after it.
    EXPECT_EQ(again.steps, 1);
    EXPECT_TRUE(again.shown_first);
    EXPECT_EQ(again.last.name.value_or(""), "v1");
    EXPECT_TRUE(show(bg, again.last));
    EXPECT_EQ(std::filesystem::last_write_time(cache()), mtime);
    EXPECT_EQ(*read_file_capped(cache(), 1 << 20), cached);

    // 404: picture, name and files all go.
    set_background(404, "", 0);
    auto gone = fetch();
    EXPECT_EQ(gone.steps, 2) << "the cached picture, then none";
    EXPECT_TRUE(show(bg, gone.last));
    EXPECT_EQ(bg.texture(), nullptr);
    EXPECT_FALSE(gone.last.name.has_value());
    EXPECT_FALSE(std::filesystem::exists(cache()));
    EXPECT_FALSE(std::filesystem::exists(name_file()));
}

TEST_F(BackgroundService, AFailedCacheWriteLeavesNoNameForAbsentContent) {
    ASSERT_TRUE(service.ok());
    set_background(200, "", 5);
    CustomBackground bg;
    auto first = fetch();
    const std::string first_hash = *read_file_capped(name_file(), 100);
    // A SHA-256 is 32 bytes, written as 64 hex digits.
    EXPECT_EQ(first_hash.size(), 64u); // the SHA-256 without an ETag
    EXPECT_TRUE(show(bg, first.last));

    // The cache file's name is taken by a folder: the content cannot be
    // written, so no hash file may claim it.
    set_background(200, "", 6);
    std::filesystem::remove(cache());
    // A file cannot be renamed over a folder, so the write of the cache fails even for root, which
    // a read-only mode would not ensure.
    std::filesystem::create_directory(cache());
    auto next = fetch();
    EXPECT_FALSE(std::filesystem::exists(name_file()));
    // The new picture still shows in this run.
    ASSERT_NE(next.last.pictures, nullptr);
    EXPECT_TRUE(show(bg, next.last));
    // A missing name falls back to first_hash and fails the check, so this asks both for a name
    // and for a new one.
    EXPECT_NE(next.last.name.value_or(first_hash), first_hash);
}

TEST_F(BackgroundService, VideoDownloadsOnceLoadsAndShowsDifferentFrames) {
    ASSERT_TRUE(service.ok());
    testing_support::ContentRig rig;
    rig.start(service.base_url());
    FakeClock& clock = *rig.clock;
    const auto path = dir / "bg_video60.ezbg";
    const std::string url = service.base_url() + "/_bg/bg_video60.ezbg";
    VideoBackground video(url, 30202450, path, true, clock);
    EXPECT_FALSE(video.has_frames());
    // A second video for the same path starts no second download.
    VideoBackground twin(url, 30202450, path, true, clock);
    app::ContentWants wants;
    wants.videos = {video.download_want(), twin.download_want()};
    rig.step(wants);
    EXPECT_TRUE(rig.content().video_downloading(path));
    // Stepping the same wants while the download runs must not start it again.
    rig.step(wants);
    ASSERT_TRUE(rig.until([&] { return !rig.content().video_downloading(path); }));
    EXPECT_EQ(service.requests("GET", "/_bg/bg_video60.ezbg").size(), 1u);
    ASSERT_TRUE(video.load_file());
    EXPECT_EQ(video.frame_count(), 6u);
    // No temporary is left beside it.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    // The window asks for the frame it shows; a job decodes it.
    app::ContentWants asked;
    // No frame is decoded yet, so there is no texture to return. The call leaves a want for frame
    // 0 instead, and the picture comes with a later call, once the job is done.
    EXPECT_EQ(video.update_backdrop(textures, rig.content(), asked, 64, 36), nullptr);
    ASSERT_EQ(asked.video_frames.size(), 1u);
    EXPECT_EQ(asked.video_frames[0].request.index, 0u);
    rig.step(std::move(asked));
    ASSERT_TRUE(rig.until([&] { return !rig.content().video_frame_decoding(path); }));
    app::ContentWants none;
    auto first = video.update_backdrop(textures, rig.content(), none, 64, 36);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name(), "ezu-bg-video-backdrop");
    EXPECT_TRUE(none.video_frames.empty()) << "the next frame is not due yet";
    ASSERT_TRUE(video.repaint_in(rig.content()));
    EXPECT_EQ(*video.repaint_in(rig.content()), kVideoBackdropPeriod);
    // 300 ms on, the frame shown then (the 18th, which wraps to 0 of 6,
    // so one 17 ms further: 1).
    clock.advance(317ms);
    app::ContentWants next;
    (void)video.update_backdrop(textures, rig.content(), next, 64, 36);
    ASSERT_EQ(next.video_frames.size(), 1u);
    // 0.317 s * 60 = 19.02, so frame 19 is due, and 19 mod 6 = 1.
    EXPECT_EQ(next.video_frames[0].request.index, 1u);
    // This is a copy and not a reference, because the next decode replaces the picture held for
    // this path.
    const std::vector<uint8_t> first_pixels = rig.content().video_frame(path)->image->pixels;
    rig.step(std::move(next));
    ASSERT_TRUE(rig.until([&] { return !rig.content().video_frame_decoding(path); }));
    ASSERT_TRUE(rig.content().video_frame(path)->image);
    EXPECT_NE(rig.content().video_frame(path)->image->pixels, first_pixels);

    // A file of the wrong size is neither loaded nor kept by a download.
    VideoBackground wrong(url, 99, dir / "other.ezbg", true, clock);
    app::ContentWants other;
    other.videos = {wrong.download_want()};
    rig.step(other);
    ASSERT_TRUE(rig.until([&] { return !rig.content().video_downloading(wrong.path()); }));
    EXPECT_FALSE(wrong.load_file());
    EXPECT_FALSE(std::filesystem::exists(dir / "other.ezbg"));
    // And the next attempt waits 20 s.
    EXPECT_FALSE(rig.content().video_due(wrong.path(), clock.now()));
    // The want is still there, but inside the waiting time a step starts nothing. Without that
    // wait a failing address would be asked again on every frame.
    rig.step(other);
    EXPECT_FALSE(rig.content().video_downloading(wrong.path()));
    clock.advance(21s);
    EXPECT_TRUE(rig.content().video_due(wrong.path(), clock.now()));
    rig.step(other);
    EXPECT_TRUE(rig.content().video_downloading(wrong.path()));
    ASSERT_TRUE(rig.until([&] { return !rig.content().video_downloading(wrong.path()); }));
    // One request was for the first video and two for the wrong one: its first try and the one
    // after 21 s. The step inside the waiting time made none.
    EXPECT_EQ(service.requests("GET", "/_bg/bg_video60.ezbg").size(), 3u);
}

TEST_F(BackgroundService, DownloadsFromOutsideRefuseARedirectInward) {
    ASSERT_TRUE(service.ok());
    // The service answers with a redirect to another loopback port: the
    // client that follows the rule refuses the connection it leads to.
    auto client = http::Client::build(http::family::video());
    ASSERT_TRUE(client);
    auto rule = std::make_shared<http::AddressRule>(service.base_url());
    client->follow_outside_rule(rule);
    const auto path = dir / "redirected.ezbg";
    auto video = app::download_frame_file(
        *client, rule.get(), {service.base_url() + "/pictures/redirect-loopback.png", 8, path},
        64 << 20);
    EXPECT_FALSE(video);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The file would be missing after a wrong size too, so the request count is what shows that
    // the redirect was not followed.
    EXPECT_EQ(service.requests("GET", "/pictures/16x16-1.png").size(), 0u) << "never reached";
    // An inward address itself is refused before connecting.
    auto direct = app::download_frame_file(
        *client, rule.get(), {service.cdn_base() + "/_bg/bg_video60.ezbg", std::nullopt, path},
        64 << 20);
    // No size is expected this time, so a size that does not match cannot be the reason for the
    // failure.
    ASSERT_FALSE(direct);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(BackgroundService, InstanceBackgroundsFollowTheAddressRule) {
    ASSERT_TRUE(service.ok());
    const std::string rule = service.base_url();
    // Makes an instance with just a kind and an address for its background; the colour case passes
    // no address at all.
    auto with = [](std::string kind, std::optional<std::string> url) {
        InstanceInfo i;
        i.id = "x";
        i.background = BackgroundInfo{kind, url, std::nullopt, std::nullopt};
        return i;
    };
    // A path without a host belongs to the service, so its base address is put in front.
    auto image = with("image", "/api/launcher/instances/x/files/bg.png");
    auto got = build_instance_background(&image, rule, dir);
    ASSERT_TRUE(std::holds_alternative<ImageBackground>(got));
    EXPECT_EQ(std::get<ImageBackground>(got).url,
              service.base_url() + "/api/launcher/instances/x/files/bg.png");
    // These are loopback addresses, a user name before the host, a .local name, another scheme and
    // plain http to the outside. The last one shows that leading blanks do not hide the scheme
    // from the rule.
    for (const char* unsafe :
         {"https://127.0.0.1/a.png", "https://u@cdn.example.com/a.png", "https://nas.local/a.png",
          "ftp://cdn.example.com/a.png", "https://[::1]/a.png", "http://cdn.example.com/a.png",
          "  http://8.8.8.8/a.png"}) {
        auto bad = with("image", unsafe);
        EXPECT_TRUE(std::holds_alternative<NoInstanceBackground>(
            build_instance_background(&bad, rule, dir)))
            << unsafe;
    }
    // Outside addresses over https, and the service's own written out.
    for (const std::string& safe :
         {std::string("https://cdn.example.com/a.png"), service.base_url() + "/pictures/a.png"}) {
        auto good = with("image", safe);
        auto built = build_instance_background(&good, rule, dir);
        ASSERT_TRUE(std::holds_alternative<ImageBackground>(built)) << safe;
        // An address that is already complete is passed on unchanged, the service's own included.
        EXPECT_EQ(std::get<ImageBackground>(built).url, safe);
    }
    auto colour = with("color", std::nullopt);
    auto c = build_instance_background(&colour, rule, dir);
    ASSERT_TRUE(std::holds_alternative<ColorBackground>(c));
    // Without a theme the colour falls back to a fixed dark one; a theme's base_bg takes its place
    // below.
    EXPECT_EQ(std::get<ColorBackground>(c).color, (Rgb{0x06, 0x08, 0x0B}));
    colour.theme = ThemeInfo{};
    colour.theme->base_bg = "#102030";
    EXPECT_EQ(std::get<ColorBackground>(build_instance_background(&colour, rule, dir)).color,
              (Rgb{0x10, 0x20, 0x30}));
    EXPECT_TRUE(std::holds_alternative<NoInstanceBackground>(
        build_instance_background(nullptr, rule, dir)));
}

// The whole table of sizes comes before the first frame, which is why the frames are walked twice.
std::string frame_file_of(const std::vector<std::string>& frames) {
    std::string file = "EZBG" + le(uint32_t(frames.size()));
    for (const auto& f : frames)
        file += le(uint32_t(f.size()));
    for (const auto& f : frames)
        file += f;
    return file;
}

std::string solid_png(int w, int h) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.assign(size_t(w) * h * 4, 0);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        // The picture is not one colour: red counts the pixels from 0 to 250 and starts again, so
        // pixel 251 is 0 once more. Green and blue stay 0.
        img.pixels[i] = uint8_t(i / 4 % 251);
        img.pixels[i + 3] = 255;
    }
    auto png = encode_png(img);
    // ASSERT works only in functions that return void, so a failed encoding is noted here and the
    // caller gets an empty string.
    EXPECT_TRUE(png);
    return png ? *png : std::string();
}

// A frame of 6000 x 6000 decodes on a job: the frames of the window go on
// while it decodes, and what comes back is scaled to the size drawn. A
// frame the decoder refuses is skipped, never asked for again.
TEST_F(BackgroundService, AHugeFrameNeverHoldsAFrameAndARefusedOneIsSkipped) {
    ASSERT_TRUE(service.ok());
    testing_support::ContentRig rig;
    rig.start(service.base_url());
    FakeClock& clock = *rig.clock;
    const std::string hostile = testing_support::many_scan_jpeg(96, 54, 400);
    const auto path = dir / "v.ezbg";
    ASSERT_TRUE(write_atomic(path, frame_file_of({solid_png(6000, 6000), hostile})));
    VideoBackground video("http://unused/v.ezbg", std::nullopt, path, true, clock);
    // The constructor has already read the frame table from disk, so neither a download nor a call
    // of load_file is needed first.
    ASSERT_EQ(video.frame_count(), 2u);

    app::ContentWants asked;
    EXPECT_EQ(video.update_backdrop(textures, rig.content(), asked, 1180, 700), nullptr)
        << "nothing is decoded on the window's thread";
    ASSERT_EQ(asked.video_frames.size(), 1u);
    rig.step(std::move(asked));
    // The decode runs while frames go on: each frame finds it still running
    // and asks for nothing more.
    EXPECT_TRUE(rig.content().video_frame_decoding(path));
    app::ContentWants during;
    EXPECT_EQ(video.update_backdrop(textures, rig.content(), during, 1180, 700), nullptr);
    EXPECT_TRUE(during.video_frames.empty());
    EXPECT_FALSE(video.repaint_in(rig.content())) << "the job's answer wakes the window";
    ASSERT_TRUE(rig.until([&] { return !rig.content().video_frame_decoding(path); }));
    app::ContentWants after;
    auto tex = video.update_backdrop(textures, rig.content(), after, 1180, 700);
    ASSERT_NE(tex, nullptr);
    // Scaled to cover 1180 x 700 before its blur.
    EXPECT_EQ(tex->width(), 1180);
    EXPECT_EQ(tex->height(), 1180);

    // Frame 1 (from 17 ms on) is refused by the decoder's scan limit.
    clock.advance(317ms);
    app::ContentWants second;
    (void)video.update_backdrop(textures, rig.content(), second, 1180, 700);
    ASSERT_EQ(second.video_frames.size(), 1u);
    // 0.317 s is frame 19, and 19 mod 2 = 1, the frame with too many scans.
    EXPECT_EQ(second.video_frames[0].request.index, 1u);
    rig.step(std::move(second));
    ASSERT_TRUE(rig.until([&] { return !rig.content().video_frame_decoding(path); }));
    app::ContentWants taken;
    EXPECT_EQ(video.update_backdrop(textures, rig.content(), taken, 1180, 700), tex)
        << "the last good frame stays";
    // The index is remembered as refused. Without that, the loop would send the same frame to a
    // job each time it came round.
    EXPECT_TRUE(video.refused_frames().contains(1));
    // When frame 1 is due again, it is not asked for.
    clock.advance(2000ms); // frame 139 of the loop: index 1 again
    ASSERT_EQ(video.current_index(), 1u);
    app::ContentWants again;
    (void)video.update_backdrop(textures, rig.content(), again, 1180, 700);
    EXPECT_TRUE(again.video_frames.empty());
}

// A video whose frame table is bad arrives whole but cannot play: it is not
// written, not fetched again, and a bad file already on disk is not read
// again on every frame until it is replaced.
TEST_F(BackgroundService, AnUnplayableVideoIsKeptFailedUntilItsSourceChanges) {
    ASSERT_TRUE(service.ok());
    testing_support::ContentRig rig;
    rig.start(service.base_url());
    FakeClock& clock = *rig.clock;
    struct Case {
        const char* name;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"past-end.ezbg", "EZBG" + le(uint32_t(3)) + le(uint32_t(1000)) + "xy"},
        {"no-frames.ezbg", "EZBG" + le(uint32_t(0)) + "tail"},
    };
    for (const auto& c : cases) {
        const std::string route = std::string("/_bg/") + c.name;
        service.control("POST", "/__content",
                        {{"path", route}, {"status", 200}, {"base64", base64_encode(c.body)}});
        VideoBackground video(service.base_url() + route, std::nullopt, dir / c.name, true, clock);
        app::ContentWants wants;
        wants.videos = {video.download_want()};
        rig.step(wants);
        ASSERT_TRUE(rig.until([&] { return !rig.content().video_downloading(video.path()); }))
            << c.name;
        EXPECT_FALSE(std::filesystem::exists(video.path())) << c.name;
        EXPECT_FALSE(video.load_file()) << c.name;
        // This is past the 20 s wait after a failed download, so a video that is still not due has
        // been given up and is not just waiting.
        clock.advance(21s);
        EXPECT_FALSE(rig.content().video_due(video.path(), clock.now())) << c.name;
        rig.step(wants);
        EXPECT_FALSE(rig.content().video_downloading(video.path())) << c.name;
        EXPECT_EQ(service.requests("GET", route).size(), 1u) << c.name;
    }

    // On disk: refused once, then not read while its size and time stay.
    const auto path = dir / "stale.ezbg";
    const std::string good = frame_file_of({solid_png(8, 8)});
    std::string bad = good;
    // Byte 4 is the lowest byte of the frame count, right after the magic. It turns 1 into 9 and
    // leaves the length alone, so the good and the bad file have the same size.
    bad[4] = 9; // nine frames claimed
    ASSERT_TRUE(write_atomic(path, bad));
    VideoBackground video("http://unused/stale.ezbg", std::nullopt, path, true, clock);
    EXPECT_FALSE(video.has_frames());
    const auto when = std::filesystem::last_write_time(path);
    ASSERT_TRUE(write_atomic(path, good));
    // With the old time put back, only the content differs, and the video cannot tell from size
    // and time that the file is now a good one.
    std::filesystem::last_write_time(path, when);
    EXPECT_FALSE(video.load_file()) << "the same size and time are not read again";
    // The bytes stay as they are; the later time alone is enough to have the file read again.
    std::filesystem::last_write_time(path, when + 1s);
    EXPECT_TRUE(video.load_file()) << "a replaced file is read";
    EXPECT_EQ(video.frame_count(), 1u);
}

} // namespace
} // namespace ezu::ui
