#include "app/install_care.h"

#include "backend/clients.h"
#include "platform/handover.h"
#include "updater/apply.h"
#include "updater/bin_dir.h"
#include "updater/shortcuts.h"

namespace ezu::app {

namespace {

// This executable, when it is the core build of an install.
std::optional<std::filesystem::path> install_build() {
    auto exe = updater::current_exe();
    if (!exe || exe->filename() != updater::kCoreExeName) return std::nullopt;
    return *exe;
}

} // namespace

bool hand_over_to_install_host() {
    // The guard in the hand-over keeps the host's own start from coming back.
    auto exe = install_build();
    if (!exe) return false;
    const Handover handover =
        hand_over_to_host({.host_name = std::string(updater::kHostExeName), .self_exe = *exe});
    return handover.outcome == HandoverOutcome::Started;
}

StartupChecks standard_startup_checks(std::shared_ptr<const http::Client> probe) {
    return [probe = std::move(probe)](std::string service, StreamSender<StartupStep> tx,
                                      std::stop_token stop) {
        run_startup_checks(*probe, service, {}, tx, stop);
    };
}

void InstallCare::start(AppCore& core) {
    on_ = true;
    // What an earlier self-apply left beside this executable (any build).
    if (auto exe = updater::current_exe(); exe) updater::remove_old_executables(*exe);
    (void)core.jobs.run<void>("ezu-shortcut-repair", [data = core.data](std::stop_token) {
        if (auto exe = install_build()) {
            if (auto host = updater::find_host_exe(*exe))
                updater::repair_shortcuts(*host, data, updater::shortcut_dirs());
        }
        return Result<void>();
    });
}

void InstallCare::update(AppCore& core, bool board_opaque) {
    if (!on_ || marked_ || !board_opaque) return;
    marked_ = true;
    (void)core.jobs.run<void>("ezu-health-marker", [](std::stop_token) {
        updater::mark_running_build_healthy();
        return Result<void>();
    });
}

} // namespace ezu::app
