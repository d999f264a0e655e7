#include "client/log/TagToHtml.h"

#include "client/config/ConfigEx.h"
#include "client/log/IeView.h"
#include "platform/Clock.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "tests/client/log/HtmlAllowList.h"
#include "tests/client/log/ReferenceConverter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <memory>
#include <random>
#include <set>
#include <vector>

using Qor::classConfigEx;
using Qor::classTagToHtml;
using TestSupport::Sjis;

namespace {

using Tweak = void (*)(classConfigEx&);

// n copies of a text.
std::string Times(int n, const std::string& text)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += text;
    return out;
}

// A wall time at hh:mm, local time.
std::time_t LocalTime(int hour, int minute)
{
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 4;
    t.tm_mday = 17;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// One settings object for the suite, in a program folder of its own; every test starts from
// the defaults.
class TagToHtmlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The pattern library is found beside the test program before the folder moves.
        keeper_ = new classBRegexp;
        folder_ = new TestSupport::TempDir;
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(folder_->Path()));
        auto hooks = std::make_unique<Platform::HeadlessUiHooks>();
        hooks->quiet = true;
        previousUi_ = Platform::InstallUiHooks(std::move(hooks)).release();
        config_ = new classConfigEx;
        config_->SaveOnDestroy = false;
    }

    static void TearDownTestSuite()
    {
        delete config_;
        Platform::InstallUiHooks(std::unique_ptr<Platform::UiHooks>(previousUi_));
        Platform::Fs::SetProgramFolder("");
        delete folder_;
        delete keeper_;
    }

    void SetUp() override
    {
        config_->SetDefaults();
        config_->NotInterpretedTagDisp = false;
        converter_ = std::make_unique<classTagToHtml>(*config_);
    }

    std::string ToHtml(std::string text, bool lineBreakAtEnd = false, Tweak tweak = nullptr)
    {
        config_->SetDefaults();
        config_->NotInterpretedTagDisp = false;
        if (tweak)
            tweak(*config_);
        converter_->ToHtml(text, lineBreakAtEnd);
        return text;
    }

    // What a copy out of the log view makes of the HTML.
    std::string Copy(std::string html, bool dropTime = false, bool dropName = false,
                     bool noTags = false, bool disarm = false)
    {
        classTagToHtml& c = *converter_;
        c.RemoveCrLf(html);
        c.BrToCrLf(html);
        if (dropTime)
            c.RemoveTimeStamp(html);
        if (dropName)
            c.RemoveSpeakerName(html);
        if (noTags)
            c.RemoveHtmlTags(html);
        c.FromHtml(html);
        if (disarm)
            c.DisarmTags(html);
        return html;
    }

    static inline classBRegexp* keeper_ = nullptr;
    static inline TestSupport::TempDir* folder_ = nullptr;
    static inline Platform::UiHooks* previousUi_ = nullptr;
    static inline classConfigEx* config_ = nullptr;
    std::unique_ptr<classTagToHtml> converter_;
};

struct HtmlCase {
    std::string text;
    std::string html;
    bool lineBreakAtEnd = false;
    Tweak tweak = nullptr;
};

} // namespace

// The conversions of a line, with the default settings unless a case says otherwise.
TEST_F(TagToHtmlTest, ConvertsMarkupToHtml)
{
    const std::string webdings =
        "<font style=\"font-family:webdings;font-size:500%;line-height:100%\">&#0159;</font>";
    const HtmlCase cases[] = {
        {"", ""},
        {"", "<br />", true},
        {"a<b", "a&lt;b"},
        {"\"x\" & 'y'", "&quot;x&quot; &amp; &#39;y&#39;"},
        {"/*r*/red/*.*/", "<font class=\"color_r_\">red</font>"},
        {"/*color=red size=+1*/x",
         "<font class=\"color_red size__1\" style=\"color:red;\">x</font><!--font_none-->"},
        {"/*color=cyan*/", "<font class=\"color_cyan\"></font><!--font_none-->"},
        {"/*c=lightcyan*/", "<font class=\"c_lightcyan\"></font><!--font_none-->"},
        {"/*COLOR=+HP*/hp", "<font class=\"COLOR__HP\">hp</font><!--font_none-->"},
        {"/*cl=#777*/g", "<font class=\"cl_777\">g</font><!--font_none-->"},
        {"/*size=+2*/x", "<font class=\"size__2\">x</font><!--font_none-->"},
        {Sjis("/*font=ＭＳ ゴシック size=3*/x"),
         Sjis("<font class=\"font_ＭＳ ゴシック size_3\" style=\"font-family:ＭＳ ゴシック;\">x</font>"
              "<!--font_none-->")},
        {"a/*BR*/b", "a<br class=\"qor_tag\">b"},
        {Sjis("はーとxはーと"), "&hearts;x&hearts;"},
        {Sjis("もなりざ"), webdings},
        {"/**/x", "<!---->x"},
        {"/*to=UserB*/hi", "<!--to=UserB-->hi"},
        {"/*zz*/x", "<!--zz-->x"},
        {"/*zz*/x", "/*zz*/x", false, [](classConfigEx& c) { c.NotInterpretedTagDisp = true; }},
        {"/*", "/*"},
        {"/*img=*/", "<!--img=-->"},
        {"/*img_wnd=a.png*/ http://x.jp/b.png", "<!--img_wnd=a.png--> http://x.jp/b.png"},
        {"a\r\nb\nc", "a<br />b<br />c"},
        {"a\r\nb", "a<br />b<br />", true},
        {"a   b", Sjis("a　 b")},
        {" a", "&nbsp;a"},
        {"x /*r*/ y", "x <font class=\"color_r_\">&nbsp;y</font><!--font_none-->"},
        {"see http://example.jp/a?b=1",
         "see <a href=\"http://example.jp/a?b=1\">http://example.jp/a?b=1</a>"},
        {"see http://example.jp/", "see http://example.jp/", false,
         [](classConfigEx& c) { c.Log->LogUrlLink = false; }},
    };
    for (const HtmlCase& c : cases)
        EXPECT_EQ(ToHtml(c.text, c.lineBreakAtEnd, c.tweak), c.html) << c.text;
}

// An element opened in a line is closed in that line: "/*.*/" closes all, "/*K=.*/" one.
TEST_F(TagToHtmlTest, ClosesWhatALineOpens)
{
    const std::string none = "</font><!--font_none-->";
    const HtmlCase cases[] = {
        {"/*.*/", "</font>"},
        {"/*r*/a", "<font class=\"color_r_\">a" + none},
        {"/*r*//*g*//*b*/x/*.*/",
         "<font class=\"color_r_\"><font class=\"color_g_\"><font class=\"color_b_\">x</font>" + none + none},
        {"/*r*//*g*/x/*.*//*b*/y",
         "<font class=\"color_r_\"><font class=\"color_g_\">x</font>" + none + "<font class=\"color_b_\">y" + none},
        {"/*r*/a/*color=.*/b", "<font class=\"color_r_\">a</font><!--color-->b"},
        {"/*r*//*r*/a/*Size=.*/b", "<font class=\"color_r_\"><font class=\"color_r_\">a</font><!--Size-->b" + none},
        {"/*size=.*/x/*r*/", "</font><!--size-->x<font class=\"color_r_\">" + none},
    };
    for (const HtmlCase& c : cases)
        EXPECT_EQ(ToHtml(c.text), c.html) << c.text;
}

// A line that begins with "(" is loud: large sizes and pictures only when the settings allow.
TEST_F(TagToHtmlTest, LoudLines)
{
    const Tweak largeLoud = [](classConfigEx& c) { c.Log->LogLargeDispLoud = true; };
    const Tweak picturesLoud = [](classConfigEx& c) { c.Log->LogImageDispLoud = true; };
    const std::string none = "</font><!--font_none-->";
    const HtmlCase cases[] = {
        {"(/*size=+2*/x", "(<font class=\"size__2_\">x" + none},
        {"(/*size=+2*/x", "(<font class=\"size__2\">x" + none, false, largeLoud},
        {"(/*size=3*/x", "(<font class=\"size_3_\">x" + none},
        {"(/*SIZE=large*/x", "(<font class=\"size_large_\">x" + none},
        {"x(/*size=+2*/", "x(<font class=\"size__2\">" + none},
        {"(/*img=a.gif width=5000 height=x*/", "(<!--img=a.gif width=5000 height=x-->"},
        {"(/*img=a.gif*/", "(<img src=\"a.gif\" />", false, picturesLoud},
        {"(http://x.jp/a.png", "(<a href=\"http://x.jp/a.png\">http://x.jp/a.png</a>"},
    };
    for (const HtmlCase& c : cases)
        EXPECT_EQ(ToHtml(c.text, c.lineBreakAtEnd, c.tweak), c.html) << c.text;
}

TEST_F(TagToHtmlTest, Pictures)
{
    const std::string a = "http://x.jp/a.png", b = "http://x.jp/b.gif";
    const std::string link = "<br /><a href=\"" + a + "\">" + a + "</a></div>";
    const HtmlCase cases[] = {
        // Sizes are clamped to 0..1000; what is no number counts 0; empty values are left out.
        {"/*img=a.gif width=5000 height=x*/", "<img src=\"a.gif\" width=\"1000\" height=\"0\" />"},
        {"/*IMG=b.png align=left WIDTH=-3 height=120*/",
         "<img src=\"b.png\" align=\"left\" width=\"0\" height=\"120\" />"},
        {"/*img=a.gif width=+12 height=12px*/", "<img src=\"a.gif\" width=\"12\" height=\"0\" />"},
        {"/*img=a.gif width= target=pic*/", "<img src=\"a.gif\" style=\"/&target=pic&/\" />"},
        {"/*img=a.gif*//*img=b.gif height=7*/", "<img src=\"a.gif\" /><img src=\"b.gif\" height=\"7\" />"},
        {"/*img=a.gif*/", "<!--img=a.gif-->", false, [](classConfigEx& c) { c.Log->LogImageDisp = false; }},
        // A picture tag takes precedence: addresses then get neither pictures nor links.
        {"/*img=a.gif*/ " + a, "<img src=\"a.gif\" /> " + a},
        // An address of a picture: the picture, and at the end of the line a link to it.
        {"look " + a + " now", "look <div><img src=\"" + a + "\" align=\"top\" /> now" + link},
        {a + " http://x.jp/p", "<div><img src=\"" + a + "\" align=\"top\" /> http://x.jp/p" + link},
        {a + " " + b,
         "<div><img src=\"" + a + "\" align=\"top\" /> <div><img src=\"" + b + "\" align=\"top\" /></div>" + link},
        {"a http://x.jp/A.PNG", "a <img src=\"http://x.jp/A.PNG\" align=\"top\" />", false,
         [](classConfigEx& c) { c.Log->LogImageLinkDisp = false; }},
        {a, "<a href=\"" + a + "\">" + a + "</a>", false,
         [](classConfigEx& c) { c.Log->LogImageDispURL = false; }},
    };
    for (const HtmlCase& c : cases)
        EXPECT_EQ(ToHtml(c.text, c.lineBreakAtEnd, c.tweak), c.html) << c.text;
}

// TABs after the first "&gt; " go to the next multiple of TabWidth, counted in bytes of the
// escaped text; the blanks they become then pair into ideographic spaces.
TEST_F(TagToHtmlTest, TabColumnsCountBytesAfterTheName)
{
    const Tweak width4 = [](classConfigEx& c) { c.Log->TabWidth = 4; };
    const Tweak width0 = [](classConfigEx& c) { c.Log->TabWidth = 0; };
    const HtmlCase cases[] = {
        {"name > a\tb", Sjis("name &gt; a　　　 b")},
        {Sjis("name > あ\tb"), Sjis("name &gt; あ　　　b")},
        {"n > &\tb", Sjis("n &gt; &amp;　 b")},
        {"n > \tb", Sjis("n &gt;　　　　 b")},
        {"a\tb", "a\tb"},
        {"x\ty > a\tb", Sjis("x\ty &gt; a　　　 b")},
        {"n > ab\tc", Sjis("n &gt; ab　c"), false, width4},
        {"n > a\tb", "n &gt; a b", false, width0},
    };
    for (const HtmlCase& c : cases)
        EXPECT_EQ(ToHtml(c.text, c.lineBreakAtEnd, c.tweak), c.html) << c.text;
}

TEST_F(TagToHtmlTest, HighlightsALeadingSpeakerName)
{
    const std::string kanji31 = Times(31, Sjis("あ")), kanji32 = Times(32, Sjis("あ"));
    const std::string ascii31 = Times(31, "a"), ascii32 = Times(32, "a");
    auto named = [](const std::string& name, const std::string& rest) {
        return "<font class=\"class_name\">" + name + "</font> &gt; " + rest;
    };
    const struct {
        std::string html, expected;
    } cases[] = {
        {"[UserB] &gt; hi", named("[UserB]", "hi")},
        {kanji31 + " &gt; x", named(kanji31, "x")},
        {kanji32 + " &gt; x", kanji32 + " &gt; x"},
        {"[" + kanji31 + "] &gt; x", named("[" + kanji31 + "]", "x")},
        {ascii31 + " &gt; x", named(ascii31, "x")},
        {ascii32 + " &gt; x", ascii32 + " &gt; x"},
        {"A&amp;B &gt; x", "A&amp;B &gt; x"},
        {"UserB &gt; a &gt; b", named("UserB", "a &gt; b")},
        {"UserB says hi", "UserB says hi"},
    };
    for (const auto& c : cases) {
        std::string html = c.html;
        converter_->HighlightSpeakerName(html);
        EXPECT_EQ(html, c.expected) << c.html;
    }
}

TEST_F(TagToHtmlTest, TimeStampAndTheWholeLine)
{
    Platform::ManualClock clock(1'000'000, LocalTime(9, 5));
    Platform::Clock::Install(&clock);
    std::string html = "x";
    converter_->AddTimeStamp(html);
    EXPECT_EQ(html, "<font class=\"class_time\">09:05 </font>x");
    config_->Log->LogDispTime = false;
    std::string untimed = "x";
    converter_->AddTimeStamp(untimed);
    EXPECT_EQ(untimed, "x");

    // A received line as the log builds it.
    config_->Log->LogDispTime = true;
    clock.SetWall(LocalTime(12, 34));
    std::string line = "UserB > /*r*/hello/*.*/";
    converter_->ToHtml(line, true);
    converter_->HighlightSpeakerName(line);
    converter_->AddTimeStamp(line);
    Platform::Clock::Install(nullptr);
    EXPECT_EQ(line, "<font class=\"class_time\">12:34 </font><font class=\"class_name\">UserB</font> &gt; "
                    "<font class=\"color_r_\">hello</font><br />");
}

// Values from the server reach a style attribute only as a colour word, #hex or a plain
// font name; the class keeps the tag either way, and no text is ever taken as a format.
TEST_F(TagToHtmlTest, StyleTakesNoInjectedCss)
{
    const std::string none = "</font><!--font_none-->";
    const struct {
        std::string text, element;
    } cases[] = {
        // refused
        {"/*color=red;background:url(x)*/a", "<font class=\"color_red;background:url(x)\">"},
        {"/*c=expression(alert(1))*/a", "<font class=\"c_expression(alert(1))\">"},
        {"/*color=#12345g*/a", "<font class=\"color_#12345g\">"},
        {"/*color=#12*/a", "<font class=\"color_#12\">"},
        {"/*font=a;color:red*/a", "<font class=\"font_a;color:red\">"},
        {"/*font=x}body{color:red*/a", "<font class=\"font_x}body{color:red\">"},
        {"/*ft=a\\b*/a", "<font class=\"ft_a\\b\">"},
        {"/*font=a\"b*/a", "<font class=\"font_a&quot;b\">"},
        {"/*font=a\tb*/a", "<font class=\"font_a\tb\">"},
        {"/*color=red font=a(b)*/a", "<font class=\"color_red font_a(b)\" style=\"color:red;\">"},
        // An address inside a tag is not linked into the attribute.
        {"/*color=http://e.jp/x;y*/a", "<font class=\"color_http://e.jp/x;y\">"},
        // accepted
        {"/*color=#A0B1C2*/a", "<font class=\"color_#A0B1C2\" style=\"color:#A0B1C2;\">"},
        {"/*c=#fff*/a", "<font class=\"c_#fff\" style=\"color:#fff;\">"},
        {"/*cl=LightSkyBlue*/a", "<font class=\"cl_LightSkyBlue\" style=\"color:LightSkyBlue;\">"},
        // ソ ends with the byte of a backslash, which is no backslash there.
        {Sjis("/*ft=ソフト*/a"), Sjis("<font class=\"ft_ソフト\" style=\"font-family:ソフト;\">")},
        {"/*font=%s%n%d*/a", "<font class=\"font_%s%n%d\" style=\"font-family:%s%n%d;\">"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToHtml(c.text), c.element + "a" + none) << c.text;

    EXPECT_EQ(ToHtml("/*img=a.gif target=x;color:red*/"), "<img src=\"a.gif\" />");
    EXPECT_EQ(ToHtml("%s%n /*r*/%d"), "%s%n <font class=\"color_r_\">%d" + none);
}

// FromHtml reads HTML as a browser gave it out and as the log view gives it back.
TEST_F(TagToHtmlTest, CopiesBackToMarkup)
{
    const std::string ours = "<font class=\"class_time\">12:34 </font><font class=\"class_name\">UserB</font> &gt; "
                             "<font class=\"color_r_\">hi</font><!--zz--><br />";
    const struct {
        std::string html;
        bool dropTime, dropName, noTags, disarm;
        std::string markup;
    } cases[] = {
        {"<FONT class=class_time>12:34 </FONT>hi", false, false, false, false, "/*color=teal*/12:34 /*.*/hi"},
        {"<FONT class=class_time>12:34 </FONT><FONT class=class_name>UserB</FONT> &gt; "
         "<FONT class=color_r_>hello</FONT><BR>",
         false, false, false, false, "/*color=teal*/12:34 /*.*/UserB > /*r*/hello/*.*/"},
        {ours, false, false, false, false, "/*color=teal*/12:34 /*.*/UserB > /*r*/hi/*.*//*zz*/"},
        {ours, true, false, false, false, "UserB > /*r*/hi/*.*//*zz*/"},
        {ours, true, true, false, false, "/*r*/hi/*.*//*zz*/"},
        {ours, false, false, true, false, "12:34 UserB > hi"},
        {ours, false, false, false, true, Sjis("/＊color=teal*/12:34 /＊.*/UserB > /＊r*/hi/＊.*//＊zz*/")},
        {"<font class=\"class_system_ng\">no</font>\r\n<br>ok<br class=\"qor_tag\">x", false, false, false, false,
         "/*color=red*/no/*.*/\r\nok/*br*/x"},
        {"a <a href=\"http://e.jp/\" target=_blank>http://e.jp/</a>", false, false, false, false, "a http://e.jp/"},
        {"<IMG src=\"a.gif\" width=\"9\" original_qor_tag_target=\"w\">", false, false, false, false,
         "/*img=a.gif width=9 target=w*/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Copy(c.html, c.dropTime, c.dropName, c.noTags, c.disarm), c.markup) << c.html;
}

// Markup -> HTML -> copy gives back the markup.
TEST_F(TagToHtmlTest, RoundTrip)
{
    const std::string lines[] = {
        "UserB > /*r*/hello/*.*/",
        "/*color=red size=+1*/x",
        "(/*size=+2*/loud",
        "/*r*//*g*/x/*.*//*b*/y/*color=.*/z",
        Sjis("/*font=ＭＳ ゴシック*/x"),
        "/*to=UserB*/hi /**/ /*zz*/",
        "a/*br*/b\r\nc",
        "a&lt;b & \"c\" 'd' <e>",
        "a   b",
        " lead",
        Sjis("はーと もなりざ"),
        "see http://example.jp/a?b=1",
        "/*img=a.gif width=20*/",
    };
    for (const std::string& line : lines) {
        std::string html = line;
        converter_->ToHtml(html, true);
        EXPECT_EQ(Copy(html), line) << html;
    }
}

TEST_F(TagToHtmlTest, Filters)
{
    std::string text = "a\r\nb\nc\r";
    converter_->RemoveCrLf(text);
    EXPECT_EQ(text, "abc\r");
    text = "a<BR>b<br />c<br/>d<br class=\"qor_tag\">";
    converter_->BrToCrLf(text);
    EXPECT_EQ(text, "a\r\nb\r\nc\r\nd<br class=\"qor_tag\">");
    const std::pair<std::string, std::string> disarmed[] = {
        {"/*br*/ /x*/* " + Sjis("ソ") + "/*", Sjis("/＊br*/ /x*/＊ ソ/＊")},
        {"/*/*//**/", Sjis("/＊/＊//＊*/")},
        {"no tag */ *", "no tag */ *"},
        {"", ""},
    };
    for (const auto& [before, after] : disarmed) {
        text = before;
        converter_->DisarmTags(text);
        EXPECT_EQ(text, after) << before;
    }
}

// ---- the same HTML as the patterns, and nothing an attacker can steer ----------------------

namespace {

// A line of what worlds send, from a seeded mix of text, blanks, markup, addresses and names.
std::string OrdinaryLine(std::mt19937& random)
{
    static const std::vector<std::string> pieces = {
        "hello", "a", "UserB", Sjis("こんにちは"), Sjis("ソフト"), Sjis("はーと"), Sjis("もなりざ"), Sjis("表示"),
        " ", "  ", "   ", "\t", "&", "<b>", "\"q\"", "'", "1 > 2", "\n", "\r\n", "/*br*/", "/*BR*/", "/*r*/",
        "/*Z*/", "/*.*/", "/*color=red*/", "/*c=#777*/", "/*cl=+hp*/", "/*C=-mp*/", "/*size=+2*/", "/*size=3*/",
        "/*size=large*/", "/*font=MS Gothic*/", "/*ft=Arial color=blue*/", "/*color=cyan size=+1*/",
        "/*style=bold*/", "/*c=.*/", "/*size=.*/", "/*img=a.gif*/", "/*img=b.png width=5000 height=x*/",
        "/*IMG=c.jpg align=left target=_blank*/", "/*img_wnd=w.png width=5*/", "/*to=bob*/", "/**/",
        "/*unknown tag*/", "http://example.com/a.gif", "https://example.com/p?q=1&r=2", "HTTP://e.jp/X.PNG",
        "shttp://e.jp/", "see https://e.jp/x.jpeg.", "[Amy] > ", "Bob > ", "/*", "*/", "*", "/",
    };
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(0, 9);
    std::string line;
    if (count(random) == 0)
        line = "(";
    else if (count(random) < 4)
        line = "Name > ";
    for (int n = count(random); n > 0; --n)
        line += pieces[pick(random)];
    return line;
}

// Whether a line holds a tag inside another tag's value: no pattern of an ordinary line does.
bool HasNestedTags(const std::string& line)
{
    const std::size_t open = line.find("/*");
    for (std::size_t at = open; at != std::string::npos; at = line.find("/*", at + 2)) {
        const std::size_t close = line.find("*/", at + 2);
        if (close == std::string::npos)
            return false;
        const std::size_t inner = line.find("/*", at + 2);
        if (inner != std::string::npos && inner + 1 < close)
            return true;
        at = close;
    }
    return false;
}

// Whether an address runs straight into a tag ("http://e.jp//**/"): the patterns put the tag
// into the link's attribute, the converter ends the address before it.
bool AddressRunsIntoATag(const std::string& line)
{
    static const std::string chars = "-_.!~*'();/?:@&=+$,%#";
    for (std::size_t at = line.find("://"); at != std::string::npos; at = line.find("://", at + 1)) {
        std::size_t end = at + 3;
        while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || chars.find(line[end]) != std::string::npos))
            ++end;
        if (line.substr(at, end - at).find("/*") != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

// Over a corpus of ordinary lines under every combination of the settings that steer the
// rules, the converter writes byte for byte what the patterns themselves write.
TEST_F(TagToHtmlTest, WritesWhatThePatternsWriteForOrdinaryLines)
{
    std::mt19937 random(20261212);
    std::vector<std::string> corpus;
    while (corpus.size() < 3000) {
        std::string line = OrdinaryLine(random);
        if (!HasNestedTags(line) && !AddressRunsIntoATag(line))
            corpus.push_back(std::move(line));
    }
    for (int combination = 0; combination < 32; ++combination) {
        config_->SetDefaults();
        config_->Log->LogImageLinkDisp = (combination & 1) != 0;
        config_->Log->LogUrlLink = (combination & 2) == 0;
        config_->Log->LogLargeDispLoud = (combination & 4) != 0;
        config_->Log->LogImageDispLoud = (combination & 8) != 0;
        config_->NotInterpretedTagDisp = (combination & 16) != 0;
        LogTest::Reference reference(*config_);
        for (std::size_t n = combination; n < corpus.size(); n += 8) {
            std::string ours = corpus[n], theirs = corpus[n];
            converter_->ToHtml(ours, true);
            converter_->HighlightSpeakerName(ours);
            reference.ToHtml(theirs, true);
            reference.HighlightSpeakerName(theirs);
            ASSERT_EQ(ours, theirs) << "line: " << corpus[n] << "\nsettings " << combination;
        }
    }
}

// A value taken from a tag never reaches into an element that another rule wrote, and the
// whole line holds only the converter's own elements and attributes.
TEST_F(TagToHtmlTest, TagValuesNeverReachIntoAnotherElement)
{
    const std::string none = "</font><!--font_none-->";
    const struct {
        std::string text, html;
    } cases[] = {
        {"Bob > /*c=/*img=onmouseover=alert(document.domain)//*/ hover me*/",
         "Bob &gt; /*c=<img src=\"onmouseover=alert(document.domain)//\" /> hover me*/"},
        {"/*c=a/*br*/b*/", "/*c=a<br class=\"qor_tag\">b*/"},
        {"/*c=/*r*/x*/", "/*c=<font class=\"color_r_\">x*/" + none},
        {"/*img=/*c=x*/y*/", "/*img=<font class=\"c_x\" style=\"color:x;\">y*/" + none},
        // An address ends where a tag begins.
        {"http://e.jp//**/x", "<a href=\"http://e.jp/\">http://e.jp/</a><!---->x"},
        {"http://**/", "http:/<!---->"},
        {"/*font=a/*img=x onerror=alert(1)*/*/", "/*font=a<img src=\"x\" />*/"},
        {"/*img=x\" onerror=\"alert(1)*/", "<img src=\"x&quot;\" />"},
        {"/*c=http://e.jp/a.gif*/", "<font class=\"c_http://e.jp/a.gif\">" + none},
        {"/*img=http://e.jp/\"><script>*/", "<img src=\"http://e.jp/&quot;&gt;&lt;script&gt;\" />"},
        {"/*c=x " + Sjis("もなりざ") + "*/t", "/*c=x <font style=\"font-family:webdings;font-size:500%;"
                                               "line-height:100%\">&#0159;</font>*/t"},
        {"/*img=a.gif align=x/*to=y*/*/", "/*img=a.gif align=x<!--to=y-->*/"},
        // Pictures come from the web or the program folder only.
        {"/*img=javascript:alert(1)*/", "<img />"},
        {"/*img=JavaScript:alert(1) width=5*/", "<img width=\"5\" />"},
        {"/*img=file:///etc/passwd*/", "<img />"},
        // ... a file URL even of a picture of the program folder: a world names those by their place in it.
        {"/*img=" + Qor::classIeView::FileUrl(Platform::Fs::ProgramFolder() + "pics/a.png") + "*/", "<img />"},
        {"/*img=data:image/png;base64,AAAA align=top*/", "<img align=\"top\" />"},
        {"/*img=//e.jp/a.png*/", "<img />"},
        {"/*img=HTTPS://e.jp/a.png*/", "<img src=\"HTTPS://e.jp/a.png\" />"},
        {"/*img=pics/a.png*/", "<img src=\"pics/a.png\" />"},
        // A lead byte alone at the end of a value never takes the closing quote.
        {"/*img=abc\x81 align=x/onerror=alert(1)*/", "<img src=\"abc\" align=\"x/onerror=alert(1)\" />"},
        {"/*img=a.gif align=x\x81 width=1/onerror=alert(1)*/",
         "<img src=\"a.gif\" align=\"x\" width=\"0\" />"},
        {"/*img=a.gif align=\x81*/", "<img src=\"a.gif\" />"},
        {"/*color=abc\x81*/a", "<font class=\"color_abc\">a" + none},
        {"/*font=abc\x81*/a", "<font class=\"font_abc\">a" + none},
        {"/*font=a\x81" "b*/a", "<font class=\"font_a\x81" "b\" style=\"font-family:a\x81" "b;\">a" + none},
        {"/*ft=a\x81!*/a", "<font class=\"ft_a\x81!\">a" + none},
        {"/*img=a.gif target=x\x81*/", "<img src=\"a.gif\" />"},
        {Sjis("/*img=ソ.png*/"), Sjis("<img src=\"ソ.png\" />")},
    };
    for (const auto& c : cases) {
        const std::string html = ToHtml(c.text);
        EXPECT_EQ(html, c.html) << c.text;
        EXPECT_EQ(LogTest::OutsideTheAllowList(html), "") << c.text << "\n" << html;
    }

    // A " &gt;" inside an attribute is no speaker name: the name is read from the text only.
    std::string named = ToHtml("/*font=a > b*/Bob > hi");
    converter_->HighlightSpeakerName(named);
    EXPECT_EQ(named, "<font class=\"font_a &gt; b\"><font class=\"class_name\">Bob</font> &gt; hi" + none);

    // Random lines of markup pieces, nested as they come: never anything outside the lists.
    std::mt19937 random(7);
    const std::vector<std::string> pieces = {"/*", "*/", "c=", "img=", "img_wnd=", "to=", "br", "r", ".",
                                             "font=", " ", "x", "\"", "<", ">", "'", "http://e.jp/a.gif",
                                             "onerror=", "&", "=", "/", "*", "\n", Sjis("もなりざ"),
                                             "javascript:", "\x81", "\xE0", "data:"};
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    for (int n = 0; n < 4000; ++n) {
        std::string line;
        for (int k = 0; k < 14; ++k)
            line += pieces[pick(random)];
        for (const Tweak tweak : {Tweak(nullptr), Tweak([](classConfigEx& c) { c.Log->LogImageLinkDisp = true; })}) {
            std::string html = ToHtml(line, true, tweak);
            converter_->HighlightSpeakerName(html);
            ASSERT_EQ(LogTest::OutsideTheAllowList(html), "") << line << "\n" << html;
        }
    }
}
