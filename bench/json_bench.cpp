// Reading speed of the record reader against nlohmann-json's parse of the
// same text, on a pack manifest of 10,000 files and an instance list of 500
// instances. Prints MB/s of both and their ratio.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/instance.h"
#include "json/reader.h"

namespace {

// The shape of a signed pack manifest, declared here for the measurement.
struct BenchFile {
    std::string path;
    std::string sha256;
    uint64_t size = 0;
    std::string category;
};
// Keys here must match the ones make_manifest writes for each entry of "files"; a new field needs
// a member, a row here and text in the generator.
EZU_JSON_RECORD(BenchFile, ezu::json::required("path", &BenchFile::path),
                ezu::json::required("sha256", &BenchFile::sha256),
                ezu::json::required("size", &BenchFile::size),
                ezu::json::defaulted("category", &BenchFile::category));

struct BenchManifest {
    std::string version;
    std::string mc_version;
    ezu::LoaderInfo loader;
    std::vector<BenchFile> files;
    std::string main_class;
    std::string minecraft_args;
    std::string cdn_url;
    std::string cdn_path_prefix;
    std::optional<std::string> sig;
};
EZU_JSON_RECORD(BenchManifest, ezu::json::required("version", &BenchManifest::version),
                ezu::json::required("mc_version", &BenchManifest::mc_version),
                ezu::json::required("loader", &BenchManifest::loader),
                ezu::json::required("files", &BenchManifest::files),
                ezu::json::required("main_class", &BenchManifest::main_class),
                ezu::json::defaulted("minecraft_args", &BenchManifest::minecraft_args),
                ezu::json::defaulted("cdn_url", &BenchManifest::cdn_url),
                ezu::json::defaulted("cdn_path_prefix", &BenchManifest::cdn_path_prefix),
                ezu::json::defaulted("sig", &BenchManifest::sig));

// 64 hex digits derived from the seed alone, so every run measures the same text. They have the
// form of a SHA-256 digest but are the hash of nothing.
std::string hex64(uint64_t seed) {
    std::string s;
    // The + 1 matters for seed 0, which make_manifest uses for its first file: a zero state stays
    // zero under the shifts and would give 64 times '0'.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int i = 0; i < 64; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // The low four bits pick the digit. Seed 0 starts at x = 1, becomes 0x40822041 after the
        // first three shifts, and so gives '1' first.
        s.push_back("0123456789abcdef"[x & 15]);
    }
    return s;
}

std::string make_manifest(int files) {
    std::string s = R"({"version":"2026.12.1","mc_version":"1.20.1",)"
                    R"("loader":{"type":"forge","version":"47.2.0","java_major":17},"files":[)";
    for (int i = 0; i < files; ++i) {
        if (i) s += ',';
        s += fmt::format(
            R"({{"path":"mods/sub{}/mod-{}-\u0442\u0435\u0441\u0442.jar","sha256":"{}","size":{},"category":"{}"}})",
            i % 17, i, hex64(static_cast<uint64_t>(i)), 1000 + i * 37, i % 3 ? "mods" : "config");
    }
    // The literals supply the quotes around sig, whose value is two digests joined, 128 digits.
    s += R"(],"main_class":"cpw.mods.bootstraplauncher.BootstrapLauncher","minecraft_args":"",)"
         R"("cdn_url":"https://cdn.example.invalid","cdn_path_prefix":"packs","sig":")" +
         hex64(1) + hex64(2) + "\"}";
    return s;
}

// Unlike the manifest, this text holds its Cyrillic as plain UTF-8, with nulls, booleans and
// nested objects in each element.
std::string make_instances(int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i) s += ',';
        // The arguments fill the placeholders strictly by position, across all the joined
        // literals; a placeholder added in the middle needs its argument at the same place.
        s += fmt::format(
            R"({{"id":"srv-{}","name":"Сервер {}","description":"Описание сервера номер {} с модами и квестами",)"
            R"("mc_version":"1.20.1","loader":{{"type":"fabric","version":"0.15.{}"}},"server_addr":"play{}.example.invalid:25565",)"
            R"("icon":null,"banner":"https://cdn.example.invalid/b/{}.png","default_min_ram_gb":2,"default_max_ram_gb":8,)"
            R"("order":{},"official":{},"play_state":"open","play_message":null,"premiere_at":null,)"
            R"("jvm_args":"-XX:+UseG1GC","server_display_name":"Srv {}",)"
            R"("theme":{{"primary":"#A1B2C3","secondary":"#112233","tertiary":null,"on_accent":"#FFFFFF","base_bg":"#000000"}},)"
            R"("background":{{"kind":"image","url":"https://cdn.example.invalid/bg/{}.jpg","mute":true,"loop":false}},)"
            R"("config_sync_folders":["config","kubejs"]}})",
            i, i, i, i % 10, i, i, i % 50, i % 7 == 0 ? "true" : "false", i, i);
    }
    return s + "]";
}

// Takes the fastest round, because other work on the machine can only add time. With no rounds it
// returns the starting 1e9.
template <class F> double best_seconds(F&& f, int rounds) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        // What f creates locally is destroyed before it returns, so freeing the parsed result is
        // timed too, for both readers.
        f();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

// T shapes only our side, which fills typed records; the other side builds its generic tree and
// converts nothing to records.
template <class T> void measure(const char* label, const std::string& doc, int rounds) {
    size_t sink = 0;
    double ours = best_seconds(
        [&] {
            auto r = ezu::json::read_document<T>(doc);
            // A failed read may stop early and look fast, so it ends the program instead of giving
            // a figure.
            if (!r) {
                std::fprintf(stderr, "read failed: %s\n", r.error().display().c_str());
                std::exit(1);
            }
            sink += sizeof(*r);
        },
        rounds);
    double theirs = best_seconds(
        [&] {
            auto j = nlohmann::json::parse(doc);
            sink += j.size();
        },
        rounds);
    // Decimal megabytes of JSON text. For 2 MB read in 0.010 s against 0.025 s, the line shows 200
    // and 80 MB/s, ratio 2.50x.
    double mb = static_cast<double>(doc.size()) / 1e6;
    std::printf("%-34s %7.2f MB  ours %8.1f MB/s  nlohmann-json %8.1f MB/s  ratio %.2fx\n", label,
                mb, mb / ours, mb / theirs, theirs / ours);
    if (sink == 0) std::puts("");
}

} // namespace

int main() {
    std::puts("JSON record reading, best of 15 rounds (ratio > 1: ours is faster)");
    // The text is built before measure starts, so generating it is not timed.
    measure<BenchManifest>("manifest, 10,000 files", make_manifest(10000), 15);
    measure<std::vector<ezu::InstanceInfo>>("instance list, 500 instances", make_instances(500),
                                            15);
    return 0;
}
