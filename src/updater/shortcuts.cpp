#include "updater/shortcuts.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/known_folders.h"
#include "updater/bin_dir.h"

namespace ezu::updater {

namespace fs = std::filesystem;

std::optional<fs::path> desktop_dir_from_user_dirs(std::string_view text, const fs::path& home) {
    std::optional<fs::path> found;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = trim_ascii(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
        if (!line.starts_with(kKey)) continue;
        std::string_view value = line.substr(kKey.size());
        // The file's own format: a double-quoted "$HOME/..." or absolute
        // path; anything else is not a folder it names.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        if (value.find('\\') != std::string_view::npos) continue;
        if (value == "$HOME") {
            found = home;
        } else if (value.starts_with("$HOME/")) {
            found = home / std::string(value.substr(6));
        } else if (value.starts_with('/')) {
            found = fs::path(std::string(value));
        }
    }
    return found;
}

std::vector<fs::path> shortcut_dirs() {
    auto folders = app_data_folders();
    if (!folders) return {};
    std::vector<fs::path> dirs{folders->local / "applications"};
    const char* desktop = std::getenv("XDG_DESKTOP_DIR");
    const char* home = std::getenv("HOME");
    if (desktop != nullptr && *desktop == '/') {
        dirs.emplace_back(desktop);
    } else if (home != nullptr && *home == '/') {
        // The desktop's name follows the user's language ("Рабочий стол"):
        // the user's folder list says which it is.
        auto listed = read_file_capped(folders->roaming / "user-dirs.dirs", 64 * 1024);
        auto named = listed ? desktop_dir_from_user_dirs(*listed, home) : std::nullopt;
        dirs.push_back(named.value_or(fs::path(home) / "Desktop"));
    }
    return dirs;
}

namespace {

// The first word of an Exec value, with the quoting rules of the desktop
// entry format: a word in double quotes may hold `"`, `` ` ``, `$` and `\`
// escaped by a backslash.
std::optional<std::string> first_exec_word(std::string_view value) {
    value = trim_ascii(value);
    if (value.empty()) return std::nullopt;
    std::string word;
    if (value.front() != '"') {
        size_t end = value.find_first_of(" \t");
        return std::string(value.substr(0, end));
    }
    for (size_t i = 1; i < value.size(); ++i) {
        char c = value[i];
        if (c == '"') return word;
        if (c == '\\' && i + 1 < value.size()) c = value[++i];
        word += c;
    }
    return std::nullopt; // no closing quote
}

std::string quote_exec(const fs::path& p) {
    std::string out = "\"";
    for (char c : p.native()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// The icon of an entry that starts the host program or a build: the PNG in
// the bin folder (the host's own folder, the parent of a build's). Other
// programs' entries get none.
std::optional<fs::path> icon_for(const fs::path& target) {
    const fs::path t = target.lexically_normal();
    if (t.filename() == kHostExeName) return t.parent_path() / kIconFileName;
    if (t.filename() == kCoreExeName &&
        t.parent_path().filename().string().starts_with(kCorePrefix))
        return t.parent_path().parent_path() / kIconFileName;
    return std::nullopt;
}

// A string value of a desktop entry: a backslash and the line breaks are
// escaped, so a folder name cannot end the line and add a key.
std::string escape_string(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool has_desktop_ext(const fs::path& p) {
    return iequals_ascii(p.extension().string(), ".desktop");
}

} // namespace

std::optional<fs::path> read_shortcut_target(const fs::path& link) {
    auto text = read_file_capped(link, 256 * 1024);
    if (!text) return std::nullopt;
    bool in_entry = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = trim_ascii(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with('[')) {
            in_entry = line == "[Desktop Entry]";
        } else if (in_entry && line.starts_with("Exec")) {
            std::string_view kv = line.substr(4);
            kv = trim_ascii(kv);
            if (!kv.starts_with('=')) continue;
            auto word = first_exec_word(kv.substr(1));
            if (word) {
                // "%%" is a literal percent sign in an Exec value.
                for (size_t at = 0; (at = word->find("%%", at)) != std::string::npos; ++at) {
                    word->erase(at, 1);
                }
            }
            if (!word || word->empty() || word->front() != '/') return std::nullopt;
            return fs::path(*word);
        }
    }
    return std::nullopt;
}

Result<void> write_shortcut(const fs::path& link, const fs::path& target) {
    // A line break in the folder's name would end the Exec line and start
    // keys of its own.
    const std::string& native = target.native();
    if (std::any_of(native.begin(), native.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return failf("control character in {}", native);
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += fmt::format("Name={}\n", kShortcutName);
    text += fmt::format("Exec={}\n", quote_exec(target));
    if (target.has_parent_path()) text += fmt::format("Path={}\n", target.parent_path().native());
    if (auto icon = icon_for(target))
        text += fmt::format("Icon={}\n", escape_string(icon->native()));
    text += fmt::format("StartupWMClass={}\nTerminal=false\nCategories=Game;\n", kAppId);
    return write_file_atomic(link, text);
}

bool is_core_exe_target(const fs::path& target, const fs::path& host) {
    const fs::path host_dir = host.parent_path();
    if (host_dir.empty()) return false;
    const fs::path t = target.lexically_normal();
    if (t.filename() != kCoreExeName) return false;
    const std::string folder = t.parent_path().filename().string();
    if (!folder.starts_with(kCorePrefix) || folder.size() <= kCorePrefix.size()) return false;
    return same_path(t.parent_path().parent_path(), host_dir);
}

std::optional<fs::path> find_host_exe(const fs::path& exe) {
    std::error_code ec;
    if (const char* env = std::getenv("EZU_BIN_DIR"); env != nullptr && *env != '\0') {
        fs::path host = fs::path(env) / kHostExeName;
        if (fs::symlink_status(host, ec).type() != fs::file_type::not_found && !ec) return host;
    }
    for (const fs::path& dir : {exe.parent_path(), exe.parent_path().parent_path()}) {
        if (dir.empty()) continue;
        fs::path host = dir / kHostExeName;
        if (fs::exists(host, ec) && !same_path(host, exe)) return host;
    }
    return std::nullopt;
}

namespace {

// Every .desktop file of the folders, with its target.
template <class Fn> void for_each_shortcut(const std::vector<fs::path>& dirs, Fn fn) {
    std::error_code ec;
    for (const auto& dir : dirs) {
        fs::directory_iterator it(dir, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path link = it->path();
            if (!has_desktop_ext(link) || !it->is_regular_file(ec)) continue;
            if (auto target = read_shortcut_target(link)) fn(link, *target);
        }
    }
}

void rewrite(const fs::path& link, const fs::path& target, std::string_view what) {
    if (auto w = write_shortcut(link, target); w) {
        log_line("[shortcuts] ", fmt::format("{}: {}", what, link.native()));
    } else {
        log_line("[shortcuts] ",
                 fmt::format("не переписать {} ({})", link.native(), w.error().to_string()));
    }
}

// An entry that starts the launcher (its host program or a build) of an
// install root that is gone as a whole: the root was moved away. Entries of
// other programs, a launcher entry the user pointed elsewhere, and a build
// missing from a root that is still there are never ours to change.
bool starts_a_moved_launcher(const fs::path& target) {
    const fs::path t = target.lexically_normal();
    fs::path root;
    if (t.filename() == kHostExeName) {
        root = t.parent_path().parent_path();
    } else if (t.filename() == kCoreExeName) {
        root = t.parent_path().parent_path().parent_path();
    } else {
        return false;
    }
    std::error_code ec;
    return !root.empty() && root != root.root_path() &&
           fs::symlink_status(root, ec).type() == fs::file_type::not_found;
}

} // namespace

void retarget_shortcuts(const fs::path& old_root, const fs::path& new_root,
                        const std::vector<fs::path>& dirs) {
    for_each_shortcut(dirs, [&](const fs::path& link, const fs::path& target) {
        const fs::path t = target.lexically_normal();
        if (!path_within(t, old_root) || same_path(t, old_root)) return;
        rewrite(link, new_root / t.lexically_relative(old_root.lexically_normal()),
                "ярлык переведён в новую папку");
    });
}

void repair_shortcuts(const fs::path& host, const fs::path& data_dir,
                      const std::vector<fs::path>& dirs) {
    std::error_code ec;
    // The menu entry: made when missing, so the launcher can be found.
    if (!dirs.empty()) {
        fs::path menu = dirs.front() / kShortcutFileName;
        if (!fs::exists(menu, ec)) {
            if (auto made = write_shortcut(menu, host); made) {
                log_line("[shortcuts] ", fmt::format("ярлык создан: {}", menu.native()));
            } else {
                log_line("[shortcuts] ", fmt::format("не создать {} ({})", menu.native(),
                                                     made.error().to_string()));
            }
        }
    }
    // Once: the launcher's own entries, wherever they point.
    const fs::path marker = data_dir / "shortcuts.v1.done";
    if (!fs::exists(marker, ec)) {
        bool rewritten = false;
        for (const auto& dir : dirs) {
            fs::path link = dir / kShortcutFileName;
            if (!fs::exists(link, ec)) continue;
            if (auto w = write_shortcut(link, host); w) {
                rewritten = true;
                log_line("[shortcuts] ", fmt::format("ярлык обновлён (хост): {}", link.native()));
            } else {
                log_line("[shortcuts] ",
                         fmt::format("не обновить {} ({})", link.native(), w.error().to_string()));
            }
        }
        if (rewritten) (void)write_file_atomic(marker, "1");
    }
    // Every start: entries that start a build directly go to the host, and
    // so do the launcher's entries whose program is gone (a moved root).
    for_each_shortcut(dirs, [&](const fs::path& link, const fs::path& target) {
        if (is_core_exe_target(target, host)) {
            rewrite(link, host, "ярлык перенацелен на хост");
            return;
        }
        if (same_path(target, host) || !starts_a_moved_launcher(target)) return;
        rewrite(link, host, "ярлык вёл в несуществующую папку — перенацелен на хост");
    });
}

} // namespace ezu::updater
