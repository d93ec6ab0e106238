/*
 * Turns the skin commands into background jobs and folds their answers back into the view. `apply`
 * checks the session and the busy flags, then starts a job that works on its own copies of the
 * URL, token and model. A later `update` takes the answer, clears the flag, passes the skin to the
 * account slice and words the result. Cape jobs go to the capes slice instead, so their answers
 * are not taken here.
 */
#include "app/skins.h"

#include <utility>

#include <fmt/format.h>

#include "backend/clients.h"
#include "core/log.h"
#include "core/overloaded.h"

namespace ezu::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPickerUnavailable =
    "Выбор файла недоступен — укажи путь к PNG в поле ниже";

// The file to upload: the typed path, else the chooser's pick. A chooser
// that cannot open keeps its Unavailable kind, so the slice offers the path
// field; a closed chooser is "отменено".
Result<fs::path> picked(const FilePicker& pick, std::string_view title,
                        const std::optional<fs::path>& typed) {
    // A typed path wins and the chooser is never opened; the path is not examined here, so a bad
    // one fails in the read that follows.
    if (typed) return *typed;
    if (!pick) return std::unexpected(Error("file chooser", ErrorKind::Unavailable));
    auto chosen = pick(std::string(title));
    if (!chosen) return std::unexpected(std::move(chosen.error()).set_kind(ErrorKind::Unavailable));
    // `chosen` has two layers: the outer one holds a failure, the inner one is empty when the
    // chooser was closed without a pick, hence the double dereference below.
    if (!*chosen) return std::unexpected(Error("отменено"));
    return **chosen;
}

// The kind alone is not enough, as a failed request may carry it too: an Unavailable error with
// HTTP status 503 gives false here and is worded as a failed upload.
bool chooser_unavailable(const Error& e) {
    return e.kind() == ErrorKind::Unavailable && !e.http_status();
}

} // namespace

// The version makes the address change with each new skin, so a picture cached under the old one
// is not shown again. Base "B/", uuid "ab" and version 3 give "B/textures/skins/ab.png?v=3".
std::string skin_texture_url(std::string_view base, std::string_view uuid, int64_t version) {
    return fmt::format("{}/textures/skins/{}.png?v={}", http::trim_trailing_slashes(base), uuid,
                       version);
}

std::string cape_texture_url(std::string_view base, std::string_view uuid, int64_t version) {
    return fmt::format("{}/textures/capes/{}.png?v={}", http::trim_trailing_slashes(base), uuid,
                       version);
}

void SkinsSlice::apply(SkinsContext& cx, SkinCommand command) {
    std::visit(Overloaded{
                   [&](skin::SetModel& m) {
                       // Any other name is ignored and the earlier choice stays.
                       if (m.model == "classic" || m.model == "slim") v_.skin_model = m.model;
                   },
                   [&](skin::Upload& u) { start_upload(cx, std::move(u.file)); },
                   [&](skin::Delete&) {
                       // A removal is refused while an upload waits, since both answers replace
                       // the account's skin.
                       if (!cx.session || v_.delete_busy || v_.upload_busy) return;
                       v_.delete_busy = true;
                       delete_.start(cx.core.jobs.run<void>(
                           "ezu-profile-skin-del",
                           [client = cx.core.client(&ServiceClients::skins),
                            url = cx.core.config.backend_url,
                            token = cx.session->token](std::stop_token stop) -> Result<void> {
                               return delete_skin(*client, url, token, stop);
                           }));
                   },
                   [&](skin::UploadCape& u) { start_cape_upload(cx, std::move(u.file)); },
                   [&](skin::DeleteCape&) {
                       // The busy flag is read from the capes slice, which also receives the job;
                       // this slice keeps none for capes.
                       if (!cx.session || cx.capes.view().cape_busy) return;
                       cx.capes.begin_request(
                           CapeAction::Deleted,
                           cx.core.jobs.run<CapeInfo>(
                               "ezu-cape-del",
                               [client = cx.core.client(&ServiceClients::skins),
                                url = cx.core.config.backend_url, token = cx.session->token](
                                   std::stop_token stop) -> Result<CapeInfo> {
                                   return delete_cape(*client, url, token, stop);
                               }));
                   },
               },
               command);
}

void SkinsSlice::start_upload(SkinsContext& cx, std::optional<fs::path> file) {
    if (!cx.session || v_.upload_busy) return;
    // Set before the chooser opens, so a second click cannot open another while the player is
    // still choosing.
    v_.upload_busy = true;
    v_.skin_status.reset();
    upload_.start(cx.core.jobs.run<SkinInfo>(
        "ezu-skin-upload",
        [client = cx.core.client(&ServiceClients::skins), pick = cx.core.pick_file,
         file = std::move(file), url = cx.core.config.backend_url, token = cx.session->token,
         model = v_.skin_model](std::stop_token stop) -> Result<SkinInfo> {
            // Each TRY ends the job with its error, so nothing is sent after a failed step. The
            // bytes checked are the bytes sent, even if the file changes on disk meanwhile.
            const fs::path path = TRY(picked(pick, kSkinPickerTitle, file));
            std::string bytes = TRY(read_picked_file(path));
            TRY(check_skin_file(bytes));
            return upload_skin(*client, url, token, model, std::move(bytes), stop);
        }));
}

void SkinsSlice::start_cape_upload(SkinsContext& cx, std::optional<fs::path> file) {
    if (!cx.session || cx.capes.view().cape_busy) return;
    auto job = cx.core.jobs.run<CapeInfo>(
        "ezu-cape-upload",
        [client = cx.core.client(&ServiceClients::skins), pick = cx.core.pick_file,
         file = std::move(file), url = cx.core.config.backend_url,
         token = cx.session->token](std::stop_token stop) -> Result<CapeInfo> {
            const fs::path path = TRY(picked(pick, kCapePickerTitle, file));
            std::string bytes = TRY(read_picked_file(path));
            TRY(check_cape_file(bytes));
            return upload_cape(*client, url, token, std::move(bytes), stop);
        });
    cx.capes.begin_request(CapeAction::Updated, std::move(job));
}

void SkinsSlice::update(SkinsContext& cx) {
    if (auto answer = upload_.take("skin upload")) {
        v_.upload_busy = false;
        if (*answer) {
            // The model is copied before the next line moves the record away; the answer's model
            // replaces the page's choice.
            v_.skin_model = (*answer)->model;
            cx.account.set_skin(std::move(**answer));
            v_.skin_status = cx.profile_shown ? "Скин обновлён" : "✓ Скин обновлён";
            if (cx.profile_shown && cx.notice) cx.notice("Скин обновлён", false);
        } else if (chooser_unavailable(answer->error())) {
            log_line("", fmt::format("file chooser: {}", answer->error().to_string()));
            // Nothing in this slice clears this again, not even `reset`, so the view keeps it
            // after a log-out.
            v_.picker_unavailable = true;
            v_.skin_status = std::string(kPickerUnavailable);
        } else {
            const std::string text = upload_failure_text(answer->error());
            v_.skin_status = fmt::format("Ошибка: {}", text);
            if (cx.profile_shown && cx.notice) cx.notice(fmt::format("Не удалось: {}", text), true);
        }
    }
    if (auto answer = delete_.take("skin removal")) {
        v_.delete_busy = false;
        if (*answer) {
            cx.account.set_skin(std::nullopt);
            v_.skin_status = "Скин удалён";
            if (cx.profile_shown && cx.notice) cx.notice("Скин удалён", false);
        } else {
            const std::string text = upload_failure_text(answer->error());
            v_.skin_status = fmt::format("Ошибка: {}", text);
            if (cx.profile_shown && cx.notice) cx.notice(fmt::format("Не удалось: {}", text), true);
        }
    }
    // Runs after the answers above, so a skin they just delivered is seen first. The running check
    // keeps repeated updates from starting a second fetch while one is on its way.
    if (cx.skin_page_shown && cx.session && !cx.account.view().skin_info.loaded &&
        !cx.account.skin_info_running()) {
        cx.account.fetch_skin(cx.core, cx.session);
    }
}

void SkinsSlice::reset() {
    upload_.stop();
    delete_.stop();
    // A stopped job brings no answer to `update`, which otherwise clears these flags; left set,
    // they would block the next session's uploads and removals. The chosen model is kept.
    v_.upload_busy = false;
    v_.delete_busy = false;
    v_.skin_status.reset();
}

} // namespace ezu::app
