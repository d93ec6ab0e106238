// The account slices (account, friends, wallet, capes) driven step by step
// as the state update drives them, on a core of their own: against the
// local test service over loopback, in a home of the test's own, with a
// fake clock for every timer (its wall time starts at the real time, so the
// service's cape dates agree) and a stand-in xdg-open on PATH that records
// what it was asked to open. Every wait has a real-time deadline, so a
// fault fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/account.h"
#include "app/capes.h"
#include "app/core.h"
#include "app/friends.h"
#include "app/wallet.h"
#include "app/window.h"
#include "model/config.h"
#include "support/devservice.h"
#include "support/test_home.h"

namespace ezu::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::DevService;

class AccountSlicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bin = home.root() / "bin";
        fs::create_directories(bin);
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened_file().native() << ".tmp'\n"
               << "mv '" << opened_file().native() << ".tmp' '" << opened_file().native() << "'\n";
        script.close();
        ::chmod((bin / "xdg-open").c_str(), 0755);
        const char* path = std::getenv("PATH");
        path_env.set("PATH", bin.native() + ":" + (path ? path : "/usr/bin:/bin"));
        AppOptions options;
        options.clock = clock;
        options.window = &window;
        options.data_dir = home.data();
        core.emplace(options);
        core->config = default_config();
    }

    // Workers the slices started end before the service goes: a worker
    // still retrying when the process ends would outlive what it uses.
    void TearDown() override { settle(); }

    void settle() { EXPECT_TRUE(core->jobs.wait_idle(10s)) << "the slices' workers end"; }

    void start_service() {
        service.emplace();
        ASSERT_TRUE(service->ok());
        core->config.backend_url = service->base_url();
    }

    // Makes `name` an account of the service and logs it in.
    std::string log_in(const std::string& name) {
        std::string token = service->add_user(name, "pw");
        EXPECT_FALSE(token.empty());
        session = LoginResponse{token, "uuid-" + name, name, name};
        return token;
    }

    // Runs `frame` until `done` holds, pausing a few milliseconds of real
    // time between frames so that workers can answer; false after the
    // deadline.
    static bool frames_until(const std::function<bool()>& done, const std::function<void()>& frame,
                             std::chrono::milliseconds deadline = 15s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            frame();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    // One frame of the capes and the wallet, in the state update's order;
    // `repaint_due` keeps the earliest repaint this frame asked for.
    void payment_frame() {
        (void)window.take_repaint_due();
        CapesContext cx{*core, session, wallet};
        capes.update(cx);
        if (wallet.update(*core, session).paid) capes.refetch();
        repaint_due = window.take_repaint_due();
    }

    FriendsSlice::Step social_frame() {
        FriendsContext cx{*core, session, page, game_running, selected_id};
        FriendsSlice::Step step = friends.update(cx);
        if (step.balance) wallet.set_balance(*step.balance);
        return step;
    }

    FriendsContext friends_context() {
        return FriendsContext{*core, session, page, game_running, selected_id};
    }
    CapesContext capes_context() { return CapesContext{*core, session, wallet}; }

    fs::path opened_file() const { return home.root() / "xdg-open.arg"; }

    // What the stand-in xdg-open was given, waiting up to `wait` for it.
    std::optional<std::string> opened_link(std::chrono::milliseconds wait = 10s) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (!fs::exists(opened_file()) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        if (!fs::exists(opened_file())) return std::nullopt;
        std::ifstream in(opened_file());
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        fs::remove(opened_file());
        return text;
    }

    void set_wallet(const std::string& user, int64_t balance) {
        service->control("PUT", "/__wallet", {{"username", user}, {"balance", balance}});
    }

    testing_support::TestHome home;
    testing_support::ScopedEnv path_env;
    std::optional<DevService> service;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(
        std::chrono::steady_clock::now(), std::chrono::system_clock::now());
    HeadlessWindow window{*clock};
    std::optional<AppCore> core;
    std::optional<LoginResponse> session;
    Page page = Page::Home;
    std::optional<std::string> selected_id;
    bool game_running = false;
    std::optional<TimePoint> repaint_due;
    AccountSlice account;
    FriendsSlice friends;
    WalletSlice wallet;
    CapesSlice capes;
};

} // namespace ezu::app
