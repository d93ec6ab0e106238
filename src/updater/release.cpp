/*
 * Runs one update check from the catalogue request to a staged build. check_and_stage takes the
 * lock and hands over to check_and_stage_locked, which picks the catalogue's latest version and
 * has download_release bring its bytes, by delta or whole. Both ways read through
 * download_with_progress and end in verify_release, so nothing reaches the build's folder before
 * its hash and signature have passed. The exe and its sidecars are written first and staged.txt
 * after them, so the marker names a finished build. Progress and results leave through the event
 * sink.
 */
#include "updater/release.h"

#include <chrono>
#include <fcntl.h>
#include <system_error>

#include "build_inputs.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/version.h"
#include "launcher_version.h"
#include "updater/bin_dir.h"
#include "updater/delta.h"
#include "updater/gc.h"
#include "updater/shortcuts.h"
#include "updater/verify.h"
#include "updater/version_mark.h"

namespace ezu::updater {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// This build's own version mark, kept in the file whether or not anything
// reads it (see version_mark.h). Not const: the debug information would
// carry a constant's value a second time.
[[gnu::used, gnu::retain, gnu::section(".ezu.version")]] constinit auto kOwnVersionMark =
    version_mark<kLauncherVersion.size()>(kLauncherVersion);

} // namespace

// Each step needs the one before: the executable's path gives the bin folder, and that must hold
// the host program. A failed existence test counts as absent.
Result<UpdaterSite> locate_site() {
    UpdaterSite site;
    site.exe = TRY_CTX(current_exe(), "locate current exe");
    site.bin = TRY_CTX(locate_bin_dir(site.exe), "locate install bin dir");
    std::error_code ec;
    if (!fs::exists(host_exe_path(site.bin), ec)) {
        return failf("not an installed launcher: no {} in {}", kHostExeName, site.bin.native());
    }
    site.running_version = std::string(kRunningVersion);
    site.pubkey_hex = std::string(build_inputs::kUpdaterPubkeyHex);
    site.shortcut_dirs = shortcut_dirs();
    return site;
}

// The key is an argument of its own and not part of the entry, so the catalogue that supplies hash
// and signature cannot choose the key too.
Result<void> verify_release(std::string_view bytes, const ReleaseEntry& entry,
                            std::string_view pubkey_hex) {
    return verify_release_bytes(bytes, entry.sha256, entry.sig, pubkey_hex);
}

// Steps are 1024: 1536 gives "1.5 КБ". МБ is the largest unit, so 5 GiB gives "5120.0 МБ".
std::string format_size(uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} Б", bytes);
    if (bytes < 1024 * 1024) return fmt::format("{:.1f} КБ", static_cast<double>(bytes) / 1024.0);
    return fmt::format("{:.1f} МБ", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

namespace {

// An empty sink is allowed; the event is then dropped.
void send(const EventSink& sink, UpdaterEvent event) {
    if (sink) sink(std::move(event));
}

// `base` must come without trailing slashes, or the joined address gets two in a row. "/a/b" is
// appended as it is, while "a/b" gets a slash in between.
std::string resolve_url(std::string_view base, std::string_view url) {
    if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
    if (url.starts_with('/')) return fmt::format("{}{}", base, url);
    return fmt::format("{}/{}", base, url);
}

// Rebuilds the new exe in memory from the running exe and a patch, and writes nothing to disk.
// Every error goes back to download_release, which then fetches the whole build.
Result<std::string> fetch_by_delta(const http::Client& client, std::string_view base,
                                   const UpdaterSite& site, const ReleaseEntry& entry,
                                   const DeltaEntry& delta, const EventSink& sink,
                                   std::stop_token stop) {
    send(sink, updater_event::Status{"Загрузка дельта-патча…"});
    // A patch is never worth more than the whole build, whose size is
    // bounded: a larger one is a lying catalogue, and the whole build comes
    // instead.
    if (delta.size > entry.size)
        return failf("delta of {} bytes is larger than the build ({} bytes)", delta.size,
                     entry.size);
    // A size of 0 means the catalogue gave none; the patch may then be as large as the build, but
    // no larger.
    const uint64_t cap = delta.size != 0 ? delta.size : entry.size;
    std::string patch = TRY(download_with_progress(client, base, delta.url, cap, sink, stop));
    // The patch's own hash is optional, because the proof rests on the rebuilt bytes. When
    // present, it stops a damaged patch before it is applied.
    if (!delta.sha256.empty()) {
        std::string got = updater_sha256_hex(patch);
        if (!iequals_ascii(got, trim_unicode(delta.sha256))) {
            return failf("delta patch sha mismatch (got {}, want {})", got, delta.sha256);
        }
    }
    std::string old = TRY_CTX(read_file_capped(site.exe, kMaxBuildSize), "read current exe {}",
                              site.exe.native());
    send(sink, updater_event::Status{"Применение патча…"});
    std::string made = TRY_CTX(apply_bsdiff(old, patch, entry.size), "apply patch");
    // The result must meet the same hash and signature as a whole download, so a patch applied to
    // a different base file fails here.
    TRY_CTX(verify_release(made, entry, site.pubkey_hex), "delta candidate verify");
    return made;
}

// The caller must hold the bin folder's lock: this reads and replaces staged.txt and deletes old
// builds. An error before staged.txt is written leaves no marker for the unfinished build.
Result<bool> check_and_stage_locked(const http::Client& client, const UpdaterSite& site,
                                    std::string_view base_url, const ChannelChoice& choice,
                                    const EventSink& sink, std::stop_token stop) {
    const std::string base(http::trim_trailing_slashes(base_url));

    std::string channel(trim_unicode(choice.channel));
    if (channel.empty()) channel = "stable";
    // No recorded last channel means the configured one: nothing changed.
    const bool changed = choice.last_channel.has_value() && *choice.last_channel != channel;

    {
        // Best effort, as the check itself does not depend on it.
        auto fd = Fd::open(site.bin / "channel.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd) (void)write_all(fd->get(), channel);
    }

    const std::string url =
        fmt::format("{}/api/launcher/releases?channel={}", base, http::path_segment(channel));
    auto request = http::Request::get(url);
    request.stop = stop;
    auto response = client.send(request);
    if (!response) {
        return std::unexpected(
            Error(std::move(response.error())).context(fmt::format("GET {}", url)));
    }
    // Tested before the general status check, which would turn it into an error: a 404 counts as
    // nothing to do.
    if (response->status() == 404) return false;
    if (!http::is_success(response->status())) {
        return failf("HTTP {} on releases", response->status());
    }
    auto body = response->read_all(4 << 20);
    if (!body) return std::unexpected(Error(std::move(body.error())).context("read releases"));
    auto releases = parse_releases(*body);
    if (!releases) {
        return std::unexpected(Error(fmt::format("{} at {}:{}", releases.error().message,
                                                 releases.error().line, releases.error().column))
                                   .context("parse releases json"));
    }

    const std::string latest(trim_unicode(releases->latest));
    if (latest.empty()) return false;
    // The string comes from the network and becomes part of a path below, so it has to pass before
    // core_exe_path sees it.
    if (!is_safe_version(latest)) return failf("releases.latest={} is not a version", latest);
    // With 1.4.0 running, a latest of 1.3.9 or 1.4.0 normally ends the check. After a channel
    // switch it goes on, so moving from a channel that is ahead to one that is behind can stage a
    // lower version.
    if (!changed && compare_versions(latest, site.running_version) <= 0) return false;

    const fs::path exe = core_exe_path(site.bin, latest);
    std::error_code ec;
    // A staged build counts as ready only when it is not quarantined.
    if (is_quarantined(site.bin, latest)) return false;

    // Points into `releases`, which therefore has to outlive it. With duplicate versions the first
    // entry wins.
    const ReleaseEntry* entry = nullptr;
    for (const auto& e : releases->versions) {
        if (e.version == latest) {
            entry = &e;
            break;
        }
    }
    if (entry == nullptr) return failf("releases.latest={} отсутствует в versions[]", latest);

    // Both are needed: an exe without its marker may be left from an interrupted staging, so it is
    // fetched and written anew. An unreadable staged.txt compares unequal.
    if (fs::exists(exe, ec) && read_trimmed_file(site.bin, "staged.txt") == latest) {
        // Ready only while the copy on disk is the one the catalogue signed;
        // a copy damaged here is dropped and fetched again, never blamed on
        // the release.
        auto staged = read_file_capped(exe, kMaxBuildSize);
        // A copy that cannot be read is treated like one that fails the check.
        auto intact = staged ? verify_release(*staged, *entry, site.pubkey_hex)
                             : Result<void>(std::unexpected(std::move(staged.error())));
        if (intact) {
            send(sink, updater_event::Ready{latest});
            return true;
        }
        // The marker is removed before the exe, so a stop between the two does not leave
        // staged.txt naming a file that is gone.
        log_line("bg-updater: ", fmt::format("staged {} is damaged ({}); fetching it again", latest,
                                             intact.error().to_string()));
        (void)remove_file(site.bin / "staged.txt");
        (void)remove_file(exe);
    }

    send(sink, updater_event::Status{fmt::format("Скачивание обновления {}…", latest)});
    std::string bytes =
        TRY_CTX(download_release(client, base, site, *entry, sink, stop), "stage {}", latest);
    // The signature proves the bytes, and the bytes name their version: an
    // old signed build offered under a newer name is refused here.
    TRY_CTX(check_carried_version(bytes, latest), "stage {}", latest);

    TRY_CTX(write_file_atomic(exe, bytes), "write {}", exe.native());
    // The build has to be executable to be started, so a failure here ends the staging before the
    // marker is written.
    fs::permissions(exe, fs::perms(0755), ec);
    if (ec)
        return std::unexpected(Error(ec.message()).context(fmt::format("chmod {}", exe.native())));
    // Hashed from the file on disk and not from `bytes`, so the sidecar describes what was really
    // stored.
    std::string hash = TRY_CTX(updater_sha256_file(exe), "re-hash staged exe {}", exe.native());
    const fs::path dir = exe.parent_path();
    const fs::path side = dir / kCoreShaName;
    TRY_CTX(write_file_atomic(side, hash), "write sha sidecar {}", side.native());
    // Read back so that a sidecar that was not stored as written stops the staging while
    // staged.txt does not yet name this build.
    auto back = read_trimmed_file(dir, kCoreShaName);
    if (!back) return failf("read-back sha sidecar {}: unreadable", side.native());
    if (*back != hash) return fail("sha sidecar read-back mismatch — staging aborted");
    const fs::path sig = dir / kCoreSigName;
    TRY_CTX(write_file_atomic(sig, trim_unicode(entry->sig)), "write sig sidecar {}", sig.native());
    // Comes after the exe, its mode and both sidecars, because this file is what declares the
    // build staged.
    TRY_CTX(write_text_atomic(site.bin, "staged.txt", latest), "write staged.txt");

    // An unset last channel differs from every name, so the event is sent then too, although
    // `changed` is false in that case.
    if (choice.last_channel != channel) send(sink, updater_event::LastChannel{channel});
    // Must follow the write of staged.txt, which gc_keep_set reads. After a switch to a lower
    // version the new build may not be among the two highest, and only that marker would keep it.
    gc_old_cores(site.bin, site.running_version, site.shortcut_dirs);
    log_line("bg-updater: ",
             fmt::format("staged {} (channel={}) → {}", latest, channel, exe.native()));
    send(sink, updater_event::Ready{latest});
    return true;
}

} // namespace

// Holds the whole body in memory and returns it unverified; the callers here check the content. A
// body of exactly `cap` bytes is accepted.
Result<std::string> download_with_progress(const http::Client& client, std::string_view base,
                                           std::string_view url, uint64_t cap,
                                           const EventSink& sink, std::stop_token stop) {
    const std::string full = resolve_url(http::trim_trailing_slashes(base), url);
    auto request = http::Request::get(full);
    // Asks for the file's plain bytes, so that Content-Length, the cap and the progress figures
    // all count the same thing.
    request.headers.emplace_back("Accept-Encoding", "identity");
    request.stop = stop;
    auto response = client.send(request);
    if (!response) {
        return std::unexpected(
            Error(std::move(response.error())).context(fmt::format("GET {}", full)));
    }
    if (!http::is_success(response->status())) {
        return failf("HTTP {} on {}", response->status(), full);
    }
    // Without a Content-Length the total is 0: this test passes, nothing is reserved, and the
    // progress events carry 0 as their total.
    const uint64_t total = http::content_length(*response).value_or(0);
    if (total > cap) return failf("body larger than {} bytes ({} announced)", cap, total);

    std::string out;
    // Reserved only after the test above, so an announced length cannot claim more memory than the
    // cap.
    out.reserve(static_cast<size_t>(total));
    std::string block(64 * 1024, '\0');
    const auto began = std::chrono::steady_clock::now();
    auto last_report = began;
    for (;;) {
        auto got = response->read_some(std::span(block.data(), block.size()));
        if (!got) return std::unexpected(Error(std::move(got.error())).context("read body"));
        if (*got == 0) break;
        // Counts what really arrives, since the announced length may be absent or wrong. It comes
        // before the append, so `out` never grows past the cap: with a cap of 100000 and 65536
        // bytes held, a block of 40000 is refused.
        if (out.size() + *got > cap) return failf("body larger than {} bytes", cap);
        out.append(block.data(), *got);
        const auto now = std::chrono::steady_clock::now();
        // Limits the events to one pair per 150 ms. A faster download sends none, and the last
        // block may go unreported, so completion shows in the return value and not in the events.
        if (now - last_report >= 150ms) {
            last_report = now;
            const double secs = std::max(0.01, std::chrono::duration<double>(now - began).count());
            // The average since the start, not the momentary rate: 3 MiB after 2 seconds shows as
            // "1.5 МБ/с".
            const auto speed = static_cast<uint64_t>(static_cast<double>(out.size()) / secs);
            send(sink, updater_event::Status{fmt::format("Загрузка: {} / {} ({}/с)",
                                                         format_size(out.size()),
                                                         format_size(total), format_size(speed))});
            send(sink, updater_event::Progress{out.size(), total});
        }
    }
    return out;
}

Result<std::string> download_release(const http::Client& client, std::string_view base,
                                     const UpdaterSite& site, const ReleaseEntry& entry,
                                     const EventSink& sink, std::stop_token stop) {
    // The size caps the download and the patched result, so it must be present and within
    // kMaxBuildSize before the first request.
    if (entry.size == 0) return failf("release {} carries no size", entry.version);
    if (entry.size > kMaxBuildSize) return failf("release {} is too large", entry.version);
    for (const auto& delta : entry.deltas) {
        // A patch fits only the exe it was made from, and fetch_by_delta applies it to the running
        // one.
        if (delta.from != site.running_version) continue;
        auto made = fetch_by_delta(client, base, site, entry, delta, sink, stop);
        // Already verified inside fetch_by_delta, so it is returned without a second check.
        if (made) return made;
        log_line("bg-updater: ", fmt::format("delta {}→{} провалилась ({}); fallback на full",
                                             delta.from, entry.version, made.error().to_string()));
        // One attempt only: a second delta from the same version is not tried, and the whole build
        // follows.
        break;
    }
    send(sink, updater_event::Status{"Загрузка обновления…"});
    std::string bytes =
        TRY(download_with_progress(client, base, entry.url, entry.size, sink, stop));
    TRY_CTX(verify_release(bytes, entry, site.pubkey_hex), "full-download verify");
    return bytes;
}

Result<bool> check_and_stage(const http::Client& client, const UpdaterSite& site,
                             std::string_view base_url, const ChannelChoice& channel,
                             const EventSink& sink, std::stop_token stop) {
    // Held until the return, so staging and the clean-up happen under one lock. The stop token is
    // passed on to the locking as well.
    auto lock = TRY_CTX(lock_bin_dir(site.bin, stop), "lock {}", site.bin.native());
    return check_and_stage_locked(client, site, base_url, channel, sink, stop);
}

} // namespace ezu::updater
