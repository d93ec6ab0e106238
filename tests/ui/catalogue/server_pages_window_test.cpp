// The home grid and the catalogue in the real window, against the demo
// data of the test service: banners from the previews it serves, online
// pills from its status listener, a search that finds a server by part of
// its name and one that finds nothing, and the way back from a server page
// to the page it was opened from. The screenshots are for a person to
// look at; the test checks the states the script reached.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/devservice.h"
#include "support/test_home.h"
#include "window_run.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;

class ServerPagesWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
        service.no_default_video();
        // Two demo servers have a banner through their preview, one through
        // its own field; the rest show their monogram.
        preview("vanilla", "/pictures/640x300-3.png");
        preview("fabric", "/pictures/900x300-8.png");
    }

    void preview(const std::string& id, const std::string& banner) {
        service.control(
            "POST", "/__content",
            {{"path", fmt::format("/api/launcher/instances/{}/preview", id)},
             {"body", nlohmann::json{{"banner_url", banner}, {"updated_at", 7}}.dump()}});
    }

    const std::string display = testing_support::display_name();
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
};

// The home page's "Каталог →" link, the catalogue's search field and the
// vanilla server's home card.
constexpr std::string_view kCatalogueLink = "click-id home_catalogue_link";
constexpr std::string_view kSearchField = "click-id browser_search";
constexpr std::string_view kVanillaCard = "click-id grid_click/vanilla";

TEST_F(ServerPagesWindow, HomeGridCatalogueSearchAndACardOpensItsServer) {
    const auto run = testing_support::run_window(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances=5 20000
        wait online=5 20000
        wait still=yes 20000
        screenshot home_grid
        {}
        wait page=catalogue 20000
        wait settled=yes 20000
        {}
        wait settled=yes 20000
        text фаб
        wait still=yes 20000
        screenshot catalogue_search
        key Backspace
        key Backspace
        key Backspace
        text нет-такого
        wait still=yes 20000
        screenshot catalogue_empty_filter
        dump
        intent navigate home
        wait page=home 20000
        wait settled=yes 20000
        {}
        wait server_page=vanilla 20000
        dump
        intent close
        wait server_page=none 20000
        wait detail_drawn=no 20000
        {}
        wait page=catalogue 20000
        wait settled=yes 20000
        click-id browser_reset_filter
        wait settled=yes 20000
        click-id connect/fabric
        wait server_page=fabric 20000
        dump
        wait settled=yes 20000
        click-id pd_back
        wait server_page=none 20000
        wait page=catalogue 20000
        wait settled=yes 20000
        dump
        quit
    )",
                    testing_support::log_in_lines("player", "secret-pw"), kCatalogueLink,
                    kSearchField, kVanillaCard, kCatalogueLink),
        "server_pages");
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("state: online=5"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("state: server_page=vanilla"), std::string::npos) << run.output;
    // The catalogue's "Подключиться" shows the server it chose, and "Назад"
    // from there returns to the catalogue.
    EXPECT_NE(run.output.find("state: server_page=fabric"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("state: page=catalogue"), std::string::npos) << run.output;
    const fs::path dir = EZU_SCREENSHOT_DIR;
    for (const char* shot : {"home_grid", "catalogue_search", "catalogue_empty_filter"})
        EXPECT_TRUE(fs::exists(dir / (std::string(shot) + ".png"))) << shot;
}

// A server page opened by the catalogue's "Подключиться" and left some
// other way (here the sidebar) takes its way back to the catalogue with it:
// the next page, opened from the home grid, goes back home. Each step waits
// for the state it brings; the second page is one the catalogue never
// marked, so only a mark left over from the first could send it elsewhere.
TEST_F(ServerPagesWindow, BackFromAPageOpenedAtHomeAfterACatalogueVisitGoesHome) {
    const auto run = testing_support::run_window(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances=5 20000
        wait settled=yes 20000
        {}
        wait page=catalogue 20000
        wait-id connect/fabric 20000
        wait settled=yes 20000
        click-id connect/fabric
        wait server_page=fabric 20000
        wait page=home 20000
        wait settled=yes 20000
        click-id sidebar_nav_btn/home
        wait server_page=none 20000
        wait detail_drawn=no 20000
        wait-id grid_click/fabric 20000
        wait settled=yes 20000
        click-id grid_click/fabric
        wait server_page=fabric 20000
        wait settled=yes 20000
        click-id pd_back
        wait server_page=none 20000
        wait detail_drawn=no 20000
        wait settled=yes 20000
        mark back from a page opened at home
        dump
        quit
    )",
                    testing_support::log_in_lines("player", "secret-pw"), kCatalogueLink),
        "server_pages_back");
    ASSERT_EQ(run.code, 0) << run.output;
    const size_t back = run.output.find("mark: back from a page opened at home");
    ASSERT_NE(back, std::string::npos) << run.output;
    const std::string after = run.output.substr(back);
    EXPECT_NE(after.find("state: page=home"), std::string::npos) << after;
    EXPECT_EQ(after.find("state: page=catalogue"), std::string::npos) << after;
}

} // namespace
} // namespace ezu
