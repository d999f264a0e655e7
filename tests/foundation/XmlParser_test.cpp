#include "foundation/XmlParser.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace XmlParser;
using TestSupport::Sjis;

namespace {

std::string ErrorOf(const std::string& text)
{
    classXmlParser parser;
    try {
        parser.Parse(text);
    } catch (const EXmlPerseErr& e) {
        return e.Message();
    }
    return "no error";
}

std::string ScanError(const std::string& what, int line, int column, int startLine, int startColumn)
{
    return Sjis("XML 解析エラー：" + what + "\n\n位置（行：" + std::to_string(line) + " 列：" + std::to_string(column)
                + "）\n要素開始位置（行：" + std::to_string(startLine) + " 列：" + std::to_string(startColumn) + "）");
}

} // namespace

TEST(XmlParser, MenuFileTree)
{
    classXmlParser parser;
    parser.LoadFromFile(Platform::Fs::FromNative(TestSupport::SourceDir()) + "/tests/foundation/data/menu.xml");

    EXPECT_EQ(parser.Declaration.Name, "xml");
    EXPECT_EQ(parser.Declaration.GetAttribute("version"), "1.0");
    EXPECT_EQ(parser.Declaration.GetAttribute("encoding"), "Shift_JIS");

    const TXmlNode& doc = parser.Document;
    ASSERT_EQ(doc.Children.Count, 2);
    const TXmlNode* lead = doc.Children.Get(0);
    EXPECT_FALSE(lead->IsElement);
    EXPECT_TRUE(lead->IsBlank);
    EXPECT_EQ(lead->Source, "\n");

    const TXmlNode* menu = doc.Children.Get(1);
    EXPECT_TRUE(menu->IsElement);
    EXPECT_EQ(menu->Name, "menu");
    EXPECT_EQ(menu->GetAttribute("caption"), Sjis("ファイル"));
    EXPECT_EQ(menu->Parent, &doc);
    ASSERT_EQ(menu->Children.Count, 3);
    EXPECT_TRUE(menu->Children.Get(0)->IsBlank);
    EXPECT_TRUE(menu->Children.Get(2)->IsBlank);

    const TXmlNode* item = menu->Children.Get(1);
    EXPECT_EQ(item->Name, "item");
    EXPECT_EQ(item->Source, Sjis("item caption=\"開く\" Key=\"Ctrl+O\""));
    EXPECT_EQ(item->GetAttribute("caption"), Sjis("開く"));
    EXPECT_EQ(item->GetAttribute("key"), "Ctrl+O");
    EXPECT_EQ(item->GetAttribute("Key"), ""); // names are stored in lower case
    EXPECT_EQ(item->GetAttribute("missing"), "");
    EXPECT_EQ(item->Parent, menu);
    EXPECT_EQ(item->Children.Count, 0);

    // A file that is not there.
    EXPECT_THROW(parser.LoadFromFile(Platform::Fs::FromNative(TestSupport::SourceDir()) + "/no-such.xml"),
                 Exception);
}

TEST(XmlParser, Attributes)
{
    classXmlParser parser;
    // The default declaration keeps the single quotes of its values.
    EXPECT_EQ(parser.Declaration.GetAttribute("version"), "'1.0'");

    parser.Parse("<Entry CAPTION=\"a &lt;b&gt;\" single='s' empty=\"\" bare t=\"x y\" amp=\"&amp;lt;\" n=&#65; "
                 + Sjis("ア") + "=kana c=1 c=2/>");
    ASSERT_EQ(parser.Document.Children.Count, 1);
    const TXmlNode& e = *parser.Document.Children.Get(0);
    EXPECT_EQ(e.Name, "Entry");
    const struct {
        std::string name;
        std::string value;
    } cases[] = {
        {"caption", "a <b>"}, {"CAPTION", ""}, {"single", "'s'"}, {"empty", "\"\""}, {"bare", ""},
        {"t", "x y"}, {"amp", "&lt;"}, {"n", "A"}, {"c", "2"},
        // The trail byte 0x41 of a double-byte name is no capital letter.
        {Sjis("ア"), "kana"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(e.GetAttribute(c.name), c.value) << c.name;

    // Without a declaration of its own the parse sets the default again.
    parser.Parse("<?xml version='2'?>");
    EXPECT_EQ(parser.Declaration.GetAttribute("version"), "'2'");
    parser.Parse("<a/>");
    EXPECT_EQ(parser.Declaration.GetAttribute("version"), "'1.0'");
}

TEST(XmlParser, Structure)
{
    classXmlParser parser;
    for (const char* text : {"", "just text, no tags", "  \r\n"}) {
        parser.Parse(text);
        EXPECT_EQ(parser.Document.Children.Count, 0) << text;
    }

    // Text before the first tag is skipped; a blank tail adds nothing; an empty-element tag
    // does not become the current node, so the closing tag closes its parent.
    parser.Parse("junk<a><b/>x &amp; y<!-- note \"q\" --></a>\r\n  ");
    ASSERT_EQ(parser.Document.Children.Count, 1);
    const TXmlNode& a = *parser.Document.Children.Get(0);
    // Adjacent tags have an empty text node between them.
    ASSERT_EQ(a.Children.Count, 5);
    EXPECT_TRUE(a.Children.Get(0)->IsBlank);
    EXPECT_EQ(a.Children.Get(0)->Source, "");
    EXPECT_EQ(a.Children.Get(1)->Name, "b");
    EXPECT_EQ(a.Children.Get(2)->Source, "x & y");
    EXPECT_FALSE(a.Children.Get(2)->IsBlank);
    EXPECT_TRUE(a.Children.Get(4)->IsBlank);
    const TXmlNode& comment = *a.Children.Get(3);
    EXPECT_TRUE(comment.IsElement);
    EXPECT_EQ(comment.Name, "!--");
    EXPECT_EQ(comment.Source, "!-- note \"q\" ");

    parser.Parse("<a></a><b/>");
    ASSERT_EQ(parser.Document.Children.Count, 3);
    EXPECT_EQ(parser.Document.Children.Get(0)->Children.Count, 1);
    EXPECT_EQ(parser.Document.Children.Get(2)->Name, "b");

    // A declaration that does not start at the first byte opens an element that never closes;
    // what was built before the error stays.
    EXPECT_THROW(parser.Parse("\r\n<?xml version='1.0'?><a/>"), EXmlPerseErr);
    ASSERT_EQ(parser.Document.Children.Count, 1);
    const TXmlNode& open = *parser.Document.Children.Get(0);
    EXPECT_EQ(open.Name, "?xml");
    EXPECT_EQ(open.Children.Count, 2);
}

TEST(XmlParser, ErrorMessages)
{
    const std::string openQuote = Sjis("XML 解析エラー：要素の「\"」が終わっていません。\n\n");
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"<a\r\n<b>", ScanError("タグ内に < があります。", 2, 1, 1, 1)},
        {"x\r\nab>", ScanError("タグ外に > があります。", 2, 3, 1, 1)},
        {"<a>\r\nb>", ScanError("タグ外に > があります。", 2, 2, 1, 4)},
        {"a\rb\r>", ScanError("タグ外に > があります。", 3, 1, 1, 1)}, // a lone CR ends a line too
        {"<a>\r\n<b", ScanError("タグが閉じずに終了しています。", 2, 2, 2, 1)},
        {"<a t=\"x>", openQuote + "a t=\"x"},
        {"<a><!-- say \"hi --></a>", openQuote + "!-- say \"hi "},
        {"</a>", Sjis("XML 解析エラー：要素の閉じタグの対応が不正です。\n</a>\n要素開始位置（行：1 列：1）")},
        {"<Menu>\r\n</menu >",
         Sjis("XML 解析エラー：要素の閉じタグの対応が不正です。\n</menu >\n要素開始位置（行：2 列：1）")},
        {"<a><b></a>", Sjis("XML 解析エラー：要素の閉じタグの対応が不正です。\n</a>\n要素開始位置（行：1 列：7）")},
        {"<a>", Sjis("XML 解析エラー：タグが閉じないまま終了しています。")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
}

TEST(XmlParser, DeepNestingIsFreedWithoutExhaustingTheStack)
{
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += "<a>";
    auto parser = std::make_unique<classXmlParser>();
    EXPECT_THROW(parser->Parse(text), EXmlPerseErr);
    const TXmlNode* node = &parser->Document;
    int depth = 0;
    while (node->Children.Count > 0) {
        node = node->Children.Get(node->Children.Count - 1);
        ++depth;
    }
    EXPECT_EQ(depth, static_cast<int>(classXmlParser::MaxDepth) + 1) << "the nodes up to the error stay";
    parser.reset();
}

// No document makes the reader take unbounded time or memory: size, nesting and the number of
// nodes have limits, each a parse error; a document just inside them is read.
TEST(XmlParser, LimitsOfADocument)
{
    const std::size_t depth = classXmlParser::MaxDepth;
    std::string nested;
    for (std::size_t i = 0; i < depth; ++i)
        nested += "<m>";
    for (std::size_t i = 0; i < depth; ++i)
        nested += "</m>";
    std::string many;
    for (std::size_t i = 0; i < classXmlParser::MaxNodes / 2; ++i)
        many += "<i/>";  // with the empty text between them, MaxNodes - 1 nodes
    const struct {
        const char* what;
        std::string text;
        const char* error;  // a part of the message, or null when the text is read
    } cases[] = {
        {"nesting at the limit", nested, nullptr},
        {"nesting beyond it", "<m>" + nested + "</m>", "要素の入れ子が深すぎます"},
        {"7 MB of nested elements", [] {
             std::string t;
             while (t.size() < (7u << 20))
                 t += "<menu caption=\"x\">";
             return t;
         }(),
         "文書が大きすぎます"},
        {"nodes at the limit", many, nullptr},
        {"nodes beyond it", many + "<i/><i/>", "要素とテキストが多すぎます"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        classXmlParser parser;
        if (!c.error) {
            EXPECT_NO_THROW(parser.Parse(c.text));
            continue;
        }
        try {
            parser.Parse(c.text);
            ADD_FAILURE() << "no error";
        } catch (const EXmlPerseErr& e) {
            EXPECT_NE(e.Message().find(Sjis(c.error)), std::string::npos) << e.Message();
        }
    }
}
