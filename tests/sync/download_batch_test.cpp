// Batch answers made at test time (tar written by libarchive in its several
// name forms, compressed with zstd) and read back in small pieces, as they
// arrive from the network.
#include <archive.h>
#include <archive_entry.h>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <zstd.h>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "core/sha256.h"
#include "sync/download_batch.h"
#include "sync/pool.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;

// One member of a test archive. `data` is written only for a regular file; for a symlink it is
// ignored and the entry has size 0.
struct TarEntry {
    std::string name;
    std::string data;
    bool symlink = false;
    int64_t declared = -1; // header size when it should differ from the data
};

// Builds the whole archive in memory: libarchive hands each finished block to the callback, which
// appends it to `out`. The format decides how a name too long for the plain header field is
// stored, so one entry list can test several name forms.
std::string make_tar(const std::vector<TarEntry>& entries,
                     int format = ARCHIVE_FORMAT_TAR_PAX_RESTRICTED) {
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_set_format(a, format);
    // Libarchive pads the end of the output to this block size. At 512, one tar record, no larger
    // run of zeros follows the end marker.
    archive_write_set_bytes_per_block(a, 512);
    archive_write_open(
        a, &out, nullptr,
        [](struct archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
            // Returning the full `n` tells libarchive that the block was taken whole.
            static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& e : entries) {
        struct archive_entry* h = archive_entry_new();
        archive_entry_set_pathname(h, e.name.c_str());
        // A symlink is how these tests play a file the service could not supply: the reader is
        // expected to report it as "backend MISSING", not to create a link.
        if (e.symlink) {
            archive_entry_set_filetype(h, AE_IFLNK);
            archive_entry_set_symlink(h, "missing");
            archive_entry_set_size(h, 0);
        } else {
            archive_entry_set_filetype(h, AE_IFREG);
            archive_entry_set_size(h, e.declared >= 0 ? e.declared
                                                      : static_cast<int64_t>(e.data.size()));
        }
        archive_entry_set_perm(h, 0644);
        archive_write_header(a, h);
        if (!e.symlink) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(h);
    }
    // Closing writes the end-of-archive marker and flushes the last block through the callback, so
    // `out` is complete only from here on.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// ZSTD_compressBound gives the worst-case size, so a single call always has room; the string is
// then cut to the bytes really written.
std::string zstd(const std::string& raw) {
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
    out.resize(n);
    return out;
}

// Hands out the body a few hundred bytes at a time.
BodyReader pieces(std::string body, size_t piece = 333) {
    // The body and the read position sit behind a shared pointer, so a copy of the reader carries
    // on from the same place instead of starting again.
    auto state = std::make_shared<std::pair<std::string, size_t>>(std::move(body), 0);
    return [state, piece](char* buf, size_t cap) -> Result<size_t> {
        // The smallest of piece size, caller's buffer and what is left. A body of 700 bytes read
        // with a large buffer comes as 333, 333, 34 and then 0, which marks the end.
        size_t n = std::min({piece, cap, state->first.size() - state->second});
        std::memcpy(buf, state->first.data() + state->second, n);
        state->second += n;
        return n;
    };
}

// A file that is missing reads as empty, so comparing with non-empty content also proves that the
// file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The manifest, target folders and stop source of one batch. A job from it points at `files` and
// its callback captures `this`, so the fixture must stay in place and outlive the job.
struct Fixture {
    testing_support::TempDir tmp;
    std::vector<ManifestFile> files;
    std::stop_source stop;
    std::vector<std::pair<std::string, uint64_t>> reported;

    void add(std::string path, const std::string& content) {
        // Only the manifest entry is made, with digest and size taken from `content`; nothing is
        // written to disk.
        files.push_back({std::move(path), sha256_hex(content), content.size(), ""});
    }
    BatchJob job() {
        BatchJob j;
        j.data_dir = tmp.path();
        j.pack_dir = tmp / "pack";
        j.files = &files;
        // The chunk holds indexes into `files` and covers those added so far, so call add() before
        // job().
        for (size_t i = 0; i < files.size(); ++i)
            j.chunk.push_back(i);
        j.stop = stop.get_token();
        j.done = [this](std::string_view p, uint64_t size) { reported.emplace_back(p, size); };
        return j;
    }
    std::vector<std::string> all_paths() const {
        std::vector<std::string> p;
        for (const auto& f : files)
            p.push_back(f.path);
        return p;
    }
};

// One line per outcome in the order given, so a single comparison checks the order and error texts
// as well as success.
std::string describe(const std::vector<BatchOutcome>& outcomes) {
    std::string s;
    for (const auto& o : outcomes)
        s += o.path + " => " + (o.ok ? "ok" : o.error) + "\n";
    return s;
}

TEST(BatchStream, StoresEveryNameFormAndReportsEachFile) {
    // With "/deep/b.cfg" the path is 131 characters, more than the 100-byte name field of a tar
    // header. Each format must then use its own long form; ustar splits the path at a slash.
    const std::string long_dir(120, 'd');
    struct Case {
        std::string_view name;
        int format;
    };
    const Case cases[] = {
        {"pax", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED},
        {"ustar with prefix", ARCHIVE_FORMAT_TAR_USTAR},
        {"gnu long names", ARCHIVE_FORMAT_TAR_GNUTAR},
    };
    for (const auto& c : cases) {
        Fixture fx;
        fx.add("mods/a.jar", "AAAA");
        fx.add(long_dir + "/deep/b.cfg", std::string(70000, 'b'));
        fx.add("config/\u0442\u0435\u0441\u0442.toml", "x=1");
        fx.add("empty.txt", "");
        std::vector<TarEntry> entries;
        for (const auto& f : fx.files)
            entries.push_back({f.path, f.path == "mods/a.jar"         ? "AAAA"
                                       : f.path.starts_with("config") ? "x=1"
                                       : f.path == "empty.txt"        ? ""
                                                                      : std::string(70000, 'b')});
        auto out =
            read_batch_stream(fx.job(), fx.all_paths(), pieces(zstd(make_tar(entries, c.format))));
        ASSERT_TRUE(out) << c.name << ": " << out.error().to_string();
        for (const auto& o : *out)
            EXPECT_TRUE(o.ok) << c.name << ": " << describe(*out);
        EXPECT_EQ(out->size(), 4u) << c.name;
        EXPECT_EQ(fx.reported.size(), 4u) << c.name;
        EXPECT_EQ(slurp(fx.tmp / "pack" / (long_dir + "/deep/b.cfg")), std::string(70000, 'b'))
            << c.name;
        // Beyond the copy in the pack folder, the content must also be in the shared pool under
        // its digest.
        EXPECT_TRUE(fs::exists(*pool_entry_path(fx.tmp.path(), sha256_hex("AAAA")))) << c.name;
    }
}

TEST(BatchStream, PerEntryProblemsOnlyMarkThatFile) {
    Fixture fx;
    fx.add("a", "aaaa");
    fx.add("b", "bbbb");
    fx.add("c", "cccc");
    fx.add("d", "dddd");
    fx.add("e", "eeee");
    fx.add("f", "ffff");
    // Each entry but the first has one fault, and "f" is left out altogether. The good "a" shows
    // that the others' faults do not spoil it.
    std::vector<TarEntry> entries = {
        {"a", "aaaa"},     {"b", "", true}, // the service lacks it
        {"c", "cc"},                        // shorter than the manifest says
        {"d", "DDDD"},                      // wrong bytes
        {"../x", "x"},                      // escaping name
        {"zzz", "?"},                       // not asked for
        {"e", "eeeeeeee"},                  // header larger than the manifest size
    };
    auto out = read_batch_stream(fx.job(), fx.all_paths(), pieces(zstd(make_tar(entries))));
    ASSERT_TRUE(out) << out.error().to_string();
    // Outcomes follow the order of the stream, and files that never came are added last. For "e"
    // the header alone decides: 8 declared against 4 expected.
    EXPECT_EQ(describe(*out),
              "a => ok\n"
              "b => backend MISSING: b\n"
              "c => size mismatch: got 2 expected 4\n"
              "d => sha mismatch in batch: expected " +
                  sha256_hex("dddd") +
                  "\n"
                  "../x => unsafe tar path: disallowed path component in manifest: ../x\n"
                  "zzz => unexpected entry in batch\n"
                  "e => declared entry size 8 exceeds expected 4\n"
                  "f => not received in batch\n");
    ASSERT_EQ(fx.reported.size(), 1u);
    EXPECT_EQ(fx.reported[0].first, "a");
    // This is where "pack/../x" would have landed.
    EXPECT_FALSE(fs::exists(fx.tmp / "x"));
}

// A broken stream is not a failed call: the result still holds outcomes, with an error for the
// stream itself and "not received" for files it did not deliver.
TEST(BatchStream, BrokenStreamsEndReadingAndLeaveTheRestForSingleDownloads) {
    Fixture fx;
    fx.add("a", std::string(300000, 'a'));
    fx.add("b", std::string(300000, 'b'));
    std::string full =
        zstd(make_tar({{"a", std::string(300000, 'a')}, {"b", std::string(300000, 'b')}}));
    struct Case {
        std::string_view name;
        BodyReader body;
    };
    Case cases[] = {
        {"cut inside the compressed stream", pieces(full.substr(0, full.size() / 2))},
        {"not zstd at all", pieces(std::string(4096, 'j'))},
        {"transport error mid-way",
         [n = 0](char* buf, size_t cap) mutable -> Result<size_t> {
             // The first call gives ten zero bytes and the second fails, so the error comes after
             // data has already flowed.
             if (n++ > 0) return fail("Timeout was reached");
             std::memset(buf, 0, std::min<size_t>(cap, 10));
             return std::min<size_t>(cap, 10);
         }},
    };
    for (auto& c : cases) {
        auto out = read_batch_stream(fx.job(), fx.all_paths(), std::move(c.body));
        ASSERT_TRUE(out) << c.name;
        std::string text = describe(*out);
        EXPECT_NE(text.find("b => not received in batch"), std::string::npos) << c.name << "\n"
                                                                              << text;
        // The break may show up while reading an entry header or while reading a body, and either
        // text is accepted.
        bool reader_error = text.find("<tar-entry-error-") != std::string::npos ||
                            text.find("read tar body: ") != std::string::npos;
        EXPECT_TRUE(reader_error) << c.name << "\n" << text;
    }
}

TEST(BatchStream, DataBudgetStopsExtraEntries) {
    Fixture fx;
    // 1,000,000 bytes asked for: the budget is 1,100,000.
    fx.add("a", std::string(400000, 'a'));
    fx.add("b", std::string(400000, 'b'));
    fx.add("c", std::string(200000, 'c'));
    std::vector<TarEntry> entries = {
        {"a", std::string(400000, 'a')},
        {"b", std::string(400000, 'b')},
        {"a", std::string(400000, 'a')}, // repeated: takes the total above the budget
        {"c", std::string(200000, 'c')}};
    // After "a" and "b" the total is 800,000; the repeated "a" would make it 1,200,000, above
    // 1,100,000. Reading ends there, so "c" is reported as not received although the archive holds
    // it.
    auto out = read_batch_stream(fx.job(), fx.all_paths(), pieces(zstd(make_tar(entries)), 65536));
    ASSERT_TRUE(out);
    EXPECT_EQ(describe(*out),
              "a => ok\nb => ok\na => batch decompressed budget exceeded (1200000 > 1100000)\n"
              "c => not received in batch\n");
}

TEST(BatchStream, CompressedBombEndsTheBatchEarly) {
    Fixture fx;
    fx.add("a", "tiny");
    // 64 MiB of zeros under a name nobody asked for compresses to a few KiB.
    std::string bomb = zstd(make_tar({{"junk", std::string(64 << 20, '\0')}, {"a", "tiny"}}));
    // The compressed size must be small for the test to mean anything: only a limit on
    // decompressed data can then stop the batch.
    ASSERT_LT(bomb.size(), 64u * 1024);
    auto out = read_batch_stream(fx.job(), fx.all_paths(), pieces(bomb, 4096));
    ASSERT_TRUE(out);
    std::string text = describe(*out);
    // Data under a name nobody asked for counts towards the budget too, so the wanted "a" behind
    // it is never reached.
    EXPECT_NE(text.find("batch decompressed budget exceeded"), std::string::npos) << text;
    EXPECT_NE(text.find("a => not received in batch"), std::string::npos) << text;
}

TEST(BatchStream, StopEndsTheCallButKeepsWhatWasStored) {
    Fixture fx;
    fx.add("a", "aaaa");
    fx.add("b", "bbbb");
    // The token in the job shares its state with `fx.stop`, so the request made inside the
    // callback below reaches the running read.
    auto job = fx.job();
    job.done = [&](std::string_view p, uint64_t s) {
        fx.reported.emplace_back(p, s);
        fx.stop.request_stop(); // raised while the answer streams
    };
    auto out = read_batch_stream(job, fx.all_paths(),
                                 pieces(zstd(make_tar({{"a", "aaaa"}, {"b", "bbbb"}}))));
    // The call as a whole fails with the cancel text, unlike a broken stream, yet "a" was stored
    // before its callback ran and stays on disk.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "отменено");
    EXPECT_EQ(slurp(fx.tmp / "pack/a"), "aaaa");
}

// Planning sorts the files without any download: matching content is settled, an unsafe path is
// settled as an error, and the remainder is requested.
TEST(BatchPlan, FilesInPlaceAreNotRequested) {
    Fixture fx;
    fx.add("mods/a.jar", "AAAA");
    fx.add("mods/b.jar", "BBBB");
    fx.add("../evil", "x");
    fs::create_directories(fx.tmp / "pack/mods");
    std::ofstream(fx.tmp / "pack/mods/a.jar") << "AAAA";
    // Equal size is not enough to count as in place; the differing last byte must be found by
    // content, so this file is requested.
    std::ofstream(fx.tmp / "pack/mods/b.jar") << "BBBb"; // same size, other bytes
    auto plan = plan_batch(fx.job());
    EXPECT_EQ(describe(plan.in_place), "mods/a.jar => ok\n../evil => unsafe path: disallowed path "
                                       "component in manifest: ../evil\n");
    EXPECT_EQ(plan.request, (std::vector<std::string>{"mods/b.jar"}));
    EXPECT_EQ(batch_request_body(plan.request), R"({"paths":["mods/b.jar"]})");
    // Only requested files count: the 4 bytes of "mods/b.jar", without those of the file already
    // in place.
    EXPECT_EQ(batch_data_budget(fx.job(), plan.request), 4u);
}

} // namespace
} // namespace ezu
