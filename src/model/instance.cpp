#include "model/instance.h"

#include "core/text.h"

namespace ezu {

json::ReadResult<InstanceInfo> parse_instance_info(std::string_view json) {
    return json::read_document<InstanceInfo>(json);
}

json::ReadResult<LoaderInfo> parse_loader_info(std::string_view json) {
    return json::read_document<LoaderInfo>(json);
}

json::ReadResult<std::optional<LoaderInfo>> parse_instance_loader_info(std::string_view json) {
    json::Reader r(json);
    std::optional<LoaderInfo> out;
    if (!json::read_into(r, out, &kLenientLoaderInfoJson) || !r.finish())
        return std::unexpected(r.error());
    return out;
}

json::ReadResult<std::optional<ThemeInfo>> parse_theme_info(std::string_view json) {
    return json::read_document<std::optional<ThemeInfo>>(json);
}

json::ReadResult<std::optional<BackgroundInfo>> parse_background_info(std::string_view json) {
    return json::read_document<std::optional<BackgroundInfo>>(json);
}

namespace {

// Negative when a goes first, positive when b does, 0 when neither.
int compare_rank(const InstanceInfo& a, const InstanceInfo& b) {
    if (a.official != b.official) return a.official ? -1 : 1;
    if (a.order != b.order) return a.order < b.order ? -1 : 1;
    return 0;
}

bool name_before(std::string_view a, std::string_view b) {
    // Byte order of UTF-8 is code point order; a proper prefix sorts first.
    return to_lower_unicode(a) < to_lower_unicode(b);
}

} // namespace

bool cmp_instance_by_name(const InstanceInfo& a, const InstanceInfo& b) {
    if (int r = compare_rank(a, b)) return r < 0;
    return name_before(a.name, b.name);
}

bool cmp_instance_by_name_or_id(const InstanceInfo& a, const InstanceInfo& b) {
    if (int r = compare_rank(a, b)) return r < 0;
    return name_before(a.name.empty() ? a.id : a.name, b.name.empty() ? b.id : b.name);
}

} // namespace ezu
