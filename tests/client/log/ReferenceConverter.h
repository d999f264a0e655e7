// The converter's rules written as the patterns themselves, one matcher call per rule: what
// the converter must give for every ordinary line. Tests compare the two over a corpus.
#pragma once

#include "client/config/ConfigEx.h"
#include "client/log/HtmlText.h"
#include "client/log/TagToHtml.h"
#include "foundation/BRegexp.h"
#include "foundation/TextUtils.h"
#include "platform/Cp932.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace LogTest {

using Qor::classTagToHtml;

namespace ReferenceDetail {

inline bool Contains(const std::string& text, std::string_view needle)
{
    return text.find(needle) != std::string::npos;
}

using Platform::Cp932::EqualsIgnoringAsciiCase;

// Returns the value of the first piece whose text before its first '=' equals key, ignoring ASCII
// case, and leaves value alone when none matches; for example "Width=40" with key "width" gives
// "40". A piece with no '=' is compared whole and, if it matches, yields an empty value.
inline bool FindPiece(const TBRegexpTexts& pieces, std::string_view key, std::string& value)
{
    for (const std::string& piece : pieces) {
        const std::size_t eq = piece.find('=');
        if (EqualsIgnoringAsciiCase(std::string_view(piece).substr(0, eq), key)) {
            value = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
            return true;
        }
    }
    return false;
}

// Only the first occurrence of placeholder is replaced; a format without it comes back unchanged.
inline std::string Fill(std::string_view format, std::string_view placeholder, std::string_view value)
{
    std::string out(format);
    const std::size_t at = out.find(placeholder);
    if (at != std::string::npos)
        out.replace(at, placeholder.size(), value);
    return out;
}

inline const std::string kFontTag = R"(/\/\*(\.|[a-zA-Z]|(color|cl|c|size|font|ft|style)=(.+?))\*\//i)";
inline const std::string kImageTag = R"(/\/\*(img=.+?)\*\//i)";
inline const std::string kImageWindowTag = R"(/\/\*(img_wnd=.*?)\*\//)";
inline const std::string kAddress = R"(s?https?:\/\/[-_.!~*'()a-zA-Z0-9;\/?:\@&=+\$,%#]+)";
inline const std::string kImageAddress = "(" + kAddress + R"(\.(?:gif|jpg|jpeg|png|bmp)))";

// Calls fn on each run of text between the elements (which, in escaped text, are the only
// places where "<" and ">" stand) and puts the runs back; the elements stay untouched, so no
// rule for text ever writes into an attribute value.
template <class F>
inline void ForEachTextRun(std::string& text, F&& fn)
{
    // Without any "<" the whole text is one run, so it is handled in place.
    if (!Contains(text, "<")) {
        fn(text);
        return;
    }
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lt = text.find('<', pos);
        // A run is empty when the text starts with an element or two elements touch; fn is not
        // called for it.
        std::string run = text.substr(pos, lt == std::string::npos ? std::string::npos : lt - pos);
        if (!run.empty())
            fn(run);
        out += run;
        if (lt == std::string::npos)
            break;
        const std::size_t gt = text.find('>', lt);
        // A "<" with no closing ">" is not treated as an element: the rest is copied verbatim and
        // fn never sees it.
        if (gt == std::string::npos) {
            out.append(text, lt, std::string::npos);
            break;
        }
        out.append(text, lt, gt - lt + 1);
        pos = gt + 1;
    }
    text.swap(out);
}


} // namespace ReferenceDetail

// Match, Subst, IsMatch, Split and the Matches, Groups, FirstGroup and MatchCount state all come
// from classBRegexp. Each read of that state must follow its own Match before the next call
// overwrites it. Settings is held by reference and must outlive the object.
class Reference : public classBRegexp {
public:
    explicit Reference(const Qor::classConfigEx& settings) : Settings(settings) {}
    void ToHtml(std::string& text, bool lineBreakAtEnd);
    void HighlightSpeakerName(std::string& html);

private:
    const Qor::classConfigEx& Settings;
    void EscapeHtml(std::string& text);
    void ConvertTags(std::string& text, bool lineBreakAtEnd);
    void ConvertFontTags(std::string& text, bool loud);
    std::string OpenFontElement(const std::string& tag, bool loud);
    bool ConvertImageTags(std::string& text, bool loud);
    void ExpandTabsAfterName(std::string& text);
    void ReplaceBlanks(std::string& text);
    static std::string FormatTextAttribute(const TBRegexpTexts& pieces, std::string_view key, std::string_view format);
    static std::string FormatNumberAttribute(const TBRegexpTexts& pieces, std::string_view key,
                                             std::string_view format, int lower, int upper);
    void Replace(std::string& text, const std::string& pattern) { text = Subst(text, pattern, 1); }

    // The Japanese words are built once through the function-local static in Jp(). heartToHtml and
    // monaLisaToHtml are ready-made substitution commands for Replace.
    struct Texts {
        std::string heart = Platform::Cp932::FromUtf8OrThrow("はーと");
        std::string monaLisa = Platform::Cp932::FromUtf8OrThrow("もなりざ");
        std::string ideographicSpace = Platform::Cp932::FromUtf8OrThrow("\u3000");
        std::string heartToHtml = "/" + heart + "/&hearts;/g";
        std::string monaLisaToHtml =
            "/" + monaLisa
            + R"(/<font style="font-family:webdings;font-size:500%;line-height:100%">&#0159;<\/font>/g)";
    };
    static const Texts& Jp()
    {
        static const Texts texts;
        return texts;
    }
};

using namespace ReferenceDetail;

// Escaping must come first: afterwards every "<" in the text was written by the conversion, which
// ForEachTextRun and HighlightSpeakerName rely on, and the speaker separator reads "&gt; ".
inline void Reference::ToHtml(std::string& text, bool lineBreakAtEnd)
{
    EscapeHtml(text);
    ConvertTags(text, lineBreakAtEnd);
}

inline void Reference::EscapeHtml(std::string& text)
{
    if (text.find_first_of("&<>\"'") != std::string::npos)
        text = Qor::Html::Escape(text);
}

inline void Reference::ConvertTags(std::string& text, bool lineBreakAtEnd)
{
    // A line opening with "(" counts as loud; "(" is not escaped, so this matches the raw text.
    const bool loud = !text.empty() && text[0] == '(';
    const Texts& jp = Jp();

    if (text.find(jp.heart) != std::string::npos)
        Replace(text, jp.heartToHtml);
    if (text.find(jp.monaLisa) != std::string::npos)
        Replace(text, jp.monaLisaToHtml);

    // This is checked once, before the font tags are replaced, so it still decides whether the
    // picture-window check runs.
    const bool hasTags = Contains(text, "/*");
    if (hasTags) {
        Replace(text, R"(/\/\*br\*\//<br class="qor_tag">/ig)");
        ConvertFontTags(text, loud);
    }

    // When a picture-window tag is present, no image tag or address in the line is converted; the
    // tag itself is kept as an HTML comment.
    if (hasTags && IsMatch(text, kImageWindowTag)) {
        // A picture for the picture window: no pictures and no links in the log line.
        Replace(text, R"(/\/\*(img_wnd=.*?)\*\//<!--$1-->/ig)");
    } else {
        const bool images = ConvertImageTags(text, loud);
        // Addresses become links only when no picture was produced. Because the substitution runs
        // on text runs only, an address already inside an element attribute is not wrapped again.
        if (!images && Settings.Log->LogUrlLink && Contains(text, "://")) {
            const std::string link = "/(" + kAddress + R"()/<a href="$1">$1<\/a>/g)";
            ForEachTextRun(text, [&](std::string& run) { Replace(run, link); });
        }
    }

    if (Contains(text, "/*")) {
        Replace(text, R"(/\/\*\*\//<!---->/g)");
        Replace(text, R"(/\/\*(to=.*?)\*\//<!--$1-->/g)");
        if (!Settings.NotInterpretedTagDisp)
            Replace(text, R"(/\/\*(.*?)\*\//<!--$1-->/g)");
    }

    if (Contains(text, "\n")) {
        std::string out;
        out.reserve(text.size() + 16);
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The '\r' of a CRLF pair is dropped so that the pair yields one "<br />"; a lone '\r'
            // is kept.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            if (text[i] == '\n')
                out += "<br />";
            else
                out += text[i];
        }
        text.swap(out);
    }
    if (lineBreakAtEnd)
        text += "<br />";

    // Tabs are expanded before blanks are replaced, so runs of spaces produced by the expansion
    // also become ideographic spaces.
    ExpandTabsAfterName(text);
    ReplaceBlanks(text);
}

inline void Reference::ExpandTabsAfterName(std::string& text)
{
    // Columns count bytes from the character after the first "&gt; "; a line without one
    // keeps its TABs. A width below 1 counts as 1.
    const std::size_t at = text.find("&gt; ");
    if (at == std::string::npos || !Contains(text, "\t"))
        return;
    // The offset 5 is the length of "&gt; "; only the part after it is expanded.
    const std::size_t rest = at + 5;
    text = text.substr(0, rest) + ExpandTabs(text.substr(rest), Settings.Log->TabWidth);
}

inline void Reference::ReplaceBlanks(std::string& text)
{
    // Two blanks become one ideographic space, pairs taken from the left; a blank at the
    // very start, or after a blank and an element, becomes "&nbsp;".
    if (Contains(text, "  "))
        Replace(text, "/  /" + Jp().ideographicSpace + "/g");
    if (!text.empty() && text[0] == ' ')
        text.replace(0, 1, "&nbsp;");
    // For example, "a <br /> b" becomes "a <br />&nbsp;b", because the element pattern allows the
    // blank inside "br /".
    if (Contains(text, " <"))
        Replace(text, R"(/( <[^>]*?>) /$1&nbsp;/g)");
}

// Positions from Match are 1-based, hence at - 1. Scanning resumes just after each inserted
// element, so generated markup is never matched again. open counts the font elements still open;
// any left at the end of the line are closed there.
inline void Reference::ConvertFontTags(std::string& text, bool loud)
{
    int open = 0;
    int pos = 1;
    while (pos <= static_cast<int>(text.size())) {
        if (Match(text, kFontTag, pos).empty())
            break;
        const int at = Matches->First()->Position;
        const int length = Matches->First()->Length;
        const std::string tag = Groups->Get(0)->Text;
        const std::string key = Groups->Get(1)->Text;
        const std::string value = Groups->Get(2)->Text;

        std::string element;
        if (tag == ".") {
            element = "</font>";
            for (int i = 1; i < open; ++i)
                element += "</font><!--font_none-->";
            open = 0;
        } else if (tag.size() == 1) {
            element = "<font class=\"color_" + tag + "_\">";
            ++open;
        } else if (value == ".") {
            element = "</font><!--" + key + "-->";
            open = std::max(open - 1, 0);
        } else {
            element = OpenFontElement(tag, loud);
            ++open;
        }
        text.replace(static_cast<std::size_t>(at - 1), static_cast<std::size_t>(length), element);
        pos = at + static_cast<int>(element.size());
    }
    for (; open > 0; --open)
        text += "</font><!--font_none-->";
}

// The class list is built from the tag text. For example, "color=red size=+1" becomes "color_red
// size__1"; on a loud line with LogLargeDispLoud off it becomes "color_red size__1_".
inline std::string Reference::OpenFontElement(const std::string& tag, bool loud)
{
    std::string classes = tag;
    Replace(classes, "/(color|cl|c|size|font|ft|style)=/$1_/ig");
    Replace(classes, R"(/size_\+/size__/ig)");
    Replace(classes, R"(/(color|cl|c)_\+(hp|mp)/$1__$2/ig)");
    Replace(classes, "/(color|cl|c)_#777/$1_777/ig");
    if (loud && !Settings.Log->LogLargeDispLoud)
        Replace(classes, R"(/size_(_\d|\d|large)/size_$1_/ig)");

    std::string style;
    // An inline colour is added only for values that are not already covered by a class and that
    // pass IsSafeCssColor, for example "#ff0000".
    if (!Match(tag, "/(?:color|cl|c)=([^ ]+)/i").empty()) {
        const std::string colour = FirstGroup();
        if (!IsMatch(colour, R"(/(?:\+hp|\-hp|\+mp|\-mp|\#777|white|cyan|yellow)/i)")
            && classTagToHtml::IsSafeCssColor(colour))
            style += "color:" + colour + ";";
    }
    // The font name runs up to the next " key=" or to the end, so "font=MS Gothic size=2" yields
    // "MS Gothic".
    if (!Match(tag, "/(?:font|ft)=([^=]+?)(?: +[^ ]+=| *$)/i").empty()) {
        const std::string font = FirstGroup();
        if (classTagToHtml::IsSafeCssName(font))
            style += "font-family:" + font + ";";
    }

    std::string element = "<font class=\"" + classes + "\"";
    if (!style.empty())
        element += " style=\"" + style + "\"";
    return element + ">";
}

// Returns true when any picture was produced, which makes the caller skip link conversion. Image
// tags take precedence: addresses are turned into pictures only when no tag was converted.
inline bool Reference::ConvertImageTags(std::string& text, bool loud)
{
    const auto& log = *Settings.Log;
    if (!log.LogImageDisp || (loud && !log.LogImageDispLoud))
        return false;

    int converted = 0;
    if (Contains(text, "/*")) {
        int pos = 1;
        while (pos <= static_cast<int>(text.size())) {
            if (Match(text, kImageTag, pos).empty())
                break;
            const int at = Matches->First()->Position;
            const int length = Matches->First()->Length;
            const std::string tag = FirstGroup();
            // A null split result leaves the piece list empty, so the element gets no attributes.
            const TBRegexpTexts* split = Split(tag, "/ +/", 1, 32);
            const TBRegexpTexts pieces = split ? *split : TBRegexpTexts{};

            std::string element = "<img";
            element += FormatTextAttribute(pieces, "img", " src=\"%s\"");
            element += FormatTextAttribute(pieces, "align", " align=\"%s\"");
            std::string target;
            // The target is written only when its name passes IsSafeCssName.
            if (FindPiece(pieces, "target", target) && classTagToHtml::IsSafeCssName(target))
                element += FormatTextAttribute(pieces, "target", " style=\"/&target=%s&/\"");
            element += FormatNumberAttribute(pieces, "width", " width=\"%d\"", 0, 1000);
            element += FormatNumberAttribute(pieces, "height", " height=\"%d\"", 0, 1000);
            element += " />";

            text.replace(static_cast<std::size_t>(at - 1), static_cast<std::size_t>(length), element);
            pos = at + static_cast<int>(element.size());
            ++converted;
        }
    }
    if (converted > 0)
        return true;
    if (!log.LogImageDispURL || !Contains(text, "://"))
        return false;

    // Without link display, every image address in the text runs becomes a picture. MatchCount is
    // summed over the runs, with negative values treated as zero.
    if (!log.LogImageLinkDisp) {
        const std::string picture = "/" + kImageAddress + R"(/<img src="$1" align="top" \/>/gi)";
        int replaced = 0;
        ForEachTextRun(text, [&](std::string& run) {
            Replace(run, picture);
            replaced += std::max(MatchCount, 0);
        });
        return replaced > 0;
    }

    // The picture of the first address is followed by a line break and a link to it at the
    // end of the line; the pictures of further addresses are closed at once, so the line
    // stays well formed.
    const std::string picture = "/" + kImageAddress + "/i";
    std::string address;
    ForEachTextRun(text, [&](std::string& run) {
        int pos = 1;
        while (pos <= static_cast<int>(run.size())) {
            if (Match(run, picture, pos).empty())
                break;
            const int at = Matches->First()->Position;
            const int length = Matches->First()->Length;
            const std::string found = FirstGroup();
            std::string element = "<div><img src=\"" + found + "\" align=\"top\" />";
            // The first picture's div is left open and is closed by the tail appended after the
            // loop.
            if (address.empty())
                address = found;
            else
                element += "</div>";
            run.replace(static_cast<std::size_t>(at - 1), static_cast<std::size_t>(length), element);
            pos = at + static_cast<int>(element.size());
        }
    });
    if (address.empty())
        return false;
    text += "<br /><a href=\"" + address + "\">" + address + "</a></div>";
    return true;
}

inline std::string Reference::FormatTextAttribute(const TBRegexpTexts& pieces, std::string_view key,
                                                std::string_view format)
{
    std::string value;
    // A missing key or an empty value leaves the attribute out entirely.
    if (!FindPiece(pieces, key, value) || value.empty())
        return {};
    return Fill(format, "%s", value);
}

inline std::string Reference::FormatNumberAttribute(const TBRegexpTexts& pieces, std::string_view key,
                                                  std::string_view format, int lower, int upper)
{
    std::string value;
    if (!FindPiece(pieces, key, value) || value.empty())
        return {};
    int number = 0;
    const char* first = value.data();
    const char* last = value.data() + value.size();
    // from_chars rejects a leading '+', so it is skipped here; value is not empty, so reading
    // *first is valid. A lone "+" leaves first == last and yields 0.
    if (*first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, number);
    // Non-numeric input, trailing characters or overflow give 0 before the clamp. For example,
    // "12px" gives 0, "-5" gives 0 and "2000" gives 1000.
    if (error != std::errc() || end != last || first == last)
        number = 0;
    number = std::clamp(number, lower, upper);
    return Fill(format, "%d", std::to_string(number));
}

// The check runs on a copy with all elements removed: it requires up to 31 characters other than
// '&', optionally in brackets, at the start of the line before " &gt;". The replacement then wraps
// only the first such name in the real HTML; the name cannot cross a '>'. For example, "Bob &gt;
// hi" becomes "<font class="class_name">Bob</font> &gt; hi".
inline void Reference::HighlightSpeakerName(std::string& html)
{
    if (!Contains(html, " &gt;"))
        return;
    std::string bare = html;
    if (Contains(bare, "<"))
        Replace(bare, "/<.*?>//gi");
    if (!IsMatch(bare, R"(/^(\[?[^&]{1,31}?\]?) &gt;/i)"))
        return;
    Replace(html, R"(/(\[?(?:(?!&gt;)[^>])+?\]?) &gt;/<font class="class_name">$1<\/font> &gt;/i)");
}


} // namespace LogTest
