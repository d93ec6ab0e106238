// The skins slice in the application object against the test service: the
// chooser's answer read, checked and uploaded as a job, the results worded
// for the page that shows them, refusals by their status, the path field
// where no chooser opens, the cape picture's upload and removal, and the
// one skin fetch of the settings page.
#include <deque>
#include <fstream>
#include <mutex>

#include "app_fixture.h"

namespace ezu::app {
namespace {

std::string png_head(uint32_t w, uint32_t h, size_t total = 64) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    out += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char((v >> shift) & 0xff);
    out.resize(std::max(total, out.size()), '\0');
    return out;
}

class SkinsSliceTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The chooser answers from the queue; an empty queue is a closed
        // chooser, and "unavailable" one that cannot open.
        pick_file = [q = queue](const std::string&) -> Result<std::optional<fs::path>> {
            std::lock_guard lock(q->mutex);
            if (q->answers.empty()) return std::optional<fs::path>();
            std::string next = q->answers.front();
            q->answers.pop_front();
            if (next == "unavailable") return std::unexpected(Error("GTK cannot open a display"));
            return std::optional<fs::path>(next);
        };
        start_app();
        ASSERT_TRUE(frames_until([&] { return app->session().session.has_value(); }, 30s,
                                 {intent::LogIn{"player", "secret-pw", false}}));
    }
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path p = home.root() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    void pick(const std::string& answer) {
        std::lock_guard lock(queue->mutex);
        queue->answers.push_back(answer);
    }
    // Uploads through the slice and waits for its answer.
    void upload(std::optional<fs::path> typed = std::nullopt) {
        ASSERT_TRUE(frames_until([&] { return !app->skins().upload_busy; }, 30s,
                                 {intent::Skin{skin::Upload{typed}}}));
    }

    struct Queue {
        std::mutex mutex;
        std::deque<std::string> answers;
    };
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
};

TEST_F(SkinsSliceTest, AnUploadIsWordedForTheSettingsPageAndTheAccountPage) {
    frame({intent::Navigate{Page::Settings}});
    ASSERT_TRUE(frames_until([&] { return app->account().skin_info.loaded; }, 30s));
    EXPECT_EQ(app->account().skin_version, 0);

    // Refused locally: nothing is sent.
    struct Case {
        std::string name;
        std::string answer;
        std::string status;
    };
    const Case refused[] = {
        {"closed chooser", "", "Ошибка: отменено"},
        {"65 KiB", file("big.png", png_head(64, 64, 65 * 1024 + 1)).string(),
         "Ошибка: файл больше 64 КБ"},
        {"a JPEG named .png",
         file("photo.png", std::string("\xff\xd8\xff\xe0", 4) + std::string(500, 'j')).string(),
         "Ошибка: это не PNG"},
    };
    for (const Case& c : refused) {
        if (!c.answer.empty()) pick(c.answer);
        upload();
        EXPECT_EQ(app->skins().skin_status, c.status) << c.name;
    }
    EXPECT_TRUE(service.requests("POST", "/api/skins/upload").empty());

    frame({intent::Skin{skin::SetModel{"slim"}}});
    pick(file("skin.png", png_head(64, 64, 200)).string());
    upload();
    EXPECT_EQ(app->skins().skin_status, "✓ Скин обновлён");
    ASSERT_TRUE(app->account().skin_info.record);
    EXPECT_EQ(app->account().skin_info.record->model, "slim");
    EXPECT_GT(app->account().skin_version.value_or(0), 0);
    auto sent = service.requests("POST", "/api/skins/upload");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["parts"][0]["value"], "slim");

    // On the account page the same answers are its notices; a refusal is
    // worded by its status.
    frame({intent::Navigate{Page::Profile}});
    service.fault({{"path", "/api/skins/upload"}, {"status", 413}, {"body", "big"}, {"times", 1}});
    pick(file("skin.png", png_head(64, 64, 200)).string());
    upload();
    ASSERT_TRUE(app->account_page().notice);
    EXPECT_TRUE(app->account_page().notice->is_error);
    const std::string too_large = app->account_page().notice->text;
    service.fault({{"path", "/api/skins/upload"}, {"status", 500}, {"body", "x"}, {"times", 1}});
    pick(file("skin.png", png_head(64, 64, 200)).string());
    upload();
    EXPECT_NE(app->account_page().notice->text, too_large) << "each status reads in its own words";
    EXPECT_TRUE(app->skins().skin_status->starts_with("Ошибка: "));
    // The skin that was there stays.
    EXPECT_EQ(app->account().skin_info.record->model, "slim");

    ASSERT_TRUE(frames_until([&] { return !app->skins().delete_busy; }, 30s,
                             {intent::Skin{skin::Delete{}}}));
    EXPECT_EQ(app->account_page().notice->text, "Скин удалён");
    EXPECT_FALSE(app->account().skin_info.record);
    EXPECT_EQ(app->account().skin_version, 0);
}

TEST_F(SkinsSliceTest, WhereNoChooserOpensThePathFieldUploads) {
    pick("unavailable");
    upload();
    EXPECT_TRUE(app->skins().picker_unavailable);
    EXPECT_TRUE(service.requests("POST", "/api/skins/upload").empty());
    upload(file("typed.png", png_head(64, 32, 100)));
    ASSERT_TRUE(app->account().skin_info.record);
    EXPECT_EQ(app->account().skin_info.record->height, 32);
}

TEST_F(SkinsSliceTest, TheCapePictureIsCheckedUploadedAndRemoved) {
    ASSERT_TRUE(frames_until([&] { return app->capes().cape_info_loaded; }, 30s));
    auto cape_job = [&](SkinCommand command) {
        ASSERT_TRUE(frames_until([&] { return !app->capes().cape_busy; }, 30s,
                                 {intent::Skin{std::move(command)}}));
    };
    pick(file("skin.png", png_head(64, 64)).string());
    cape_job(skin::UploadCape{});
    EXPECT_EQ(notice_text(app->capes().cape_notice),
              "Ошибка: нужен PNG 64×32 (или 128×64, 256×128, 512×256), а тут 64×64");
    EXPECT_TRUE(service.requests("POST", "/api/cape/upload").empty());

    pick(file("cape.png", png_head(128, 64)).string());
    cape_job(skin::UploadCape{});
    EXPECT_EQ(notice_text(app->capes().cape_notice), "Плащ обновлён");
    ASSERT_TRUE(app->capes().cape_info);
    EXPECT_TRUE(app->capes().cape_info->has_cape);
    EXPECT_EQ(app->capes().cape_info->width, 128);

    cape_job(skin::DeleteCape{});
    EXPECT_EQ(notice_text(app->capes().cape_notice), "Плащ удалён");
    EXPECT_FALSE(app->capes().cape_info->has_cape);
}

// A new upload takes the place of the last outcome at once: the old line
// does not stay beside the upload while the service is still answering.
TEST_F(SkinsSliceTest, StartingACapeUploadClearsTheLastCapeLine) {
    ASSERT_TRUE(frames_until([&] { return app->capes().cape_info_loaded; }, 30s));
    pick(file("skin.png", png_head(64, 64)).string());
    ASSERT_TRUE(frames_until([&] { return !app->capes().cape_busy; }, 30s,
                             {intent::Skin{skin::UploadCape{}}}));
    ASSERT_TRUE(app->capes().cape_notice);

    service.fault({{"path", "/api/cape/upload"}, {"method", "POST"}, {"delay_ms", 1500}});
    pick(file("cape.png", png_head(64, 32)).string());
    frame({intent::Skin{skin::UploadCape{}}});
    EXPECT_TRUE(app->capes().cape_busy);
    EXPECT_FALSE(app->capes().cape_notice) << app->capes().cape_notice->text;
    ASSERT_TRUE(frames_until([&] { return !app->capes().cape_busy; }, 30s));
    EXPECT_EQ(notice_text(app->capes().cape_notice), "Плащ обновлён");
}

} // namespace
} // namespace ezu::app
