// Binary delta patches of the bsdiff 4.x format ("BSDIFF40"): a 32-byte
// header, then three bzip2 streams (control triples, diff bytes, extra
// bytes). The applier trusts nothing in the patch: every length is checked
// before it is used, every read of the old file and every write of the new
// one stays inside its buffer, and a patch that asks for more output than
// the caller allows is refused before anything is allocated.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "core/result.h"

namespace ezu::updater {

// The new file made from `old` and `patch`. Errors name the step that
// failed: "bsdiff header: ...", "bsdiff ctrl: ...", "bsdiff diff: ...",
// "bsdiff extra: ...", "bsdiff: ...".
Result<std::string> apply_bsdiff(std::string_view old, std::string_view patch, size_t max_new_size);

} // namespace ezu::updater
