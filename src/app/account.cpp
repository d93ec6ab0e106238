#include "app/account.h"

#include <fmt/format.h>

#include "backend/clients.h"
#include "core/log.h"
#include "diagnostics/device.h"
#include "platform/open_url.h"

namespace ezu::app {

std::optional<std::string> notice_text(const std::optional<SectionNotice>& notice) {
    if (!notice) return std::nullopt;
    return notice->text;
}

void open_service_link(std::string_view url) {
    if (auto opened = open_url(url); !opened) {
        log_line("account: ", fmt::format("open link: {}", opened.error().to_string()));
    }
}

void AccountSlice::on_logged_in(AppCore& core, const std::optional<LoginResponse>& session,
                                std::string_view device_fingerprint) {
    reported_for_.reset();
    if (!session) return;
    if (!device_fingerprint.empty()) report_device(core, *session, device_fingerprint);
    fetch_skin(core, session);
}

void AccountSlice::report_device(AppCore& core, const LoginResponse& session,
                                 std::string_view fingerprint) {
    reported_for_ = session.token;
    ban_.start(core.jobs.stream<std::string>(
        "ezu-hwid",
        [client = core.client(&ServiceClients::device_report), url = core.config.backend_url,
         token = session.token,
         hwid = std::string(fingerprint)](StreamSender<std::string> tx, std::stop_token stop) {
            auto ban = ezu::report_device(*client, url, token, hwid, stop);
            if (ban && *ban) tx.send(std::move(**ban));
        }));
}

void AccountSlice::fetch_skin(AppCore& core, const std::optional<LoginResponse>& session) {
    if (!session || skin_info_.running()) return;
    skin_info_.start(core.jobs.stream<SkinInfoAnswer>(
        "ezu-skin-info",
        [client = core.client(&ServiceClients::skins), url = core.config.backend_url,
         token = session->token](StreamSender<SkinInfoAnswer> tx, std::stop_token stop) {
            tx.send(skin_info_answer(fetch_skin_info(*client, url, token, stop)));
        }));
}

void AccountSlice::set_skin(std::optional<SkinInfo> skin) {
    v_.skin_version = skin ? skin->uploaded_at : 0;
    v_.skin_info.record = std::move(skin);
    v_.skin_info.loaded = true;
}

AccountSlice::Step AccountSlice::update(AppCore& core, const std::optional<LoginResponse>& session,
                                        std::string_view device_fingerprint) {
    Step step;
    // The start-up checks may learn the fingerprint after the log-in: the
    // report goes then, once for the session.
    if (session && !device_fingerprint.empty() && reported_for_ != session->token && !v_.ban_text) {
        report_device(core, *session, device_fingerprint);
    }
    if (auto text = ban_.next()) {
        v_.ban_text = std::move(*text);
        // The stored token goes off the GUI thread: the credential store
        // speaks D-Bus.
        core.forget_token();
        core.save_config();
        ban_.stop();
        step.banned = true;
    }
    if (auto answer = skin_info_.next()) {
        if (*answer) {
            v_.skin_version = (*answer)->uploaded_at;
            step.skin_model = (*answer)->model;
            v_.skin_info.record = std::move(**answer);
        } else {
            // No skin (or no answer): an earlier record stays, unversioned.
            v_.skin_version = 0;
        }
        v_.skin_info.loaded = true;
        skin_info_.stop();
    }
    return step;
}

} // namespace ezu::app
