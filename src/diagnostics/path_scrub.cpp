#include "diagnostics/path_scrub.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/known_folders.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

// Bytes from 0x80 up count as part of a name, so a folder name in UTF-8 Cyrillic is not taken to
// end in its middle. The cast matters where char is signed, as such bytes would compare as
// negative.
bool is_name_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '+' || c == '~';
}

// A folder as text without its trailing slashes; empty for the root or a
// relative path, which would match too much.
std::string folder_text(const fs::path& p) {
    std::string t = p.lexically_normal().string();
    while (t.size() > 1 && t.back() == '/')
        t.pop_back();
    return p.is_absolute() && t.size() > 1 ? t : std::string();
}

} // namespace

PathScrub::PathScrub(const fs::path& data, const std::optional<fs::path>& home) {
    auto add = [&](const fs::path& folder, std::string_view replacement) {
        std::error_code ec;
        fs::path resolved = fs::weakly_canonical(folder, ec);
        // When resolving fails the given form is tried twice, and the duplicate test below drops
        // the second. That test also lets the first replacement win: were data and home the same
        // folder, "." would stay.
        for (const fs::path& form : {folder, ec ? folder : resolved}) {
            std::string t = folder_text(form);
            if (t.empty()) continue;
            if (std::none_of(folders_.begin(), folders_.end(),
                             [&](const auto& f) { return f.first == t; }))
                folders_.emplace_back(std::move(t), std::string(replacement));
        }
    };
    add(data, ".");
    if (home) add(*home, "~");
    // The first match wins in apply, so the longer folder must come first. With data
    // "/home/bob/.ezu" and home "/home/bob", "/home/bob/.ezu/logs/a" becomes "logs/a"; the other
    // order would give "~/.ezu/logs/a".
    std::stable_sort(folders_.begin(), folders_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::string PathScrub::apply(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // A path starts here only after something that is not part of one.
        const bool starts = i == 0 || (!is_name_byte(text[i - 1]) && text[i - 1] != '/');
        bool replaced = false;
        if (starts && text[i] == '/') {
            for (const auto& [folder, replacement] : folders_) {
                if (!text.substr(i).starts_with(folder)) continue;
                const size_t end = i + folder.size();
                const bool whole = end == text.size() || !is_name_byte(text[end]);
                // A shorter folder may still fit: with the same two folders, "/home/bob/.ezu2/x"
                // fails the first and becomes "~/.ezu2/x".
                if (!whole) continue;
                if (replacement == "." && end < text.size() && text[end] == '/') {
                    // "instances/main", not "./instances/main".
                    i = end + 1;
                } else {
                    out += replacement;
                    i = end;
                }
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

const PathScrub& telemetry_scrub(const fs::path& session_folder) {
    static std::mutex mutex;
    // Few sessions in a process (one, and the tests'); each keeps its scrub.
    static std::map<fs::path, std::unique_ptr<PathScrub>> scrubs;
    std::lock_guard lock(mutex);
    // Entries are not erased and sit behind a pointer, so the returned reference stays valid after
    // the lock is released.
    auto& slot = scrubs[session_folder];
    if (!slot) {
        slot =
            std::make_unique<PathScrub>(session_folder.parent_path().parent_path(), home_folder());
    }
    return *slot;
}

} // namespace ezu
