/*
 * Runs the cape section as a small state machine over one view and two job slots, one for calls
 * answered with cape information and one for rouble orders. Button handlers set the busy flag and
 * start a job, and a later `update` takes the answer, clears the flag and writes the notice.
 * Fetches, wallet renewals, uploads and removals share the information slot, so `cape_action`
 * records which of them the next answer belongs to. The reminder modal mirrors the request's
 * progress and is removed by `update` once its fade has elapsed.
 */
#include "app/capes.h"

#include <utility>

#include <fmt/format.h>

#include "app/account.h"
#include "backend/clients.h"
#include "core/text.h"

namespace ezu::app {

namespace {

using namespace std::chrono_literals;

// `None` marks a plain fetch and has no text; the caller takes the empty result as a cue to clear
// the old notice.
std::optional<std::string> action_text(CapeAction action) {
    switch (action) {
    case CapeAction::Updated:
        return "Плащ обновлён";
    case CapeAction::Deleted:
        return "Плащ удалён";
    case CapeAction::Renewed:
        return "Подписка продлена";
    case CapeAction::None:
        break;
    }
    return std::nullopt;
}

// Starts one cape call as the job `name`.
template <class T, class Call> Job<T> start_call(std::string name, CapesContext& cx, Call call) {
    // The job gets its own copies of the address and token, so it never reads the configuration or
    // session while the frame code may change them. The session is dereferenced here, so callers
    // must have checked that it is set.
    return cx.core.jobs.run<T>(
        std::move(name),
        [client = cx.core.client(&ServiceClients::skins), url = cx.core.config.backend_url,
         token = cx.session->token,
         call](std::stop_token stop) -> Result<T> { return call(*client, url, token, stop); });
}

} // namespace

void CapesSlice::reset() {
    cape_info_.stop();
    cape_order_.stop();
    // A fresh view also clears the loaded and reminder flags, so the next account fetches its own
    // information and gets its own reminder check.
    v_ = CapesView{};
}

// Leaves `cape_busy` alone: both callers clear it before coming here. The text is copied into the
// section's notice first, because the modal then takes the string by move.
void CapesSlice::request_failed(const Error& error) {
    std::string message = upload_failure_text(error);
    v_.cape_notice =
        section_notice(SectionNotice::Kind::Failed, fmt::format("Ошибка: {}", message));
    if (v_.cape_modal) {
        v_.cape_modal->busy = false;
        v_.cape_modal->notice = std::move(message);
    }
}

// Requires an open modal. If it is already closing, the first `closing_at` stays, so a second call
// cannot restart the fade.
void CapesSlice::start_reminder_closing(AppCore& core) {
    v_.cape_modal->busy = false;
    if (!v_.cape_modal->closing) {
        v_.cape_modal->closing = true;
        v_.cape_modal->closing_at = core.clock.now();
    }
}

void CapesSlice::update(CapesContext& cx) {
    // Answers come before the fetch check, so information that arrives in this frame can raise the
    // reminder in the same frame and is not requested again.
    apply_info_answer(cx);
    apply_order_answer(cx);
    fetch_or_remind(cx);
    if (v_.cape_modal && v_.cape_modal->closing) {
        const TimePoint now = cx.core.clock.now();
        // The first comparison keeps the reminder up if the clock reads earlier than the start of
        // the fade.
        if (now >= v_.cape_modal->closing_at &&
            now - v_.cape_modal->closing_at >= kCapeReminderFade) {
            v_.cape_modal.reset();
        } else {
            // Nothing else need wake the frame loop during the fade, so each frame asks for the
            // next one, at roughly 60 a second.
            cx.core.window.request_repaint_after(16ms);
        }
    }
}

void CapesSlice::apply_info_answer(CapesContext& cx) {
    // A request that ended without an answer frees the section as a failed
    // one does.
    std::optional<Result<CapeInfo>> answer = cape_info_.take("cape info");
    if (!answer) return;
    v_.cape_busy = false;
    // Set on failure too; otherwise `fetch_or_remind` would send the request again straight away,
    // frame after frame. `refetch` clears it to try again.
    v_.cape_info_loaded = true;
    if (!*answer) {
        v_.cape_action = CapeAction::None;
        request_failed(answer->error());
    } else {
        // Read now because `cape_action` is reset before the modal is handled.
        const bool renewed = v_.cape_action == CapeAction::Renewed;
        v_.cape_info = std::move(**answer);
        if (auto done = action_text(v_.cape_action)) {
            v_.cape_notice = section_notice(SectionNotice::Kind::Done, std::move(*done));
        } else {
            v_.cape_notice.reset();
        }
        v_.cape_action = CapeAction::None;
        // The renewal went through (its failures come as errors), so the
        // reminder has done its job; were it kept open busy, nothing could
        // ever dismiss it.
        if (renewed && v_.cape_modal) start_reminder_closing(cx.core);
    }
}

void CapesSlice::apply_order_answer(CapesContext& cx) {
    auto answer = cape_order_.take("cape order");
    if (!answer) return;
    v_.cape_busy = false;
    if (!*answer) {
        request_failed(answer->error());
    } else if (usable_text((*answer)->qr)) {
        CapeOrder& order = **answer;
        v_.cape_notice.reset();
        cx.wallet.open_payment(payment_kind::CapeOrder{order.order_id}, std::move(*order.qr),
                               std::string(kCapeOrderSuccessText), order.amount_rub);
        if (v_.cape_modal) start_reminder_closing(cx.core);
    } else {
        if ((*answer)->confirmation_url) open_service_link(*(*answer)->confirmation_url);
        if (v_.cape_modal) {
            v_.cape_modal->busy = false;
            v_.cape_modal->notice = std::string(kCapeReminderBrowser);
        }
    }
}

void CapesSlice::fetch_or_remind(CapesContext& cx) {
    if (!cx.session) return;
    if (!v_.cape_info_loaded) {
        // An upload or renewal holds the same slot, and starting a fetch would stop it; the fetch
        // waits until the section is free.
        if (!cape_info_.running() && !v_.cape_busy) {
            v_.cape_action = CapeAction::None;
            v_.cape_busy = true;
            cape_info_.start(start_call<CapeInfo>(
                "cape-fetch", cx,
                [](const http::Client& client, const std::string& url, const std::string& token,
                   std::stop_token stop) { return fetch_cape_info(client, url, token, stop); }));
        }
        return;
    }
    if (v_.cape_reminder_done || v_.cape_modal) return;
    // Spent before the due check, so one look per session is all there is, even when no reminder
    // is due or the fetch failed.
    v_.cape_reminder_done = true;
    const int64_t now = unix_now(cx.core.clock);
    if (!v_.cape_info || !cape_reminder_due(*v_.cape_info, cx.core.config.cape_nag_at, now)) return;
    // The stamp spaces reminders across runs; it is saved off the GUI thread.
    cx.core.config.cape_nag_at = now;
    cx.core.save_config();
    v_.cape_modal = CapeModalState{.notice = std::nullopt,
                                   .days_left = v_.cape_info->days_left.value_or(0),
                                   .opened_at = cx.core.clock.now()};
    cx.core.window.request_repaint_after(0ms);
}

void CapesSlice::order_rub(CapesContext& cx, CapeOrigin origin) {
    if (!cx.session) return;
    v_.cape_busy = true;
    if (origin == CapeOrigin::Reminder && v_.cape_modal) {
        v_.cape_modal->busy = true;
        v_.cape_modal->notice = std::string(kCapeReminderPreparing);
    } else if (origin == CapeOrigin::AccountPage) {
        // The order takes a moment before its payment opens: the skins tab
        // says so under its buttons.
        v_.cape_notice =
            section_notice(SectionNotice::Kind::Progress, std::string(kCapeReminderPreparing));
    }
    // The order has its own slot, so starting it does not stop a running information request.
    cape_order_.start(start_call<CapeOrder>(
        origin == CapeOrigin::Reminder ? "cape-sub-rub" : "ezu-cape-rub", cx,
        [](const http::Client& client, const std::string& url, const std::string& token,
           std::stop_token stop) { return cape_subscribe_rub(client, url, token, stop); }));
}

void CapesSlice::renew_vispa(CapesContext& cx, CapeOrigin origin) {
    if (!cx.session) return;
    v_.cape_busy = true;
    v_.cape_action = CapeAction::Renewed;
    if (origin == CapeOrigin::AccountPage) v_.cape_notice.reset();
    if (origin == CapeOrigin::Reminder && v_.cape_modal) {
        v_.cape_modal->busy = true;
        v_.cape_modal->notice.reset();
    }
    cape_info_.start(start_call<CapeInfo>(
        "cape-sub-vispa", cx,
        [](const http::Client& client, const std::string& url, const std::string& token,
           std::stop_token stop) { return cape_subscribe_vispa(client, url, token, stop); }));
}

void CapesSlice::dismiss_reminder(AppCore& core) {
    // While a request is running the modal stays, so its outcome has somewhere to be shown.
    if (!v_.cape_modal || v_.cape_modal->busy || v_.cape_modal->closing) return;
    v_.cape_modal->closing = true;
    v_.cape_modal->closing_at = core.clock.now();
    core.window.request_repaint_after(0ms);
}

// The job arrives already made, so no session check happens here; the answer then takes the same
// path as a fetch and replaces `cape_info`.
void CapesSlice::begin_request(CapeAction action, Job<CapeInfo> job) {
    cape_info_.start(std::move(job));
    v_.cape_busy = true;
    v_.cape_action = action;
    // A new picture's outcome replaces the last one; a removal keeps the
    // line until its own answer.
    if (action == CapeAction::Updated) v_.cape_notice.reset();
}

} // namespace ezu::app
