// Opening a link that came from the service (a payment page, a server's
// site) in the user's default browser. Only http and https links are
// opened: anything else (file:, javascript:, a bare path, a text with
// control characters) is refused with a line on standard error and an
// error, so a link from outside can never open a local file or run a
// handler of another kind. The link is handed to `xdg-open` as its one
// argument with posix_spawn, never through a shell, and xdg-open is not
// waited for: the call returns once it has started.
#pragma once

#include <string_view>

#include "core/result.h"

namespace ezu {

// Whether `url` is a link open_url opens: "http://" or "https://" (scheme
// in any letter case) followed by something, and no control characters.
bool is_web_url(std::string_view url);

// Starts `xdg-open URL`. Errors: the refusal ("refused: not an http or
// https link"), or the start failure of xdg-open.
Result<void> open_url(std::string_view url);

} // namespace ezu
