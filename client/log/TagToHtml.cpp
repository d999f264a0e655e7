#include "client/log/TagToHtml.h"

#include "client/characters/OwnMatch.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlText.h"
#include "client/log/MarkupScan.h"
#include "client/log/PictureSource.h"
#include "foundation/TextUtils.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

namespace Qor {

struct TTagLinePiece {
    std::string text;
    bool element = false;
};

namespace {

// The code page 932 texts the rules use, converted once.
struct TTagTexts {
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

const TTagTexts& TagTexts()
{
    // Never destroyed: a connection thread may still use it while exit() runs the static
    // destructors, before the exit hook has stopped the threads.
    static const TTagTexts& texts = *new TTagTexts;
    return texts;
}

// memmem: std::string::find looks for the needle's first byte with one memchr call per hit,
// which for a blank means a call for every word of a line.
std::size_t Find(const std::string& text, std::string_view needle, std::size_t from = 0)
{
    if (from > text.size())
        return std::string::npos;
    const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : std::string::npos;
}

// ASCII needles only: such a needle never starts inside a double-byte character, so a byte
// search finds exactly what a pattern would. Used to skip rules that cannot apply.
bool Contains(const std::string& text, std::string_view needle)
{
    return Find(text, needle) != std::string::npos;
}

using Platform::Cp932::AsciiLower;
using Platform::Cp932::EqualsIgnoringAsciiCase;

// ASCII needles only, as Contains.
bool ContainsNoCase(std::string_view text, std::string_view needle)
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

// `value` without a lead byte that stands alone at its end. Such a byte is no character; a reader
// that pairs it with the next byte would take the quote that closes an attribute as its second
// half and read on into the line's text as attributes.
std::string_view WithoutLoneLeadByte(std::string_view value)
{
    std::size_t last = 0;
    for (std::size_t i = 0; i < value.size(); i += Platform::Cp932::CharLength(value, i))
        last = i;
    if (!value.empty() && last == value.size() - 1
        && Platform::Cp932::IsLeadByte(static_cast<unsigned char>(value[last])))
        value.remove_suffix(1);
    return value;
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

// ---- the line on its way to HTML ------------------------------------------------------------
//
// Every rule below is written as a scan that reproduces what its pattern would match (leftmost
// match, code page 932 characters as the matcher counts them), looking at every byte a bounded
// number of times, so a line of any length and any nesting converts in linear time.

constexpr std::size_t npos = std::string::npos;

// The matcher's character: a lead byte followed by a trail byte is one, any other byte is one.
using MarkupScan::UnitAt;

bool StartsNoCase(std::string_view s, std::size_t i, std::string_view word)
{
    return i <= s.size() && s.size() - i >= word.size() && EqualsIgnoringAsciiCase(s.substr(i, word.size()), word);
}

bool At(std::string_view s, std::size_t i, char c)
{
    return i < s.size() && s[i] == c;
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Finds an ASCII needle whose first byte is never a trail byte (so a byte search finds exactly
// the matcher's matches). Calls come with a start that grows, or falls back only a few bytes;
// the text is searched once from left to right.
class Finder {
public:
    Finder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

    std::size_t From(std::size_t from)
    {
        if (!started_ || (from > base_ && found_ != npos && from > found_)) {
            started_ = true;
            base_ = from;
            found_ = text_.find(needle_, from);
            return found_;
        }
        if (from >= base_)
            return found_;
        // Just before the last start: look at the few bytes in between only.
        const std::size_t span = base_ - from + needle_.size() - 1;
        const std::size_t near = text_.substr(from, span).find(needle_);
        return near != npos ? from + near : found_;
    }

private:
    std::string_view text_;
    std::string_view needle_;
    bool started_ = false;
    std::size_t base_ = 0;
    std::size_t found_ = npos;
};

// A line as runs of the server's text (escaped) between the elements the converter wrote. Each
// rule reads only the runs of text, so no value a rule takes from a tag reaches into an element
// that an earlier rule wrote.
using Piece = TTagLinePiece;
using Pieces = std::vector<Piece>;

class PieceWriter {
public:
    void Text(std::string_view text)
    {
        if (text.empty())
            return;
        if (!out.empty() && !out.back().element)
            out.back().text.append(text);
        else
            out.push_back({std::string(text), false});
    }
    void Element(std::string element) { out.push_back({std::move(element), true}); }

    Pieces out;
};

// Calls fn(text, writer) for each run of text; the elements pass unchanged.
template <class F>
void Rewrite(Pieces& pieces, F&& fn)
{
    PieceWriter w;
    w.out.reserve(pieces.size() + 4);
    for (Piece& p : pieces) {
        if (p.element)
            w.out.push_back(std::move(p));
        else
            fn(std::string_view(p.text), w);
    }
    pieces.swap(w.out);
}

bool AnyText(const Pieces& pieces, std::string_view needle)
{
    return std::any_of(pieces.begin(), pieces.end(),
                       [&](const Piece& p) { return !p.element && p.text.find(needle) != npos; });
}

std::string Join(Pieces& pieces)
{
    std::size_t size = 0;
    for (const Piece& p : pieces)
        size += p.text.size();
    std::string out;
    out.reserve(size + 16);
    for (const Piece& p : pieces)
        out += p.text;
    return out;
}

// Replaces each whole-character occurrence of `word` (code page 932) by `replacement`, written as
// text or as an element.
void ReplaceWord(Pieces& pieces, const std::string& word, const std::string& replacement, bool element)
{
    Rewrite(pieces, [&](std::string_view s, PieceWriter& w) {
        std::size_t copied = 0;
        for (std::size_t i = 0; i < s.size();) {
            if (s.compare(i, word.size(), word) == 0) {
                w.Text(s.substr(copied, i - copied));
                if (element)
                    w.Element(replacement);
                else
                    w.Text(replacement);
                i += word.size();
                copied = i;
            } else {
                i += UnitAt(s, i);
            }
        }
        w.Text(s.substr(copied));
    });
}

// The end of a tag whose value is `.+?` (or `.*?` when it may be empty) starting at v: the
// position of the first "*/" after it when no line feed stands before it. With `noOpening`, a
// value that holds "/*" is no match either: a tag never reaches over the start of another.
struct TagScan {
    explicit TagScan(std::string_view s) : text(s), closes(s, "*/"), breaks(s, "\n"), opens(s, "/*") {}

    std::size_t Close(std::size_t v, bool mayBeEmpty, bool noOpening)
    {
        if (!mayBeEmpty && v >= text.size())
            return npos;
        const std::size_t close = closes.From(mayBeEmpty ? v : v + UnitAt(text, v));
        if (close == npos)
            return npos;
        const std::size_t lf = breaks.From(v);
        if (lf != npos && lf < close)
            return npos;
        if (noOpening) {
            const std::size_t inner = opens.From(v);
            if (inner != npos && inner + 1 < close)
                return npos;
        }
        return close;
    }

    std::string_view text;
    Finder closes, breaks, opens;
};

// "s?https?://" (any case when `anyCase`) at i followed by at least one address character: the
// end of the scheme, or npos.
bool IsAddressChar(char c)
{
    static constexpr std::string_view others = "-_.!~*'();/?:@&=+$,%#";
    return IsAsciiLetter(c) || IsDigit(c) || others.find(c) != npos;
}

// An address ends where a tag begins: "/*" never goes into an attribute.
bool IsAddressCharAt(std::string_view s, std::size_t i)
{
    return i < s.size() && IsAddressChar(s[i]) && !(s[i] == '/' && At(s, i + 1, '*'));
}

std::size_t SchemeEnd(std::string_view s, std::size_t i, bool anyCase)
{
    auto is = [&](std::size_t at, std::string_view word) {
        return anyCase ? StartsNoCase(s, at, word) : s.compare(at, word.size(), word) == 0;
    };
    std::size_t j = i;
    if (is(j, "s"))
        ++j;
    if (!is(j, "http"))
        return npos;
    j += 4;
    if (is(j, "s"))
        ++j;
    if (s.compare(j, 3, "://") != 0)
        return npos;
    j += 3;
    // "://*" would put "/*" into the address: no address starts so.
    return IsAddressCharAt(s, j) && s[j] != '*' ? j : npos;
}

// The addresses of one run of text, as `s?https?://[...]+` (links) or that followed by a picture
// extension (pictures): calls found(begin, end) for each match, left to right.
template <class F>
void ForEachAddress(std::string_view s, bool pictures, F&& found)
{
    std::size_t runStart = npos, runEnd = 0, lastPicture = npos;  // the run of address characters
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        const bool candidate = c == 'h' || c == 's' || (pictures && (c == 'H' || c == 'S'));
        const std::size_t scheme = candidate ? SchemeEnd(s, i, pictures) : npos;
        if (scheme == npos) {
            i += UnitAt(s, i);
            continue;
        }
        if (runStart == npos || scheme >= runEnd || scheme < runStart) {
            runStart = scheme;
            runEnd = scheme;
            while (IsAddressCharAt(s, runEnd))
                ++runEnd;
            lastPicture = npos;
            if (pictures) {
                // The last ".gif", ".jpg", ".jpeg", ".png" or ".bmp" of the run after its
                // first character: the greedy run gives back to it.
                for (std::size_t q = runEnd; q-- > runStart + 1;) {
                    if (s[q] != '.')
                        continue;
                    std::size_t length = 0;
                    for (std::string_view ext : {"gif", "jpg", "jpeg", "png", "bmp"})
                        if (StartsNoCase(s, q + 1, ext)) {
                            length = ext.size();
                            break;
                        }
                    if (length) {
                        lastPicture = q + 1 + length;
                        break;
                    }
                }
            }
        }
        std::size_t end = runEnd;
        if (pictures) {
            if (lastPicture == npos || lastPicture < scheme + 2) {
                i += 1;
                continue;
            }
            end = lastPicture;
        }
        found(i, end);
        i = end;
    }
}

// `text` rewritten from left to right: where at(text, i, length, replacement) answers true the
// match is replaced and the scan goes on after it.
template <class F>
std::string Substitute(std::string_view text, F&& at)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        std::string replacement;
        if (at(text, i, length, replacement) && length > 0) {
            out += replacement;
            i += length;
        } else {
            const std::size_t u = UnitAt(text, i);
            out.append(text.substr(i, u));
            i += u;
        }
    }
    return out;
}

constexpr std::string_view kFontKeys[] = {"color", "cl", "c", "size", "font", "ft", "style"};
constexpr std::string_view kColourKeys[] = {"color", "cl", "c"};

// The key of kFontKeys (or of `keys`) that stands at i followed by `after`, as written; empty when none.
template <std::size_t N>
std::string_view KeyAt(std::string_view s, std::size_t i, const std::string_view (&keys)[N], std::string_view after)
{
    if (i >= s.size())
        return {};
    const char first = AsciiLower(s[i]);
    for (std::string_view key : keys)
        if (key[0] == first && StartsNoCase(s, i, key) && s.compare(i + key.size(), after.size(), after) == 0)
            return s.substr(i, key.size());
    return {};
}

// The copy of a text with some of its parts replaced, written in one pass while the text itself
// stays as it is for the searches: replacing in place moved the whole rest of a long text at
// every part.
class TTextRewrite {
public:
    explicit TTextRewrite(std::string& text) : text_(text) {}

    // Replaces the `length` bytes at `at` (after the last replaced ones) by `by`.
    void Replace(std::size_t at, std::size_t length, std::string_view by)
    {
        out_.append(text_, copied_, at - copied_);
        out_ += by;
        copied_ = at + length;
        replaced_ = true;
    }

    // Puts the copy in place of the text.
    void Finish()
    {
        if (!replaced_)
            return;
        out_.append(text_, copied_);
        text_.swap(out_);
    }

private:
    std::string& text_;
    std::string out_;
    std::size_t copied_ = 0;
    bool replaced_ = false;
};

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
    if (Html::NeedsEscape(text))
        text = Html::Escape(text);
}

void classTagToHtml::ConvertTags(std::string& text, bool lineBreakAtEnd)
{
    const bool loud = !text.empty() && text[0] == '(';
    const TTagTexts& jp = TagTexts();
    const auto& log = *Settings.Log;

    Pieces pieces;
    pieces.push_back({std::move(text), false});
    if (pieces[0].text.find(jp.heart) != npos)
        ReplaceWord(pieces, jp.heart, "&hearts;", false);
    if (pieces[0].text.find(jp.monaLisa) != npos)
        ReplaceWord(pieces, jp.monaLisa,
                    R"(<font style="font-family:webdings;font-size:500%;line-height:100%">&#0159;</font>)", true);

    const bool hasTags = AnyText(pieces, "/*");
    if (hasTags) {
        Rewrite(pieces, [](std::string_view s, PieceWriter& w) {
            std::size_t copied = 0;
            for (std::size_t p = s.find("/*"); p != npos; p = s.find("/*", p + 1)) {
                if (p < copied || !StartsNoCase(s, p + 2, "br*/"))
                    continue;
                w.Text(s.substr(copied, p - copied));
                w.Element(R"(<br class="qor_tag">)");
                copied = p + 6;
            }
            w.Text(s.substr(copied));
        });
        ConvertFontTags(pieces, loud);
    }

    if (hasTags && HasImageWindowTag(pieces)) {
        // A picture for the picture window: no pictures and no links in the log line.
        Rewrite(pieces, [](std::string_view s, PieceWriter& w) {
            TagScan scan(s);
            std::size_t copied = 0;
            for (std::size_t p = s.find("/*"); p != npos; p = s.find("/*", p + 1)) {
                if (p < copied || !StartsNoCase(s, p + 2, "img_wnd="))
                    continue;
                const std::size_t close = scan.Close(p + 10, true, false);
                if (close == npos)
                    continue;
                w.Text(s.substr(copied, p - copied));
                w.Element("<!--" + std::string(s.substr(p + 2, close - p - 2)) + "-->");
                copied = close + 2;
            }
            w.Text(s.substr(copied));
        });
    } else {
        const bool images = ConvertImageTags(pieces, loud);
        if (!images && log.LogUrlLink && AnyText(pieces, "://")) {
            Rewrite(pieces, [](std::string_view s, PieceWriter& w) {
                std::size_t copied = 0;
                ForEachAddress(s, false, [&](std::size_t begin, std::size_t end) {
                    const std::string address(s.substr(begin, end - begin));
                    w.Text(s.substr(copied, begin - copied));
                    w.Element("<a href=\"" + address + "\">" + address + "</a>");
                    copied = end;
                });
                w.Text(s.substr(copied));
            });
        }
    }

    if (AnyText(pieces, "/*")) {
        const bool comments = !Settings.NotInterpretedTagDisp;
        Rewrite(pieces, [comments](std::string_view s, PieceWriter& w) {
            // "/**/", then "to=" tags, then (unless shown as they are) every other tag, each
            // rule over what the one before left as text.
            PieceWriter empty;
            std::size_t copied = 0;
            for (std::size_t p = s.find("/**/"); p != npos; p = s.find("/**/", p + 4)) {
                empty.Text(s.substr(copied, p - copied));
                empty.Element("<!---->");
                copied = p + 4;
            }
            empty.Text(s.substr(copied));
            PieceWriter to;
            for (Piece& piece : empty.out) {
                if (piece.element) {
                    to.out.push_back(std::move(piece));
                    continue;
                }
                const std::string_view t = piece.text;
                TagScan scan(t);
                std::size_t from = 0;
                for (std::size_t p = t.find("/*"); p != npos; p = t.find("/*", p + 1)) {
                    if (p < from || t.compare(p + 2, 3, "to=") != 0)
                        continue;
                    const std::size_t close = scan.Close(p + 5, true, false);
                    if (close == npos)
                        continue;
                    to.Text(t.substr(from, p - from));
                    to.Element("<!--" + std::string(t.substr(p + 2, close - p - 2)) + "-->");
                    from = close + 2;
                }
                to.Text(t.substr(from));
            }
            for (Piece& piece : to.out) {
                if (piece.element || !comments) {
                    if (piece.element)
                        w.out.push_back(std::move(piece));
                    else
                        w.Text(piece.text);
                    continue;
                }
                const std::string_view t = piece.text;
                TagScan scan(t);
                std::size_t from = 0;
                for (std::size_t p = t.find("/*"); p != npos; p = t.find("/*", p + 1)) {
                    if (p < from)
                        continue;
                    const std::size_t close = scan.Close(p + 2, true, false);
                    if (close == npos)
                        continue;
                    w.Text(t.substr(from, p - from));
                    w.Element("<!--" + std::string(t.substr(p + 2, close - p - 2)) + "-->");
                    from = close + 2;
                }
                w.Text(t.substr(from));
            }
        });
    }

    text = Join(pieces);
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

bool classTagToHtml::HasImageWindowTag(const std::vector<TTagLinePiece>& pieces)
{
    for (const Piece& piece : pieces) {
        if (piece.element)
            continue;
        const std::string_view s = piece.text;
        TagScan scan(s);
        for (std::size_t p = s.find("/*img_wnd="); p != npos; p = s.find("/*img_wnd=", p + 1))
            if (scan.Close(p + 10, true, false) != npos)
                return true;
    }
    return false;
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
    // very start, or after a blank and an element, becomes "&nbsp;". A blank is never part of
    // a double-byte character.
    if (Contains(text, "  ")) {
        const std::string& wide = TagTexts().ideographicSpace;
        std::string out;
        out.reserve(text.size());
        std::size_t copied = 0;
        for (std::size_t at = Find(text, "  "); at != npos; at = Find(text, "  ", copied)) {
            out.append(text, copied, at - copied);
            out += wide;
            copied = at + 2;
        }
        out.append(text, copied, npos);
        text.swap(out);
    }
    if (!text.empty() && text[0] == ' ')
        text.replace(0, 1, "&nbsp;");
    if (Contains(text, " <")) {
        std::string out;
        out.reserve(text.size() + 16);
        std::size_t copied = 0;
        for (std::size_t at = Find(text, " <"); at != npos; at = Find(text, " <", at + 1)) {
            if (at < copied)
                continue;
            const std::size_t gt = text.find('>', at + 2);
            if (gt == npos || !At(text, gt + 1, ' '))
                continue;
            out.append(text, copied, gt + 1 - copied);
            out += "&nbsp;";
            copied = gt + 2;
        }
        out.append(text, copied, npos);
        text.swap(out);
    }
}

void classTagToHtml::ConvertFontTags(std::vector<TTagLinePiece>& pieces, bool loud)
{
    int open = 0;
    Rewrite(pieces, [&](std::string_view s, PieceWriter& w) {
        TagScan scan(s);
        std::size_t copied = 0;
        for (std::size_t p = s.find("/*"); p != npos; p = s.find("/*", p + 1)) {
            if (p < copied)
                continue;
            std::string element;
            std::size_t end = npos;
            const std::size_t t = p + 2;
            if (At(s, t, '.') && s.compare(t + 1, 2, "*/") == 0) {
                element = "</font>";
                for (int i = 1; i < open; ++i)
                    element += "</font><!--font_none-->";
                open = 0;
                end = t + 3;
            } else if (t < s.size() && IsAsciiLetter(s[t]) && s.compare(t + 1, 2, "*/") == 0) {
                element = "<font class=\"color_" + std::string(1, s[t]) + "_\">";
                ++open;
                end = t + 3;
            } else if (const std::string_view key = KeyAt(s, t, kFontKeys, "="); !key.empty()) {
                const std::size_t v = t + key.size() + 1;
                const std::size_t close = scan.Close(v, false, true);
                if (close == npos)
                    continue;
                if (close - v == 1 && s[v] == '.') {
                    element = "</font><!--" + std::string(key) + "-->";
                    open = std::max(open - 1, 0);
                } else {
                    element = OpenFontElement(std::string(s.substr(t, close - t)), loud);
                    ++open;
                }
                end = close + 2;
            } else {
                continue;
            }
            w.Text(s.substr(copied, p - copied));
            w.Element(std::move(element));
            copied = end;
        }
        w.Text(s.substr(copied));
    });
    for (; open > 0; --open)
        pieces.push_back({"</font><!--font_none-->", true});
}

std::string classTagToHtml::OpenFontElement(const std::string& tag, bool loud)
{
    // The class: every "key=" becomes "key_", then the sizes and colours the style sheet
    // names.
    std::string classes = Substitute(tag, [](std::string_view s, std::size_t i, std::size_t& length, std::string& out) {
        const std::string_view key = KeyAt(s, i, kFontKeys, "=");
        if (key.empty())
            return false;
        length = key.size() + 1;
        out = std::string(key) + "_";
        return true;
    });
    const bool plus = Contains(classes, "_+");
    if (plus)
        classes = Substitute(classes, [](std::string_view s, std::size_t i, std::size_t& length, std::string& out) {
        if (!StartsNoCase(s, i, "size_+"))
            return false;
        length = 6;
        out = "size__";
        return true;
    });
    if (plus)
        classes = Substitute(classes, [](std::string_view s, std::size_t i, std::size_t& length, std::string& out) {
        const std::string_view key = KeyAt(s, i, kColourKeys, "_+");
        const std::size_t at = i + key.size() + 2;
        if (key.empty() || !(StartsNoCase(s, at, "hp") || StartsNoCase(s, at, "mp")))
            return false;
        length = key.size() + 4;
        out = std::string(key) + "__" + std::string(s.substr(at, 2));
        return true;
    });
    if (Contains(classes, "_#777"))
        classes = Substitute(classes, [](std::string_view s, std::size_t i, std::size_t& length, std::string& out) {
        const std::string_view key = KeyAt(s, i, kColourKeys, "_#777");
        if (key.empty())
            return false;
        length = key.size() + 5;
        out = std::string(key) + "_777";
        return true;
    });
    if (loud && !Settings.Log->LogLargeDispLoud && ContainsNoCase(classes, "size_"))
        classes = Substitute(classes, [](std::string_view s, std::size_t i, std::size_t& length, std::string& out) {
            if (!StartsNoCase(s, i, "size_"))
                return false;
            const std::size_t at = i + 5;
            std::size_t size = 0;
            if (At(s, at, '_') && at + 1 < s.size() && IsDigit(s[at + 1]))
                size = 2;
            else if (at < s.size() && IsDigit(s[at]))
                size = 1;
            else if (StartsNoCase(s, at, "large"))
                size = 5;
            else
                return false;
            length = 5 + size;
            out = "size_" + std::string(s.substr(at, size)) + "_";
            return true;
        });

    std::string style;
    // The colour: the first "color=", "cl=" or "c=" with its value up to a blank.
    for (std::size_t i = 0; i < tag.size(); i += UnitAt(tag, i)) {
        const std::string_view key = KeyAt(tag, i, kColourKeys, "=");
        const std::size_t v = i + key.size() + 1;
        if (key.empty() || v >= tag.size() || tag[v] == ' ')
            continue;
        std::size_t end = tag.find(' ', v);
        if (end == npos)
            end = tag.size();
        const std::string_view colour = std::string_view(tag).substr(v, end - v);
        bool named = false;  // a value the style sheet colours itself
        for (std::string_view word : {"+hp", "-hp", "+mp", "-mp", "#777", "white", "cyan", "yellow"})
            named = named || ContainsNoCase(colour, word);
        if (!named && IsSafeCssColor(colour))
            style += "color:" + std::string(colour) + ";";
        break;
    }
    // The font: the name after "font=" or "ft=" up to the next " key=" or the end (it may
    // hold blanks, never "=").
    std::size_t trailingBlanks = tag.size();
    while (trailingBlanks > 0 && tag[trailingBlanks - 1] == ' ')
        --trailingBlanks;
    for (std::size_t i = 0; i < tag.size(); i += UnitAt(tag, i)) {
        if (AsciiLower(tag[i]) != 'f')
            continue;
        std::string_view key;
        for (std::string_view k : {"font", "ft"})
            if (StartsNoCase(tag, i, k) && At(tag, i + k.size(), '=')) {
                key = k;
                break;
            }
        const std::size_t v = i + key.size() + 1;
        if (key.empty() || v >= tag.size() || tag[v] == '=')
            continue;
        std::size_t end = npos;
        std::size_t wordStart = npos;  // the word after the blanks at e, and whether it holds "=" after its first character
        bool wordHasKey = false;
        for (std::size_t e = v + UnitAt(tag, v);; e += UnitAt(tag, e)) {
            if (e >= trailingBlanks) {
                end = e;
                break;
            }
            if (tag[e] == ' ') {
                const std::size_t b = tag.find_first_not_of(' ', e);
                if (b != wordStart) {
                    wordStart = b;
                    std::size_t wordEnd = tag.find(' ', b);
                    if (wordEnd == npos)
                        wordEnd = tag.size();
                    const std::size_t eq = tag.find('=', b + UnitAt(tag, b));
                    wordHasKey = eq != npos && eq < wordEnd;
                }
                if (wordHasKey) {
                    end = e;
                    break;
                }
            }
            if (tag[e] == '=')
                break;
        }
        if (end == npos)
            continue;
        const std::string font = tag.substr(v, end - v);
        if (IsSafeCssName(font))
            style += "font-family:" + font + ";";
        break;
    }

    std::string element = "<font class=\"" + std::string(WithoutLoneLeadByte(classes)) + "\"";
    if (!style.empty())
        element += " style=\"" + style + "\"";
    return element + ">";
}

bool classTagToHtml::ConvertImageTags(std::vector<TTagLinePiece>& pieces, bool loud)
{
    const auto& log = *Settings.Log;
    if (!log.LogImageDisp || (loud && !log.LogImageDispLoud))
        return false;

    int converted = 0;
    if (AnyText(pieces, "/*")) {
        Rewrite(pieces, [&](std::string_view s, PieceWriter& w) {
            TagScan scan(s);
            std::size_t copied = 0;
            for (std::size_t p = s.find("/*"); p != npos; p = s.find("/*", p + 1)) {
                if (p < copied || !StartsNoCase(s, p + 2, "img="))
                    continue;
                const std::size_t close = scan.Close(p + 6, false, true);
                if (close == npos)
                    continue;
                const TBRegexpTexts parts = MarkupScan::SplitAtBlanks(s.substr(p + 2, close - p - 2), 32);
                std::string element = "<img";
                // Only a picture the views may show: an http or https address, or a picture of
                // the program folder; a "javascript:" or "file:" source stays out of the log.
                std::string src;
                if (FindPiece(parts, "img", src) && !PictureSource::IsFileUrl(src)
                    && PictureSource::Classify(src) != PictureSource::TKind::None)
                    element += FormatTextAttribute(parts, "img", " src=\"%s\"");
                element += FormatTextAttribute(parts, "align", " align=\"%s\"");
                std::string target;
                if (FindPiece(parts, "target", target) && IsSafeCssName(target))
                    element += FormatTextAttribute(parts, "target", " style=\"/&target=%s&/\"");
                element += FormatNumberAttribute(parts, "width", " width=\"%d\"", 0, 1000);
                element += FormatNumberAttribute(parts, "height", " height=\"%d\"", 0, 1000);
                element += " />";
                w.Text(s.substr(copied, p - copied));
                w.Element(std::move(element));
                copied = close + 2;
                ++converted;
            }
            w.Text(s.substr(copied));
        });
    }
    if (converted > 0)
        return true;
    if (!log.LogImageDispURL || !AnyText(pieces, "://"))
        return false;

    // With LogImageLinkDisp the picture of the first address is followed by a line break and
    // a link to it at the end of the line; the pictures of further addresses are closed at
    // once, so the line stays well formed.
    const bool link = log.LogImageLinkDisp;
    std::string first;
    Rewrite(pieces, [&](std::string_view s, PieceWriter& w) {
        std::size_t copied = 0;
        ForEachAddress(s, true, [&](std::size_t begin, std::size_t end) {
            const std::string address(s.substr(begin, end - begin));
            std::string element = "<img src=\"" + address + "\" align=\"top\" />";
            if (link) {
                element = "<div>" + element;
                if (!first.empty())
                    element += "</div>";
            }
            if (first.empty())
                first = address;
            w.Text(s.substr(copied, begin - copied));
            w.Element(std::move(element));
            copied = end;
        });
        w.Text(s.substr(copied));
    });
    if (first.empty())
        return false;
    if (link)
        pieces.push_back({"<br /><a href=\"" + first + "\">" + first + "</a></div>", true});
    return true;
}

std::string classTagToHtml::FormatTextAttribute(const TBRegexpTexts& pieces, std::string_view key,
                                                std::string_view format)
{
    std::string value;
    if (!FindPiece(pieces, key, value))
        return {};
    const std::string_view whole = WithoutLoneLeadByte(value);
    if (whole.empty())
        return {};
    return Fill(format, "%s", whole);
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
    // Every line asks: the same second gives the same element without asking for the
    // local time again.
    const std::time_t now = Platform::Clock::Current().WallNow();
    if (now != stampTime_) {
        std::tm local{};
        localtime_r(&now, &local);
        char time[8];
        std::snprintf(time, sizeof time, "%02d:%02d", local.tm_hour, local.tm_min);
        stamp_ = std::string("<font class=\"class_time\">") + time + " </font>";
        stampTime_ = now;
    }
    html.insert(0, stamp_);
}

void classTagToHtml::HighlightSpeakerName(std::string& html)
{
    if (!Contains(html, " &gt;"))
        return;
    // The test reads the start of the text without its elements ("<" to the next ">" on the
    // same line); the name is at most 31 characters long, so a short start is enough.
    std::string bare;
    Finder gts(html, ">"), lfs(html, "\n");
    for (std::size_t i = 0; i < html.size() && bare.size() < 128;) {
        if (html[i] == '<') {
            const std::size_t gt = gts.From(i + 1);
            const std::size_t lf = lfs.From(i + 1);
            if (gt != npos && (lf == npos || gt < lf)) {
                i = gt + 1;
                continue;
            }
        }
        bare += html[i++];
    }
    // A test the matcher could not finish leaves the line as it is, unmarked.
    if (!OwnMatch(*this, bare, R"(/^(\[?[^&]{1,31}?\]?) &gt;/i)"))
        return;
    // The first name: from the leftmost character where characters other than ">" that do
    // not begin "&gt;" (at least one) run up to " &gt;". Only the text between the elements is
    // read: a name never starts inside an element or runs into one, so no attribute value
    // (which may hold " &gt;") is ever cut.
    Finder names(html, " &gt;"), arrows(html, "&gt;"), ends(html, ">"), starts(html, "<");
    for (std::size_t i = 0; i < html.size(); i += UnitAt(html, i)) {
        if (html[i] == '<') {
            const std::size_t gt = ends.From(i);
            if (gt == npos)
                return;
            i = gt;  // the loop steps past the ">"
            continue;
        }
        const std::size_t name = names.From(i + 1);
        if (name == npos)
            return;
        const std::size_t arrow = arrows.From(i), end = ends.From(i), element = starts.From(i);
        if ((arrow != npos && arrow < name) || (end != npos && end < name) || (element != npos && element < name))
            continue;
        const std::string found = html.substr(i, name - i);
        html.replace(i, name - i, "<font class=\"class_name\">" + found + "</font>");
        return;
    }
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
        std::size_t length = Platform::Cp932::CharLength(value, i);
        // A lead byte without its trail byte is no character: a reader may pair it with
        // whatever follows it in the element.
        if (length == 2 && !Platform::Cp932::IsTrailByte(static_cast<unsigned char>(value[i + 1])))
            return false;
        if (length == 1 && Platform::Cp932::IsLeadByte(static_cast<unsigned char>(value[i])))
            return false;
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
    const TTagTexts& jp = TagTexts();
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

    TTextRewrite rewrite(html);
    classBRegexpWalk walk(*this, html);
    int pos = 1;
    while (pos <= static_cast<int>(html.size())) {
        if (walk.Match("/<font +(.+?) *>/i", pos).empty())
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
        rewrite.Replace(static_cast<std::size_t>(at - 1), static_cast<std::size_t>(length), tag);
        pos = at + length;
    }
    rewrite.Finish();

    Replace(html, R"(/<\/font><\!--font_none-->//gi)");
    Replace(html, R"(/<\/font><\!--(color|cl|c|size|font|ft|style)-->/\/*$1=.*\//gi)");
    Replace(html, R"(/<\/font>/\/*.*\//gi)");
}

void classTagToHtml::ImagesToTags(std::string& html)
{
    TTextRewrite rewrite(html);
    classBRegexpWalk walk(*this, html);
    int pos = 1;
    while (pos <= static_cast<int>(html.size())) {
        if (walk.Match("/<img +(src=.+?) *>/i", pos).empty())
            break;
        const int at = Matches->First()->Position;
        const int length = Matches->First()->Length;
        std::string attributes = FirstGroup();
        attributes.erase(std::remove(attributes.begin(), attributes.end(), '"'), attributes.end());
        const TBRegexpTexts pieces = MarkupScan::SplitAtBlanks(attributes, 32);

        std::string tag = "/*";
        tag += FormatTextAttribute(pieces, "src", "img=%s");
        tag += FormatTextAttribute(pieces, "width", " width=%s");
        tag += FormatTextAttribute(pieces, "height", " height=%s");
        tag += FormatTextAttribute(pieces, "align", " align=%s");
        tag += FormatTextAttribute(pieces, "original_qor_tag_target", " target=%s");
        tag += "*/";
        rewrite.Replace(static_cast<std::size_t>(at - 1), static_cast<std::size_t>(length), tag);
        pos = at + length;
    }
    rewrite.Finish();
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
    TTextRewrite rewrite(text);
    for (std::size_t at = text.find("/*"); at != std::string::npos; at = text.find("/*", at + 2))
        rewrite.Replace(at + 1, 1, TagTexts().fullWidthAsterisk);
    rewrite.Finish();
}

} // namespace Qor
