// The telemetry upload. Each accepted upload is kept in memory for the
// control route and its file parts are appended, part by part, under
// "{data}/telemetry/{session}/", so a test sees both what one request
// carried and what all of them added up to. Tests read the uploads over
// GET /__telemetry (oldest first) and forget them with DELETE.
#include <cstdio>
#include <fstream>
#include <mutex>

#include "service.h"

namespace devservice {

namespace {

// Guards g_uploads, which handlers on different worker threads append to, read and reset.
std::mutex g_mutex;
// Starts as an array and not as null, so reading it before the first upload gives [].
json g_uploads = json::array();

// Both the session id and the part names become path components, so they share this check. With no
// dot or slash allowed, a name such as ".." or "a/b" cannot lead out of the session's folder;
// "log.txt" is refused as well.
bool safe_name(const std::string& s) {
    if (s.empty() || s.size() > 128) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

} // namespace

void add_telemetry_routes(Service& s) {
    s.route("POST", "/api/launcher/telemetry/upload",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto me = require_user(s, req, res);
                if (!me) return;
                if (!req.is_multipart_form_data() || !req.has_file("session_id") ||
                    !req.has_file("system")) {
                    return reply_error(res, 400, "want multipart session_id and system");
                }
                std::string session = req.get_file_value("session_id").content;
                if (!safe_name(session)) return reply_error(res, 400, "bad session_id");
                // With exceptions turned off, broken JSON comes back as a discarded value, which
                // is tested together with the wrong type and answered with 400.
                auto system = json::parse(req.get_file_value("system").content, nullptr, false);
                if (system.is_discarded() || !system.is_object()) {
                    return reply_error(res, 400, "system is not a JSON object");
                }
                json entry = {{"user", me->username},
                              {"session_id", session},
                              {"system", system},
                              {"fields", json::array()},
                              {"parts", json::object()}};
                // Text fields are listed by name alone, while parts with a filename are also kept
                // with their content. A name sent twice appears twice in fields, but parts keeps
                // the later one.
                for (const auto& [name, field] : req.files) {
                    entry["fields"].push_back(name);
                    if (field.filename.empty()) continue;
                    entry["parts"][name] = {{"filename", field.filename},
                                            {"content_type", field.content_type},
                                            {"content", field.content}};
                }
                std::string summary;
                auto folder = s.options().data / "telemetry" / session;
                // The error_code overload does not throw, so an existing folder is accepted and a
                // failure here does not stop the upload from being recorded.
                std::error_code ec;
                std::filesystem::create_directories(folder, ec);
                for (const auto& [name, part] : entry["parts"].items()) {
                    // A part skipped here stays in the entry that GET /__telemetry shows; it is
                    // just not written to disk or named in the summary.
                    if (!safe_name(name)) continue;
                    const std::string& bytes = part["content"].get_ref<const std::string&>();
                    // Append mode makes the uploads of a session add up: 100 bytes and then 50
                    // leave a file of 150, while the log line reports 50 for the second. Binary
                    // mode keeps the bytes unchanged.
                    std::ofstream(folder / name, std::ios::binary | std::ios::app) << bytes;
                    summary += " " + name + "=" + std::to_string(bytes.size());
                }
                std::fprintf(stderr, "telemetry upload: session=%s user=%s%s\n", session.c_str(),
                             me->username.c_str(), summary.c_str());
                {
                    // Taken only after the file work, so slow writes do not hold up the control
                    // routes. The entry is moved away here and must not be used afterwards.
                    std::lock_guard lock(g_mutex);
                    g_uploads.push_back(std::move(entry));
                }
                reply_json(res, 200, json{{"ok", true}});
            });

    s.control("GET", "/__telemetry", [](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(g_mutex);
        // Parts may hold bytes that are not valid UTF-8, on which a default dump would throw. They
        // are replaced in this answer, so a byte-exact comparison has to use the files on disk.
        res.set_content(g_uploads.dump(-1, ' ', false, json::error_handler_t::replace),
                        "application/json");
    });
    s.control("DELETE", "/__telemetry", [](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(g_mutex);
        // Forgets the entries in memory; files already written under the data folder stay, and
        // later uploads go on appending to them.
        g_uploads = json::array();
        reply_json(res, 200, json::object());
    });
}

} // namespace devservice
