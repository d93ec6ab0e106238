/*
 * Takes the first usable name. Only the server name is trimmed, so one made of blanks falls
 * through to the next.
 */
#include "ui/look/names.h"

#include "core/text.h"

namespace ezu {

std::string instance_display_name(const InstanceInfo& instance) {
    if (instance.server_display_name) {
        const std::string_view trimmed = trim_unicode(*instance.server_display_name);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return instance.name.empty() ? instance.id : instance.name;
}

} // namespace ezu
