// The text field driven by queued events: typing UTF-8, caret moves and
// deletions that never split a character, max length in characters, control
// characters refused, password dots, Enter submits (and is taken), Tab moves
// on, focus by press.
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/kit/text_field.h"

namespace ezu::ui {
namespace {

using testing_support::Headless;

class TextFieldTest : public ::testing::Test {
protected:
    struct Seen {
        TextFieldResponse login, password;
        bool page_enter = false;
    };
    Seen frame() {
        Seen s;
        h.frame([&] {
            s.login = text_field(h.ui, uid("login"), login, Rect{{100, 100}, {400, 140}},
                                 {.hint = "Логин", .max_chars = 8});
            s.password = text_field(h.ui, uid("password"), password, Rect{{100, 160}, {400, 200}},
                                    {.password = true});
            // The page's own Enter, after the fields.
            s.page_enter = h.ui.input().take_key(Key::Enter);
        });
        return s;
    }
    void click(ImVec2 at) {
        h.pointer = at;
        frame();
        h.button_down = true;
        frame();
        h.button_down = false;
        frame();
    }
    Headless h;
    std::string login, password;
};

TEST_F(TextFieldTest, TypingEditingAndLimitsWorkInCharacters) {
    frame();
    click({120, 120});
    EXPECT_TRUE(h.ui.has_focus(uid("login")));
    h.ui.input_queue().text("Ёжик");
    Seen s = frame();
    EXPECT_TRUE(s.login.changed);
    EXPECT_EQ(login, "Ёжик");
    EXPECT_EQ(text_field_caret(h.ui, uid("login")), login.size());

    // Left twice, Backspace: removes "ж" whole; Delete removes "и".
    h.ui.input_queue().key(Key::Left);
    h.ui.input_queue().key(Key::Left);
    h.ui.input_queue().key(Key::Backspace);
    frame();
    EXPECT_EQ(login, "Ёик");
    h.ui.input_queue().key(Key::Delete);
    frame();
    EXPECT_EQ(login, "Ёк");

    // Control characters are dropped; the limit cuts in characters.
    h.ui.input_queue().text("a\tb\x7f\n\u0085c😀😀😀😀😀");
    frame();
    EXPECT_EQ(login, "Ёabc😀😀😀к") << "8 characters at most";
    EXPECT_EQ(utf8_count(login), 8u);
    h.ui.input_queue().text("z");
    s = frame();
    EXPECT_FALSE(s.login.changed);

    h.ui.input_queue().key(Key::Home);
    h.ui.input_queue().key(Key::Backspace);
    frame();
    EXPECT_EQ(login, "Ёabc😀😀😀к") << "nothing before the start";
    h.ui.input_queue().key(Key::End);
    h.ui.input_queue().key(Key::Backspace);
    frame();
    EXPECT_EQ(login, "Ёabc😀😀😀");
}

TEST_F(TextFieldTest, EnterSubmitsTabMovesOnAndThePageSeesNeither) {
    frame();
    click({120, 120});
    h.ui.input_queue().text("ab");
    h.ui.input_queue().key(Key::Enter);
    Seen s = frame();
    EXPECT_TRUE(s.login.submitted);
    EXPECT_FALSE(s.page_enter) << "the field took the Enter";
    EXPECT_EQ(login, "ab");

    h.ui.input_queue().key(Key::Tab);
    s = frame();
    EXPECT_TRUE(s.password.focused);
    EXPECT_FALSE(s.login.focused);
    h.ui.input_queue().text("пароль");
    frame();
    EXPECT_EQ(password, "пароль");
    EXPECT_EQ(login, "ab");
    h.ui.input_queue().key(Key::Tab, {.shift = true});
    s = frame();
    EXPECT_TRUE(s.login.focused);

    // Unfocused, Enter is the page's.
    click({600, 600});
    h.ui.input_queue().key(Key::Enter);
    s = frame();
    EXPECT_FALSE(s.login.submitted);
    EXPECT_TRUE(s.page_enter);
    EXPECT_FALSE(s.login.focused);
}

TEST_F(TextFieldTest, PasswordIsDrawnAsDotsAndNeverCopied) {
    password = "секрет";
    ImGui::SetClipboardText("before");
    frame();
    click({120, 180});
    h.ui.input_queue().key(Key::C, {.ctrl = true});
    set_text_field_caret(h.ui, uid("password"), 0);
    std::vector<ImDrawVert> verts;
    h.frame([&] {
        verts = Headless::capture([&] {
                    text_field(h.ui, uid("password"), password, Rect{{100, 160}, {400, 200}},
                               {.password = true});
                }).vertices;
    });
    EXPECT_STREQ(ImGui::GetClipboardText(), "before");
    // Six dots: the glyph quads of the shown text, 4 vertices each, plus the
    // caret and the field's own shapes; no letters of the text. Measure
    // against a field showing six dots as plain text.
    std::string dots = "••••••";
    std::vector<ImDrawVert> plain;
    set_text_field_caret(h.ui, uid("password"), 0);
    h.frame([&] {
        plain = Headless::capture([&] {
                    text_field(h.ui, uid("password"), dots, Rect{{100, 160}, {400, 200}}, {});
                }).vertices;
    });
    ASSERT_EQ(verts.size(), plain.size());
    for (size_t i = 0; i < verts.size(); ++i) {
        EXPECT_EQ(verts[i].uv.x, plain[i].uv.x) << i;
        EXPECT_EQ(verts[i].pos.x, plain[i].pos.x) << i;
    }
}

TEST_F(TextFieldTest, APressPlacesTheCaretAtTheNearestBoundary) {
    login = "WWWW";
    frame();
    click({380, 120}); // far right of the text
    EXPECT_EQ(text_field_caret(h.ui, uid("login")), 4u);
    click({101, 120}); // left of the first letter
    EXPECT_EQ(text_field_caret(h.ui, uid("login")), 0u);
    // The text changed from outside: the caret stays on a boundary.
    set_text_field_caret(h.ui, uid("login"), 4);
    login = "ЁЁ"; // 4 bytes; offset 4 is the end
    frame();
    login = "Ё"; // the caret past the end comes back to it
    frame();
    EXPECT_EQ(text_field_caret(h.ui, uid("login")), 2u);
    set_text_field_caret(h.ui, uid("login"), 1); // inside "Ё"
    frame();
    EXPECT_EQ(text_field_caret(h.ui, uid("login")), 0u);
}

TEST_F(TextFieldTest, CtrlASelectsTheWholeTextForTheNextEdit) {
    struct Case {
        std::string_view name;
        std::vector<std::pair<Key, Mods>> keys; // after Ctrl+A
        std::string_view typed;                 // then typed
        std::string_view text;                  // the field's text at the end
        std::string_view clipboard;             // the clipboard at the end
    };
    const Mods ctrl{.ctrl = true};
    const Case cases[] = {
        {"typing replaces it", {}, "ы", "ы", "прежде"},
        {"backspace empties the field", {{Key::Backspace, {}}}, "", "", "прежде"},
        {"delete empties the field", {{Key::Delete, {}}}, "", "", "прежде"},
        {"a paste replaces it", {{Key::V, ctrl}}, "", "прежде", "прежде"},
        {"a cut takes it out", {{Key::X, ctrl}}, "", "", "Ёжик"},
        {"a copy keeps it selected", {{Key::C, ctrl}}, "z", "z", "Ёжик"},
        {"left goes to its start", {{Key::Left, {}}}, "z", "zЁжик", "прежде"},
        {"right goes to its end", {{Key::Right, {}}}, "z", "Ёжикz", "прежде"},
        {"home lets it go", {{Key::Home, {}}}, "z", "zЁжик", "прежде"},
        {"a control character keeps it", {}, "\t", "Ёжик", "прежде"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        login = "Ёжик";
        ImGui::SetClipboardText("прежде");
        frame();
        click({380, 120});
        ASSERT_TRUE(h.ui.has_focus(uid("login")));
        h.ui.input_queue().key(Key::A, ctrl);
        frame();
        for (const auto& [key, mods] : c.keys)
            h.ui.input_queue().key(key, mods);
        if (!c.typed.empty()) h.ui.input_queue().text(c.typed);
        frame();
        EXPECT_EQ(login, c.text);
        EXPECT_STREQ(ImGui::GetClipboardText(), std::string(c.clipboard).c_str());
    }

    // A press drops the selection: typing then inserts at the caret.
    login = "Ёжик";
    frame();
    click({380, 120});
    h.ui.input_queue().key(Key::A, ctrl);
    frame();
    click({380, 120});
    h.ui.input_queue().text("!");
    frame();
    EXPECT_EQ(login, "Ёжик!");
    // Nothing to select in an empty field; typing then simply types.
    login.clear();
    h.ui.input_queue().key(Key::A, ctrl);
    h.ui.input_queue().text("a");
    frame();
    EXPECT_EQ(login, "a");
}

TEST_F(TextFieldTest, APasswordSelectedWholeIsReplacedButNeverCut) {
    password = "секрет";
    ImGui::SetClipboardText("before");
    frame();
    click({120, 180});
    h.ui.input_queue().key(Key::A, {.ctrl = true});
    h.ui.input_queue().key(Key::X, {.ctrl = true});
    frame();
    EXPECT_EQ(password, "секрет") << "a password is never cut to the clipboard";
    EXPECT_STREQ(ImGui::GetClipboardText(), "before");
    h.ui.input_queue().text("новый");
    frame();
    EXPECT_EQ(password, "новый");
}

} // namespace
} // namespace ezu::ui
