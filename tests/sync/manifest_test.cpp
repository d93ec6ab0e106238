// The signed message, the signature check, path resolution and the checks a
// manifest passes before its paths are used.
#include <string>

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "sync/manifest.h"
#include "test_keys.h"

namespace ezu {
namespace {

// Both are 64 lower-case hex digits, so they have the shape of a SHA-256 digest without being the
// hash of anything here. They differ, so a digest attached to the wrong path shows up in a
// comparison.
const std::string kA = std::string(64, 'a');
const std::string kB = std::string(64, 'b');

// The files stand out of path order on purpose, so a message that kept the given order would fail.
// Tests below edit by index: files[0] is mods/b.jar with kB, files[1] is config/a.toml. Keep those
// positions when adding files.
Manifest sample() {
    Manifest m;
    m.version = "1";
    m.mc_version = "1.20.1";
    m.loader = {"forge", "47.2.0", 17};
    m.main_class = "Main";
    m.files = {
        {"mods/b.jar", kB, 2, ""}, {"config/a.toml", kA, 1, "config"}, {"mods/b", kA, 3, ""}};
    return m;
}

TEST(ManifestMessage, SortedByPathBytes) {
    // After the header comes one line per file: path, tab, digest, newline. A path that is a
    // prefix of another sorts first, so mods/b precedes mods/b.jar. Size, category, loader and
    // versions do not appear in the text.
    EXPECT_EQ(manifest_signed_message(sample()), "ezu-pack-manifest-v1\nconfig/a.toml\t" + kA +
                                                     "\nmods/b\t" + kA + "\nmods/b.jar\t" + kB +
                                                     "\n");
    // With no files the header line remains, including its newline.
    Manifest empty;
    EXPECT_EQ(manifest_signed_message(empty), "ezu-pack-manifest-v1\n");
    // Another order of the same files signs the same text.
    Manifest shuffled = sample();
    std::swap(shuffled.files[0], shuffled.files[2]);
    EXPECT_EQ(manifest_signed_message(shuffled), manifest_signed_message(sample()));
}

// Each case takes a fresh sample, attaches a signature made over the unedited message, then
// applies its edit. A changed field therefore fails only if it is part of the signed text.
TEST(ManifestSignature, AcceptsGoodAndRefusesTheRest) {
    testing_support::TestSigner signer;
    Manifest m = sample();
    const std::string good = hex_encode(signer.sign(manifest_signed_message(m)));

    struct Case {
        std::string_view name;
        // Absent and blank are separate inputs that must give the same error.
        std::optional<std::string> sig;
        std::function<void(Manifest&)> edit;
        std::string expected; // "ok" or the error
    };
    // A signature is decoded from hex, so upper-case digits give the same bytes. A file's digest
    // is signed as text, which is why turning its first 'b' into 'B' further down breaks the
    // signature.
    std::string upper = good;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A good signature is 64 bytes, or 128 digits. Cutting it to 126 leaves 63 whole bytes, a
    // length error; 127 is an odd count that cannot be decoded, so it is reported as not hex. The
    // 128 'g' characters have the right length and fail on the digits alone.
    const Case cases[] = {
        {"good", good, nullptr, "ok"},
        {"upper case with spaces", "  " + upper + "\n", nullptr, "ok"},
        {"unsigned field changed", good,
         [](Manifest& x) {
             x.cdn_url = "http://x";
             x.files[0].size = 9;
         },
         "ok"},
        {"absent", std::nullopt, nullptr, "манифест без подписи (sig отсутствует)"},
        {"blank", "   ", nullptr, "манифест без подписи (sig отсутствует)"},
        {"126 digits", good.substr(0, 126), nullptr, "манифест: подпись не 64 байта"},
        {"127 digits", good.substr(0, 127), nullptr, "манифест: подпись не hex"},
        {"not hex", std::string(128, 'g'), nullptr, "манифест: подпись не hex"},
        {"hash digit case changed", good, [](Manifest& x) { x.files[0].sha256[0] = 'B'; },
         "подпись манифеста НЕВЕРНА — возможна подмена пака"},
        {"path changed", good, [](Manifest& x) { x.files[1].path = "config/b.toml"; },
         "подпись манифеста НЕВЕРНА — возможна подмена пака"},
    };
    for (const auto& c : cases) {
        Manifest x = sample();
        x.sig = c.sig;
        // Cases without an edit hold an empty std::function, and calling one throws
        // std::bad_function_call.
        if (c.edit) c.edit(x);
        auto r = verify_manifest_signature(x, signer.public_key());
        EXPECT_EQ(r ? std::string("ok") : r.error().to_string(), c.expected) << c.name;
    }
    // One byte short of the 32 a key has. The signature is the good one, so the key is the only
    // thing left to refuse.
    std::vector<uint8_t> short_key(31, 1);
    Manifest x = sample();
    x.sig = good;
    auto r = verify_manifest_signature(x, short_key);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("bad embedded pubkey: "))
        << r.error().to_string();
}

TEST(ManifestSignature, BuiltInKeyIsThere) {
    EXPECT_EQ(manifest_public_key().size(), 32u);
}

TEST(ResolvePackPath, Table) {
    const std::filesystem::path pack = "/data/instances/main/pack";
    struct Case {
        std::string_view name;
        std::string path;
        std::string expected; // full path or the error
    };
    // Errors quote the path as it was given, not a normalised form. A drive prefix is refused at
    // the start, while a colon in a later name is kept. "./." normalises to nothing, which would
    // name the pack folder itself, so it fails like the empty path. The NUL case passes explicit
    // lengths because a plain literal would end at the NUL: 39 characters of message plus 8 of
    // path make 47.
    const Case cases[] = {
        {"dot parts", "a/./b", "/data/instances/main/pack/a/b"},
        {"doubled and back slashes", "a//b\\c", "/data/instances/main/pack/a/b/c"},
        {"trailing separator", "mods/", "/data/instances/main/pack/mods"},
        {"colon inside a name", "a/C:x", "/data/instances/main/pack/a/C:x"},
        {"parent", "../x", "disallowed path component in manifest: ../x"},
        {"parent deeper", "a/../../x", "disallowed path component in manifest: a/../../x"},
        {"control character", "mods/a\nb.jar",
         "disallowed path component in manifest: mods/a\nb.jar"},
        {"nul", std::string("mods/a\0b", 8),
         std::string("disallowed path component in manifest: mods/a\0b", 47)},
        {"root", "/x", "absolute or invalid path in manifest: /x"},
        {"back slash root", "\\x", "absolute or invalid path in manifest: \\x"},
        {"drive", "C:/x", "absolute or invalid path in manifest: C:/x"},
        {"drive back slash", "x:\\y", "absolute or invalid path in manifest: x:\\y"},
        {"empty", "", "absolute or invalid path in manifest: "},
        {"only dots", "./.", "absolute or invalid path in manifest: ./."},
    };
    for (const auto& c : cases) {
        auto r = resolve_pack_path(pack, c.path);
        // The native string is compared because path equality ignores doubled separators and would
        // hide a missing normalisation.
        EXPECT_EQ(r ? r->native() : r.error().to_string(), c.expected) << c.name;
    }
}

// "d/d/.../d" with `levels` names.
std::string deep(int levels) {
    // Starts with one name and adds levels - 1 more, so deep(3) is "d/d/d" and deep(64) has 127
    // characters.
    std::string out = "d";
    for (int i = 1; i < levels; ++i)
        out += "/d";
    return out;
}

TEST(ValidateManifest, RefusesWhatThePackFolderCannotHoldOneToOne) {
    struct Case {
        std::string_view name;
        std::vector<ManifestFile> files;
        std::string expected;
    };
    // A duplicate is reported in the spelling of the later file, and equal digests do not excuse
    // it. The digest ending in a slash has the right length, so only its last character is wrong.
    // Depth 64 is the last one accepted; beyond it the error shows the first 64 names and an
    // ellipsis, however long the path. The longest name is 250 + 5 = 255 bytes. The launcher's own
    // endings match in lower case only, so notes.TMP passes.
    const Case cases[] = {
        {"fine", {{"a/b", kA, 1, ""}, {"a/c", kB, 1, ""}}, "ok"},
        {"same file twice after normalising",
         {{"a/b", kA, 1, ""}, {"a//./b", kB, 1, ""}},
         "duplicate path in manifest: a//./b"},
        {"back slash duplicate",
         {{"a/b", kA, 1, ""}, {"a\\b", kA, 1, ""}},
         "duplicate path in manifest: a\\b"},
        {"short digest", {{"a", "abc", 1, ""}}, "invalid sha256 in manifest for a: abc"},
        {"digest with a slash",
         {{"a", std::string(63, 'a') + "/", 1, ""}},
         "invalid sha256 in manifest for a: " + std::string(63, 'a') + "/"},
        {"escaping path", {{"../a", kA, 1, ""}}, "disallowed path component in manifest: ../a"},
        {"64 levels", {{deep(64), kA, 1, ""}}, "ok"},
        {"65 levels",
         {{deep(65), kA, 1, ""}},
         "manifest path is more than 64 levels deep: " + deep(64) + "/…"},
        {"2,000 levels",
         {{"ok.jar", kA, 1, ""}, {deep(2000), kB, 1, ""}},
         "manifest path is more than 64 levels deep: " + deep(64) + "/…"},
        {"a name at the file-name limit",
         {{"config/" + std::string(250, 'a') + ".toml", kA, 1, ""}},
         "ok"},
        {"endings of the pack's own, in other letter cases",
         {{"notes.TMP", kA, 1, ""}, {"a/b.Tmp", kB, 1, ""}, {"c.COPYTMP", kA, 1, ""}},
         "ok"},
        {"a temporary's ending",
         {{"a/x.copytmp", kA, 1, ""}},
         "manifest path is the launcher's own file: a/x.copytmp"},
        {"a temporary's ending behind a back slash",
         {{"a\\x.tmp", kA, 1, ""}},
         "manifest path is the launcher's own file: a\\x.tmp"},
    };
    for (const auto& c : cases) {
        // Only the files are filled in; the "ok" cases show that an empty version or loader is not
        // refused here.
        Manifest m;
        m.files = c.files;
        auto r = validate_manifest(m);
        EXPECT_EQ(r ? std::string("ok") : r.error().to_string(), c.expected) << c.name;
    }
}

TEST(BackendAddress, Table) {
    struct Case {
        std::string_view url;
        std::string expected;
    };
    // The port defaults to 443 for https and to 80 for http or no scheme. Outer spaces, the path
    // and a plus sign before the port are dropped. An empty port after the colon is an error, not
    // the default, and 99999 exceeds the 16-bit range.
    const Case cases[] = {
        {"https://api.example.org/", "api.example.org:443"},
        {"http://api.example.org//", "api.example.org:80"},
        {"api.example.org/base", "api.example.org:80"},
        {"http://127.0.0.1:18080", "127.0.0.1:18080"},
        {" http://h:+81/x ", "h:81"},
        {"http://h:99999", "invalid backend URL: http://h:99999"},
        {"http://h:x1", "invalid backend URL: http://h:x1"},
        {"http://h:", "invalid backend URL: http://h:"},
    };
    for (const auto& c : cases) {
        auto r = backend_address(c.url);
        EXPECT_EQ(r ? fmt::format("{}:{}", r->host, r->port) : r.error().to_string(), c.expected)
            << c.url;
    }
}

TEST(ManifestRecord, ReadingRules) {
    // Leaves out category and adds an unknown field; neither may make the read fail.
    const std::string file = R"({"path":"a","sha256":")" + kA + R"(","size":1,"extra":[1]})";
    auto ok = json::read_document<Manifest>(
        R"({"version":"1","mc_version":"1.20.1","loader":{"type":"forge","version":"1"},"files":[)" +
        file + R"(],"main_class":"M","zz":{},"sig":null})");
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(ok->files.at(0).category, "");
    EXPECT_FALSE(ok->sig);

    // The repeated field is what gets reported, although version and others are missing too.
    auto twice = json::read_document<Manifest>(R"({"files":[],"files":[]})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "duplicate field `files`");

    // For a required number, null is a type error and not the same as an absent field, unlike the
    // null sig above.
    auto null_size = json::read_document<ManifestFile>(R"({"path":"a","sha256":"b","size":null})");
    ASSERT_FALSE(null_size);
    EXPECT_EQ(null_size.error().message, "invalid type: null, expected u64");
    auto strict_loader = json::read_document<Manifest>(
        R"({"version":"1","mc_version":"1","loader":{},"files":[],"main_class":"M"})");
    ASSERT_FALSE(strict_loader);
    EXPECT_EQ(strict_loader.error().message, "missing field `type`");
}

} // namespace
} // namespace ezu
