#include "client/log/TagToHtml.h"

#include "client/config/ConfigEx.h"
#include "client/log/HtmlText.h"
#include "foundation/TextUtils.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace Qor {

namespace {

// The code page 932 texts the rules use, converted once.
struct Texts {
    std::string heart = Platform::Cp932::FromUtf8OrThrow("はーと");
    std::string monaLisa = Platform::Cp932::FromUtf8OrThrow("もなりざ");
    std::string ideographicSpace = Platform::Cp932::FromUtf8OrThrow("\u3000");
    std::string fullWidthAsterisk = Platform::Cp932::FromUtf8OrThrow("＊");

    std::string heartToHtml = "/" + heart + "/&hearts;/g";
    std::string monaLisaToHtml =
        "/" + monaLisa
        + R"(/<font style="font-family:webdings;font-size:500%;line-height:100%">&#0159;<\/font>/g)";
    std::string ideographicSpaceToBlanks = "/" + ideographicSpace + "/  /gi";
    std::string heartToText = "/&hearts;/" + heart + "/gi";
    // The element as ToHtml writes it, and as a browser used to give it back.
    std::string monaLisaWrittenToText =
        R"(/<font style="font-family:webdings;font-size:500%;line-height:100%">&#0159;<\/font>/)"
        + monaLisa + "/gi";
    std::string monaLisaToText =
        R"(/<font style="font-size: 500%; line-height: 100%; font-family: webdings">&#0159;<\/font>/)"
        + monaLisa + "/gi";
};

const Texts& Jp()
{
    static const Texts texts;
    return texts;
}

const std::string kFontTag = R"(/\/\*(\.|[a-zA-Z]|(color|cl|c|size|font|ft|style)=(.+?))\*\//i)";
const std::string kImageTag = R"(/\/\*(img=.+?)\*\//i)";
const std::string kImageWindowTag = R"(/\/\*(img_wnd=.*?)\*\//)";
const std::string kAddress = R"(s?https?:\/\/[-_.!~*'()a-zA-Z0-9;\/?:\@&=+\$,%#]+)";
const std::string kImageAddress = "(" + kAddress + R"(\.(?:gif|jpg|jpeg|png|bmp)))";

// ASCII needles only: such a needle never starts inside a double-byte character, so a byte
// search finds exactly what a pattern would. Used to skip rules that cannot apply.
bool Contains(const std::string& text, std::string_view needle)
{
    return text.find(needle) != std::string::npos;
}

using Platform::Cp932::AsciiLower;
using Platform::Cp932::EqualsIgnoringAsciiCase;

// ASCII needles only, as Contains.
bool ContainsNoCase(const std::string& text, std::string_view needle)
{
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [](char a, char b) { return AsciiLower(a) == AsciiLower(b); })
        != text.end();
}

bool IsHexDigit(char c)
{
    return Platform::Cp932::HexDigitValue(c) >= 0;
}

// `format` with its first `placeholder` replaced by `value`.
std::string Fill(std::string_view format, std::string_view placeholder, std::string_view value)
{
    std::string out(format);
    const std::size_t at = out.find(placeholder);
    if (at != std::string::npos)
        out.replace(at, placeholder.size(), value);
    return out;
}

// The value of the first piece named `key` (the text before "=", any case); false when no
// piece has that name.
bool FindPiece(const TBRegexpTexts& pieces, std::string_view key, std::string& value)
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

// Calls fn on each run of text between the elements (which, in escaped text, are the only
// places where "<" and ">" stand) and puts the runs back; the elements stay untouched, so no
// rule for text ever writes into an attribute value.
template <class F>
void ForEachTextRun(std::string& text, F&& fn)
{
    if (!Contains(text, "<")) {
        fn(text);
        return;
    }
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lt = text.find('<', pos);
        std::string run = text.substr(pos, lt == std::string::npos ? std::string::npos : lt - pos);
        if (!run.empty())
            fn(run);
        out += run;
        if (lt == std::string::npos)
            break;
        const std::size_t gt = text.find('>', lt);
        if (gt == std::string::npos) {
            out.append(text, lt, std::string::npos);
            break;
        }
        out.append(text, lt, gt - lt + 1);
        pos = gt + 1;
    }
    text.swap(out);
}

} // namespace

classTagToHtml::classTagToHtml(const classConfigEx& settings) : Settings(settings) {}

void classTagToHtml::Replace(std::string& text, const std::string& pattern)
{
    text = Subst(text, pattern, 1);
}

// ---------------------------------------------------------------------------------------
// Markup to HTML

void classTagToHtml::ToHtml(std::string& text, bool lineBreakAtEnd)
{
    EscapeHtml(text);
    ConvertTags(text, lineBreakAtEnd);
}

void classTagToHtml::EscapeHtml(std::string& text)
{
    if (text.find_first_of("&<>\"'") != std::string::npos)
        text = Html::Escape(text);
}

void classTagToHtml::ConvertTags(std::string& text, bool lineBreakAtEnd)
{
    const bool loud = !text.empty() && text[0] == '(';
    const Texts& jp = Jp();

    if (text.find(jp.heart) != std::string::npos)
        Replace(text, jp.heartToHtml);
    if (text.find(jp.monaLisa) != std::string::npos)
        Replace(text, jp.monaLisaToHtml);

    const bool hasTags = Contains(text, "/*");
    if (hasTags) {
        Replace(text, R"(/\/\*br\*\//<br class="qor_tag">/ig)");
        ConvertFontTags(text, loud);
    }

    if (hasTags && IsMatch(text, kImageWindowTag)) {
        // A picture for the picture window: no pictures and no links in the log line.
        Replace(text, R"(/\/\*(img_wnd=.*?)\*\//<!--$1-->/ig)");
    } else {
        const bool images = ConvertImageTags(text, loud);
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

    ExpandTabsAfterName(text);
    ReplaceBlanks(text);
}

void classTagToHtml::ExpandTabsAfterName(std::string& text)
{
    // Columns count bytes from the character after the first "&gt; "; a line without one
    // keeps its TABs. A width below 1 counts as 1.
    const std::size_t at = text.find("&gt; ");
    if (at == std::string::npos || !Contains(text, "\t"))
        return;
    const std::size_t rest = at + 5;
    text = text.substr(0, rest) + ExpandTabs(text.substr(rest), Settings.Log->TabWidth);
}

void classTagToHtml::ReplaceBlanks(std::string& text)
{
    // Two blanks become one ideographic space, pairs taken from the left; a blank at the
    // very start, or after a blank and an element, becomes "&nbsp;".
    if (Contains(text, "  "))
        Replace(text, "/  /" + Jp().ideographicSpace + "/g");
    if (!text.empty() && text[0] == ' ')
        text.replace(0, 1, "&nbsp;");
    if (Contains(text, " <"))
        Replace(text, R"(/( <[^>]*?>) /$1&nbsp;/g)");
}

void classTagToHtml::ConvertFontTags(std::string& text, bool loud)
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

std::string classTagToHtml::OpenFontElement(const std::string& tag, bool loud)
{
    std::string classes = tag;
    Replace(classes, "/(color|cl|c|size|font|ft|style)=/$1_/ig");
    Replace(classes, R"(/size_\+/size__/ig)");
    Replace(classes, R"(/(color|cl|c)_\+(hp|mp)/$1__$2/ig)");
    Replace(classes, "/(color|cl|c)_#777/$1_777/ig");
    if (loud && !Settings.Log->LogLargeDispLoud)
        Replace(classes, R"(/size_(_\d|\d|large)/size_$1_/ig)");

    std::string style;
    if (!Match(tag, "/(?:color|cl|c)=([^ ]+)/i").empty()) {
        const std::string colour = FirstGroup();
        if (!IsMatch(colour, R"(/(?:\+hp|\-hp|\+mp|\-mp|\#777|white|cyan|yellow)/i)")
            && IsSafeCssColor(colour))
            style += "color:" + colour + ";";
    }
    if (!Match(tag, "/(?:font|ft)=([^=]+?)(?: +[^ ]+=| *$)/i").empty()) {
        const std::string font = FirstGroup();
        if (IsSafeCssName(font))
            style += "font-family:" + font + ";";
    }

    std::string element = "<font class=\"" + classes + "\"";
    if (!style.empty())
        element += " style=\"" + style + "\"";
    return element + ">";
}

bool classTagToHtml::ConvertImageTags(std::string& text, bool loud)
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
            const TBRegexpTexts* split = Split(tag, "/ +/", 1, 32);
            const TBRegexpTexts pieces = split ? *split : TBRegexpTexts{};

            std::string element = "<img";
            element += FormatTextAttribute(pieces, "img", " src=\"%s\"");
            element += FormatTextAttribute(pieces, "align", " align=\"%s\"");
            std::string target;
            if (FindPiece(pieces, "target", target) && IsSafeCssName(target))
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

std::string classTagToHtml::FormatTextAttribute(const TBRegexpTexts& pieces, std::string_view key,
                                                std::string_view format)
{
    std::string value;
    if (!FindPiece(pieces, key, value) || value.empty())
        return {};
    return Fill(format, "%s", value);
}

std::string classTagToHtml::FormatNumberAttribute(const TBRegexpTexts& pieces, std::string_view key,
                                                  std::string_view format, int lower, int upper)
{
    std::string value;
    if (!FindPiece(pieces, key, value) || value.empty())
        return {};
    int number = 0;
    const char* first = value.data();
    const char* last = value.data() + value.size();
    if (*first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last || first == last)
        number = 0;
    number = std::clamp(number, lower, upper);
    return Fill(format, "%d", std::to_string(number));
}

void classTagToHtml::AddTimeStamp(std::string& html)
{
    if (!Settings.Log->LogDispTime)
        return;
    const std::time_t now = Platform::Clock::Current().WallNow();
    std::tm local{};
    localtime_r(&now, &local);
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", local.tm_hour, local.tm_min);
    html.insert(0, std::string("<font class=\"class_time\">") + time + " </font>");
}

void classTagToHtml::HighlightSpeakerName(std::string& html)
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

// ---------------------------------------------------------------------------------------
// Safe style values

bool classTagToHtml::IsSafeCssColor(std::string_view value)
{
    if (value.empty())
        return false;
    if (value[0] == '#') {
        const std::string_view digits = value.substr(1);
        const std::size_t n = digits.size();
        return (n == 3 || n == 4 || n == 6 || n == 8)
            && std::all_of(digits.begin(), digits.end(), IsHexDigit);
    }
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

bool classTagToHtml::IsSafeCssName(std::string_view value)
{
    if (value.empty())
        return false;
    static constexpr std::string_view refused = ";:(){}<>\\\"'";
    for (std::size_t i = 0; i < value.size();) {
        const std::size_t length = Platform::Cp932::CharLength(value, i);
        if (length == 1) {
            const unsigned char c = static_cast<unsigned char>(value[i]);
            if (c < 0x20 || c == 0x7F || refused.find(static_cast<char>(c)) != std::string_view::npos)
                return false;
        }
        i += length;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// HTML to markup, and the copy filters

void classTagToHtml::FromHtml(std::string& html)
{
    HtmlToTagText(html);
    UnescapeHtml(html);
}

void classTagToHtml::HtmlToTagText(std::string& html)
{
    const Texts& jp = Jp();
    if (html.find(jp.ideographicSpace) != std::string::npos)
        Replace(html, jp.ideographicSpaceToBlanks);
    if (ContainsNoCase(html, "&nbsp;"))
        Replace(html, "/&nbsp;/ /gi");
    if (ContainsNoCase(html, "webdings"))
        Replace(html, jp.monaLisaWrittenToText);

    FontsToTags(html);

    if (ContainsNoCase(html, "&hearts;"))
        Replace(html, jp.heartToText);
    if (ContainsNoCase(html, "webdings"))
        Replace(html, jp.monaLisaToText);

    ImagesToTags(html);

    if (!Contains(html, "<"))
        return;
    // A link comes back as its address, whether or not it was written to open a new window.
    Replace(html, R"re(/<a href="(.*?)"(?: target="?_blank"?)?>.*?<\/a>/$1/gi)re");
    Replace(html, R"(/<!--(.*?)-->/\/\*$1\*\//gi)");
    Replace(html, R"(/<(.*?)>/\/*$1*\//gi)");
}

void classTagToHtml::FontsToTags(std::string& html)
{
    const bool elements = Contains(html, "<");
    if (elements) {
        Replace(html, R"(/<font class="?class_time"?>(.+?)<\/font>/\/*color=teal*\/$1\/*.*\//gi)");
        Replace(html, R"(/<font class="?class_name"?>(.+?)<\/font>/$1/gi)");
        Replace(html, R"(/<font class="?class_system_ok"?>(.+?)<\/font>/\/*color=teal*\/$1\/*.*\//gi)");
        Replace(html, R"(/<font class="?class_system_ng"?>(.+?)<\/font>/\/*color=red*\/$1\/*.*\//gi)");
        Replace(html, R"(/<br class="?qor_tag"?>/\/*br*\//ig)");
    }

    // Trailing blanks and control characters go (a trail byte is never one of them).
    std::size_t end = html.size();
    while (end > 0 && static_cast<unsigned char>(html[end - 1]) <= 0x20)
        --end;
    html.resize(end);
    if (!elements)
        return;

    int pos = 1;
    while (pos <= static_cast<int>(html.size())) {
        if (Match(html, "/<font +(.+?) *>/i", pos).empty())
            break;
        const int at = Matches->First()->Position;
        const int length = Matches->First()->Length;
        const std::string attributes = FirstGroup();

        std::string tag;
        if (!Match(attributes, R"(/class="?color_(.)_/i)").empty()) {
            tag = "/*" + FirstGroup() + "*/";
        } else if (!Match(attributes, R"re(/class="(.+?)"/i)re").empty()
                   || !Match(attributes, R"(/class=([^"][^ >]*)/i)").empty()) {
            std::string classes = FirstGroup();
            Replace(classes, "/(color|cl|c|size|font|ft|style)_/$1=/ig");
            Replace(classes, "/size=_/size=+/ig");
            Replace(classes, R"(/size=(\+?\d+)_/size=$1/ig)");
            Replace(classes, "/size=large_/size=large/ig");
            Replace(classes, "/(color|cl|c)=_(hp|mp)/$1=+$2/ig");
            Replace(classes, "/(color|cl|c)=_777/$1=#777/ig");
            tag = "/*" + classes + "*/";
        }
        html.replace(static_cast<std::size_t>(at - 1), static_cast<std::size_t>(length), tag);
        pos = at + static_cast<int>(tag.size());
    }

    Replace(html, R"(/<\/font><\!--font_none-->//gi)");
    Replace(html, R"(/<\/font><\!--(color|cl|c|size|font|ft|style)-->/\/*$1=.*\//gi)");
    Replace(html, R"(/<\/font>/\/*.*\//gi)");
}

void classTagToHtml::ImagesToTags(std::string& html)
{
    int pos = 1;
    while (pos <= static_cast<int>(html.size())) {
        if (Match(html, "/<img +(src=.+?) *>/i", pos).empty())
            break;
        const int at = Matches->First()->Position;
        const int length = Matches->First()->Length;
        std::string attributes = FirstGroup();
        attributes.erase(std::remove(attributes.begin(), attributes.end(), '"'), attributes.end());
        const TBRegexpTexts* split = Split(attributes, "/ +/", 1, 32);
        const TBRegexpTexts pieces = split ? *split : TBRegexpTexts{};

        std::string tag = "/*";
        tag += FormatTextAttribute(pieces, "src", "img=%s");
        tag += FormatTextAttribute(pieces, "width", " width=%s");
        tag += FormatTextAttribute(pieces, "height", " height=%s");
        tag += FormatTextAttribute(pieces, "align", " align=%s");
        tag += FormatTextAttribute(pieces, "original_qor_tag_target", " target=%s");
        tag += "*/";
        html.replace(static_cast<std::size_t>(at - 1), static_cast<std::size_t>(length), tag);
        pos = at + static_cast<int>(tag.size());
    }
}

void classTagToHtml::UnescapeHtml(std::string& text)
{
    // One pass: each reference is decoded once, so "&amp;lt;" gives back "&lt;".
    static constexpr struct {
        std::string_view entity;
        char character;
    } references[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    if (!Contains(text, "&"))
        return;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool decoded = false;
        if (text[i] == '&') {
            for (const auto& r : references) {
                if (EqualsIgnoringAsciiCase(std::string_view(text).substr(i, r.entity.size()), r.entity)) {
                    out += r.character;
                    i += r.entity.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded)
            out += text[i++];
    }
    text.swap(out);
}

void classTagToHtml::BrToCrLf(std::string& text)
{
    if (ContainsNoCase(text, "<br"))
        Replace(text, R"(/<br *\/?>/\r\n/gi)");
}

void classTagToHtml::RemoveCrLf(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (text[i] != '\n')
            out += text[i];
    }
    text.swap(out);
}

void classTagToHtml::RemoveTimeStamp(std::string& html)
{
    if (ContainsNoCase(html, "class_time"))
        Replace(html, R"(/<font class="?class_time"?>(?:.*?)<\/font>//gi)");
}

void classTagToHtml::RemoveSpeakerName(std::string& html)
{
    if (ContainsNoCase(html, "class_name"))
        Replace(html, R"(/<font class="?class_name"?>.+?<\/font> &gt; //gi)");
}

void classTagToHtml::RemoveHtmlTags(std::string& html)
{
    if (Contains(html, "<"))
        Replace(html, "/<.+?>//gi");
}

void classTagToHtml::DisarmTags(std::string& text)
{
    // "/" and "*" are never part of a double-byte character.
    const std::string& asterisk = Jp().fullWidthAsterisk;
    for (std::size_t at = text.find("/*"); at != std::string::npos; at = text.find("/*", at + 1 + asterisk.size()))
        text.replace(at + 1, 1, asterisk);
}

} // namespace Qor
