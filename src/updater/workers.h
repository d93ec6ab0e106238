// The updater's three kinds of work, as jobs (core/job.h) that report with
// `UpdaterEvent`s: the start-up updater (applies a build staged earlier,
// then checks once), the background updater (every ten minutes, with a
// back-off after errors) and the forced updater (the settings page's check).
// Each body also runs on its own with an event sink and a client of its
// own, for tests; the jobs use the process's updater client
// (backend/clients.h).
//
// A build run outside an install (no host program in its bin folder) never
// updates itself: the start-up updater answers NoUpdate at once and the
// background updater ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/job.h"
#include "updater/release.h"

namespace ezu::updater {

// The channel the GUI thread last set, read by the background updater
// before each check.
class ChannelSlot {
public:
    explicit ChannelSlot(ChannelChoice initial) : value_(std::move(initial)) {}
    void set(ChannelChoice value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    ChannelChoice get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    ChannelChoice value_;
};

struct BackgroundTimings {
    std::chrono::milliseconds first_wait{std::chrono::seconds(120)};
    std::chrono::milliseconds interval{std::chrono::seconds(600)};
    // Scales the back-off; tests shorten it.
    std::chrono::milliseconds backoff_unit{std::chrono::seconds(1)};
};

// 30 s after the first consecutive error, doubling, at most 3,600 s (in
// units of `backoff_unit`).
std::chrono::milliseconds bg_backoff(int consecutive_errors,
                                     std::chrono::milliseconds unit = std::chrono::seconds(1));

// Ends with exactly one Restart or NoUpdate.
void startup_update(const http::Client& client, const UpdaterSite& site,
                    const std::string& base_url, const ChannelChoice& channel,
                    const EventSink& sink, std::stop_token stop = {});
// Ends with Failed, NoUpdate, or (after Ready) nothing.
void forced_update(const http::Client& client, const UpdaterSite& site, const std::string& base_url,
                   const ChannelChoice& channel, const EventSink& sink, std::stop_token stop = {});
// Runs until stopped. `checks_done` (may be empty) is called after each
// check with its outcome, for tests.
void bg_updater_loop(const http::Client& client, const UpdaterSite& site,
                     const std::string& base_url, std::shared_ptr<const ChannelSlot> channel,
                     const EventSink& sink, std::stop_token stop, BackgroundTimings timings = {},
                     const std::function<void(bool ok)>& checks_done = {});

// The jobs, on this process's site (locate_site). `site` overrides it.
Stream<UpdaterEvent> spawn_startup_updater(JobSet& jobs, std::shared_ptr<const http::Client> client,
                                           std::string base_url, ChannelChoice channel,
                                           std::optional<UpdaterSite> site = {});
Stream<UpdaterEvent> spawn_force_updater(JobSet& jobs, std::shared_ptr<const http::Client> client,
                                         std::string base_url, ChannelChoice channel,
                                         std::optional<UpdaterSite> site = {});
Stream<UpdaterEvent> spawn_bg_updater(JobSet& jobs, std::shared_ptr<const http::Client> client,
                                      std::string base_url,
                                      std::shared_ptr<const ChannelSlot> channel,
                                      std::optional<UpdaterSite> site = {},
                                      BackgroundTimings timings = {});

} // namespace ezu::updater
