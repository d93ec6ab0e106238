/*
 * Brings a pack's files into the folder the game runs in. sync_pack_folder lists the regular files
 * of one pack folder as relative paths, uses that set to clear unlisted entries from the
 * destination on request and then to place what is missing or outdated, and stops at the first
 * file it cannot place. copy_seed_files and write_servers_dat fill gaps instead: they leave
 * existing entries alone and report failures to the log.
 */
#include "launch/game_folder.h"

#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/file_identity.h"
#include "sync/pool.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> fs_error(const std::error_code& ec, std::string context) {
    return std::unexpected(Error(ec.message()).set_errno(ec.value()).context(std::move(context)));
}

// Every regular file below `root` as a path relative to it. Links are never
// followed; folders that cannot be listed are skipped.
std::set<fs::path> regular_files_below(const fs::path& root) {
    std::set<fs::path> out;
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code sec;
            fs::file_status st = it->symlink_status(sec);
            if (sec) continue;
            if (fs::is_directory(st))
                stack.push_back(it->path());
            else if (fs::is_regular_file(st))
                out.insert(it->path().lexically_relative(root));
        }
    }
    return out;
}

// Deletes every entry below `root` that is not a folder (files and links,
// a link to a folder included) and whose relative path is not kept.
void remove_unlisted(const fs::path& root, const std::set<fs::path>& keep) {
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        // Collected first and removed after the listing ends, because deleting entries while a
        // directory is being read can disturb the iteration.
        std::vector<fs::path> doomed;
        fs::directory_iterator it(dir, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code sec;
            fs::file_status st = it->symlink_status(sec);
            if (!sec && fs::is_directory(st)) {
                stack.push_back(it->path());
                continue;
            }
            if (!keep.contains(it->path().lexically_relative(root))) doomed.push_back(it->path());
        }
        for (const auto& p : doomed) {
            if (auto r = remove_file(p); !r)
                log_line("warn: ", fmt::format("remove {}: {}", p.native(), r.error().to_string()));
        }
    }
}

// Makes root/rel a real folder, component by component: a link on the way
// is removed (never followed) and replaced by a folder.
Result<void> make_real_folders(const fs::path& root, const fs::path& rel) {
    // The root itself is not checked; sync_pack_folder has created it by then. For rel a/b the
    // loop checks root/a, then root/a/b; an empty rel, from a file directly below the root, does
    // nothing.
    fs::path cur = root;
    for (const auto& part : rel) {
        cur /= part;
        std::error_code ec;
        fs::file_status st = fs::symlink_status(cur, ec);
        if (!ec && fs::is_directory(st)) continue;
        if (!ec && fs::is_symlink(st)) {
            if (auto r = remove_file(cur); !r)
                return std::unexpected(
                    std::move(r.error()).context(fmt::format("create {}", cur.native())));
        } else if (!ec && fs::exists(st)) {
            // A file in the way is an error and is not deleted, unlike a link.
            return fs_error(std::make_error_code(std::errc::not_a_directory),
                            fmt::format("create {}", cur.native()));
        }
        fs::create_directory(cur, ec);
        if (ec) return fs_error(ec, fmt::format("create {}", cur.native()));
    }
    return {};
}

// Whether d already holds s: the same file, or a regular file of the same
// size and modification time.
bool already_in_place(const fs::path& s, const fs::path& d) {
    std::error_code ec;
    fs::file_status ds = fs::symlink_status(d, ec);
    // A link at d does not count, even one that leads to s, so the caller replaces it.
    if (ec || !fs::is_regular_file(ds)) return false;
    auto s_size = fs::file_size(s, ec);
    if (ec) return false;
    auto d_size = fs::file_size(d, ec);
    if (ec || s_size != d_size) return false;
    auto s_id = file_identity(s);
    auto d_id = file_identity(d);
    if (s_id && d_id && *s_id == *d_id) return true;
    // Contents are not compared. This test serves copies, which have an identity of their own; a
    // file of another size or time is replaced by the pack's.
    auto s_time = fs::last_write_time(s, ec);
    if (ec) return false;
    auto d_time = fs::last_write_time(d, ec);
    return !ec && s_time == d_time;
}

// Big-endian, as NBT stores numbers: 300 becomes 01 2C. Higher bits are dropped, so callers must
// keep v at 0xFFFF or below.
void put_u16(std::string& out, size_t v) {
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

} // namespace

Result<void> sync_pack_folder(const fs::path& pack_dir, const fs::path& game_dir,
                              std::string_view name, bool mirror) {
    const fs::path src = pack_dir / name;
    const fs::path dst = game_dir / name;
    std::error_code ec;
    // A missing source, or one that is a link or a file, is success with nothing done; the
    // destination then stays as it is, also with `mirror`.
    if (!fs::is_directory(fs::symlink_status(src, ec)) || ec) return {};

    // create_directories would accept a link to a folder, and the files would then land in the
    // link's target.
    if (fs::is_symlink(fs::symlink_status(dst, ec))) {
        if (auto r = remove_file(dst); !r)
            log_line("warn: ",
                     fmt::format("remove link {}: {}", dst.native(), r.error().to_string()));
    }
    fs::create_directories(dst, ec);
    if (ec) return fs_error(ec, fmt::format("create {}", dst.native()));

    const std::set<fs::path> files = regular_files_below(src);
    if (mirror) remove_unlisted(dst, files);

    for (const auto& rel : files) {
        const fs::path s = src / rel;
        const fs::path d = dst / rel;
        // Must precede the comparison: with a linked parent folder, d could resolve to a file
        // outside the destination.
        TRY(make_real_folders(dst, rel.parent_path()));
        // An outdated d is removed first and not overwritten, because it may be a hard link that
        // shares its content with another name.
        if (already_in_place(s, d)) continue;
        (void)remove_file(d);
        // The pack keeps private copies of what the game edits; the game
        // folder gets copies of those too, so no edit reaches a pack file.
        const bool game_writes =
            is_mutable_pack_file(fmt::format("{}/{}", name, rel.generic_string()));
        Result<void> placed;
        if (game_writes) {
            placed = copy_file_keep_attrs(s, d);
        } else if (auto linked = hard_link_or_copy(s, d); !linked) {
            placed = std::unexpected(std::move(linked.error()));
        }
        if (!placed) {
            return std::unexpected(
                std::move(placed.error())
                    .context(fmt::format("copy {} -> {}", s.native(), d.native())));
        }
    }
    return {};
}

void copy_seed_files(const fs::path& pack_dir, const fs::path& game_dir) {
    for (std::string_view name : kSeedFiles) {
        const fs::path s = pack_dir / name;
        const fs::path d = game_dir / name;
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(s, ec)) || ec) continue;
        // Anything already there, a link included, is the game's own.
        if (fs::exists(fs::symlink_status(d, ec))) continue;
        // The error is not examined here; a folder that could not be made shows up as a failed
        // copy.
        fs::create_directories(game_dir, ec);
        if (auto r = copy_file_keep_attrs(s, d); !r)
            log_line("warn: ", fmt::format("seed {}: {}", name, r.error().to_string()));
    }
}

// Appends one string tag: type byte, name length, name, value length, value. Name "ip" with value
// "a" gives 08 00 02 69 70 00 01 61.
bool nbt_write_string(std::string& out, std::string_view name, std::string_view value) {
    // The game reads NBT strings as modified UTF-8; the length limit counts
    // the bytes in that form.
    const std::string encoded_name = to_java_modified_utf8(name);
    const std::string encoded_value = to_java_modified_utf8(value);
    // Checked before the first byte is appended, so a false result leaves `out` unchanged and no
    // length is cut to 16 bits.
    if (encoded_name.size() > 0xFFFF || encoded_value.size() > 0xFFFF) return false;
    out.push_back(0x08);
    put_u16(out, encoded_name.size());
    out.append(encoded_name);
    put_u16(out, encoded_value.size());
    out.append(encoded_value);
    return true;
}

std::optional<std::string> servers_dat_bytes(std::string_view server_name,
                                             std::string_view server_addr) {
    std::string out;
    out.push_back(0x0A);
    put_u16(out, 0);
    out.push_back(0x09);
    // The length of the name "servers" that follows; the two must change together.
    put_u16(out, 7);
    out.append("servers");
    out.push_back(0x0A);
    // The list's entry count, 1, in four bytes. The explicit length is needed because the literal
    // starts with a zero byte and would otherwise be read as empty.
    out.append(std::string("\x00\x00\x00\x01", 4));
    if (!nbt_write_string(out, "name", server_name)) return std::nullopt;
    if (!nbt_write_string(out, "ip", server_addr)) return std::nullopt;
    // One end byte closes the server entry, the next the outer compound; the list needs none
    // because it carries a count.
    out.push_back(0x00);
    out.push_back(0x00);
    return out;
}

void write_servers_dat(const fs::path& game_dir, std::string_view server_name,
                       std::string_view server_addr) {
    const fs::path file = game_dir / "servers.dat";
    std::error_code ec;
    // An existing entry is kept, even a dangling link, so a server list already there is not
    // replaced.
    if (fs::exists(fs::symlink_status(file, ec))) return;
    auto bytes = servers_dat_bytes(server_name, server_addr);
    if (!bytes) {
        log_line("warn: ", "write servers.dat failed: server name or address too long");
        return;
    }
    if (auto w = write_atomic(file, *bytes); !w)
        log_line("warn: ", fmt::format("write servers.dat failed: {}", w.error().to_string()));
}

} // namespace ezu
