// The demo data of `--demo`: one account whose password is printed at start,
// an instance of every loader with its pack, open access, and Java runtime
// archives whose bin/java hands over to the machine's own Java, so that the
// whole road runs without any outside service or a large download.
#include <archive.h>
#include <archive_entry.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/sha256.h"
#include "demo_packs.h"
#include "service.h"

namespace devservice {

namespace {

namespace fs = std::filesystem;

// The machine's java, followed through its links, or "java" from PATH.
std::string system_java() {
    // An unset or empty JAVA_HOME is passed over, and so is one without a bin/java below it. A
    // path found here is returned as built, without resolving links.
    if (const char* home = std::getenv("JAVA_HOME"); home && *home) {
        fs::path p = fs::path(home) / "bin" / "java";
        if (fs::exists(p)) return p.string();
    }
    // canonical() resolves the links and also fails for a file that does not exist, so its error
    // code serves as the existence test. The error_code form keeps a missing candidate from
    // throwing and lets the loop go on to the next.
    for (const char* candidate : {"/usr/bin/java", "/usr/lib/jvm/default-java/bin/java"}) {
        std::error_code ec;
        fs::path p = fs::canonical(candidate, ec);
        if (!ec) return p.string();
    }
    // With no absolute path to give, the bare name leaves the lookup to PATH at the time the
    // script runs.
    return "java";
}

// Writes a zip with a single entry, a shell script standing where a runtime keeps its java, and
// beside it the SHA-256 of that zip. For row "linux-x64" this gives linux-x64.zip and
// linux-x64.sha256 in dir. The java path is looked up now and fixed in the script, so a Java moved
// later needs the archives written again.
void write_runtime(const fs::path& dir, const std::string& row) {
    fs::create_directories(dir);
    fs::path zip = dir / (row + ".zip");
    // exec replaces the shell with java, so signals and the exit status go straight between java
    // and its caller. The quoted "$@" passes each argument on unchanged, even one that is empty or
    // has spaces.
    const std::string script = fmt::format("#!/bin/sh\nexec '{}' \"$@\"\n", system_java());
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, zip.c_str());
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "jdk/bin/java");
    archive_entry_set_filetype(e, AE_IFREG);
    // The mode is stored with the entry, so an unpacker that restores modes produces a file that
    // can be run.
    archive_entry_set_perm(e, 0755);
    // The entry must be complete before its header is written; the size is exactly the byte count
    // given to archive_write_data below.
    archive_entry_set_size(e, static_cast<la_int64_t>(script.size()));
    archive_write_header(a, e);
    archive_write_data(a, script.data(), script.size());
    archive_entry_free(e);
    // Closing writes the zip's directory at the end of the file. The digest below must come after
    // it, or it would describe an unfinished archive.
    archive_write_close(a);
    archive_write_free(a);
    auto digest = ezu::sha256_file_hex(zip);
    // Without a digest the file still appears, holding only a newline. The stream is a temporary,
    // so it is flushed and closed at the end of this statement.
    std::ofstream(dir / (row + ".sha256")) << (digest ? *digest : std::string()) << "\n";
}

// The order matters: load_demo numbers the entries by position and marks the first one official.
// The ids "vanilla" and "fabric" are repeated in add_demo_content and in the play statistics, so
// renaming one here means changing it there too.
constexpr DemoInstance kInstances[] = {
    {"vanilla", "Ванилла", "vanilla", "", "1.20.1"},
    {"fabric", "Фабрик", "fabric", "0.15.11", "1.20.1"},
    {"quilt", "Квилт", "quilt", "0.26.0", "1.20.1"},
    {"forge", "Фордж", "forge", "47.2.0", "1.20.1"},
    {"neoforge", "НеоФордж", "neoforge", "21.1.1", "1.21.1"},
};

} // namespace

// What the server pages show for the first two demo servers: news (one
// pinned, with a picture), reviews and a media gallery with a video link.
// Pictures are the service's generated ones.
void add_demo_content() {
    const std::int64_t day = 86400;
    // Read once, so the ages of all entries are measured from the same moment.
    const std::int64_t now = std::int64_t(std::time(nullptr));
    // Both servers get the same news, reviews and media; only the banner and accent colour of the
    // preview differ.
    for (const char* id : {"vanilla", "fabric"}) {
        const std::string base = fmt::format("/api/launcher/instances/{}/", id);
        const json news = json::array(
            {{{"id", 1},
              {"title", "Открытие сезона"},
              {"body", "Новый мир, новые правила. Заходите в первые выходные — стартовые наборы "
                       "для всех, кто успеет."},
              {"image_url", "/pictures/960x400-21.png"},
              {"pinned", true},
              {"created_at", now - 2 * day}},
             {{"id", 2},
              {"title", "Технические работы в четверг"},
              {"body", "С 04:00 до 05:00 по Москве сервер будет недоступен."},
              {"created_at", now - 5 * day}}});
        // The last review has stars but an empty text and a zero time, so a page also meets these
        // edge values.
        const json reviews =
            json::array({{{"user_id", 11},
                          {"username", "Skyfarer"},
                          {"stars", 5},
                          {"review", "Лучший сервер, на котором я играл. Сообщество дружное."},
                          {"created_at", now - day}},
                         {{"user_id", 12},
                          {"username", "miner_kate"},
                          {"stars", 4},
                          {"review", "Всё отлично, но хотелось бы больше ивентов."},
                          {"created_at", now - 3 * day}},
                         {{"user_id", 13},
                          {"username", "old_steve"},
                          {"stars", 3},
                          {"review", ""},
                          {"created_at", 0}}});
        // The last picture is upright (720x1280) and has no caption, unlike the wide ones before
        // it.
        const json media = json::array({{{"id", 1},
                                         {"kind", "image"},
                                         {"url", "/pictures/1280x720-31.png"},
                                         {"caption", "Спавн на закате"}},
                                        {{"id", 2},
                                         {"kind", "image"},
                                         {"url", "/pictures/1280x720-32.png"},
                                         {"caption", "Город игроков"}},
                                        {{"id", 3},
                                         {"kind", "video"},
                                         {"url", "/pictures/1280x720-33.png"},
                                         {"caption", "Трейлер сезона"}},
                                        {{"id", 4},
                                         {"kind", "image"},
                                         {"url", "/pictures/720x1280-34.png"},
                                         {"caption", ""}}});
        // The string_view makes this compare characters; two const char* would compare addresses.
        const bool first = std::string_view(id) == "vanilla";
        const json preview = {
            {"banner_url", fmt::format("/pictures/1200x400-{}.png", first ? 41 : 42)},
            {"accent_color", first ? "#3DDC5A" : "#E0B040"},
            {"updated_at", 1}};
        // base ends in a slash, so the first path is "/api/launcher/instances/vanilla/preview".
        set_content(base + "preview", 200, preview.dump(), "", "application/json");
        set_content(base + "news", 200, news.dump(), "", "application/json");
        set_content(base + "reviews", 200, reviews.dump(), "", "application/json");
        set_content(base + "media", 200, media.dump(), "", "application/json");
    }
}

// Creates the account first, then the instances with their access and packs, the page content, the
// account's history and finally the runtimes. The name "demo" is the key that ties the wallet,
// profile, sessions and statistics below to the account.
void load_demo(Service& s, const std::string& mc_address) {
    const std::string password = random_hex(6);
    User demo;
    demo.username = "demo";
    demo.password = password;
    demo.minecraft_username = "demo";
    demo.display_username = "demo";
    demo.uuid = random_uuid();
    s.store().add_user(demo);

    json list = json::array();
    json access = json::object();
    int order = 0;
    for (const auto& inst : kInstances) {
        // A braced list is evaluated left to right, so "official" sees the counter after order++.
        // The first instance gets order 0 and then compares 1 == 1; the second gets order 1 and
        // compares 2 == 1. Swapping the two fields would make the second instance the official
        // one.
        list.push_back({{"id", inst.id},
                        {"name", inst.name},
                        {"description", fmt::format("Демо-сервер на {}", inst.loader)},
                        {"mc_version", inst.mc_version},
                        {"loader", {{"type", inst.loader}, {"version", inst.loader_version}}},
                        {"server_addr", mc_address},
                        {"order", order++},
                        {"official", order == 1},
                        {"play_state", "open"}});
        // The same state also stands in the list entry above; change both together.
        access[inst.id] = {{"play_state", "open"}};
        s.packs().set_pack(inst.id, demo_pack(inst));
    }
    s.store().set_instances(list);
    s.store().set_access(access);
    add_demo_content();

    // The account page: a wallet with a short history, a second session
    // and some play time.
    const int64_t now = unix_now();
    s.accounts().with([&](Accounts& a) {
        // Oldest first, with spending as a negative amount; the three entries add up to 251.
        a.book("demo", 300, "topup", "ЮKassa", now - 5 * 86400);
        a.book("demo", -99, "purchase", "Плащ на 30 дней", now - 4 * 86400);
        a.book("demo", 50, "admin_grant", "Бонус новичка", now - 86400);
        // The profile is kept as JSON text, hence the dump(), as are the sessions and statistics
        // below.
        a.profile_fields["demo"] = json{
            {"created_at", now - 200 * 86400},
            {"last_login_at", now - 3600},
            {"mc_sessions_week", 3},
            {"mc_sessions_month", 11},
            {"favorite_instance_id",
             "vanilla"}}.dump();
        // One session is marked current, and its creation time equals last_login_at in the
        // profile.
        a.login_sessions["demo"] = json::array({{{"id", "demo-launcher-session"},
                                                 {"kind", "launcher"},
                                                 {"user_agent", "ezu-launcher"},
                                                 {"client_ip", "127.0.0.1"},
                                                 {"created_at", now - 3600},
                                                 {"last_used_at", now},
                                                 {"current", true}},
                                                {{"id", "demo-web-session-0042"},
                                                 {"kind", "web"},
                                                 {"user_agent", "Firefox"},
                                                 {"client_ip", "127.0.0.1"},
                                                 {"created_at", now - 3 * 86400},
                                                 {"last_used_at", now - 86400},
                                                 {"current", false}}})
                                       .dump();
        // The totals must agree with the per-server rows: 9 + 5 = 14 sessions and 14 + 6 = 20
        // hours.
        a.play_stats["demo"] = json{{"total_sessions", 14},
                                    {"total_playtime_seconds", 20 * 3600},
                                    {"per_server", json::array({{{"instance_id", "vanilla"},
                                                                 {"name", "Vanilla"},
                                                                 {"playtime_seconds", 14 * 3600},
                                                                 {"sessions", 9},
                                                                 {"last_seen", now - 7200}},
                                                                {{"instance_id", "fabric"},
                                                                 {"name", ""},
                                                                 {"playtime_seconds", 6 * 3600},
                                                                 {"sessions", 5},
                                                                 {"last_seen", now - 3 * 86400}}})}}
                                   .dump();
    });

    const fs::path runtime = s.options().data / "runtime";
    // The three archives carry the same script and differ only in file name.
    for (const char* row : {"linux-x64-java17", "linux-x64-h1", "linux-x64"})
        write_runtime(runtime, row);

    // The password is made anew on each call, and it is printed only after everything above has
    // been set up without throwing.
    fmt::print("demo account: demo / {}\n", password);
}

} // namespace devservice
