// Fonts and text: families found only when fontconfig really has them, the Chinese face of the CJK
// collections, colour emoji fallback scaled to the text size, and wrapping (CJK between characters,
// Latin at spaces, line breaks, no closing punctuation at a line start, no lone last character).
#include <nlohmann/json.hpp>

#include "engine/core/contract.h"
#include "engine/render/render_server.h"
#include "engine/render/render_state.h"
#include "ui_fixture.h"

using namespace lx;

namespace {
const char* const TOAST =
    "欢迎入驻【翎墟宗】！穿过山门踏入演武场，可登临翎墟主殿、西峰五层藏经阁与东峰丹器殿！";
}

TEST(FontTest, FamiliesAreTakenOnlyWhenFontconfigReallyHasThem) {
    Ref<Font> hud = Font::from_families({"Noto Serif CJK SC", "Songti SC", "PingFang SC", "Microsoft YaHei",
                                         "Noto Sans CJK SC", "sans-serif"});
    EXPECT_EQ(hud->family(), "Noto Serif CJK SC");
    // fontconfig answers these with DejaVu Sans; they must not count as found.
    Ref<Font> mac = Font::from_families({"Songti SC", "PingFang SC", "Microsoft YaHei", "Noto Sans CJK SC"});
    EXPECT_EQ(mac->family(), "Noto Sans CJK SC");
    Ref<Font> none = Font::from_families({"Songti SC", "PingFang SC"});
    EXPECT_EQ(none->family(), "");
    // Even with no family found, Chinese text still gets glyphs through the per-character fallback.
    EXPECT_EQ(none->glyph(U'翎', 16).atlas, 1);
    Ref<Font> generic = Font::from_families({"sans-serif"});
    EXPECT_FALSE(generic->family().empty());
}

TEST(FontTest, GlyphsComeFromTheRightFaceAtTheAskedSize) {
    Ref<Font> f = Font::from_families({"Noto Serif CJK SC"});
    struct Case {
        char32_t cp;
        int atlas;
    } cases[] = {
        {U'渡', 1}, {U'A', 1}, {U'【', 1}, {U'⚡', 2}, {U'💊', 2}, {U'☁', 2}, {U'🗡', 2}, {U' ', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.cp));
        const Glyph& g = f->glyph(c.cp, 20);
        EXPECT_EQ(g.atlas, c.atlas);
        EXPECT_FALSE(g.missing);
        EXPECT_GT(g.advance, 0.0f);
    }
    // Colour emoji come from a 100+ px strike scaled down to about the text size.
    const Glyph& bolt = f->glyph(U'⚡', 20);
    EXPECT_LE(bolt.h, 26);
    EXPECT_GE(bolt.h, 14);
    const Glyph& big = f->glyph(U'⚡', 40);
    EXPECT_NEAR(big.h, bolt.h * 2, 3);
    // An ideograph is one em wide; the size is honoured.
    EXPECT_NEAR(f->glyph(U'渡', 12).advance, 12, 1);
    EXPECT_NEAR(f->glyph(U'渡', 22).advance, 22, 1);
    // Variation selectors have no width; a character nothing covers is a visible box.
    EXPECT_EQ(f->glyph(0xFE0F, 20).advance, 0.0f);
    const Glyph& none = f->glyph(0x10FFFD, 20);
    EXPECT_TRUE(none.missing);
    EXPECT_GT(none.advance, 0.0f);
    // The colour atlas holds straight-alpha RGBA with real colour in it.
    const GlyphAtlas& a = Font::color_atlas();
    bool coloured = false;
    for (int y = bolt.y; y < bolt.y + bolt.h && !coloured; ++y)
        for (int x = bolt.x; x < bolt.x + bolt.w; ++x) {
            const uint8_t* p = &a.pixels()[(static_cast<size_t>(y) * a.width() + x) * 4];
            if (p[3] > 200 && std::abs(p[0] - p[2]) > 80) coloured = true;
        }
    EXPECT_TRUE(coloured);
}

TEST(TextWrapTest, LongChineseLineBreaksBetweenCharactersWithinTheWidth) {
    Ref<Font> f = Font::from_families({"Noto Serif CJK SC"});
    const std::u32string t = utf8_decode(TOAST);
    const auto lines = wrap_text(*f, t, 16, 200.0f);
    ASSERT_GE(lines.size(), 4u);
    std::u32string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].width, 200.0f);
        // Lines are full: the next character would not have fitted.
        if (i + 1 < lines.size()) {
            EXPECT_GT(lines[i].width + f->glyph(t[lines[i].end], 16).advance * 2, 200.0f);
        }
        // Closing punctuation never starts a line.
        const char32_t first = t[lines[i].begin];
        EXPECT_NE(first, U'！');
        EXPECT_NE(first, U'，');
        EXPECT_NE(first, U'】');
        EXPECT_NE(first, U'、');
        joined += t.substr(lines[i].begin, lines[i].end - lines[i].begin);
    }
    EXPECT_EQ(joined, t);
}

TEST(TextWrapTest, LatinBreaksAtSpacesAndLineBreaksAlwaysBreak) {
    Ref<Font> f = Font::from_families({"Noto Sans CJK SC"});
    const std::u32string t = utf8_decode("the quick brown fox jumps over the lazy dog");
    const auto lines = wrap_text(*f, t, 16, 90.0f);
    ASSERT_GE(lines.size(), 3u);
    for (const TextLine& l : lines) {
        EXPECT_LE(l.width, 90.0f);
        EXPECT_TRUE(l.begin == 0 || t[l.begin - 1] == U' ') << "line starts inside a word";
    }
    const std::u32string two = utf8_decode("⚔ 普攻\n剑诀");
    const auto parts = wrap_text(*f, two, 19, 0.0f);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(two.substr(parts[1].begin, parts[1].end - parts[1].begin), U"剑诀");
    // A word longer than the width is cut rather than overflowing.
    const auto cut = wrap_text(*f, utf8_decode("https://lingxu.example/api/manifest.json"), 14, 80.0f);
    EXPECT_GE(cut.size(), 3u);
    for (const TextLine& l : cut) EXPECT_LE(l.width, 80.0f);
}

TEST(TextWrapTest, AParagraphDoesNotEndInOneLoneCharacter) {
    Ref<Font> f = Font::from_families({"Noto Serif CJK SC"});
    const float em = f->glyph(U'山', 16).advance;
    const float width = em * 5 + 2;  // five ideographs a line
    struct Case {
        const char* text;
        std::vector<size_t> lengths;  // code points per line
    } cases[] = {
        {"穿过山门踏入演武场登临主殿", {5, 5, 3}},                    // 13 = 5+5+3: nothing to mend
        {"穿过山门踏入演武场登临", {5, 4, 2}},                        // 11 = 5+5+1: the lone one gets company
        {"穿过山门踏入演武场登临\n西峰五层藏经阁", {5, 4, 2, 5, 2}},  // per paragraph
        {"穿过山门踏入演武，场", {5, 5}},                             // fits in two lines: untouched
        {"穿过山门踏入演武场，登", {5, 5, 1}},                        // a comma may not start a line: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::u32string t = utf8_decode(c.text);
        const auto lines = wrap_text(*f, t, 16, width);
        std::vector<size_t> got;
        for (const TextLine& l : lines) {
            got.push_back(l.end - l.begin);
            EXPECT_LE(l.width, width);
            EXPECT_NE(t[l.begin], U'，');
        }
        EXPECT_EQ(got, c.lengths);
    }
    // Latin words are never split to avoid a short last line.
    const std::u32string latin = utf8_decode("the quick brown fox jumps over a");
    for (const TextLine& l : wrap_text(*f, latin, 16, 90.0f))
        EXPECT_TRUE(l.begin == 0 || latin[l.begin - 1] == U' ');
}

TEST_F(UiTest, WrappedLabelTakesTheHeightOfItsLinesAtItsWidth) {
    auto theme = std::make_shared<Theme>();
    theme->default_font = Font::from_families({"Noto Serif CJK SC"});
    auto* column = add<VBoxContainer>("TopCentre");
    column->set_theme(theme);
    column->set_position({420, 18});
    column->set_size({440, 10});
    auto* toast = column->add<Label>("Toast", TOAST);
    toast->set_font_size(16);
    toast->set_autowrap(true);
    toast->set_horizontal_alignment(HAlign::Center);
    auto* below = column->add<Label>("Below", "九霄雷劫");
    ui().layout();
    EXPECT_EQ(toast->size().x, 440);
    const int n = toast->line_count();
    EXPECT_GE(n, 2);
    const float lh = theme->default_font->line_height(16);
    EXPECT_NEAR(toast->size().y, std::ceil(lh * n), 0.01);
    EXPECT_NEAR(below->position().y, toast->size().y + column->separation(), 0.01);
    // Narrower column: more lines, taller label.
    column->set_size({220, 10});
    ui().layout();
    EXPECT_GT(toast->line_count(), n);
    EXPECT_NEAR(toast->size().y, std::ceil(lh * toast->line_count()), 0.01);
}

TEST(Utf8Test, DecodeEncodeRoundTripAndBadBytes) {
    const std::string s = "翎墟 ⚡ 💊 abc";
    EXPECT_EQ(utf8_encode(utf8_decode(s)), s);
    const std::u32string bad =
        utf8_decode(std::string("a\xff"
                                "b\xe4\xb8",
                                5));
    EXPECT_EQ(bad, (std::u32string{U'a', 0xFFFD, U'b', 0xFFFD}));
}

// Text from outside (a paste, an IME, a server) may hold any bytes. What comes out of the decoder
// must encode back to valid UTF-8: overlong forms (which would smuggle in a '/' or a '.'), UTF-16
// surrogates and values past U+10FFFF are bad bytes, and a sequence cut short never takes the
// characters after it with it.
TEST(Utf8Test, OnlyWellFormedSequencesDecode) {
    const std::pair<std::string, std::u32string> cases[] = {
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},                            // overlong '/'
        {"\xE0\x80\xAE", {0xFFFD, 0xFFFD, 0xFFFD}},                // overlong '.'
        {"\xF0\x80\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},    // overlong '/'
        {"a\xED\xA0\x80z", {U'a', 0xFFFD, 0xFFFD, 0xFFFD, U'z'}},  // a lone surrogate
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},    // past U+10FFFF
        {"\xF7\xBF\xBF\xBF", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"abc\xE4"
         "d",
         {U'a', U'b', U'c', 0xFFFD, U'd'}},  // cut short before the last byte
        {"\xF0\x9F"
         "A",
         {0xFFFD, U'A'}},
        {"\xE7\xBF\x8E\xF4\x8F\xBF\xBF", {U'翎', 0x10FFFF}},  // the largest code point is fine
    };
    for (const auto& [bytes, want] : cases) {
        const std::u32string got = utf8_decode(bytes);
        EXPECT_EQ(got, want) << testing::PrintToString(bytes);
        const std::string again = utf8_encode(got);
        EXPECT_NO_THROW((void)nlohmann::json(again).dump()) << testing::PrintToString(bytes);
    }
    // Code points made in code are held to the same rule.
    EXPECT_EQ(utf8_encode(std::u32string{U'a', char32_t(0xDC00), char32_t(0x110000)}), "a\uFFFD\uFFFD");
}

// A paste of bad bytes into the address field leaves text that the state file can store.
TEST_F(UiTest, TextFieldTextStaysValidUtf8AfterABadPaste) {
    auto* edit = add<LineEdit>("Url");
    edit->set_position({100, 100});
    edit->set_size({300, 38});
    ui().layout();
    edit->insert_text_at_caret("https://\xED\xA0\x80\xC0\xAF云");
    const std::string text = edit->text();
    EXPECT_EQ(text.find('/', 8), std::string::npos) << "an overlong form became a real '/'";
    nlohmann::json state;
    state["server_base_url"] = text;
    EXPECT_NO_THROW((void)state.dump());
}

// A renderer that replaces another gets the glyph atlases anew, even when it is made at the address
// the freed one had (the allocator hands that block straight back): keyed by address, the UI would
// keep the old server's texture handle and text would draw as solid boxes.
TEST(FontTest, AReplacedRendererGetsItsOwnGlyphAtlases) {
    SceneTree tree;
    UiSystem::get().install(tree);
    auto* label = tree.root()->add<CanvasLayer>("Hud")->add<Label>("L", "翎墟宗 · 筑基期");
    label->set_font_size(18);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        RenderServer::set(nullptr);  // frees the last server, then makes a fresh null one
        auto* rs = dynamic_cast<StatefulRenderServer*>(&RenderServer::get());
        ASSERT_NE(rs, nullptr);
        ASSERT_EQ(rs->live_textures(), 0u);
        label->set_text(round % 2 ? "翎墟宗 · 筑基期" : "九霄雷劫 第 " + std::to_string(round) + " 重");
        UiSystem::get().layout();
        UiSystem::get().frame();
        EXPECT_GE(rs->live_textures(), 1u) << "the atlas was not uploaded to the new server";
    }
    RenderServer::set(nullptr);
}

TEST(ColorRectTest, AShaderRectAsksEachNewRendererForItsMaterialAndFreesOnlyItsOwn) {
    const bool was = contract_abort();
    set_contract_abort(false);
    const size_t breaches = contract_breach_count();
    auto mat = std::make_shared<ShaderMaterial>();
    {
        SceneTree tree;
        UiSystem::get().install(tree);
        auto* rect = tree.root()->add<CanvasLayer>("Hud")->add<ColorRect>("Glow");
        rect->set_size({40, 20});
        rect->set_material(mat);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            RenderServer::set(nullptr);  // a fresh server in the old one's place
            UiSystem::get().layout();
            MaterialId drawn;
            for (const CanvasList& l : UiSystem::get().build_lists())
                for (const CanvasCommand& c : l.commands)
                    if (c.shader) drawn = c.shader;
            // the handle in the list is this server's own, not the one kept from the last
            EXPECT_EQ(drawn, RenderServer::get().material_for_canvas(mat));
        }
    }  // the rect gives its material back to the server that made it
    EXPECT_EQ(contract_breach_count(), breaches);
    set_contract_abort(was);
    RenderServer::set(nullptr);
}
