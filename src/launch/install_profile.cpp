/*
 * Gathers library paths from launch JSON files into a set the caller owns, so repeated calls add
 * up and duplicates collapse. Both collectors walk one top-level array through for_each_listed,
 * which passes on only object elements. One inserts the path texts as written; the other splits
 * maven coordinates and builds the same "/"-separated form, so entries from either can be compared
 * as plain strings.
 */
#include "launch/install_profile.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/fs.h"
#include "launch/version_files.h"
#include "json/reader.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

// Accepts null so that the result of a find() can be passed straight in. A non-null result is
// known to be a string.
const json::Value* path_text_of(const json::Value* entry) {
    const json::Value* path = entry != nullptr ? entry->find("path") : nullptr;
    return path != nullptr && path->is_string() ? path : nullptr;
}

// The elements of the file's top-level array under `key`, when there is one.
template <typename Fn> void for_each_listed(const fs::path& file, std::string_view key, Fn&& fn) {
    // The list and its elements live inside this document, so fn must copy whatever it wants to
    // keep.
    auto doc = read_json_file(file);
    if (!doc) return;
    const json::Value* list = doc->find(key);
    if (list == nullptr || !list->is_array()) return;
    for (const auto& element : *list->as_array()) {
        if (element.is_object()) fn(element);
    }
}

} // namespace

std::optional<json::Value> read_json_file(const fs::path& file) {
    auto text = read_file_capped(file, kVersionFileMaxBytes);
    if (!text) return std::nullopt;
    auto doc = json::read_document<json::Value>(*text);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// The pieces are views into `text`, which must outlive them. `sep` must not be empty, or the
// search would never advance.
std::vector<std::string_view> split_text(std::string_view text, std::string_view sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(sep, start);
        // After the last separator `at` is npos and the oversized count is clamped to the end of
        // the text. An empty text therefore gives one empty piece.
        out.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos) return out;
        start = at + sep.size();
    }
}

std::optional<MavenCoords> parse_maven_coords(std::string_view coords) {
    auto parts = split_text(coords, ":");
    if (parts.size() < 3) return std::nullopt;
    MavenCoords c;
    c.group_path = std::string(parts[0]);
    std::replace(c.group_path.begin(), c.group_path.end(), '.', '/');
    c.artifact = std::string(parts[1]);
    c.version = std::string(parts[2]);
    if (parts.size() > 3) c.classifier = std::string(parts[3]);
    return c;
}

void add_profile_libraries(const fs::path& file, std::set<std::string>& out) {
    for_each_listed(file, "libraries", [&](const json::Value& lib) {
        const json::Value* downloads = lib.find("downloads");
        if (downloads == nullptr || !downloads->is_object()) return;
        // A library without an artifact is not skipped: its classifiers are still read below.
        if (const auto* path = path_text_of(downloads->find("artifact")))
            out.insert(*path->as_string());
        const json::Value* classifiers = downloads->find("classifiers");
        if (classifiers == nullptr || !classifiers->is_object()) return;
        for (const auto& [name, entry] : *classifiers->as_object()) {
            if (const auto* path = path_text_of(&entry)) out.insert(*path->as_string());
        }
    });
}

void profile_processor_jars(const fs::path& file, std::set<std::string>& out) {
    for_each_listed(file, "processors", [&](const json::Value& processor) {
        std::vector<std::string_view> coords;
        if (const auto* jar = processor.find("jar"); jar && jar->is_string())
            coords.push_back(*jar->as_string());
        if (const auto* cp = processor.find("classpath"); cp && cp->is_array()) {
            for (const auto& entry : *cp->as_array()) {
                if (entry.is_string()) coords.push_back(*entry.as_string());
            }
        }
        for (std::string_view coord : coords) {
            size_t at = coord.find('@');
            // "g.h:art:1.0@zip" has its "@" at 11: the extension is "zip", the coordinate
            // "g.h:art:1.0", and the result "g/h/art/1.0/art-1.0.zip". Without "@" the npos count
            // keeps the whole text.
            std::string_view ext = at == std::string_view::npos ? "jar" : coord.substr(at + 1);
            auto c = parse_maven_coords(coord.substr(0, at));
            if (!c) continue;
            // An empty classifier, as in "g:a:1:", counts as none, which gives "a-1.jar" without a
            // stray dash.
            const std::string name =
                c->classifier && !c->classifier->empty()
                    ? fmt::format("{}-{}-{}.{}", c->artifact, c->version, *c->classifier, ext)
                    : fmt::format("{}-{}.{}", c->artifact, c->version, ext);
            out.insert(fmt::format("{}/{}/{}/{}", c->group_path, c->artifact, c->version, name));
        }
    });
}

} // namespace ezu
