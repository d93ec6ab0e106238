#include "ui/catalogue/server_cards.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/plural.h"
#include "core/text.h"
#include "ui/kit/galley.h"
#include "ui/kit/input.h"
#include "ui/kit/ui.h"

namespace ezu {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The scalar value at the start of `s` (U+FFFD for invalid bytes) and its
// length.
std::pair<char32_t, size_t> first_scalar(std::string_view s) {
    const size_t n = utf8_sequence_length(s, 0);
    if (n == 0) return {U'\uFFFD', 1};
    const auto b = [&](size_t i) { return char32_t(uint8_t(s[i])); };
    switch (n) {
    case 1:
        return {b(0), 1};
    case 2:
        return {(b(0) & 0x1F) << 6 | (b(1) & 0x3F), 2};
    case 3:
        return {(b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F), 3};
    default:
        return {(b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F), 4};
    }
}

// Upper case for the scripts server names are written in: Latin (ASCII and
// Latin-1), Greek and Cyrillic; anything else stands as it is.
char32_t to_upper_scalar(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 32;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    if (c == 0xFF) return 0x178;
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

} // namespace

std::vector<size_t> char_starts(std::string_view s) {
    std::vector<size_t> out;
    for (size_t at = 0; at < s.size(); at = ui::utf8_next(s, at))
        out.push_back(at);
    return out;
}

std::string fit_text(std::string_view text, float max_width,
                     const std::function<float(std::string_view)>& width_of) {
    const std::vector<size_t> starts = char_starts(text);
    auto prefix = [&](size_t chars) {
        return text.substr(0, chars < starts.size() ? starts[chars] : text.size());
    };
    // Cut before fitting: the first prefix, doubling, that no longer fits
    // bounds the search, so a long text (a title of thousands of
    // characters) is measured about as far as it can be shown, not whole
    // once per character.
    size_t over = 1;
    while (over < starts.size() && width_of(prefix(over)) <= max_width)
        over *= 2;
    if (over >= starts.size()) {
        if (width_of(text) <= max_width) return std::string(text);
        over = starts.size();
    }
    // The longest prefix below `over` that fits with the ellipsis.
    size_t lo = 0, hi = over;
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        std::string candidate(prefix(mid));
        candidate += kEllipsis;
        if (width_of(candidate) <= max_width) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    if (lo == 0) return std::string(kEllipsis);
    // A cut inside a word ends at the last whole word instead ("Ванильный…",
    // not "Ванильный серв…"), unless the first word alone is too long.
    const auto space_at = [&](size_t ch) { return text[starts[ch]] == ' '; };
    size_t end = lo;
    if (lo < starts.size() && !space_at(lo)) {
        size_t word = lo;
        while (word > 0 && !space_at(word - 1))
            --word;
        if (word > 0) end = word;
    }
    while (end > 0 && space_at(end - 1))
        --end;
    if (end == 0) end = lo;
    std::string fitted(prefix(end));
    fitted += kEllipsis;
    return fitted;
}

ui::Galley card_text_fit(ui::Ui& ui, std::string_view text, const ui::FontId& font,
                         float max_width) {
    ImFont* f = ui.font(font);
    const std::string fitted = fit_text(text, max_width, [&](std::string_view s) {
        return ui::Galley::text_width(f, font.size, s);
    });
    return ui::Galley::layout(f, font.size, fitted);
}

HomeGrid home_grid(float available_width, size_t cards) {
    HomeGrid g;
    g.columns = available_width >= 540 ? 2 : 1;
    g.card_width = (available_width - kHomeGap * float(g.columns - 1)) / float(g.columns);
    const size_t rows = (cards + size_t(g.columns) - 1) / size_t(g.columns);
    g.height = std::max(float(rows) * kHomeRowPitch - kHomeGap, kHomeCardHeight);
    return g;
}

CatalogueGrid catalogue_grid(float available_width) {
    CatalogueGrid g;
    g.columns = std::max(1, int(std::floor((available_width + kCatalogueGap) / 280)));
    g.card_width = (available_width - kCatalogueGap * float(g.columns - 1)) / float(g.columns);
    return g;
}

std::vector<InstanceInfo> home_order(std::vector<InstanceInfo> list) {
    std::stable_sort(list.begin(), list.end(), cmp_instance_by_name_or_id);
    return list;
}

std::vector<InstanceInfo> catalogue_order(std::vector<InstanceInfo> list) {
    std::stable_sort(list.begin(), list.end(), cmp_instance_by_name);
    return list;
}

bool instance_matches_query(const InstanceInfo& instance, std::string_view query) {
    const std::string q = to_lower_unicode(trim_unicode(query));
    if (q.empty()) return true;
    const std::string joined =
        fmt::format("{} {} {} {}", to_lower_unicode(instance.name), to_lower_unicode(instance.id),
                    to_lower_unicode(instance.description), to_lower_unicode(instance.server_addr));
    return joined.find(q) != std::string::npos;
}

std::string monogram(std::string_view display_name) {
    if (display_name.empty()) return "?";
    std::string out;
    append_utf8(out, to_upper_scalar(first_scalar(display_name).first));
    return out;
}

std::string home_card_title(std::string_view display_name) {
    // One unit per character: at most 26, cut at a word as the cells are.
    return fit_text(display_name, 26, [](std::string_view s) { return float(ui::utf8_count(s)); });
}

std::string loader_name(std::string_view type) {
    // The names players know these loaders by; a game without one is said
    // in words rather than by the service's "vanilla".
    static constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
        {"fabric", "Fabric"}, {"forge", "Forge"}, {"neoforge", "NeoForge"}, {"quilt", "Quilt"}};
    const std::string lower = to_lower_unicode(trim_unicode(type));
    if (lower.empty() || lower == "vanilla") return "без модов";
    for (const auto& [key, name] : kKnown)
        if (lower == key) return std::string(name);
    return std::string(trim_unicode(type));
}

std::string version_line(const InstanceInfo& instance) {
    return fmt::format("MC {} · {}", instance.mc_version.empty() ? "?" : instance.mc_version,
                       loader_name(instance.loader ? instance.loader->type : std::string()));
}

StatusPillText status_pill_text(const ServerStatus* status) {
    if (!status) return {PillKind::Checking, "ПРОВЕРКА…"};
    if (status->ok)
        return {PillKind::Online, fmt::format("ОНЛАЙН  {} / {}", status->online, status->max)};
    return {PillKind::Offline, "ОФФЛАЙН"};
}

namespace {

// The list as the pages know it: none yet (loading or failed), or the
// servers that came.
bool list_known(const app::InstancesView& instances) {
    return !instances.list.empty() || (!instances.loading && !instances.error);
}

} // namespace

std::string home_header_line(const app::InstancesView& instances) {
    if (!list_known(instances))
        return instances.loading ? "Загружаем серверы… · единый вход · анти-чит"
                                 : "единый вход · анти-чит";
    return fmt::format("{} · единый вход · анти-чит",
                       count_ru(int64_t(instances.list.size()), "сервер", "сервера", "серверов"));
}

std::string catalogue_count_line(const app::InstancesView& instances) {
    if (!list_known(instances))
        return instances.loading ? "Загружаем серверы…" : "Список не загрузился";
    return fmt::format("{} доступно", instances.list.size());
}

std::string first_error_line(std::string_view error) {
    size_t at = 0;
    while (at <= error.size()) {
        size_t end = error.find('\n', at);
        if (end == std::string_view::npos) end = error.size();
        std::string_view line = error.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_unicode(line);
        if (!line.empty()) return std::string(line);
        at = end + 1;
    }
    return "Сетевая ошибка";
}

std::string_view empty_list_hint() {
    return "Загляни позже: серверы появятся здесь, как только их откроют.";
}

} // namespace ezu
