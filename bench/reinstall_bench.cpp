// How long a player waits for the full reinstall's removal: a data folder
// with an instance whose pack holds 4,000 files hard-linked from the pool
// (1 KiB to 256 KiB, about 500 MiB), a second instance sharing half of the
// pool, and a runtime of 600 files, removed as the reinstall job removes
// them; beside it, `rm -rf` of the same pack and runtime folders made the
// same way in the same run, then of the whole pool. Figures only: nothing
// here fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "app/reinstall.h"
#include "core/fs.h"
#include "core/sha256.h"
#include "sync/pool.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 4000;
constexpr int kRuntimeFiles = 600;

void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The pool and packs as a sync leaves them: every pack file a read-only
// hard link of its entry; "beta" links every other entry too.
uint64_t make_data(const fs::path& data) {
    uint64_t bytes = 0;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < kFiles; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const size_t size = 1024 + static_cast<size_t>(x % (255 * 1024));
        std::string content(size, static_cast<char>('a' + i % 26));
        content += std::to_string(i);
        const std::string key = ezu::sha256_hex(content);
        const fs::path entry = *ezu::pool_entry_path(data, key);
        write_bytes(entry, content);
        (void)ezu::set_read_only(entry, true);
        const std::string rel = fmt::format("mods/{:03}/file-{}.jar", i % 37, i);
        for (const char* id : {"alpha", "beta"}) {
            if (id[0] == 'b' && i % 2 == 1) continue;
            const fs::path dest = data / "instances" / id / "pack" / rel;
            fs::create_directories(dest.parent_path());
            fs::create_hard_link(entry, dest);
        }
        bytes += content.size();
    }
    for (int i = 0; i < kRuntimeFiles; ++i) {
        write_bytes(data / fmt::format("runtime/linux-x64-java17/jdk/lib/{:02}/m{}.so", i % 20, i),
                    std::string(64 * 1024, 'r'));
    }
    write_bytes(data / "instances/alpha/profile/logs/latest.log", "log");
    return bytes;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double rm_rf(const std::vector<fs::path>& paths) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::string> args = {"rm", "-rf"};
        for (const auto& p : paths)
            args.push_back(p.native());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp("rm", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return seconds_since(t0);
}

int run(const fs::path& root) {
    const fs::path ours = root / "ours";
    const fs::path reference = root / "reference";
    const uint64_t bytes = make_data(ours);
    (void)make_data(reference);
    ::sync();

    const auto t0 = std::chrono::steady_clock::now();
    const ezu::app::ReinstallReport report =
        ezu::app::remove_instance_files_locked(ours, "alpha", {});
    const double ours_s = seconds_since(t0);
    const double rm_s =
        rm_rf({reference / "instances/alpha/pack", reference / "runtime/linux-x64-java17",
               reference / "instances/alpha/profile/logs"});
    const double rm_pool_s = rm_rf({reference / "pack-pool"});

    fmt::print("reinstall bench: {} pack files ({} MiB) linked from the pool, a runtime of {} "
               "files\n",
               kFiles, bytes >> 20, kRuntimeFiles);
    fmt::print("  reinstall removal (pack, its pool entries, runtimes, logs): {:.3f} s{}\n", ours_s,
               report.ok() ? "" : fmt::format(" ({} failures)", report.failures.size()));
    fmt::print("  rm -rf of the pack, runtime and logs (no pool entries):    {:.3f} s\n", rm_s);
    fmt::print("  then rm -rf of the whole pool (every entry, beta's too):   {:.3f} s\n",
               rm_pool_s);
    return report.ok() ? 0 : 1;
}

} // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "ezu-reinstall-bench-XXXXXX").native();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        fmt::print(stderr, "reinstall bench: mkdtemp {} failed\n", tmpl);
        return 1;
    }
    const fs::path root = tmpl;
    int rc = 1;
    try {
        rc = run(root);
    } catch (const std::exception& e) {
        fmt::print(stderr, "reinstall bench: {}\n", e.what());
    }
    if (auto rm = ezu::remove_tree(root); !rm)
        fmt::print(stderr, "remove {}: {}\n", root.native(), rm.error().to_string());
    return rc;
}
