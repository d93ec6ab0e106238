// Game folder preparation on real folders: mirror and merge, links never
// followed, copies for what the game writes, the server list.
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "launch/game_folder.h"
#include "launch_fixtures.h"
#include "platform/file_identity.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Hard links to one file share an identity, while a copy has its own. A failed lookup is reported
// but does not stop the test; the default value only lets the caller go on.
FileIdentity id_of(const fs::path& p) {
    auto id = file_identity(p);
    EXPECT_TRUE(id) << p;
    return id ? *id : FileIdentity{};
}

// Only the pack is filled beforehand. The game folder does not exist until a test or the
// preparation makes it.
class GameFolder : public ::testing::Test {
protected:
    // One folder for each treatment: mods are mirrored and linked, config is merged and copied,
    // resource packs are merged and linked.
    void SetUp() override {
        write_file(pack / "mods" / "a.jar", "mod a");
        write_file(pack / "mods" / "sub" / "b.jar", "mod b");
        write_file(pack / "config" / "c.toml", "setting = 1\n");
        write_file(pack / "resourcepacks" / "r.zip", "pack r");
    }
    // The same steps as a launch needs: each synced folder first, then the seed files. A failed
    // assertion leaves only this helper, so the calling test still runs on and the seed files are
    // not copied.
    void prepare() {
        for (const auto& f : kSyncedFolders) {
            auto r = sync_pack_folder(pack, game, f.name, f.mirror);
            ASSERT_TRUE(r) << f.name << ": " << r.error().to_string();
        }
        copy_seed_files(pack, game);
    }

    TempDir tmp;
    fs::path pack = tmp / "pack";
    fs::path game = tmp / "profile";
};

TEST_F(GameFolder, MirrorsModsMergesTheRestAndCopiesWhatTheGameWrites) {
    write_file(game / "mods" / "user.jar", "the player's own");
    write_file(game / "config" / "user.txt", "kept");
    // Mirroring removes files the pack lacks, but an empty folder has to survive it.
    fs::create_directories(game / "mods" / "empty");
    prepare();

    EXPECT_FALSE(fs::exists(game / "mods" / "user.jar")) << "mods is mirrored";
    EXPECT_TRUE(fs::exists(game / "mods" / "empty")) << "folders are never deleted";
    EXPECT_EQ(read_file(game / "config" / "user.txt"), "kept") << "config is merged";
    EXPECT_FALSE(fs::exists(game / "shaderpacks")) << "nothing made for a folder the pack lacks";

    // One identity means one file under two names, so a write through either name would change
    // both. That is fine for jars the game only reads and is the reason configuration must be
    // copied.
    EXPECT_EQ(id_of(game / "mods" / "a.jar"), id_of(pack / "mods" / "a.jar")) << "mods are linked";
    EXPECT_EQ(id_of(game / "mods" / "sub" / "b.jar"), id_of(pack / "mods" / "sub" / "b.jar"));
    EXPECT_EQ(id_of(game / "resourcepacks" / "r.zip"), id_of(pack / "resourcepacks" / "r.zip"));
    EXPECT_NE(id_of(game / "config" / "c.toml"), id_of(pack / "config" / "c.toml"))
        << "the game edits its configuration: a copy, never the pack's file";
    EXPECT_EQ(read_file(game / "config" / "c.toml"), "setting = 1\n");
}

TEST_F(GameFolder, SecondRunChangesNothingButReplacesEditedFiles) {
    prepare();
    // Identities are noted before the second run; if they are the same afterwards, the files were
    // left in place and not made anew.
    const FileIdentity config_id = id_of(game / "config" / "c.toml");
    const FileIdentity mod_id = id_of(game / "mods" / "a.jar");
    prepare();
    EXPECT_EQ(id_of(game / "config" / "c.toml"), config_id);
    EXPECT_EQ(id_of(game / "mods" / "a.jar"), mod_id);

    // The edit also changes the size, from 12 bytes to 13. The pack's text wins over it on the
    // next run, and the pack's own file must not have changed with the game's.
    write_file(game / "config" / "c.toml", "setting = 22\n");
    prepare();
    EXPECT_EQ(read_file(game / "config" / "c.toml"), "setting = 1\n");
    EXPECT_EQ(read_file(pack / "config" / "c.toml"), "setting = 1\n");
}

// Links stand in for a whole synced folder, a folder inside one, and a single file. Each has to be
// replaced by a real folder or file, with its target left as it was.
TEST_F(GameFolder, LinksAreRemovedNeverFollowed) {
    const fs::path outside = tmp / "outside";
    write_file(outside / "mods-target" / "x.jar", "not ours");
    write_file(outside / "config-target" / "keep.txt", "not ours");
    write_file(outside / "file-target", "not ours");
    // Gives the preparation a reason to enter config/sub, which is a link in the game folder.
    // Followed, it would put f.txt into the outside folder.
    write_file(pack / "config" / "sub" / "f.txt", "pack file");
    fs::create_directories(game / "config");
    // If this link were followed, mirroring would delete x.jar outside, as the pack has no such
    // mod. The link takes the folder's place, so game/mods must not be created first.
    fs::create_directory_symlink(outside / "mods-target", game / "mods");
    fs::create_directory_symlink(outside / "config-target", game / "config" / "sub");
    fs::create_directories(game / "resourcepacks");
    // Writing through this link would overwrite the outside file with the resource pack.
    fs::create_symlink(outside / "file-target", game / "resourcepacks" / "r.zip");
    // A link inside the pack is no pack file.
    fs::create_symlink(outside / "file-target", pack / "mods" / "link.jar");

    prepare();

    EXPECT_EQ(read_file(outside / "mods-target" / "x.jar"), "not ours");
    EXPECT_EQ(read_file(outside / "config-target" / "keep.txt"), "not ours");
    EXPECT_FALSE(fs::exists(outside / "config-target" / "f.txt"));
    EXPECT_EQ(read_file(outside / "file-target"), "not ours");
    EXPECT_FALSE(fs::is_symlink(game / "mods"));
    EXPECT_FALSE(fs::is_symlink(game / "config" / "sub"));
    EXPECT_FALSE(fs::is_symlink(game / "resourcepacks" / "r.zip"));
    EXPECT_EQ(read_file(game / "config" / "sub" / "f.txt"), "pack file");
    EXPECT_EQ(read_file(game / "resourcepacks" / "r.zip"), "pack r");
    // The status of the link itself is asked for, so even one that leads nowhere would count as
    // present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / "mods" / "link.jar")));
}

TEST_F(GameFolder, MirrorRemovesLinksThemselves) {
    const fs::path target = tmp / "elsewhere.jar";
    write_file(target, "precious");
    fs::create_directories(game / "mods");
    fs::create_symlink(target, game / "mods" / "stray.jar");
    prepare();
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / "mods" / "stray.jar")));
    EXPECT_EQ(read_file(target), "precious");
}

TEST_F(GameFolder, SeedFilesAreCopiedOnceAndNeverLinked) {
    write_file(pack / "options.txt", "fov:70\n");
    write_file(pack / "optionsof.txt", "of\n");
    fs::create_directories(game);
    // The link's target does not exist. A check that follows links would find nothing here, and
    // the copy would then create the target outside the game folder.
    fs::create_symlink(tmp / "nowhere", game / "optionsshaders.txt");
    write_file(pack / "optionsshaders.txt", "shaders\n");
    prepare();
    EXPECT_EQ(read_file(game / "options.txt"), "fov:70\n");
    EXPECT_NE(id_of(game / "options.txt"), id_of(pack / "options.txt"));
    EXPECT_TRUE(fs::is_symlink(game / "optionsshaders.txt")) << "what is there is the game's";
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));

    // Unlike configuration, a seed file belongs to the game once it is there, so the player's edit
    // outlives the next run.
    write_file(game / "options.txt", "fov:90\n");
    prepare();
    EXPECT_EQ(read_file(game / "options.txt"), "fov:90\n");
    EXPECT_EQ(read_file(pack / "options.txt"), "fov:70\n");
}

TEST(ServersDat, ExactBytesWrittenOnce) {
    TempDir tmp;
    write_servers_dat(tmp.path(), "Srv", "127.0.0.1:25565");
    // The length is given because the text holds zero bytes, at the first of which a plain C
    // string would end. In NBT terms this is an unnamed compound, then a list named "servers" (7
    // letters) of compounds with one entry.
    std::string expected("\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x01", 18);
    expected += std::string("\x08\x00\x04name\x00\x03Srv", 12);
    // The address is 15 characters long, hence the length 0F.
    expected += std::string("\x08\x00\x02ip\x00\x0F", 7) + "127.0.0.1:25565";
    // Two end tags: one closes the server's entry, the other the outer compound. The list has
    // none, as its count already tells where it ends.
    expected += std::string("\x00\x00", 2);
    EXPECT_EQ(read_file(tmp / "servers.dat"), expected);

    write_servers_dat(tmp.path(), "Other", "10.0.0.1");
    EXPECT_EQ(read_file(tmp / "servers.dat"), expected) << "an existing list is the game's";
}

TEST(ServersDat, TextsTooLongForNbtAreRefused) {
    std::string out;
    // The length field has two bytes, so 65,535 is the longest text that fits. A refused text must
    // leave the output untouched, with no half-written tag.
    EXPECT_FALSE(nbt_write_string(out, "ip", std::string(65536, 'a')));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(nbt_write_string(out, "ip", std::string(65535, 'a')));
    EXPECT_EQ(servers_dat_bytes("x", std::string(70000, 'a')), std::nullopt);
    // The limit counts the encoded bytes: 10,923 emoji are 43,692 bytes of
    // UTF-8 but 65,538 once written as surrogate pairs.
    std::string emoji;
    // One emoji fewer would give 65,532 bytes and still fit.
    for (int i = 0; i < 10923; ++i)
        emoji += "\xF0\x9F\x98\x80";
    std::string refused;
    EXPECT_FALSE(nbt_write_string(refused, "name", emoji));
    EXPECT_TRUE(refused.empty());
}

// The game reads strings as Java's modified UTF-8; plain UTF-8 beyond the
// Basic Multilingual Plane makes it reject the whole server list.
TEST(ServersDat, StringsAreModifiedUtf8) {
    struct Case {
        std::string_view name;
        std::string in;
        std::string want;
    };
    // The emoji U+1F600 splits into D83D and DE00, and each half is written as three bytes. Some
    // literals are split before "b" because a hex escape would otherwise take that letter as a
    // digit.
    const Case cases[] = {
        {"ASCII", "Srv", "Srv"},
        {"Cyrillic stays as it is", "\xD0\xA1\xD0\xB5", "\xD0\xA1\xD0\xB5"},
        {"emoji as two surrogates", "A\xF0\x9F\x98\x80", "A\xED\xA0\xBD\xED\xB8\x80"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"},
        {"NUL as C0 80", std::string("a\0b", 3),
         "a\xC0\x80"
         "b"},
        {"invalid byte as U+FFFD",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(nbt_write_string(out, "name", c.in)) << c.name;
        // The length comes first, high byte then low byte, and counts the encoded bytes, not those
        // passed in.
        const std::string want_tail = std::string(1, static_cast<char>(c.want.size() >> 8)) +
                                      std::string(1, static_cast<char>(c.want.size() & 0xFF)) +
                                      c.want;
        // Skips the tag byte, the two length bytes and the four letters of "name", 7 in all.
        EXPECT_EQ(out.substr(7), want_tail) << c.name;
    }
}

} // namespace
} // namespace ezu
