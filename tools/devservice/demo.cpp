// The demo data of `--demo`: one account whose password is printed at start,
// an instance of every loader with its pack, open access, and Java runtime
// archives whose bin/java hands over to the machine's own Java, so that the
// whole road runs without any outside service or a large download.
#include <archive.h>
#include <archive_entry.h>
#include <cstdlib>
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
    if (const char* home = std::getenv("JAVA_HOME"); home && *home) {
        fs::path p = fs::path(home) / "bin" / "java";
        if (fs::exists(p)) return p.string();
    }
    for (const char* candidate : {"/usr/bin/java", "/usr/lib/jvm/default-java/bin/java"}) {
        std::error_code ec;
        fs::path p = fs::canonical(candidate, ec);
        if (!ec) return p.string();
    }
    return "java";
}

void write_runtime(const fs::path& dir, const std::string& row) {
    fs::create_directories(dir);
    fs::path zip = dir / (row + ".zip");
    const std::string script = fmt::format("#!/bin/sh\nexec '{}' \"$@\"\n", system_java());
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, zip.c_str());
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "jdk/bin/java");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, static_cast<la_int64_t>(script.size()));
    archive_write_header(a, e);
    archive_write_data(a, script.data(), script.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    auto digest = ezu::sha256_file_hex(zip);
    std::ofstream(dir / (row + ".sha256")) << (digest ? *digest : std::string()) << "\n";
}

constexpr DemoInstance kInstances[] = {
    {"vanilla", "Ванилла", "vanilla", "", "1.20.1"},
    {"fabric", "Фабрик", "fabric", "0.15.11", "1.20.1"},
    {"quilt", "Квилт", "quilt", "0.26.0", "1.20.1"},
    {"forge", "Фордж", "forge", "47.2.0", "1.20.1"},
    {"neoforge", "НеоФордж", "neoforge", "21.1.1", "1.21.1"},
};

} // namespace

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
        list.push_back({{"id", inst.id},
                        {"name", inst.name},
                        {"description", fmt::format("Демо-сервер на {}", inst.loader)},
                        {"mc_version", inst.mc_version},
                        {"loader", {{"type", inst.loader}, {"version", inst.loader_version}}},
                        {"server_addr", mc_address},
                        {"order", order++},
                        {"official", order == 1},
                        {"play_state", "open"}});
        access[inst.id] = {{"play_state", "open"}};
        s.packs().set_pack(inst.id, demo_pack(inst));
    }
    s.store().set_instances(list);
    s.store().set_access(access);

    const fs::path runtime = s.options().data / "runtime";
    for (const char* row : {"linux-x64-java17", "linux-x64-h1", "linux-x64"})
        write_runtime(runtime, row);

    fmt::print("demo account: demo / {}\n", password);
}

} // namespace devservice
