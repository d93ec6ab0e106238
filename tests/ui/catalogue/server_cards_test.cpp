// The rules the home and catalogue grids share: text fitting, grid
// geometry, the two orders, the search filter and the card texts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "ui/catalogue/server_cards.h"
#include "ui/kit/input.h"

namespace ezu {
namespace {

// Ten units per character, whatever its byte length.
float ten_per_char(std::string_view s) {
    // Because whole characters count, a case's width divided by ten is the number of characters
    // that fit: "Ван…" is four characters and so 40 units, though it takes more than four bytes.
    return 10.0f * float(ui::utf8_count(s));
}

// The ellipsis is paid for out of the width. At 180 units 18 characters fit, so 17 are left for
// the text: "Ванильный сервер " with its space, which is then dropped. At 150 the 14 left end
// inside "сервер", so the cut goes back to the word before. With no earlier word to go back to,
// the cut stays inside the first one.
TEST(CardTextFit, KeepsFittingTextCutsWithEllipsisOrGivesEllipsisAlone) {
    struct Case {
        std::string_view name;
        std::string_view text;
        float max_width;
        std::string_view want;
    };
    // The result can be wider than the limit: at width 3 the ellipsis still comes back, though it
    // measures 10. Only an empty text gives an empty result.
    const Case cases[] = {
        {"fits exactly", "abcde", 50, "abcde"},
        {"one too many", "abcdef", 50, "abcd…"},
        {"cyrillic is cut by character", "Ванилла", 40, "Ван…"},
        {"a title ends at a word", "Ванильный сервер с модами", 150, "Ванильный…"},
        {"the space before the cut goes", "Ванильный сервер с модами", 180, "Ванильный сервер…"},
        {"a cut between words", "Ванильный сервер с модами", 110, "Ванильный…"},
        {"a first word too long is cut inside", "Сверхдлинноеназвание сервера", 100, "Сверхдлин…"},
        {"room for the ellipsis only", "abc", 10, "…"},
        {"narrower than the ellipsis", "abc", 3, "…"},
        {"empty text", "", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit_text(c.text, c.max_width, ten_per_char), c.want) << c.name;
}

// A news title of 20,000 characters is measured about as far as it can be
// shown: fitting it once measured every shorter prefix in turn.
TEST(CardTextFit, ALongTitleIsCutBeforeItIsFitted) {
    std::string title;
    // Two-byte and one-byte letters alternate, so a count of bytes would differ from a count of
    // characters. There is no space anywhere, so the word rule cannot shorten the result.
    for (int i = 0; i < 20000; ++i)
        title += i % 2 == 0 ? "ж" : "x";
    size_t measured = 0;
    auto counting = [&](std::string_view s) {
        // Characters are added up, not calls, since a few calls on very long prefixes would cost
        // as much as many on short ones.
        measured += ui::utf8_count(s);
        return ten_per_char(s);
    };
    const std::string fitted = fit_text(title, 300, counting);
    // 300 units at ten each hold 30 characters: 29 of the title and the ellipsis.
    EXPECT_EQ(ui::utf8_count(fitted), 30u);
    EXPECT_TRUE(fitted.ends_with("…"));
    // The bound is a tenth of the title's length, so even a single measurement of the whole title
    // would fail here.
    EXPECT_LT(measured, 2000u) << "characters measured to fit 29 of them";
}

// The wanted numbers follow from a gap of 24 both ways and a card height of 220. Two columns in
// 800 give (800 - 24) / 2 = 388 each; three cards there need two rows, 220 + 24 + 220 = 464.
TEST(HomeGrid, ColumnsCardWidthAndHeight) {
    struct Case {
        std::string_view name;
        float width;
        size_t cards;
        int columns;
        float card_width;
        float height;
    };
    const Case cases[] = {
        {"539 is one column", 539, 2, 1, 539, 464},
        {"540 is two", 540, 2, 2, 258, 220},
        {"one card", 800, 1, 2, 388, 220},
        {"three cards in two columns", 800, 3, 2, 388, 464},
        {"no cards keeps a card's height", 800, 0, 2, 388, 220},
    };
    for (const auto& c : cases) {
        const HomeGrid g = home_grid(c.width, c.cards);
        EXPECT_EQ(g.columns, c.columns) << c.name;
        EXPECT_FLOAT_EQ(g.card_width, c.card_width) << c.name;
        EXPECT_FLOAT_EQ(g.height, c.height) << c.name;
    }
}

TEST(CatalogueGrid, ColumnsOf280) {
    EXPECT_EQ(catalogue_grid(260).columns, 1);
    EXPECT_FLOAT_EQ(catalogue_grid(260).card_width, 260);
    // Two cards of 279.5 leave a gap of 20 in 579, so a card may come out slightly narrower than
    // 280.
    EXPECT_EQ(catalogue_grid(579).columns, 2);
    EXPECT_FLOAT_EQ(catalogue_grid(579).card_width, 279.5f);
    EXPECT_EQ(catalogue_grid(0).columns, 1) << "never fewer than one column";
}

// The defaults make an unofficial server of order 0, so tests that leave them out compare by name
// alone. Fields not set here keep the defaults of InstanceInfo.
InstanceInfo inst(std::string id, std::string name, bool official = false, int order = 0) {
    InstanceInfo i;
    i.id = std::move(id);
    i.name = std::move(name);
    i.official = official;
    i.order = order;
    return i;
}

std::vector<std::string> ids(const std::vector<InstanceInfo>& list) {
    std::vector<std::string> out;
    for (const auto& i : list)
        out.push_back(i.id);
    return out;
}

// "o" has order 5 yet stands before the unofficial servers of order 0, since official is compared
// first. "ALPHA" and "alpha" tie because case is ignored, and "a2" is listed before "a1" so that
// breaking the tie by id would show.
TEST(GridOrder, OfficialThenOrderThenNameStableOnTies) {
    const std::vector<InstanceInfo> list = {
        inst("b", "beta"),    inst("a2", "ALPHA"),        inst("a1", "alpha"),
        inst("z", "", false), inst("o", "zeta", true, 5), inst("p", "omega", true, 1),
    };
    // The home grid reads an empty name as its id; the catalogue compares
    // the empty name itself, so it comes first among its peers.
    EXPECT_EQ(ids(home_order(list)), (std::vector<std::string>{"p", "o", "a2", "a1", "b", "z"}));
    EXPECT_EQ(ids(catalogue_order(list)),
              (std::vector<std::string>{"p", "o", "z", "a2", "a1", "b"}));
}

TEST(CatalogueFilter, TrimsLowerCasesAndSearchesEveryField) {
    InstanceInfo i = inst("fabric-1", "Фабрик");
    i.description = "Демо-сервер на fabric";
    i.server_addr = "127.0.0.1:25577";
    struct Case {
        std::string_view query;
        bool match;
    };
    // The matches are spread over the name, the id, the address and the description. A blank query
    // matches, so an empty search box hides nothing. The last query contains both the name and the
    // id, but parts that match are not enough.
    const Case cases[] = {
        {"", true},
        {"   ", true},
        {"фаб", true},
        {"ФАБРИК", true},
        {"FABRIC-1", true},
        {"25577", true},
        {"демо-сервер", true},
        {"  ри  ", true},
        {"vanilla", false},
        {"фабрик fabric-1 x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(instance_matches_query(i, c.query), c.match) << "query '" << c.query << "'";
}

TEST(CardTexts, MonogramTitleVersionAndPill) {
    EXPECT_EQ(monogram("ванилла"), "В");
    EXPECT_EQ(monogram("ёлка"), "Ё");
    EXPECT_EQ(monogram("alpha"), "A");
    EXPECT_EQ(monogram("1.20"), "1");
    EXPECT_EQ(monogram(""), "?");

    // The limit is 26 characters with the ellipsis included: 26 stay whole, while 27 are cut to 25
    // and the ellipsis.
    const std::string n26(26, 'x');
    EXPECT_EQ(home_card_title(n26), n26);
    EXPECT_EQ(home_card_title(n26 + "y"), std::string(25, 'x') + "…");
    // A long title ends at a word, never inside one.
    EXPECT_EQ(home_card_title("Сервер с очень длинным именем"), "Сервер с очень длинным…");
    EXPECT_EQ(home_card_title("Долгая загрузка с очень длинным названием"),
              "Долгая загрузка с очень…");

    // The loader in the words players know it by; the service's type names
    // never reach the card.
    struct Case {
        std::string_view name;
        std::string_view mc;
        std::optional<std::string> loader;
        std::string_view want;
    };
    // A missing loader, an empty type and "vanilla" all read as no mods. Known types are matched
    // whatever their case; an unknown one keeps its own spelling.
    const Case cases[] = {
        {"no version, no loader", "", std::nullopt, "MC ? · без модов"},
        {"vanilla named by the service", "1.20.1", "vanilla", "MC 1.20.1 · без модов"},
        {"an empty loader type", "1.20.1", "", "MC 1.20.1 · без модов"},
        {"fabric", "1.20.1", "fabric", "MC 1.20.1 · Fabric"},
        {"neoforge", "1.21.1", "neoforge", "MC 1.21.1 · NeoForge"},
        {"upper-case type", "1.20.1", "FORGE", "MC 1.20.1 · Forge"},
        {"an unknown loader stands as it came", "1.7.10", "liteloader", "MC 1.7.10 · liteloader"},
    };
    for (const Case& c : cases) {
        InstanceInfo i = inst("v", "V");
        i.mc_version = std::string(c.mc);
        // The loader stays unset for nullopt, which keeps that case apart from the empty type. The
        // "0.15" appears in no wanted text.
        if (c.loader) i.loader = LoaderInfo{*c.loader, "0.15", std::nullopt};
        EXPECT_EQ(version_line(i), c.want) << c.name;
    }

    // Null stands for a status that has not come yet, which is different from one that came with
    // ok false.
    EXPECT_EQ(status_pill_text(nullptr).text, "ПРОВЕРКА…");
    ServerStatus s;
    s.ok = true;
    s.online = 12;
    s.max = 100;
    EXPECT_EQ(status_pill_text(&s).text, "ОНЛАЙН  12 / 100");
    EXPECT_EQ(status_pill_text(&s).kind, PillKind::Online);
    // The player numbers from before are still set, so this also shows that ok false wins over
    // them.
    s.ok = false;
    EXPECT_EQ(status_pill_text(&s).text, "ОФФЛАЙН");
}

// No count before the list has come: while it loads or after it failed a
// zero would say there are no servers.
TEST(ListCounts, OnlyOnceTheListHasCome) {
    struct Case {
        std::string_view name;
        size_t listed;
        bool loading;
        bool failed;
        std::string_view home;
        std::string_view catalogue;
    };
    // A list with servers in it shows its count whatever the flags say. With an empty list loading
    // comes before failure, and only when neither is set is the zero a real answer. The counts 0,
    // 1, 2 and 5 also cover the Russian plural forms in the home line.
    const Case cases[] = {
        {"first fetch on its way", 0, true, false, "Загружаем серверы… · единый вход · анти-чит",
         "Загружаем серверы…"},
        {"first fetch failed", 0, false, true, "единый вход · анти-чит", "Список не загрузился"},
        {"a retry after a failure", 0, true, true, "Загружаем серверы… · единый вход · анти-чит",
         "Загружаем серверы…"},
        {"the service has none", 0, false, false, "0 серверов · единый вход · анти-чит",
         "0 доступно"},
        {"five came", 5, false, false, "5 серверов · единый вход · анти-чит", "5 доступно"},
        {"a refresh keeps the count", 2, true, false, "2 сервера · единый вход · анти-чит",
         "2 доступно"},
        {"a failed refresh keeps it too", 1, false, true, "1 сервер · единый вход · анти-чит",
         "1 доступно"},
    };
    for (const Case& c : cases) {
        app::InstancesView v;
        for (size_t i = 0; i < c.listed; ++i)
            v.list.push_back(inst("s" + std::to_string(i), "S"));
        v.loading = c.loading;
        // A failure is known only by a non-empty error text; its wording reaches neither line.
        if (c.failed) v.error = "HTTP 503";
        EXPECT_EQ(home_header_line(v), c.home) << c.name;
        EXPECT_EQ(catalogue_count_line(v), c.catalogue) << c.name;
    }
}

TEST(ListFailure, FirstMeaningfulLineOrNetworkError) {
    // Lines of nothing but white space are skipped, and the one chosen loses its outer spaces and
    // the carriage return. When no such line is left, the general network error stands in.
    EXPECT_EQ(first_error_line("\r\n  \n connect refused \r\nmore"), "connect refused");
    EXPECT_EQ(first_error_line("HTTP 503"), "HTTP 503");
    EXPECT_EQ(first_error_line(" \n\t\r\n"), "Сетевая ошибка");
    EXPECT_EQ(first_error_line(""), "Сетевая ошибка");
    // Players read it: no address of the service's admin pages.
    EXPECT_EQ(empty_list_hint().find("admin"), std::string_view::npos);
}

} // namespace
} // namespace ezu
