/*
 * Parses the service's instance records, trims what the launcher keeps of them and orders them for
 * the pages. The parsers leave texts at full length; tidy_instance_list is the step that drops
 * entries with overlong ids and then cuts the texts of the rest in place. Both comparisons share
 * compare_rank and turn to names only when it finds a tie.
 */
#include "model/instance.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"

namespace ezu {

json::ReadResult<InstanceInfo> parse_instance_info(std::string_view json) {
    return json::read_document<InstanceInfo>(json);
}

json::ReadResult<LoaderInfo> parse_loader_info(std::string_view json) {
    return json::read_document<LoaderInfo>(json);
}

// Drives the reader by hand because read_document would apply the strict LoaderInfo record, which
// demands "type" and "version"; the lenient one has to be passed in.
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

void cap_one_line(std::string& text) {
    size_t chars = 0;
    // i counts bytes and chars counts characters. A text of exactly 256 characters ends the loop
    // untouched; with 257, i stands at the start of the last one, which gives way to the ellipsis.
    for (size_t i = 0; i < text.size(); ++chars) {
        if (chars == kOneLineCap) {
            text.resize(i);
            text += "…";
            return;
        }
        // The length is 0 where no valid sequence starts; stepping at least one byte keeps the
        // loop from standing still, and such a byte counts as one character.
        i += std::max<size_t>(utf8_sequence_length(text, i), 1);
    }
}

namespace {

constexpr std::string_view kListTag = "instances: ";

void cap_optional_line(std::optional<std::string>& text) {
    if (text) cap_one_line(*text);
}

} // namespace

void cap_instance_texts(InstanceInfo& instance) {
    cap_one_line(instance.name);
    cap_one_line(instance.mc_version);
    cap_optional_line(instance.server_display_name);
    cap_optional_line(instance.play_message);
    if (instance.loader) cap_one_line(instance.loader->type);
    if (instance.server_addr.size() > kMaxServerAddressBytes) {
        log_line(kListTag, fmt::format("instance \"{}\": server address of {} bytes dropped",
                                       instance.id, instance.server_addr.size()));
        instance.server_addr.clear();
    }
}

void tidy_instance_list(std::vector<InstanceInfo>& list) {
    std::erase_if(list, [](const InstanceInfo& instance) {
        if (instance.id.size() <= kMaxInstanceIdBytes) return false;
        log_line(kListTag, fmt::format("instance id \"{}\" of {} bytes left out: longer than {}",
                                       display_line(instance.id, 48), instance.id.size(),
                                       kMaxInstanceIdBytes));
        return true;
    });
    for (InstanceInfo& instance : list)
        cap_instance_texts(instance);
}

namespace {

// Negative when a goes first, positive when b does, 0 when neither.
int compare_rank(const InstanceInfo& a, const InstanceInfo& b) {
    // Being official outweighs the order: an official instance with order 5 goes before another
    // with order 0.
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
    // The fallback is chosen for each side alone, so a nameless instance's id is compared with the
    // other's name.
    return name_before(a.name.empty() ? a.id : a.name, b.name.empty() ? b.id : b.name);
}

} // namespace ezu
