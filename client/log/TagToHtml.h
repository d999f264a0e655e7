// The converter between the server's log markup and the HTML of the log views.
//
// The world servers write inline tags between "/*" and "*/" (line breaks, colours, sizes,
// fonts, pictures, recipients). ToHtml turns one line of server text into the HTML fragment
// the log shows; FromHtml turns HTML copied out of a log view back into markup text; the
// filters are what the copy commands apply in between. Every operation works in place on
// code page 932 text.
//
// The log builds a fragment as ToHtml, HighlightSpeakerName, AddTimeStamp. A copy out of a
// log view applies RemoveCrLf, BrToCrLf, RemoveTimeStamp (time dropped), RemoveSpeakerName
// (name dropped), RemoveHtmlTags (no tags), FromHtml, DisarmTags (tags disarmed).
//
// Settings (section Log, and NotInterpretedTagDisp) are read at every call, so a changed
// setting applies to the next line.
//
// Values from the server reach a style attribute only when they are harmless: a colour as a
// colour word or "#" and hex digits, a font name or picture target without ; : ( ) { } < >,
// backslash, quotes and control characters. Otherwise that style is left out and the class alone
// carries the tag.
//
// An instance keeps the matcher's last results: one thread uses it at a time.
#pragma once

#include "foundation/BRegexp.h"

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace Qor {

class classConfigEx;
// A run of text or an element of a line on its way to HTML (TagToHtml.cpp).
struct TTagLinePiece;

class classTagToHtml : public classBRegexp {
public:
    // The converter reads its settings from `settings`, which must outlive it.
    explicit classTagToHtml(const classConfigEx& settings);

    // One line of server text becomes one HTML fragment; with lineBreakAtEnd the fragment
    // ends with "<br />".
    void ToHtml(std::string& text, bool lineBreakAtEnd);
    // Puts the time stamp element ("hh:nn ", local time) in front when Log/LogDispTime is on.
    void AddTimeStamp(std::string& html);
    // Wraps a leading speaker name (1 to 31 characters, optionally in square brackets,
    // before " &gt;") in the "class_name" element.
    void HighlightSpeakerName(std::string& html);

    // HTML copied from a log view becomes markup text again.
    void FromHtml(std::string& html);
    // Every "<br>" ("<br />", "<br/>"; any case, no attributes) becomes CR LF.
    void BrToCrLf(std::string& text);
    // Deletes every LF and a CR in front of it.
    void RemoveCrLf(std::string& text);
    // Deletes the time stamp elements.
    void RemoveTimeStamp(std::string& html);
    // Deletes the speaker-name element with the " &gt; " after it.
    void RemoveSpeakerName(std::string& html);
    // Deletes every element "<...>".
    void RemoveHtmlTags(std::string& html);
    // Every "/*" becomes "/＊", so tags are shown and no longer interpreted.
    void DisarmTags(std::string& text);

    // Whether a colour value from a tag may go into a style attribute: a word of letters
    // ("red", "LightSkyBlue") or "#" with 3, 4, 6 or 8 hex digits.
    static bool IsSafeCssColor(std::string_view value);
    // Whether a name from a tag (a font name, a picture target) may go into a style
    // attribute: not empty, and none of ; : ( ) { } < > \ " ' nor a control character
    // (bytes of double-byte characters never count).
    static bool IsSafeCssName(std::string_view value);

private:
    const classConfigEx& Settings;
    // The last time stamp element and the second it was made for.
    std::time_t stampTime_ = -1;
    std::string stamp_;

    void EscapeHtml(std::string& text);
    void ConvertTags(std::string& text, bool lineBreakAtEnd);
    // ConvertTags works on the line as runs of text between the elements it has written
    // (TagToHtml.cpp); no rule reads or writes inside an element.
    void ConvertFontTags(std::vector<TTagLinePiece>& pieces, bool loud);
    std::string OpenFontElement(const std::string& tag, bool loud);
    bool ConvertImageTags(std::vector<TTagLinePiece>& pieces, bool loud);
    static bool HasImageWindowTag(const std::vector<TTagLinePiece>& pieces);
    void ExpandTabsAfterName(std::string& text);
    void ReplaceBlanks(std::string& text);

    // `format` with its "%s" replaced by the value of the first piece named `key` (the text
    // before "=", any case); empty when that value is empty or missing.
    static std::string FormatTextAttribute(const TBRegexpTexts& pieces, std::string_view key,
                                           std::string_view format);
    // The same with the value read as a decimal integer (0 when it is none), clamped to
    // lower..upper, in place of "%d".
    static std::string FormatNumberAttribute(const TBRegexpTexts& pieces, std::string_view key,
                                             std::string_view format, int lower, int upper);

    void UnescapeHtml(std::string& text);
    void HtmlToTagText(std::string& html);
    void FontsToTags(std::string& html);
    void ImagesToTags(std::string& html);

    // text = Subst(text, pattern) from the first character.
    void Replace(std::string& text, const std::string& pattern);
};

} // namespace Qor
