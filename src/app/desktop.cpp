#include "app/desktop.h"

#include <fmt/format.h>

#include "core/job_slot.h"
#include "core/log.h"
#include "model/paths.h"
#include "platform/hotkey.h"
#include "platform/install_location.h"
#include "platform/keepalive.h"
#include "platform/single_instance.h"
#include "platform/tray.h"
#include "updater/bin_dir.h"

namespace ezu::app {

namespace {

// The next value waiting, if any (a closed channel has none).
template <class T> std::optional<T> next_value(Receiver<T>& rx) {
    return read_stream(rx).value;
}

} // namespace

struct DesktopLink::State {
    State(InstanceClaim c, Receiver<InstanceEvent> r) : claim(std::move(c)), raised(std::move(r)) {}

    InstanceClaim claim;
    Receiver<InstanceEvent> raised;
    std::optional<Tray> tray;
    std::optional<Receiver<TrayCommand>> tray_rx;
    std::optional<HotkeyListener> hotkey;
    std::optional<Receiver<HotkeyPressed>> hotkey_rx;
    std::optional<Result<KeepAlive>> keepalive;
    // Tells the install's host program that this copy runs.
    std::optional<FileLock> running;
};

DesktopLink::DesktopLink(std::unique_ptr<State> state) : state_(std::move(state)) {}
DesktopLink::DesktopLink(DesktopLink&&) noexcept = default;
DesktopLink& DesktopLink::operator=(DesktopLink&&) noexcept = default;
DesktopLink::~DesktopLink() = default;

std::optional<DesktopLink> DesktopLink::claim(Wake wake) {
    auto [post, rx] = make_stream_channel<InstanceEvent>(std::move(wake));
    // The private folder for the lock is the one of the install-location
    // record: every copy of this user finds it whatever root it runs on, and
    // it is known before an interrupted move is settled (the data folder is
    // resolved only after that).
    auto record = install_location_file();
    InstanceClaim claim =
        claim_single_instance(post, {.private_dir = record ? record->parent_path() : data_dir(),
                                     .predecessor = restart_predecessor(true)});
    if (std::holds_alternative<SecondCopy>(claim)) {
        log_line("", "another copy runs: it was asked to come to the front");
        return std::nullopt;
    }
    auto state = std::make_unique<State>(std::move(claim), std::move(rx));
    state->running = updater::hold_running_lock();
    return DesktopLink(std::move(state));
}

void DesktopLink::start(Wake wake, std::span<const uint8_t> tray_icon) {
    // No tray (no StatusNotifier host): closing the window quits.
    {
        auto [post, rx] = make_stream_channel<TrayCommand>(wake);
        if (auto started = start_tray(post, {.private_dir = data_dir(),
                                             .icon_bytes = {tray_icon.begin(), tray_icon.end()}});
            started) {
            state_->tray.emplace(std::move(*started));
            state_->tray_rx = std::move(rx);
        } else {
            log_line("", fmt::format("no tray: {}", started.error().to_string()));
        }
    }
    {
        auto [post, rx] = make_stream_channel<HotkeyPressed>(wake);
        if (auto started = start_hotkey_listener(post); started) {
            state_->hotkey.emplace(std::move(*started));
            state_->hotkey_rx = std::move(rx);
        }
    }
    state_->keepalive.emplace(start_keepalive(std::move(wake)));
}

bool DesktopLink::has_tray() const {
    return state_->tray.has_value();
}

int DesktopLink::drain(std::vector<Intent>& intents) {
    int raises = 0;
    while (next_value(state_->raised)) {
        log_line("", "raised by a second copy");
        ++raises;
        intents.push_back(intent::ShowWindow{});
    }
    while (state_->tray_rx) {
        auto c = next_value(*state_->tray_rx);
        if (!c) break;
        switch (*c) {
        case TrayCommand::Open:
            intents.push_back(intent::ShowWindow{});
            break;
        case TrayCommand::ToTray:
            intents.push_back(intent::CloseWindow{});
            break;
        case TrayCommand::Quit:
            intents.push_back(intent::Quit{});
            break;
        }
    }
    while (state_->hotkey_rx && next_value(*state_->hotkey_rx))
        intents.push_back(intent::HotkeyPressed{});
    return raises;
}

} // namespace ezu::app
