// The account slice: the skin information and the device report's ban.
#include "account_fixture.h"

#include "backend/token_store.h"
#include "model/paths.h"
#include "platform/credential_store.h"
#include "support/private_session.h"

namespace ezu::app {
namespace {

// Drives the account slice against a local test service by calling its update once per frame and
// reading the result from its view. Each test starts the service, logs in, and then pumps frames
// until a background request has ended. The skin test covers a fetch after each log-in; the other
// two follow the device report, which needs a fingerprint and goes out once per session. Requests
// counted on the service show what was really sent.
constexpr std::string_view kHwid =
    "5f1c0ffee0ddba11ad0be5eed5a1ad5a1ad5a1ad5a1ad5a1ad5a1ad5a1ad5a1a";

class AccountSliceTest : public AccountSlicesTest {
protected:
    // Runs one update and copies the model only when the step carries one, so frames without news
    // leave skin_model as it was. The default empty fingerprint stands for a device not identified
    // yet.
    AccountSlice::Step frame(std::string_view fingerprint = {}) {
        AccountSlice::Step step = account.update(*core, session, fingerprint);
        if (step.skin_model) skin_model = *step.skin_model;
        return step;
    }
    // Starts as a value other than the "slim" served below, so the test can tell that a step
    // delivered it.
    std::string skin_model = "classic";
};

TEST_F(AccountSliceTest, TheSkinInformationKeepsTheLastRecordKnown) {
    start_service();
    const std::string token = log_in("alice");
    service->control("PUT", "/__skin",
                     {{"username", "alice"}, {"model", "slim"}, {"uploaded_at", 1700000000}});
    auto arrived = [&] { return !account.skin_info_running(); };
    account.on_logged_in(*core, session, "");
    EXPECT_FALSE(account.ban_check_running()) << "no device report without a fingerprint";
    ASSERT_TRUE(frames_until(arrived, [&] { frame(); }));
    EXPECT_TRUE(account.view().skin_info.loaded);
    ASSERT_TRUE(account.view().skin_info.record);
    EXPECT_EQ(account.view().skin_info.record->model, "slim");
    EXPECT_EQ(account.view().skin_version, 1700000000);
    EXPECT_EQ(skin_model, "slim");

    // Deleted directly on the service, behind the slice's back: only the fetch begun by the next
    // on_logged_in can notice. The version then drops from 1700000000 to 0 while the record stays
    // "slim".
    ASSERT_TRUE(delete_skin(core->clients->skins, service->base_url(), token, {}));
    account.on_logged_in(*core, session, "");
    ASSERT_TRUE(frames_until(arrived, [&] { frame(); }));
    EXPECT_EQ(account.view().skin_version, 0);
    ASSERT_TRUE(account.view().skin_info.record) << "the earlier record stays";
    EXPECT_EQ(account.view().skin_info.record->model, "slim");
}

// With the credential store of a private session, so that the ban is seen
// to delete the token where it really lives.
TEST_F(AccountSliceTest, ABannedDeviceShowsTheBanAndEndsTheSession) {
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::SecretService);
    start_service();
    const std::string token = log_in("alice");
    ASSERT_TRUE(token_store_save(home.data(), token));
    // Proves the token is stored beforehand; otherwise the NotFound expected after the ban would
    // hold trivially.
    ASSERT_EQ(credential_read(kTokenService, kTokenUser).value_or("?"), token);
    // A leftover token file, planted so that its absence at the end means the ban removed it.
    std::ofstream(home.data() / "session.token") << "old";
    service->control("PUT", "/__devices",
                     {{"hwid", std::string(kHwid)}, {"reason", "Читы в игре"}});

    account.on_logged_in(*core, session, kHwid);
    bool banned = false;
    // The ban is reported in a step's return value, so every frame's result is captured.
    ASSERT_TRUE(frames_until([&] { return banned; }, [&] { banned = frame(kHwid).banned; }));
    EXPECT_EQ(account.view().ban_text, "Читы в игре");
    EXPECT_FALSE(account.ban_check_running());
    settle();
    EXPECT_EQ(credential_read(kTokenService, kTokenUser).error().kind(), ErrorKind::NotFound);
    EXPECT_FALSE(fs::exists(token_file_path(home.data())));
    EXPECT_FALSE(fs::exists(home.data() / "session.token"));
    EXPECT_TRUE(fs::exists(config_path(home.data()))) << "the configuration is saved";
    EXPECT_EQ(core->status_text, "");
    EXPECT_EQ(service->requests("POST", "/api/launcher/hwid").size(), 1u)
        << "one report per session";
}

// The start-up checks may learn the device's fingerprint after the log-in:
// the report goes once it is known, once for the session.
TEST_F(AccountSliceTest, TheDeviceReportGoesWhenTheFingerprintBecomesKnown) {
    start_service();
    log_in("alice");
    account.on_logged_in(*core, session, "");
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_FALSE(account.ban_check_running()) << "no report without a fingerprint";

    frame(kHwid);
    EXPECT_TRUE(account.ban_check_running()) << "the report starts once the fingerprint is known";
    ASSERT_TRUE(frames_until([&] { return !account.ban_check_running(); }, [&] { frame(kHwid); }));
    // Further frames with the same fingerprint must not start a second report.
    for (int i = 0; i < 3; ++i)
        frame(kHwid);
    settle();
    const auto reports = service->requests("POST", "/api/launcher/hwid");
    ASSERT_EQ(reports.size(), 1u) << "one report per session";
    EXPECT_NE(reports[0]["body"].get<std::string>().find(std::string(kHwid)), std::string::npos);
    EXPECT_FALSE(account.view().ban_text) << "the service knows no ban for it";

    // A new session reports again.
    log_in("bob");
    frame(kHwid);
    ASSERT_TRUE(frames_until([&] { return !account.ban_check_running(); }, [&] { frame(kHwid); }));
    settle();
    // The count covers the whole test: one report for alice plus one for bob.
    EXPECT_EQ(service->requests("POST", "/api/launcher/hwid").size(), 2u);
}

} // namespace
} // namespace ezu::app
