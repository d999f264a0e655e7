// The document of a log view: the body HTML as it was set and appended, kept as a small
// tree that remembers every byte as written, the characters that the view shows, and the
// style sheets.
//
// Positions. The view shows a sequence of units: a character of text, a line break (a
// "<br>" or the edge of a block such as "<div>") or a picture. A position counts units from
// the start of the body; the Qt view draws exactly one document position per unit, so its
// positions and ours are the same numbers. White space is shown as browsers show it: a run
// of blanks, tabs and line ends is one blank, and none at the start or end of a line.
//
// Selections. The HTML of a range gives back the bytes that were written for it: the text of
// the characters in the range with their character references as written, the elements that
// wrap them (also when only part of an element is selected) with their tags as written, and
// the comments and other things that show nothing which lie in the range. Such a thing
// belongs to the character before it, or, at the start of a line, to the character after it.
#pragma once

#include "client/log/Css.h"
#include "client/log/HtmlText.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Qor {

namespace Html {

enum class NodeKind { Element, Text, Comment, StrayEndTag };
enum class UnitKind { Text, Break, Image };

constexpr std::size_t npos = static_cast<std::size_t>(-1);

struct Node {
    NodeKind kind = NodeKind::Text;
    std::string raw;     // as written: the text, the comment, the stray end tag, or an element's start tag
    std::string endRaw;  // an element's end tag as written; empty when it was closed without one
    std::string name;    // an element's name in lower case
    std::vector<Attribute> attributes;
    std::vector<std::unique_ptr<Node>> children;
    Node* parent = nullptr;

    // Where the node stands among the shown units.
    std::size_t begin = 0;     // its first unit, or its place when it shows nothing
    std::size_t end = 0;       // after its last unit
    bool hasUnits = false;     // it or something inside it shows a unit
    bool forward = false;      // shows nothing and stands at a line start: belongs to what follows
    std::size_t ownFirst = npos;  // an element's own units: a "<br>" or picture, or the break
    std::size_t ownLast = npos;   // before and after a block
    std::u16string units;                // text: the shown characters (UTF-16)
    std::vector<std::uint32_t> unitRaw;  // text: where each shown character starts in raw

    const Attribute* Find(std::string_view attribute) const { return FindAttribute(attributes, attribute); }

    // Style cache (see classHtmlDocument::StyleOf).
    mutable std::uint64_t styleGeneration = 0;
    mutable Css::TextStyle style;
};

// A stretch of units that one node shows, in display order.
struct Run {
    std::size_t pos = 0;
    std::size_t length = 0;
    UnitKind kind = UnitKind::Text;
    const Node* node = nullptr;  // the text node, or the element ("br", "img", a block)
    std::size_t unitIndex = 0;   // text: the index of the run's first character in node->units
};

} // namespace Html

struct StyleSheetEntry {
    std::string href;
    std::vector<Css::Rule> rules;  // the sheet's own rules, then the added ones
};

class classHtmlDocument {
public:
    classHtmlDocument();
    ~classHtmlDocument();
    classHtmlDocument(const classHtmlDocument&) = delete;
    classHtmlDocument& operator=(const classHtmlDocument&) = delete;

    // ---- the body ----
    void SetBody(std::string_view html);
    // Adds html at the end of the body (as a fragment of its own: elements it leaves open
    // are closed at its end). Answers the old length: the units from there on are new (a
    // blank at the old end that the fragment's text makes visible is one of them).
    std::size_t Append(std::string_view html);
    // The body's HTML: everything as written.
    std::string BodyHtml() const;

    // ---- fragments ----
    // The pieces the body was made of: the body as set (unless empty), then each appended
    // fragment (a deletion makes the whole body one piece again).
    std::size_t FragmentCount() const { return fragments_.size(); }
    const std::string& FragmentHtml(std::size_t index) const { return fragments_[index].html; }
    // Whether setting the body to the fragments from `first` on gives exactly this
    // document's nodes from there on: `first` starts a line, and every fragment after it
    // but the last closed what it opened (no element, comment, tag or raw text runs on into
    // the next one) and ends at a line start.
    bool SameAsParsedFrom(std::size_t first) const;
    // Drops the oldest `count` fragments and shifts the rest to the start, without parsing
    // or laying out anything again: the same document as setting the body to the rest.
    // False, with nothing changed, unless SameAsParsedFrom(count).
    bool DropFragments(std::size_t count);

    // Number of units shown.
    std::size_t Length() const { return length_; }
    const std::vector<Html::Run>& Runs() const { return runs_; }
    // Index of the first run that ends after `pos`.
    std::size_t RunIndexAt(std::size_t pos) const;
    // The shown units of [from, to) in UTF-16: a break is U+2029, a picture U+FFFC.
    std::u16string Text(std::size_t from, std::size_t to) const;
    const Html::Node& Body() const { return *root_; }

    // ---- ranges ----
    // The HTML written for the units [from, to) (the ends may come in either order).
    std::string RangeHtml(std::size_t from, std::size_t to) const;
    // The shown text of the range as code page 932, a break as CR LF, a picture as nothing;
    // a character that code page 932 lacks becomes "?" (a no-break space a blank).
    std::string RangeText(std::size_t from, std::size_t to) const;
    // Deletes what RangeHtml would give, keeping the parts of wrapping elements outside it.
    void DeleteRange(std::size_t from, std::size_t to);

    // The nearest "a" element with an href that contains the node, or nullptr.
    static const Html::Node* LinkOf(const Html::Node* node);

    // ---- style ----
    std::vector<StyleSheetEntry>& StyleSheets() { return sheets_; }
    const std::vector<StyleSheetEntry>& StyleSheets() const { return sheets_; }
    // Call after changing the sheets or the body style.
    void StylesChanged() { ++styleGeneration_; }
    // Inline style of the body ("margin-left", "0"); replaces an earlier value.
    void SetBodyStyle(const std::string& property, const std::string& value);
    // The size of "medium" in px (the view's font size); 16 unless set.
    void SetMediumFontPx(double px);
    double MediumFontPx() const { return mediumPx_; }
    // The text style of an element (of a text node: of its parent).
    const Css::TextStyle& StyleOf(const Html::Node& node) const;
    Css::BodyStyle BodyStyle() const;
    std::uint64_t StyleGeneration() const { return styleGeneration_; }

private:
    struct LayoutState {
        std::size_t pos = 0;
        bool atLineStart = true;
        Html::Node* pendingNode = nullptr;  // a blank waits for what follows it on the line
        std::uint32_t pendingRaw = 0;
    };

    // One piece of the body as it was set or appended.
    struct Fragment {
        std::string html;         // as written
        std::size_t children = 0; // its nodes among the body's children
        std::size_t begin = 0;    // its first unit
        bool lineStart = true;    // it began at a line start with no blank waiting
        bool closed = false;      // nothing of it runs on into what follows (see Parse)
    };

    // Answers whether the fragment is closed: every element it opened was closed, and it
    // ends outside any tag, comment or raw text, with blanks or no text at its end.
    bool Parse(std::string_view html, Html::Node& parent);
    void StartFragment(std::string_view html);
    static void Shift(Html::Node& node, std::size_t offset);
    void Layout(Html::Node& node);
    void LayoutText(Html::Node& node);
    void MarkZeroWidth(Html::Node& node);
    void EmitUnits(Html::Node& node, Html::UnitKind kind, std::size_t count, std::size_t unitIndex);
    void FlushPending();
    void DropPending() { state_.pendingNode = nullptr; }
    void LineBreak(Html::Node& owner, bool own);
    void Relayout();

    bool Included(const Html::Node& node, std::size_t a, std::size_t b) const;
    bool ZeroWidthIncluded(const Html::Node& node, std::size_t a, std::size_t b) const;
    void Serialize(const Html::Node& node, std::size_t a, std::size_t b, std::string& out) const;
    void Delete(Html::Node& node, std::size_t a, std::size_t b);
    std::pair<std::size_t, std::size_t> RawSpan(const Html::Node& text, std::size_t a, std::size_t b) const;

    // The declarations that apply to an element, weakest first, with those made from its
    // attributes.
    struct Matched {
        std::vector<std::unique_ptr<std::vector<Css::Declaration>>> owned;
        std::vector<const Css::Declaration*> ordered;
    };
    Matched Matching(const Html::Node& element) const;
    static void WriteAll(const Html::Node& node, std::string& out);

    std::unique_ptr<Html::Node> root_;
    std::vector<Fragment> fragments_;
    std::vector<Html::Run> runs_;
    std::size_t length_ = 0;
    LayoutState state_;

    std::vector<StyleSheetEntry> sheets_;
    std::vector<Css::Declaration> bodyInline_;
    double mediumPx_ = 16.0;
    std::uint64_t styleGeneration_ = 1;
    mutable std::uint64_t bodyGeneration_ = 0;
    mutable Css::BodyStyle body_;
};

} // namespace Qor
