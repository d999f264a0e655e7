/*
 * Checks the style code the HTML log relies on: colour and font-size parsing, the font shorthand,
 * reading style sheets past the parts it cannot read, and the cascade a classHtmlDocument applies
 * to its runs and its body. Values go in as text and come out through Css::ParseColor,
 * Css::Cascade, Css::ParseStyleSheet or the document's StyleOf and BodyStyle, and each test
 * compares them with numbers worked by hand.
 */
#include "client/log/Css.h"
#include "client/log/HtmlDocument.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qor;

TEST(Css, Colours)
{
    // Each case pairs a colour text with its 0xRRGGBB value, or nullopt where it must be refused:
    // "#0f0" doubles each digit, 50% of 255 rounds up to 0x80, 300 and -5 are clamped to 0xFF and
    // 0, and a hex colour without "#" or with five digits is rejected.
    const struct {
        const char* text;
        std::optional<std::uint32_t> rgb;
    } cases[] = {
        {"red", 0xFF0000},          {" LightCyan ", 0xE0FFFF},      {"#0f0", 0x00FF00},
        {"#00FF80", 0x00FF80},      {"rgb(255, 0, 128)", 0xFF0080}, {"rgb(100%,0%,50%)", 0xFF0080},
        {"rgb(300,-5,0)", 0xFF0000}, {"transparent", std::nullopt}, {"#12345", std::nullopt},
        {"#ggg", std::nullopt},     {"ff0000", std::nullopt},       {"expression(alert(1))", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Css::ParseColor(c.text), c.rgb) << c.text;
}

TEST(Css, FontSizesAndTheFontShorthand)
{
    // The parent's 10px is what em, % and the relative keywords scale from (2em is 20, 150% is 15,
    // larger is 10 × 1.2 = 12), while the absolute keywords follow the 16 given to Cascade:
    // x-large is 1.5 × 16 = 24 and xx-small 0.6 × 16 = 9.6. 12pt is 12 × 4/3 = 16px, and a
    // negative or unknown size keeps the parent's 10.
    Css::TextStyle parent;
    parent.fontSizePx = 10;
    const struct {
        const char* value;
        double px;
    } sizes[] = {
        {"12pt", 16},     {"2em", 20},  {"150%", 15},  {"larger", 12}, {"x-large", 24},
        {"xx-small", 9.6}, {"7px", 7},  {"-3px", 10},  {"bogus", 10},
    };
    for (const auto& c : sizes) {
        const Css::Declaration d{"font-size", c.value, false};
        EXPECT_NEAR(Css::Cascade(parent, {&d}, 16).fontSizePx, c.px, 1e-9) << c.value;
    }

    // Bold maps to weight 700, the /18px line height sits between the size and the families, and
    // the quotes around a family name are dropped.
    const Css::Declaration font{"font", "bold italic 14px/18px 'MS Gothic', monospace", false};
    const Css::TextStyle s = Css::Cascade(parent, {&font}, 16);
    EXPECT_EQ(s.fontWeight, 700);
    EXPECT_TRUE(s.italic);
    EXPECT_EQ(s.fontSizePx, 14);
    EXPECT_EQ(s.fontFamilies, (std::vector<std::string>{"MS Gothic", "monospace"}));
    // Without a size the shorthand is not valid and changes nothing.
    const Css::Declaration broken{"font", "bold serif", false};
    EXPECT_EQ(Css::Cascade(parent, {&broken}, 16), parent);
}

TEST(Css, SheetsThatCannotBeReadAllTheWayKeepWhatCanBe)
{
    // The sheet holds a comment with braces in it, an HTML comment opener, an @import, an @media
    // block and an unclosed last rule. Only three rules come out: of the first selector list just
    // .kept survives, and the unclosed rule still keeps its declaration.
    const auto rules = Css::ParseStyleSheet(R"(
        /* a comment { } */ <!--
        @import url(other.css);
        @media print { .x { color: blue } }
        a > b, .kept, p::before, [title] { color: red }
        .second { color : green ; font-weight: bold !important }
        .unfinished { color: red
    )");
    ASSERT_EQ(rules.size(), 3u);
    ASSERT_EQ(rules[0].selectors.size(), 1u);
    EXPECT_EQ(rules[0].selectors[0].parts[0].classes[0], "kept");
    ASSERT_EQ(rules[1].declarations.size(), 2u);
    EXPECT_EQ(rules[1].declarations[0].value, "green");
    EXPECT_TRUE(rules[1].declarations[1].important);
    EXPECT_EQ(rules[2].declarations[0].value, "red");
}

TEST(Css, TheCascadeOfTheDocument)
{
    // Positions given to styleAt: r is 0, t 1, s 2, u 3, d 4, n 5, g 6, l 7, and plain starts at
    // 8.
    classHtmlDocument doc;
    StyleSheetEntry sheet;
    sheet.rules = Css::ParseStyleSheet(R"(
        body { color: #000000; font-size: 12px }
        font.color_r_ { color: #800000 }
        .color_r_ { color: red }
        .class_time { color: teal !important }
        .size__1 { font-size: 120% }
        .a .b { text-decoration: underline }
        .color_R_ { color: blue }
    )");
    doc.StyleSheets().push_back(std::move(sheet));
    doc.StylesChanged();
    doc.SetBody(
        "<font class=\"color_r_\">r</font>"
        "<font class=\"class_time\" style=\"color:blue\">t</font>"
        "<font class=\"size__1\">s<font class=\"b\">u</font></font>"
        "<span class=\"a\"><font class=\"b\">d</font></span>"
        "<font color=\"green\" style=\"color:navy\">n</font>"
        "<font color=\"green\" size=\"+2\">g</font>"
        "<a href=\"http://x/\">l</a>"
        "<b>plain</b>");
    auto styleAt = [&](std::size_t pos) { return doc.StyleOf(*doc.Runs()[doc.RunIndexAt(pos)].node); };

    EXPECT_EQ(styleAt(0).color, 0x800000u) << "the more specific rule wins over the later one";
    EXPECT_EQ(styleAt(1).color, 0x008080u) << "!important beats the style attribute";
    // 14.4 is 120% of the body's 12px.
    EXPECT_NEAR(styleAt(2).fontSizePx, 14.4, 1e-9);
    EXPECT_NEAR(styleAt(3).fontSizePx, 14.4, 1e-9) << "sizes are inherited";
    EXPECT_FALSE(styleAt(3).underline) << "\".a .b\" needs an ancestor of class a";
    EXPECT_TRUE(styleAt(4).underline);
    EXPECT_EQ(styleAt(5).color, 0x000080u) << "the style attribute beats the font colour";
    EXPECT_EQ(styleAt(6).color, 0x008000u);
    EXPECT_NEAR(styleAt(6).fontSizePx, 24, 1e-9) << "size=+2 is x-large";
    EXPECT_EQ(styleAt(7).color, 0x0000EEu);
    EXPECT_TRUE(styleAt(7).underline);
    EXPECT_EQ(styleAt(8).fontWeight, 700);
    EXPECT_EQ(styleAt(8).color, 0x000000u) << "the body's colour is inherited";
    EXPECT_EQ(doc.BodyStyle().text.fontSizePx, 12);

    // Class names compare with case: color_R_ is another class than color_r_.
    doc.SetBody("<font class=\"color_R_\">R</font>");
    EXPECT_EQ(doc.StyleOf(*doc.Runs()[0].node).color, 0x0000FFu);
}

TEST(Css, TheBodyStyleOfScriptNames)
{
    classHtmlDocument doc;
    doc.SetBodyStyle("marginLeft", "0");
    doc.SetBodyStyle("marginTop", "3px");
    doc.SetBodyStyle("overflow", "hidden");
    StyleSheetEntry sheet;
    sheet.rules = Css::ParseStyleSheet("body { font-size: 10px; line-height: 14px; margin: 1px 2px }");
    doc.StyleSheets().push_back(std::move(sheet));
    doc.StylesChanged();
    const Css::BodyStyle body = doc.BodyStyle();
    EXPECT_EQ(body.text.fontSizePx, 10);
    EXPECT_EQ(body.lineHeightPx, 14);
    // margin holds left, top, right, bottom: the sheet's "1px 2px" gives 1 above and below and 2
    // at the sides, then the inline marginLeft and marginTop replace the first two.
    EXPECT_EQ(body.margin[0], 0) << "the inline style beats the sheet";
    EXPECT_EQ(body.margin[1], 3);
    EXPECT_EQ(body.margin[2], 2);
    EXPECT_EQ(body.margin[3], 1);
    EXPECT_TRUE(body.overflowHidden);
}
