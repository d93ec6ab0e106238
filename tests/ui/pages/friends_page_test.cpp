// The friends page's rules without a window: the presence order the page
// and the in-game overlay share, the status line, the texts from the
// service made safe to draw, and the fitting of a text to a width, which
// never cuts a character in two. Also the cape-expiry reminder's texts.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "headless.h"
#include "ui/account/cape_expiry_modal.h"
#include "ui/kit/galley.h"
#include "ui/kit/input.h"
#include "ui/pages/friends.h"
#include "ui/shell/overlay.h"

namespace ezu {
namespace {

// Fills just the four fields these tests read; the struct's own defaults stand for the others. The
// instance and the display name may be left out, since the order looks at neither.
Friend make_friend(std::string name, std::string status, std::string instance = {},
                   std::string display = {}) {
    Friend f;
    f.username = std::move(name);
    f.status = std::move(status);
    f.instance_id = std::move(instance);
    f.display_username = std::move(display);
    return f;
}

// Flattens each friend to "name/status", so that one comparison of vectors checks the order and
// that nobody was lost or doubled, and a failure prints readable text. An empty status leaves the
// slash at the end, as in "cid/".
std::vector<std::string> names(const std::vector<Friend>& list) {
    std::vector<std::string> out;
    for (const Friend& f : list)
        out.push_back(f.username + "/" + f.status);
    return out;
}

TEST(FriendsOrder, PresenceFirstThenNamesByteWise) {
    struct Case {
        std::string_view name;
        std::vector<Friend> in;
        std::vector<std::string> out;
    };
    // In the first case abe and bob are playing, so they lead, by name. Then comes zed, the one
    // friend online, although his name is last. Offline, away and the empty status form a single
    // last group and are not ranked among themselves: amy, ann and cid stand there by name alone.
    const Case cases[] = {
        {"playing, online, then every other status",
         {make_friend("zed", "online"), make_friend("amy", "offline"),
          make_friend("bob", "playing", "sky"), make_friend("ann", "away"),
          make_friend("abe", "playing", "x"), make_friend("cid", "")},
         {"abe/playing", "bob/playing", "zed/online", "amy/offline", "ann/away", "cid/"}},
        {"upper-case Latin letters sort before lower-case ones",
         {make_friend("alice", "online"), make_friend("Bob", "online")},
         {"Bob/online", "alice/online"}},
        {"a name that is a prefix of another comes first",
         {make_friend("annabel", "online"), make_friend("ann", "online")},
         {"ann/online", "annabel/online"}},
        {"the status words are exact and case-sensitive",
         {make_friend("a", "Online"), make_friend("b", "PLAYING"), make_friend("c", "online")},
         {"c/online", "a/Online", "b/PLAYING"}},
        {"bytes past ASCII sort after it",
         {make_friend("яна", "online"), make_friend("zoe", "online")},
         {"zoe/online", "яна/online"}},
    };
    // The same input and the same expected list go to both functions, so a change to the order in
    // the page or the overlay alone fails here.
    for (const Case& c : cases) {
        EXPECT_EQ(names(friends_in_order(c.in)), c.out) << c.name;
        EXPECT_EQ(names(overlay_friend_order(c.in)), c.out) << c.name << " (overlay)";
    }

    // Equal group and name: the list's order stands.
    std::vector<Friend> same = {make_friend("kim", "online", "", "first"),
                                make_friend("kim", "online", "", "second")};
    // names() would show these two as the same string, so the display name is what tells them
    // apart.
    const auto sorted = friends_in_order(same);
    EXPECT_EQ(sorted[0].display_username, "first");
    EXPECT_EQ(sorted[1].display_username, "second");
    // Neither friend may come before the other. Standard sorting needs such a strict comparison;
    // one that said true for equal elements would break its precondition.
    EXPECT_FALSE(friends_order(same[0], same[1]));
    EXPECT_FALSE(friends_order(same[1], same[0]));

    // The empty status, "away" and "online" make the three. This rule is wider than the one for
    // the status line, where an empty status and "away" read as not in the network and `here` is
    // false.
    EXPECT_EQ(friends_online_count({make_friend("a", "offline"), make_friend("b", ""),
                                    make_friend("c", "away"), make_friend("d", "online")}),
              3u)
        << "only exactly \"offline\" counts as away";
}

TEST(FriendsPage, StatusLines) {
    struct Case {
        Friend in;
        std::string text;
        bool here;
    };
    // The instance name is cut after fourteen characters and the mark goes inside the brackets:
    // "fifteen-chars!!" has fifteen, so the last "!" gives way to "…", while "fourteen-chars" fits
    // exactly and gets no mark. An empty instance still leaves its brackets. `here` is true just
    // for "online" and "playing".
    const Case cases[] = {
        {make_friend("a", "online"), "В лаунчере", true},
        {make_friend("a", "offline"), "Не в сети", false},
        {make_friend("a", "away"), "Не в сети", false},
        {make_friend("a", ""), "Не в сети", false},
        {make_friend("a", "playing", ""), "Играет ()", true},
        {make_friend("a", "playing", "fourteen-chars"), "Играет (fourteen-chars)", true},
        {make_friend("a", "playing", "fifteen-chars!!"), "Играет (fifteen-chars!…)", true},
        // Counted in characters: fourteen Cyrillic letters are 28 bytes.
        {make_friend("a", "playing", "выживаниесервер"), "Играет (выживаниесерве…)", true},
        {make_friend("a", "playing", "выживаниесерве"), "Играет (выживаниесерве)", true},
        // A planted override would turn the rest of the line around.
        {make_friend("a", "playing", "sky\u202Eblock"), "Играет (skyblock)", true},
    };
    for (const Case& c : cases) {
        const FriendStatusText s = friend_status_text(c.in);
        EXPECT_EQ(s.text, c.text) << c.in.instance_id;
        EXPECT_EQ(s.here, c.here) << c.in.status;
    }
}

// Names and request texts from the service reach the renderer only as
// valid UTF-8 without control characters or bidirectional marks, and cut
// only between characters.
TEST(FriendsPage, TextsFromTheServiceAreMadeSafeToDraw) {
    struct Case {
        std::string_view name;
        std::string raw;
        std::string shown;
    };
    const std::string long_name(70, 'x');
    // The limit is 64 characters before the mark: 30 spaces, 4 letters and 40 "z" make 74, so 30
    // of the "z" stay. Line breaks turn into spaces, which keeps the words around them apart,
    // while other controls vanish; of the escape sequence only the ESC byte goes and its printable
    // "[31m" stays. The "c" after \x85 is a literal of its own because a hex escape would take it
    // in as another digit.
    const Case cases[] = {
        {"plain", "Вася_2024", "Вася_2024"},
        {"right-to-left override", "evil\u202Egnp.exe", "evilgnp.exe"},
        {"isolates and marks", "\u2066a\u2069\u200Fb\u200E\u061C", "ab"},
        {"embeddings and pop", "\u202Ax\u202Cy\u202B", "xy"},
        {"line breaks and tabs become spaces", "a\nb\tc\r", "a b c "},
        {"C0, DEL and C1 controls go", std::string("a\x01\x1B[31mb\x7F") + "\xC2\x85" + "c",
         "a[31mbc"},
        {"invalid bytes become the replacement character", "a\xFF\xC3", "a\uFFFD\uFFFD"},
        {"a long name keeps its first characters", long_name, std::string(64, 'x') + "…"},
        {"Cyrillic is cut between letters",
         std::string(30, ' ') + std::string("ёжик") + std::string(40, 'z'),
         std::string(30, ' ') + "ёжик" + std::string(30, 'z') + "…"},
    };
    for (const Case& c : cases) {
        const std::string shown = friend_text(c.raw);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_TRUE(is_valid_utf8(shown)) << c.name;
    }

    // The same cleaning has to hold in each place that shows a friend: the row's fallback to the
    // user name, the display name once it is set, and the overlay's status, which has a wording of
    // its own.
    Friend f = make_friend("user\u202E1", "playing", "inst\u2067ance\x07", "");
    EXPECT_EQ(friend_row_name(f), "user1") << "the user name when no display name is set";
    f.display_username = "\u202DDisplay\u202C";
    EXPECT_EQ(friend_row_name(f), "Display");
    EXPECT_EQ(overlay_friend_status(f), "играет · instance") << "the overlay draws the same";
}

TEST(FriendsPage, FittingATextCutsBetweenCharacters) {
    testing_support::Headless h;
    h.frame([&] {
        const ui::FontId font = proportional(14);
        // Measures with the same font and size that fit_text_width is given, so the limits below
        // and its results are in the same units.
        auto width = [&](std::string_view s) {
            return ui::Galley::text_width(h.ui.font(font), font.size, s);
        };
        const std::string name = "Долгоживущий_ёжик_с_очень_длинным_ником";
        // The limit is inclusive: a width exactly equal to the text's own leaves it whole, without
        // a mark.
        EXPECT_EQ(fit_text_width(h.ui, name, font, width(name)), name) << "a text that fits";
        EXPECT_EQ(fit_text_width(h.ui, "", font, 100), "");
        // Each limit here is below the full width, so every round has to cut. Steps of three are
        // finer than going letter by letter would need and land at many places inside a character.
        for (float w = 4; w < width(name); w += 3) {
            const std::string fitted = fit_text_width(h.ui, name, font, w);
            // These two are assertions because the lines below rest on them: without the mark at
            // the end, taking three bytes off could remove part of the name or run below zero.
            ASSERT_TRUE(is_valid_utf8(fitted)) << w;
            ASSERT_TRUE(fitted.ends_with("…")) << w;
            // The mark "…" is one character but three bytes in UTF-8.
            const std::string kept = fitted.substr(0, fitted.size() - 3);
            EXPECT_TRUE(name.starts_with(kept)) << w << ": " << fitted;
            // With no character kept, the mark stands alone and may itself be wider than the
            // limit, so the width checks do not apply.
            if (kept.empty()) continue;
            EXPECT_LE(width(fitted), w) << fitted;
            // The next character would not have fitted.
            const size_t next = ui::utf8_next(name, kept.size());
            // Together with the check above this pins the longest possible cut: what is kept fits
            // with its mark, and one more character would not.
            EXPECT_GT(width(name.substr(0, next) + "…"), w) << fitted;
        }
        EXPECT_EQ(fit_text_width(h.ui, name, font, 1), "…")
            << "a limit narrower than the mark still shows it";
    });
}

TEST(FriendsPage, OnlyTheTextsOfADoneActionAreNoFailure) {
    struct Case {
        std::string_view notice;
        bool failed;
    };
    // A notice with a name must have ": " after the known words, so "Удалён из друзейкарл" is a
    // failure, and so is "Заявка принята, но", which only begins like a success. An empty notice
    // is no failure. A reworded success text has to be changed here and in the function together.
    const Case cases[] = {
        {"Пользователь не найден", true},
        {"Ошибка: Сервис временно недоступен", true},
        {"Сессия истекла. Перезайди в аккаунт.", true},
        {"Заявка отправлена: bob", false},
        {"Заявка принята", false},
        {"Заявка отклонена", false},
        {"Удалён из друзей", false},
        {"Удалён из друзей: Карл", false},
        {"Удалён из друзейкарл", true},
        {"Заявка принята, но", true},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(friends_notice_is_error(c.notice), c.failed) << c.notice;
}

TEST(CapeReminder, DaysTitlesAndEase) {
    struct Case {
        int64_t days;
        std::string_view title;
        std::string_view days_text;
    };
    // The days cover the Russian plural forms: 1 and 21 take "день" and the verb "остался", 2, 4
    // and 22 take "дня", 5 and 30 take "дней". 11 and 14 take "дней" too, although their last
    // digits alone would ask for the other forms. Zero already counts as expired.
    const Case cases[] = {
        {-3, "Подписка истекла", "срок закончился"},
        {0, "Подписка истекла", "срок закончился"},
        {1, "Подписка почти истекла", "остался 1 день"},
        {2, "Подписка почти истекла", "осталось 2 дня"},
        {4, "Подписка почти истекла", "осталось 4 дня"},
        {5, "Подписка почти истекла", "осталось 5 дней"},
        {11, "Подписка почти истекла", "осталось 11 дней"},
        {14, "Подписка почти истекла", "осталось 14 дней"},
        {21, "Подписка почти истекла", "остался 21 день"},
        {22, "Подписка почти истекла", "осталось 22 дня"},
        {30, "Подписка почти истекла", "осталось 30 дней"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cape_reminder_title(c.days), c.title) << c.days;
        EXPECT_EQ(cape_reminder_days_text(c.days), c.days_text) << c.days;
    }
    // The ends must be exact, so that the movement starts and stops in place. Half way gives
    // 0.875, as a cubic ease-out does: 1 - 0.5 * 0.5 * 0.5.
    EXPECT_EQ(cape_reminder_ease(0), 0);
    EXPECT_EQ(cape_reminder_ease(1), 1);
    EXPECT_FLOAT_EQ(cape_reminder_ease(0.5f), 0.875f);
    EXPECT_EQ(cape_reminder_ease(2), 1) << "clamped";
}

TEST(CapeReminder, ExplanationWrapsByCharacters) {
    struct Case {
        std::string_view name;
        std::string_view text;
        size_t max_chars;
        std::vector<std::string> lines;
    };
    // "один два" is 4 + 1 + 3 = 8 characters and just fills its line; "три четыре" would be ten,
    // so it splits. "ёж ёж" is five characters but nine bytes, so a count in bytes would break it.
    // White space alone gives no lines at all, not one empty line.
    const Case cases[] = {
        {"words fill a line up to the limit",
         "один два три четыре",
         8,
         {"один два", "три", "четыре"}},
        {"the limit counts characters, not bytes", "ёж ёж ёж", 5, {"ёж ёж", "ёж"}},
        {"a word longer than a line stands alone",
         "а непомерноедлинноеслово б",
         8,
         {"а", "непомерноедлинноеслово", "б"}},
        {"runs of white space count as one break", "  a \t b\n\nc  ", 3, {"a b", "c"}},
        {"nothing to wrap", "   ", 8, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cape_reminder_wrap(c.text, c.max_chars), c.lines) << c.name;

    // The explanation of an expired cape in the narrowest card keeps at
    // least eight characters a line and loses no word.
    const std::string text = "Плащ на всех серверах уже снят. Продлите — он вернётся сразу.";
    std::string joined;
    for (const std::string& line : cape_reminder_wrap(text, 8)) {
        // A line over the limit is allowed only when it is a single word, which has no space to
        // break at.
        EXPECT_TRUE(ui::utf8_count(line) <= 8 || line.find(' ') == std::string::npos) << line;
        joined += (joined.empty() ? "" : " ") + line;
    }
    // Joining with one space gives the text back only because it has single spaces between its
    // words; keep that when changing the sentence.
    EXPECT_EQ(joined, text);
}

} // namespace
} // namespace ezu
