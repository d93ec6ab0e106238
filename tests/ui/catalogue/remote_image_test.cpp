#include "ui/catalogue/remote_image.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include "core/base64.h"
#include "support/content_rig.h"
#include "support/devservice.h"
#include "support/many_scan_jpeg.h"

namespace ezu::ui {
namespace {

using namespace std::chrono_literals;
using testing_support::DevService;

RgbaImage solid(int w, int h, Color32 c, uint8_t alpha = 255) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    for (int i = 0; i < w * h; ++i)
        img.pixels.insert(img.pixels.end(), {c.r, c.g, c.b, alpha});
    return img;
}

void put(RgbaImage& img, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

TEST(RemoteImageEdges, SamplesTheBorderInItsOrder) {
    const Color32 none = Color32::hex(0x141414);
    for (auto c : edge_colors(solid(3, 100, Color32::hex(0xFF0000))))
        EXPECT_EQ(c, none);

    RgbaImage img = solid(8, 8, Color32::hex(0x000000));
    put(img, 0, 0, 100, 0, 0);
    put(img, 0, 1, 200, 0, 0);
    put(img, 6, 0, 0, 10, 0);
    put(img, 7, 0, 0, 30, 0);
    auto e = edge_colors(img);
    EXPECT_EQ(e[0], Color32::rgb(150, 0, 0)); // (0,0) and (0,1)
    EXPECT_EQ(e[8], Color32::rgb(0, 20, 0));  // (6,0) and (7,0)

    // Nearly transparent pixels are left out; none left gives #141414.
    RgbaImage clear = solid(16, 16, Color32::hex(0xFFFFFF), 31);
    for (auto c : edge_colors(clear))
        EXPECT_EQ(c, none);
    put(clear, 0, 0, 90, 90, 90, 32);
    EXPECT_EQ(image_region_average(clear, 0, 0, 2, 2), Color32::rgb(90, 90, 90));
}

// A real PNG whose header is rewritten to declare another size.
std::string png_declaring(uint32_t w, uint32_t h) {
    auto png = encode_png(solid(4, 4, Color32::hex(0x336699)));
    std::string bytes = *png;
    auto be = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char(v >> (24 - 8 * i));
    };
    be(16, w);
    be(20, h);
    be(29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17)));
    return bytes;
}

TEST(RemoteImageLimits, OversizedHeadersAreRefusedBeforeDecoding) {
    const PictureLimits limits{8192, 40'000'000};
    struct Case {
        uint32_t w, h;
        bool refused;
    };
    const Case cases[] = {{60000, 60000, true},
                          {8193, 10, true},
                          {10, 8193, true},
                          {8000, 5001, true},
                          {8000, 5000, false}};
    for (const auto& c : cases) {
        std::string bytes = png_declaring(c.w, c.h);
        auto got = decode_image(
            std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), limits);
        ASSERT_FALSE(got.has_value()) << c.w << "x" << c.h; // the data is 4 x 4 in any case
        const std::string text = got.error().to_string();
        const bool size_refusal = text.find("too large") != std::string::npos ||
                                  text.find("Invalid IHDR data") != std::string::npos;
        EXPECT_EQ(size_refusal, c.refused) << c.w << "x" << c.h << ": " << text;
    }
}

TEST(RemoteImageScale, DownscalesToTheTextureLimitKeepingTheAspect) {
    RgbaImage big = solid(1000, 250, Color32::hex(0x204060));
    RgbaImage small = downscale_to_fit(big, 100);
    EXPECT_EQ(small.width, 100);
    EXPECT_EQ(small.height, 25);
    EXPECT_EQ(small.pixels[0], 0x20);
    EXPECT_EQ(small.pixels.size(), size_t(100) * 25 * 4);
    RgbaImage same = downscale_to_fit(solid(50, 60, Color32::hex(0)), 100);
    EXPECT_EQ(same.width, 50);
}

// The pictures come from the application's content slice: the cache asks,
// a frame hands the asks in, and later frames bring the decoded pictures.
class RemoteImageService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        rig.start(service.base_url());
    }

    RemoteImageCache make(int texture_limit = 4096, size_t workers = 4, int uploads = 0,
                          std::chrono::milliseconds window = 16ms, size_t budget = 0) {
        rig.slice().limits().texture_limit = texture_limit;
        rig.slice().limits().picture_jobs = workers;
        RemoteImageSettings s;
        s.content = &rig.content();
        s.uploads_per_window = uploads;
        s.upload_window = window;
        s.texture_budget = budget;
        return RemoteImageCache(s);
    }
    // Frames until no picture is queued or downloading.
    bool wait_idle(RemoteImageCache& cache, std::chrono::milliseconds limit = 30s) {
        return rig.until([&] { return rig.content().pictures_pending() == 0; },
                         [&] { return cache.take_wants(); }, limit);
    }

    DevService service;
    testing_support::ContentRig rig;
    HeadlessTextureBackend backend;
    TextureRegistry textures{backend};
};

TEST_F(RemoteImageService, EachLimitHolds) {
    auto cache = make(64);
    const std::string base = service.base_url();
    struct Case {
        std::string key;
        std::string url;
        RemoteImageState end;
    };
    const Case cases[] = {
        {"fine", base + "/pictures/200x100-2.png", RemoteImageState::Ready},
        {"declared-huge", base + "/pictures/huge-declared.png", RemoteImageState::Failed},
        {"body-huge", base + "/pictures/huge-body.png", RemoteImageState::Failed},
        {"redirect", base + "/pictures/redirect-loopback.png", RemoteImageState::Failed},
        {"other-port", service.cdn_base() + "/pictures/8x8-1.png", RemoteImageState::Failed},
        {"missing", base + "/pictures/none.png", RemoteImageState::Failed},
        {"not-a-picture", base + "/api/launcher/instances/x/news", RemoteImageState::Failed},
        {"path", "/pictures/20x10-3.png", RemoteImageState::Ready},
    };
    const auto started = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        EXPECT_FALSE(cache.texture(textures, c.url, c.key).has_value()) << c.key;
        EXPECT_EQ(cache.state(c.key), RemoteImageState::Loading) << c.key;
    }
    ASSERT_TRUE(wait_idle(cache));
    // The 100 MiB body is refused by its declared length, not read.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    for (const auto& c : cases) {
        auto got = cache.texture(textures, c.url, c.key);
        EXPECT_EQ(cache.state(c.key), c.end) << c.key;
        EXPECT_EQ(got.has_value(), c.end == RemoteImageState::Ready) << c.key;
    }
    auto fine = cache.texture(textures, "", "fine");
    ASSERT_TRUE(fine.has_value());
    EXPECT_EQ(fine->texture->width(), 64);
    EXPECT_EQ(fine->texture->height(), 32);
    EXPECT_EQ(fine->texture->name(), "ezu-remote-fine");
    EXPECT_EQ(cache.texture(textures, "", "path")->texture->width(), 20);

    // A failure is final: asking again fetches nothing and queues nothing.
    const size_t before = service.requests("GET", "/pictures/none.png").size();
    for (int i = 0; i < 5; ++i) {
        (void)cache.texture(textures, base + "/pictures/none.png", "missing");
        rig.step(cache.take_wants());
    }
    EXPECT_EQ(rig.content().pictures_pending(), 0u);
    EXPECT_EQ(service.requests("GET", "/pictures/none.png").size(), before);
    EXPECT_EQ(service.requests("GET", "/pictures/16x16-1.png").size(), 0u);
}

std::string many_scan_jpeg() {
    return testing_support::many_scan_jpeg(128, 128, 400);
}

TEST_F(RemoteImageService, APictureOverTheDecodersLimitsFailsForGood) {
    const std::string path = "/pictures/many-scans.jpg";
    service.control("POST", "/__content",
                    {{"path", path}, {"status", 200}, {"base64", base64_encode(many_scan_jpeg())}});
    auto cache = make();
    const std::string url = service.base_url() + path;
    EXPECT_FALSE(cache.texture(textures, url, "hostile"));
    ASSERT_TRUE(wait_idle(cache));
    EXPECT_FALSE(cache.texture(textures, url, "hostile"));
    EXPECT_EQ(cache.state("hostile"), RemoteImageState::Failed);
    // Never tried again.
    for (int i = 0; i < 5; ++i) {
        (void)cache.texture(textures, url, "hostile");
        rig.step(cache.take_wants());
    }
    EXPECT_EQ(rig.content().pictures_pending(), 0u);
    EXPECT_EQ(service.requests("GET", path).size(), 1u);
}

TEST_F(RemoteImageService, AKeyIsFetchedOnceWhateverUrlComesLater) {
    ASSERT_TRUE(service.ok());
    auto cache = make();
    const std::string a = service.base_url() + "/pictures/10x10-1.png";
    const std::string b = service.base_url() + "/pictures/12x12-1.png";
    (void)cache.texture(textures, a, "k");
    (void)cache.texture(textures, b, "k");
    (void)cache.texture(textures, a, "k2");
    ASSERT_TRUE(wait_idle(cache, 20s));
    EXPECT_EQ(cache.texture(textures, b, "k")->texture->width(), 10);
    EXPECT_TRUE(cache.texture(textures, a, "k2").has_value());
    EXPECT_EQ(service.requests("GET", "/pictures/12x12-1.png").size(), 0u);
    EXPECT_EQ(service.requests("GET", "/pictures/10x10-1.png").size(), 2u);
}

// The pictures held stay within their budget in bytes: the picture drawn
// least recently goes first, never one on screen (drawn in this frame or
// the one before), and a picture let go is fetched again when it is drawn
// again. With everything on screen the budget still holds: the picture that
// does not fit is let go and shows the caller's placeholder until another
// leaves the screen.
TEST_F(RemoteImageService, PicturesStayWithinTheirBudgetEvenAllOnScreen) {
    ASSERT_TRUE(service.ok());
    constexpr size_t kOne = 40 * 30 * 4;
    auto cache = make(4096, 4, 0, 16ms, 2 * kOne);
    auto url = [&](int i) {
        return service.base_url() + "/pictures/40x30-" + std::to_string(i) + ".png";
    };
    auto draw = [&](int i) { return cache.texture(textures, url(i), "lru-" + std::to_string(i)); };
    auto ready = [&](int i) {
        return rig.until([&] { return draw(i).has_value(); }, [&] { return cache.take_wants(); },
                         20s);
    };
    ASSERT_TRUE(ready(0));
    cache.next_frame();
    ASSERT_TRUE(ready(1));
    cache.next_frame();
    ASSERT_TRUE(draw(0)) << "drawn again: 1 is now the least recent";
    cache.next_frame();
    ASSERT_TRUE(ready(2));
    EXPECT_EQ(cache.texture_bytes(), 2 * kOne);
    rig.step(cache.take_wants()); // the slice hears of it
    EXPECT_EQ(cache.state("lru-1"), RemoteImageState::Absent) << "let go";
    EXPECT_EQ(cache.state("lru-0"), RemoteImageState::Ready);
    EXPECT_EQ(cache.state("lru-2"), RemoteImageState::Ready);

    // All three on screen: 1 is fetched, found not to fit, let go, and the
    // budget holds.
    cache.next_frame();
    ASSERT_TRUE(draw(0) && draw(2));
    ASSERT_TRUE(rig.until(
        [&] {
            (void)draw(0);
            (void)draw(2);
            return !draw(1) && cache.state("lru-1") == RemoteImageState::OverBudget;
        },
        [&] { return cache.take_wants(); }, 20s));
    EXPECT_EQ(cache.texture_bytes(), 2 * kOne);
    EXPECT_LE(cache.held_bytes(), 2 * kOne);
    const size_t fetched = service.requests("GET", "/pictures/40x30-1.png").size();
    EXPECT_EQ(fetched, 2u);
    // While it does not fit it is not fetched again, frame after frame.
    for (int f = 0; f < 5; ++f) {
        cache.next_frame();
        ASSERT_TRUE(draw(0) && draw(2));
        EXPECT_FALSE(draw(1));
        rig.step(cache.take_wants());
    }
    EXPECT_EQ(service.requests("GET", "/pictures/40x30-1.png").size(), fetched);
    EXPECT_LE(cache.held_bytes(), 2 * kOne);

    // 2 leaves the screen: a frame later 1 takes its place.
    cache.next_frame();
    ASSERT_TRUE(draw(0));
    (void)draw(1);
    cache.next_frame();
    ASSERT_TRUE(draw(0));
    ASSERT_TRUE(ready(1));
    EXPECT_EQ(cache.texture_bytes(), 2 * kOne);
    rig.step(cache.take_wants());
    EXPECT_EQ(cache.state("lru-2"), RemoteImageState::Absent);
}

// A picture asked for with the size it is drawn at comes decoded at that
// size (covering it), not at its own; the bound of that size counts against
// the budget while it loads.
TEST_F(RemoteImageService, APictureIsDecodedAtTheSizeItIsDrawnAt) {
    ASSERT_TRUE(service.ok());
    auto cache = make(4096, 4, 0, 16ms, size_t{8} << 20);
    const std::string big = service.base_url() + "/pictures/1280x720-4.png";
    const std::string tall = service.base_url() + "/pictures/400x1600-5.png";
    EXPECT_FALSE(cache.texture(textures, big, "sized", false, {320, 180}));
    EXPECT_GE(cache.held_bytes(), decoded_bytes_cap({320, 180}));
    EXPECT_FALSE(cache.texture(textures, tall, "tall", false, {320, 180}));
    EXPECT_FALSE(cache.texture(textures, big, "natural"));
    ASSERT_TRUE(wait_idle(cache));
    const auto sized = cache.texture(textures, big, "sized", false, {320, 180});
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->texture->width(), 320);
    EXPECT_EQ(sized->texture->height(), 180);
    const auto t = cache.texture(textures, tall, "tall", false, {320, 180});
    ASSERT_TRUE(t);
    // Covering the tile would take 320 x 1280: it gets at most twice the
    // tile's pixels, its shape kept.
    EXPECT_EQ(t->texture->width(), 169);
    EXPECT_EQ(t->texture->height(), 678);
    const auto natural = cache.texture(textures, big, "natural");
    ASSERT_TRUE(natural);
    EXPECT_EQ(natural->texture->width(), 1280);
    EXPECT_EQ(cache.held_bytes(), size_t(320 * 180 + 169 * 678 + 1280 * 720) * 4);
}

// Peak resident memory of the process in KiB (VmHWM), and a reset of it.
TEST_F(RemoteImageService, UploadsSpreadOverFrames) {
    ASSERT_TRUE(service.ok());
    // A window long enough that a loaded machine still makes its five calls
    // within one.
    auto cache = make(4096, 4, 2, 500ms);
    auto url = [&](int i) {
        return service.base_url() + "/pictures/40x30-" + std::to_string(i) + ".png";
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(cache.texture(textures, url(i), "up-" + std::to_string(i)));
    ASSERT_TRUE(wait_idle(cache, 20s));
    auto ready_now = [&] {
        int n = 0;
        for (int i = 0; i < 5; ++i)
            n += cache.texture(textures, url(i), "up-" + std::to_string(i)) ? 1 : 0;
        return n;
    };
    // Two uploads in this window; the others wait, decoded, for later ones.
    EXPECT_EQ(ready_now(), 2);
    EXPECT_EQ(cache.state("up-4"), RemoteImageState::Decoded);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(ready_now(), 4);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(ready_now(), 5);
}

// Pictures of a page left behind are let go once they were not drawn for
// the set time, whatever room the budget has; those still drawn stay, and
// one drawn again after its release comes back.
TEST_F(RemoteImageService, PicturesNotDrawnForAWhileAreLetGo) {
    ASSERT_TRUE(service.ok());
    FakeClock clock;
    rig.slice().limits().texture_limit = 4096;
    RemoteImageSettings s;
    s.content = &rig.content();
    s.release_unused_after = 30s;
    s.clock = &clock;
    RemoteImageCache cache(s);
    auto url = [&](int i) {
        return service.base_url() + "/pictures/40x30-" + std::to_string(i) + ".png";
    };
    auto draw = [&](int i) { return cache.texture(textures, url(i), "left-" + std::to_string(i)); };
    auto ready = [&](int i) {
        return rig.until([&] { return draw(i).has_value(); }, [&] { return cache.take_wants(); },
                         20s);
    };
    ASSERT_TRUE(ready(0));
    ASSERT_TRUE(ready(1));
    constexpr size_t kOne = 40 * 30 * 4;
    ASSERT_EQ(cache.texture_bytes(), 2 * kOne);

    // Picture 0 stays on its page; 1's page was left.
    for (int step = 0; step < 4; ++step) {
        clock.advance(10s);
        cache.next_frame();
        ASSERT_TRUE(draw(0));
        rig.step(cache.take_wants());
    }
    EXPECT_EQ(cache.texture_bytes(), kOne) << "the picture not drawn for 40 s is let go";
    EXPECT_EQ(cache.state("left-1"), RemoteImageState::Absent);
    EXPECT_EQ(cache.state("left-0"), RemoteImageState::Ready);

    // Shown again, it is fetched and drawn as before.
    ASSERT_TRUE(ready(1));
    EXPECT_EQ(cache.texture_bytes(), 2 * kOne);
}

long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(RemoteImageService, TwoHundredPicturesLoadWithinTheMemoryBudget) {
    ASSERT_TRUE(service.ok());
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const long before = peak_kib();
    // As the window makes it: a few uploads per frame.
    auto cache = make(4096, 4, 3);
    const auto started = std::chrono::steady_clock::now();
    size_t ready = 0;
    std::chrono::nanoseconds slowest_frame{0};
    // Waits as long as pictures keep arriving: on a loaded machine the
    // decodes under the sanitizer take minutes, and the test's point is
    // the memory they leave, not their pace. One that stops arriving ends it.
    size_t ready_before = 0;
    auto last_arrival = started;
    while (ready < 200 && std::chrono::steady_clock::now() - last_arrival < 60s) {
        if (ready > ready_before) {
            ready_before = ready;
            last_arrival = std::chrono::steady_clock::now();
        }
        ready = 0;
        const auto frame = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i) {
            std::string url =
                service.base_url() + "/pictures/1280x720-" + std::to_string(i) + ".png";
            if (cache.texture(textures, url, "bench-" + std::to_string(i))) ++ready;
        }
        slowest_frame = std::max(slowest_frame, std::chrono::steady_clock::now() - frame);
        rig.step(cache.take_wants());
        textures.collect();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(ready, 200u);
    const long grown_mib = (peak_kib() - before) / 1024;
    std::printf("200 pictures of 1280x720: peak resident growth %ld MiB (peak %ld MiB), "
                "slowest frame %.1f ms, %.1f s\n",
                grown_mib, peak_kib() / 1024,
                std::chrono::duration<double, std::milli>(slowest_frame).count(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed blocks in its quarantine (256 MiB by
    // default) and counts them as resident; the budget allows for it.
    EXPECT_LT(grown_mib, 256 + 256);
#else
    EXPECT_LT(grown_mib, 256);
#endif
}

} // namespace
} // namespace ezu::ui
