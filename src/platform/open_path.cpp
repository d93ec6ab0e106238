/*
 * Makes a path absolute, checks that it exists and hands it to the desktop's opener through
 * spawn_process, then turns what wait_for saw within `wait` into success or an error.
 */
#include "platform/open_path.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/process.h"

namespace ezu {

namespace fs = std::filesystem;

Result<void> open_path(const fs::path& path, std::chrono::milliseconds wait) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return failf("open_path {}: {}", path.native(), ec.message());
    if (!fs::exists(absolute, ec)) {
        return std::unexpected(
            Error(fmt::format("open_path {}: no such file or folder", absolute.native()),
                  ErrorKind::NotFound));
    }
    SpawnRequest request;
    request.program = "xdg-open";
    request.args.push_back(absolute.native());
    auto child = spawn_process(request);
    if (!child) {
        return std::unexpected(std::move(child.error().error).context(request.program.native()));
    }
    // A viewer that is still running has the path; the child is reaped in
    // the background when it goes.
    auto ended = child->wait_for(wait);
    if (!ended) return std::unexpected(std::move(ended.error()).context(request.program.native()));
    // No status means the opener still runs when `wait` is over, which counts as success just as
    // code 0 does; an opener that ends in time with code 3 gives an error naming 3.
    if (*ended && **ended != 0)
        return failf("open_path {}: the opener ended with code {}", absolute.native(), **ended);
    return {};
}

} // namespace ezu
