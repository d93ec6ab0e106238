#include "diagnostics/ban_reason.h"

#include "core/text.h"

namespace ezu {

std::string ban_reason_for_display(std::string_view reason) {
    return display_line(reason, kBanReasonMaxChars);
}

} // namespace ezu
