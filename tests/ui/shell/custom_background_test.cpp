// The service's own background picture is fetched only while the window
// draws it: with the smoke preset nothing asks for it, choosing the custom
// preset fetches and shows it, and leaving it lets its textures and decoded
// pictures go. The window's background layer runs headless against a real
// application object and the test service; the service's request log says
// what was fetched.
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "app/parts.h"
#include "app_options.h"
#include "headless.h"
#include "support/devservice.h"
#include "support/test_home.h"
#include "ui/shell/background_layer.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRoute = "/api/launcher/background";

class CustomBackgroundShown : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        // No default video: the preset is what the window shows.
        service.no_default_video();
        service.control("POST", "/__content",
                        {{"path", kRoute}, {"png", {64, 36, 7}}, {"etag", "v1"}});
        app.emplace(
            testing_support::headless_app_options(clock, window, service.base_url(), home.data()));
        app::AppParts(*app).core.config.backend_url = service.base_url();
        h.display = {640, 400};
    }
    void TearDown() override {
        if (!app) return;
        app::AppParts(*app).core.jobs.request_stop_all();
        EXPECT_TRUE(app::AppParts(*app).core.jobs.wait_idle(30s));
        layer = {};
        app.reset();
    }

    void choose(const char* preset) { app::AppParts(*app).core.config.background_id = preset; }

    // One window frame of the layer, then the application's frame with what
    // the layer asked for handed in, as the shell does.
    void frame() {
        h.frame([&] { (void)paint_window_background(*app, h.ui, layer, {{0, 0}, h.display}); });
        app::ContentWants wants = std::exchange(layer.wants, {});
        if (layer.images) wants.append(layer.images->take_wants());
        std::vector<app::Intent> intents;
        if (!wants.empty()) intents.push_back(app::intent::HandInContent{std::move(wants)});
        (void)app::run_frame(*app, std::move(intents));
    }
    template <class F> bool frames_until(F done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    size_t fetches() { return service.requests("GET", kRoute).size(); }
    bool pictures_held() const { return app->content().custom_background.pictures != nullptr; }

    testing_support::TestHome home;
    testing_support::DevService service;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    app::HeadlessWindow window{*clock};
    std::optional<app::LauncherApp> app;
    testing_support::Headless h;
    BackgroundLayer layer;
};

TEST_F(CustomBackgroundShown, FetchedOnlyWhileDrawnAndLetGoAfter) {
    // The smoke preset: however long the window runs, the picture is never
    // asked for and nothing of it is held.
    choose("smoke");
    for (int i = 0; i < 30; ++i) {
        frame();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(app::AppParts(*app).core.jobs.wait_idle(30s));
    frame();
    EXPECT_EQ(fetches(), 0u);
    EXPECT_FALSE(pictures_held());
    EXPECT_FALSE(layer.custom.texture());

    // Chosen: fetched once, decoded and uploaded.
    choose("custom");
    ASSERT_TRUE(frames_until([&] { return layer.custom.texture() != nullptr; }));
    EXPECT_EQ(fetches(), 1u);
    EXPECT_EQ(layer.custom.texture()->width(), 64);

    // Left: the textures go at once, the slice's pictures with the next
    // hand-in; nothing more is fetched.
    choose("smoke");
    frame();
    EXPECT_FALSE(layer.custom.texture());
    EXPECT_FALSE(layer.custom.backdrop_texture());
    ASSERT_TRUE(frames_until([&] { return !pictures_held(); }));
    for (int i = 0; i < 10; ++i)
        frame();
    EXPECT_FALSE(pictures_held());
    EXPECT_EQ(fetches(), 1u);

    // Back again: shown from the cache, and the service asked once more.
    choose("custom");
    ASSERT_TRUE(frames_until([&] { return layer.custom.texture() != nullptr && fetches() == 2; }));
}

} // namespace
} // namespace ezu
