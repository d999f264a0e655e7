/*
 * Keeps a log view's HTML body as a tree of nodes that hold their raw source. The tree is laid out
 * as a flat sequence of positions: text units, line breaks and images, recorded in `runs_`.
 * `Parse` builds nodes from tokens. `SetBody` and `Append` record fragments with their node counts
 * and start positions, which lets `DropFragments` cut old fragments from the front and shift the
 * rest. `Layout` walks the tree with a shared `LayoutState` (position, line start, one pending
 * collapsed blank), and the resulting positions let `Text`, `RangeHtml`, `RangeText` and
 * `DeleteRange` map a selection back to nodes and source bytes. `Matching` orders the cascade's
 * declarations and `StyleOf` caches the result per generation.
 */
#include "client/log/HtmlDocument.h"

#include <algorithm>

namespace Qor {

using Html::Node;
using Html::NodeKind;
using Html::UnitKind;

namespace {

// Elements opened at this depth are still added but never pushed, so what follows them becomes
// their sibling rather than their child.
constexpr std::size_t kMaxDepth = 512;

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Void elements are never pushed on the open stack, so they never get children.
bool IsVoid(std::string_view name)
{
    return IsOneOf(name, {"br", "img", "hr", "wbr", "input", "meta", "link", "area", "base", "col",
                          "embed", "param", "source", "track", "keygen"});
}

// In `Layout`, a block element starts and ends on a line of its own.
bool IsBlock(std::string_view name)
{
    return IsOneOf(name, {"div", "p", "center", "blockquote", "ul", "ol", "li", "dl", "dt", "dd",
                          "table", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "form",
                          "address", "fieldset", "hr", "body", "html"});
}

// Elements whose content is not shown.
bool IsHidden(std::string_view name)
{
    return IsOneOf(name, {"script", "style", "head", "title", "template", "meta", "link"});
}

bool IsCollapsibleSpace(char32_t c)
{
    // U+00A0 is not collapsible, so a non-breaking space stays a unit of its own; `RangeText`
    // later turns it into a plain space.
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f';
}

// What every view knows without a style sheet (the browser's own sheet).
const std::vector<Css::Rule>& DefaultRules()
{
    // The sheet is parsed once, on first use. Its declarations fall in the weakest tier, including
    // any marked important.
    static const std::vector<Css::Rule> rules = Css::ParseStyleSheet(R"(
        a:link { color: #0000EE; text-decoration: underline }
        b, strong, h1, h2, h3, h4, h5, h6, th { font-weight: bold }
        i, em, cite, var, dfn, address { font-style: italic }
        u, ins { text-decoration: underline }
        s, strike, del { text-decoration: line-through }
        tt, code, kbd, samp, pre { font-family: monospace }
        big { font-size: larger }
        small { font-size: smaller }
        h1 { font-size: 2em } h2 { font-size: 1.5em } h3 { font-size: 1.17em }
        h5 { font-size: 0.83em } h6 { font-size: 0.67em }
    )");
    return rules;
}

Css::ElementInfo InfoOf(const Node& element, bool isRoot)
{
    Css::ElementInfo info;
    // The root is matched as "body" with no classes, id or link state: its attributes are not
    // consulted.
    info.type = isRoot ? std::string_view("body") : std::string_view(element.name);
    if (isRoot)
        return info;
    if (const Html::Attribute* c = element.Find("class")) {
        std::string_view v = c->value;
        std::size_t i = 0;
        // Splits on runs of spaces, so "a  b " gives {"a", "b"}. The views point into the
        // attribute value, so `info` must not outlive the element.
        while (i < v.size()) {
            while (i < v.size() && Html::IsSpace(v[i]))
                ++i;
            const std::size_t at = i;
            while (i < v.size() && !Html::IsSpace(v[i]))
                ++i;
            if (i > at)
                info.classes.push_back(v.substr(at, i - at));
        }
    }
    if (const Html::Attribute* id = element.Find("id"))
        info.id = id->value;
    info.isLink = element.name == "a" && element.Find("href") != nullptr;
    return info;
}

// The size keyword of <font size=N> (1 to 7, or +N / -N from 3).
const char* FontSizeKeyword(std::string_view value)
{
    if (value.empty())
        return nullptr;
    int sign = 0;
    if (value[0] == '+' || value[0] == '-') {
        sign = value[0] == '+' ? 1 : -1;
        value.remove_prefix(1);
    }
    int n = 0;
    std::size_t i = 0;
    // Reading stops at the first non-digit or once n reaches 100. For example, "+2" gives 5, which
    // is "x-large"; "-5" gives -2, clamped to "x-small"; "3px" gives "medium"; a lone sign gives
    // nullptr.
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && n < 100; ++i)
        n = n * 10 + (value[i] - '0');
    if (i == 0)
        return nullptr;
    if (sign != 0)
        n = 3 + sign * n;
    static const char* kSizes[] = {"x-small", "small", "medium", "large", "x-large", "xx-large", "xxx-large"};
    return kSizes[std::clamp(n, 1, 7) - 1];
}

} // namespace

classHtmlDocument::classHtmlDocument()
{
    // Starts with an empty body, so `root_` is non-null for every other method.
    SetBody({});
}

classHtmlDocument::~classHtmlDocument() = default;

// ---- building the tree --------------------------------------------------------------------

bool classHtmlDocument::Parse(std::string_view html, Node& root)
{
    // Tokenized with a tag after it: when that tag stands as a token of its own, nothing of
    // the html (a tag, a comment, raw text) runs on past its end.
    std::string probe;
    // The trailing "<br>" tests where the html ends. If it comes back as a token of its own
    // starting exactly at `html.size()`, nothing in the html ran past its end; otherwise the html
    // is tokenized again without it.
    probe.reserve(html.size() + 4);
    probe.append(html);
    probe += "<br>";
    std::vector<Html::Token> tokens = Html::Tokenize(probe);
    const bool bounded = !tokens.empty() && tokens.back().kind == Html::TokenKind::StartTag &&
                         tokens.back().begin == html.size() && tokens.back().end == probe.size();
    if (bounded)
        tokens.pop_back();
    else
        tokens = Html::Tokenize(html);
    // The root sits at the bottom of the stack and is never popped, because the end-tag search
    // below stops at k = 1.
    std::vector<Node*> open{&root};
    auto add = [&](std::unique_ptr<Node> node) -> Node& {
        Node* parent = open.back();
        node->parent = parent;
        parent->children.push_back(std::move(node));
        return *parent->children.back();
    };
    for (const Html::Token& token : tokens) {
        // Each node keeps its source slice, so `BodyHtml` writes the html back as it was read.
        const std::string_view raw = html.substr(token.begin, token.end - token.begin);
        auto node = std::make_unique<Node>();
        node->raw = std::string(raw);
        switch (token.kind) {
        case Html::TokenKind::Text:
            node->kind = NodeKind::Text;
            add(std::move(node));
            break;
        case Html::TokenKind::Comment:
            node->kind = NodeKind::Comment;
            add(std::move(node));
            break;
        case Html::TokenKind::StartTag: {
            node->kind = NodeKind::Element;
            node->name = token.name;
            node->attributes = token.attributes;
            Node& element = add(std::move(node));
            // Deeper elements stand beside each other, as browsers do: the tree stays
            // shallow enough for the recursive walks whatever a line holds.
            if (!IsVoid(element.name) && open.size() < kMaxDepth)
                open.push_back(&element);
            break;
        }
        case Html::TokenKind::EndTag: {
            // Close the nearest open element of that name and those opened inside it; an
            // end tag that closes nothing is kept as written and shows nothing.
            std::size_t k = open.size();
            // Searches from the innermost open element. For example, with [body, b, i] open,
            // "</b>" gives k = 2: the b element gets the end tag, and i is closed without one.
            while (k > 1 && open[k - 1]->name != token.name)
                --k;
            if (k > 1) {
                open[k - 1]->endRaw = std::string(raw);
                open.resize(k - 1);
            } else {
                node->kind = NodeKind::StrayEndTag;
                node->name = token.name;
                add(std::move(node));
            }
            break;
        }
        }
    }
    // A fragment counts as closed only if the probe bounded it, every element it opened was
    // closed, and it ends in no visible text.
    if (!bounded || open.size() != 1)
        return false;
    // Text at the end would run together with text at the start of what follows.
    if (!tokens.empty() && tokens.back().kind == Html::TokenKind::Text)
        for (std::size_t i = tokens.back().begin; i < tokens.back().end; ++i)
            if (!Html::IsSpace(html[i]))
                return false;
    return true;
}

void classHtmlDocument::StartFragment(std::string_view html)
{
    Fragment fragment;
    fragment.html = std::string(html);
    fragment.children = root_->children.size();
    fragment.begin = state_.pos;
    // A fragment laid out from a fresh line, with no blank pending, lays out the same when the
    // fragments before it are gone.
    fragment.lineStart = state_.atLineStart && !state_.pendingNode;
    fragments_.push_back(std::move(fragment));
}

void classHtmlDocument::SetBody(std::string_view html)
{
    root_ = std::make_unique<Node>();
    root_->kind = NodeKind::Element;
    root_->name = "body";
    fragments_.clear();
    state_ = LayoutState{};
    // An empty html records no fragment at all.
    if (!html.empty()) {  // an empty body is made of nothing
        StartFragment(html);
        fragments_.back().closed = Parse(html, *root_);
        fragments_.back().children = root_->children.size();
    }
    Relayout();
}

std::size_t classHtmlDocument::Append(std::string_view html)
{
    const std::size_t oldLength = length_;
    const std::size_t firstNew = root_->children.size();
    StartFragment(html);
    fragments_.back().closed = Parse(html, *root_);
    // Counts the nodes this fragment added directly to the root; `DropFragments` sums these counts
    // to erase them.
    fragments_.back().children = root_->children.size() - firstNew;
    // Only the new nodes are laid out, continuing from the state the previous layout left. The
    // returned length is the position of the first new unit.
    for (std::size_t i = firstNew; i < root_->children.size(); ++i)
        Layout(*root_->children[i]);
    return oldLength;
}

bool classHtmlDocument::SameAsParsedFrom(std::size_t first) const
{
    // True when the fragments from `first` on would parse and lay out the same without those
    // before them: the first begins on a fresh line, and each is closed with the next beginning on
    // a fresh line.
    if (first > fragments_.size())
        return false;
    if (first == fragments_.size())
        return true;
    if (!fragments_[first].lineStart)
        return false;
    for (std::size_t i = first; i + 1 < fragments_.size(); ++i)
        if (!fragments_[i].closed || !fragments_[i + 1].lineStart)
            return false;
    return true;
}

void classHtmlDocument::Shift(Node& node, std::size_t offset)
{
    node.begin -= offset;
    node.end -= offset;
    if (node.ownFirst != Html::npos)
        node.ownFirst -= offset;
    if (node.ownLast != Html::npos)
        node.ownLast -= offset;
    for (auto& child : node.children)
        Shift(*child, offset);
}

bool classHtmlDocument::DropFragments(std::size_t count)
{
    if (!SameAsParsedFrom(count))
        return false;
    if (count == 0)
        return true;
    if (count == fragments_.size()) {
        SetBody({});
        return true;
    }
    std::size_t nodes = 0;
    for (std::size_t i = 0; i < count; ++i)
        nodes += fragments_[i].children;
    // The first kept fragment's start becomes position 0, and every node, run, fragment and the
    // layout position move down by that offset.
    const std::size_t offset = fragments_[count].begin;
    auto& children = root_->children;
    children.erase(children.begin(), children.begin() + static_cast<std::ptrdiff_t>(nodes));
    fragments_.erase(fragments_.begin(), fragments_.begin() + static_cast<std::ptrdiff_t>(count));
    for (Fragment& fragment : fragments_)
        fragment.begin -= offset;
    for (auto& child : children)
        Shift(*child, offset);
    // Runs of the dropped nodes all end at the first kept fragment's start.
    const std::size_t firstKept = RunIndexAt(offset);
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(firstKept));
    for (Html::Run& run : runs_)
        run.pos -= offset;
    length_ -= offset;
    state_.pos -= offset;
    return true;
}

std::string classHtmlDocument::BodyHtml() const
{
    std::string out;
    WriteAll(*root_, out);
    return out;
}

void classHtmlDocument::WriteAll(const Node& node, std::string& out)
{
    // Writing raw, then the children, then `endRaw` reproduces the parsed source; elements closed
    // implicitly have no end tag.
    out += node.raw;
    for (const auto& child : node.children)
        WriteAll(*child, out);
    out += node.endRaw;
}

// ---- layout ---------------------------------------------------------------------------------

void classHtmlDocument::Relayout()
{
    runs_.clear();
    length_ = 0;
    state_ = LayoutState{};
    // The root's span starts empty, and `forward` makes an empty body count at the start of what
    // follows.
    root_->begin = root_->end = 0;
    root_->hasUnits = false;
    root_->forward = true;
    for (auto& child : root_->children)
        Layout(*child);
}

void classHtmlDocument::EmitUnits(Node& node, UnitKind kind, std::size_t count, std::size_t unitIndex)
{
    if (count == 0)
        return;
    const std::size_t pos = state_.pos;
    Html::Run* last = runs_.empty() ? nullptr : &runs_.back();
    // Text extends the last run when it comes from the same node and continues it in both position
    // and unit index. For example, a run at 10 of length 3 from unit 0, followed by 2 units at
    // position 13 from unit 3, becomes length 5.
    if (kind == UnitKind::Text && last && last->kind == UnitKind::Text && last->node == &node &&
        last->pos + last->length == pos && last->unitIndex + last->length == unitIndex) {
        last->length += count;
    } else {
        runs_.push_back(Html::Run{pos, count, kind, &node, unitIndex});
    }
    // A node's begin is set by its first unit and its end by its last.
    if (!node.hasUnits) {
        node.hasUnits = true;
        node.begin = pos;
    }
    node.end = pos + count;
    state_.pos += count;
    length_ = state_.pos;
}

void classHtmlDocument::FlushPending()
{
    if (!state_.pendingNode)
        return;
    // The pending blank becomes one space unit of the node in which the whitespace was seen,
    // recorded with the byte index where it started.
    Node& owner = *state_.pendingNode;
    state_.pendingNode = nullptr;
    const std::size_t index = owner.units.size();
    owner.units.push_back(u' ');
    owner.unitRaw.push_back(state_.pendingRaw);
    EmitUnits(owner, UnitKind::Text, 1, index);
    state_.atLineStart = false;
    // The elements around the blank's text may be laid out already: they grow by it.
    for (Node* n = owner.parent; n; n = n->parent) {
        if (!n->hasUnits) {
            n->hasUnits = true;
            n->begin = owner.end - 1;
        }
        n->end = std::max(n->end, owner.end);
    }
}

void classHtmlDocument::LineBreak(Node& owner, bool own)
{
    // A blank pending before a break is dropped, so lines never end in a collapsed space.
    DropPending();
    const std::size_t pos = state_.pos;
    EmitUnits(owner, UnitKind::Break, 1, 0);
    if (own) {
        if (owner.ownFirst == Html::npos)
            owner.ownFirst = pos;
        // `ownFirst` and `ownLast` record the element's own breaks and images, which `Included`
        // tests directly.
        owner.ownLast = pos;
    }
    state_.atLineStart = true;
}

void classHtmlDocument::MarkZeroWidth(Node& node)
{
    // Hidden content gets an empty span and no units, so `Text` and the ranges never reach it;
    // `forward` still records which side it leans to.
    node.begin = node.end = state_.pos;
    node.hasUnits = false;
    node.forward = state_.atLineStart && !state_.pendingNode;
    node.units.clear();
    node.unitRaw.clear();
    for (auto& child : node.children)
        MarkZeroWidth(*child);
}

void classHtmlDocument::LayoutText(Node& node)
{
    const std::string_view raw = node.raw;
    // `stretch` starts the run of visible units not yet emitted; `flushStretch` emits them all in
    // one `EmitUnits` call.
    std::size_t stretch = Html::npos;  // index of the first character not yet emitted
    auto flushStretch = [&] {
        if (stretch != Html::npos)
            EmitUnits(node, UnitKind::Text, node.units.size() - stretch, stretch);
        stretch = Html::npos;
    };
    // A byte of the source never gives more than one UTF-16 unit.
    node.units.reserve(node.units.size() + raw.size());
    node.unitRaw.reserve(node.unitRaw.size() + raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const Html::DecodedChar d = Html::DecodeCharAt(raw, i);
        if (IsCollapsibleSpace(d.code)) {
            flushStretch();
            // At most one blank is pending, and none is kept at a line start. For example, "a  b"
            // gives the units "a b", with the blank's raw index 1.
            if (!state_.atLineStart && !state_.pendingNode) {
                state_.pendingNode = &node;
                state_.pendingRaw = static_cast<std::uint32_t>(i);
            }
        } else {
            // The pending blank is emitted before this character, after the visible units already
            // waiting.
            if (state_.pendingNode) {
                flushStretch();
                FlushPending();
            }
            if (stretch == Html::npos)
                stretch = node.units.size();
            Html::AppendUtf16(node.units, d.code);
            // Every new unit maps to the byte where its character starts; both halves of a
            // surrogate pair get the same index.
            while (node.unitRaw.size() < node.units.size())
                node.unitRaw.push_back(static_cast<std::uint32_t>(i));
            state_.atLineStart = false;
        }
        i += d.length;
    }
    flushStretch();
}

void classHtmlDocument::Layout(Node& node)
{
    node.begin = node.end = state_.pos;
    node.hasUnits = false;
    // A zero-width node counts with what follows when it lies at a line start with no blank
    // pending; otherwise it counts with what precedes it.
    node.forward = state_.atLineStart && !state_.pendingNode;
    node.ownFirst = node.ownLast = Html::npos;
    switch (node.kind) {
    case NodeKind::Text:
        node.units.clear();
        node.unitRaw.clear();
        LayoutText(node);
        return;
    case NodeKind::Comment:
    case NodeKind::StrayEndTag:
        return;
    case NodeKind::Element:
        break;
    }
    const std::string& name = node.name;
    // A hidden element emits nothing, and its children are only marked zero-width.
    if (IsHidden(name)) {
        for (auto& child : node.children)
            MarkZeroWidth(*child);
        return;
    }
    if (name == "br") {
        LineBreak(node, true);
        return;
    }
    if (name == "img") {
        // Unlike a break, an image keeps the blank before it.
        FlushPending();
        node.ownFirst = node.ownLast = state_.pos;
        EmitUnits(node, UnitKind::Image, 1, 0);
        state_.atLineStart = false;
        return;
    }
    const bool block = IsBlock(name);
    // For example, "a<div>b</div>c" lays out as a, break, b, break, c. An hr adds one more break,
    // which makes the empty line.
    if (block) {
        DropPending();
        if (!state_.atLineStart)
            LineBreak(node, true);
        if (name == "hr")
            LineBreak(node, true);  // the rule stands as an empty line
    }
    for (auto& child : node.children) {
        Layout(*child);
        // An element spans its children that have units, together with its own breaks.
        if (child->hasUnits) {
            if (!node.hasUnits) {
                node.hasUnits = true;
                node.begin = child->begin;
            }
            node.end = std::max(node.end, child->end);
        }
    }
    if (block) {
        DropPending();
        if (!state_.atLineStart)
            LineBreak(node, true);
    }
}

std::size_t classHtmlDocument::RunIndexAt(std::size_t pos) const
{
    // The predicate finds the first run whose end is past `pos`, that is, the run holding `pos`,
    // or the next one. For example, with runs [0, 3) and [3, 4), pos 3 gives index 1.
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), pos,
                                     [](std::size_t p, const Html::Run& r) { return p < r.pos + r.length; });
    return static_cast<std::size_t>(it - runs_.begin());
}

std::u16string classHtmlDocument::Text(std::size_t from, std::size_t to) const
{
    if (from > to)
        std::swap(from, to);
    to = std::min(to, length_);
    std::u16string out;
    for (std::size_t r = RunIndexAt(from); r < runs_.size() && runs_[r].pos < to; ++r) {
        const Html::Run& run = runs_[r];
        const std::size_t a = std::max(from, run.pos);
        const std::size_t b = std::min(to, run.pos + run.length);
        switch (run.kind) {
        case UnitKind::Text:
            // A unit's index in the node is the run's first unit index plus the offset into the
            // run.
            out.append(run.node->units, run.unitIndex + (a - run.pos), b - a);
            break;
        case UnitKind::Break:
            // Breaks are written as U+2029 and images as U+FFFC; `RangeText` turns these into CR
            // LF and into nothing.
            out.append(b - a, u'\u2029');
            break;
        case UnitKind::Image:
            out.append(b - a, u'\uFFFC');
            break;
        }
    }
    return out;
}

// ---- ranges ---------------------------------------------------------------------------------

bool classHtmlDocument::ZeroWidthIncluded(const Node& node, std::size_t a, std::size_t b) const
{
    const std::size_t p = node.begin;
    // A forward node at p counts in [a, b), or at the very end when the range reaches the end; any
    // other node counts in (a, b]. For example, a forward node at 5 is in [5, 8), and a backward
    // one is in [2, 5] but not in [5, 8).
    if (node.forward)
        return (a <= p && p < b) || (p == length_ && b == length_ && a < b);
    return a < p && p <= b;
}

bool classHtmlDocument::Included(const Node& node, std::size_t a, std::size_t b) const
{
    if (!node.hasUnits)
        return ZeroWidthIncluded(node, a, b);
    if (node.kind == NodeKind::Text)
        return node.begin < b && node.end > a;
    // Something that shows nothing inside the element stands no further out than one unit
    // (a blank of an earlier node) before the element's first unit.
    if (node.end < a || node.begin > b + 1)
        return false;
    if ((node.ownFirst != Html::npos && node.ownFirst >= a && node.ownFirst < b) ||
        (node.ownLast != Html::npos && node.ownLast >= a && node.ownLast < b))
        return true;
    for (const auto& child : node.children)
        if (Included(*child, a, b))
            return true;
    return false;
}

std::pair<std::size_t, std::size_t> classHtmlDocument::RawSpan(const Node& text, std::size_t a, std::size_t b) const
{
    const std::size_t n = text.units.size();
    const std::size_t i = std::max(a, text.begin) - text.begin;
    const std::size_t j = std::min(b, text.end) - text.begin;
    // The first unit maps to byte 0, so whitespace that gave no unit stays with it. For example,
    // raw "a  b" with unitRaw {0, 1, 3}: the range holding only "b" gives bytes 3 to 4.
    const std::size_t start = i == 0 ? 0 : text.unitRaw[i];
    const std::size_t stop = j >= n ? text.raw.size() : text.unitRaw[j];
    return {start, stop};
}

void classHtmlDocument::Serialize(const Node& node, std::size_t a, std::size_t b, std::string& out) const
{
    // The root is always written (its raw is empty); any other node only when `Included`.
    if (&node != root_.get() && !Included(node, a, b))
        return;
    // Text writes only the covered source bytes; an element writes its whole tags around the
    // included children.
    if (node.kind == NodeKind::Text && node.hasUnits) {
        const auto [start, stop] = RawSpan(node, a, b);
        out.append(node.raw, start, stop - start);
        return;
    }
    out += node.raw;
    for (const auto& child : node.children)
        Serialize(*child, a, b, out);
    out += node.endRaw;
}

std::string classHtmlDocument::RangeHtml(std::size_t from, std::size_t to) const
{
    if (from > to)
        std::swap(from, to);
    to = std::min(to, length_);
    std::string out;
    if (from >= to)
        return out;
    Serialize(*root_, from, to, out);
    return out;
}

std::string classHtmlDocument::RangeText(std::size_t from, std::size_t to) const
{
    const std::u16string text = Text(from, to);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A surrogate pair is joined into one code point before conversion.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c == 0x2029) {
            out += "\r\n";
            continue;
        }
        if (c == 0xFFFC)
            continue;
        if (c == 0xA0)
            c = U' ';
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // Characters outside ASCII go through code page 932, and a character it cannot hold
        // becomes "?".
        const auto cp932 = Html::UnicodeToCp932(c);
        out += cp932 ? *cp932 : std::string("?");
    }
    return out;
}

void classHtmlDocument::Delete(Node& parent, std::size_t a, std::size_t b)
{
    auto& children = parent.children;
    for (std::size_t i = 0; i < children.size();) {
        Node& child = *children[i];
        bool remove = false;
        if (Included(child, a, b)) {
            // A zero-width node that is included, or a node wholly inside the range, goes
            // entirely. Partly covered text loses its source bytes, and a partly covered element
            // keeps its tags and is trimmed inside.
            if (!child.hasUnits || (a <= child.begin && child.end <= b)) {
                remove = true;  // wholly inside the range
            } else if (child.kind == NodeKind::Text) {
                const auto [start, stop] = RawSpan(child, a, b);
                child.raw.erase(start, stop - start);
                remove = child.raw.empty();
            } else {
                Delete(child, a, b);
            }
        }
        if (remove)
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

void classHtmlDocument::DeleteRange(std::size_t from, std::size_t to)
{
    if (from > to)
        std::swap(from, to);
    to = std::min(to, length_);
    if (from >= to)
        return;
    Delete(*root_, from, to);
    // Positions are rebuilt from the changed tree. The fragments are then replaced by one holding
    // the whole written-out body, or by none if the body is empty.
    Relayout();
    // The pieces no longer stand as they were written.
    fragments_.clear();
    Fragment whole;
    whole.html = BodyHtml();
    whole.children = root_->children.size();
    if (!whole.html.empty())
        fragments_.push_back(std::move(whole));
}

const Node* classHtmlDocument::LinkOf(const Node* node)
{
    // Walks from the node itself up to the nearest "a" element with an href.
    for (; node; node = node->parent)
        if (node->kind == NodeKind::Element && node->name == "a" && node->Find("href"))
            return node;
    return nullptr;
}

// ---- style ----------------------------------------------------------------------------------

void classHtmlDocument::SetBodyStyle(const std::string& property, const std::string& value)
{
    // The later setting wins because earlier declarations of the same property are removed first;
    // an empty value only removes. For example, ("fontSize", "12px") becomes "font-size:12px".
    const std::string name = Css::CssPropertyName(property);
    bodyInline_.erase(std::remove_if(bodyInline_.begin(), bodyInline_.end(),
                                     [&](const Css::Declaration& d) { return d.property == name; }),
                      bodyInline_.end());
    if (!value.empty()) {
        auto parsed = Css::ParseDeclarations(name + ":" + value);
        bodyInline_.insert(bodyInline_.end(), parsed.begin(), parsed.end());
    }
    StylesChanged();
}

void classHtmlDocument::SetMediumFontPx(double px)
{
    // Non-positive sizes and the current size are ignored, so the style caches are not invalidated
    // for nothing.
    if (px > 0 && px != mediumPx_) {
        mediumPx_ = px;
        StylesChanged();
    }
}

classHtmlDocument::Matched classHtmlDocument::Matching(const Node& element) const
{
    const bool isRoot = &element == root_.get();
    const Css::ElementInfo info = InfoOf(element, isRoot);

    // Tiers, weakest first: the browser's sheet, presentational attributes, the style sheets,
    // the style attribute, then the style sheets' and the attribute's !important.
    struct Entry {
        // Tiers: 0 the built-in sheet, 1 font hints, 2 the sheets, 3 the style attribute, 4 the
        // sheets' important declarations, 5 the attribute's important declarations.
        int tier;
        int specificity;
        std::size_t order;
        const Css::Declaration* declaration;
    };
    std::vector<Entry> entries;
    std::size_t order = 0;

    auto matchesSelector = [&](const Css::Selector& selector) {
        if (selector.parts.empty() || !Css::Matches(selector.parts.back(), info))
            return false;
        const Node* ancestor = isRoot ? nullptr : element.parent;
        // After the subject matches, each earlier compound is looked for further up, starting
        // above the ancestor that matched the one before, with the root matched as body.
        for (std::size_t k = selector.parts.size() - 1; k-- > 0;) {
            bool found = false;
            for (; ancestor; ancestor = ancestor->parent) {
                const Css::ElementInfo ai = InfoOf(*ancestor, ancestor == root_.get());
                if (Css::Matches(selector.parts[k], ai)) {
                    found = true;
                    ancestor = ancestor->parent;
                    break;
                }
            }
            if (!found)
                return false;
        }
        return true;
    };
    auto addRules = [&](const std::vector<Css::Rule>& rules, bool author) {
        for (const Css::Rule& rule : rules) {
            // A rule counts once, with the highest specificity among its matching selectors.
            int best = -1;
            for (const Css::Selector& s : rule.selectors)
                if (s.specificity > best && matchesSelector(s))
                    best = s.specificity;
            if (best < 0)
                continue;
            for (const Css::Declaration& d : rule.declarations)
                entries.push_back({author ? (d.important ? 4 : 2) : 0, best, order++, &d});
        }
    };
    addRules(DefaultRules(), false);
    for (const StyleSheetEntry& sheet : sheets_)
        addRules(sheet.rules, true);

    Matched result;
    auto owned = [&](std::vector<Css::Declaration> ds, int tierNormal, int tierImportant) {
        // The declarations live in heap vectors owned by the result, so the pointers in `ordered`
        // stay valid when the result is returned.
        result.owned.push_back(std::make_unique<std::vector<Css::Declaration>>(std::move(ds)));
        for (const Css::Declaration& d : *result.owned.back())
            entries.push_back({d.important ? tierImportant : tierNormal, 0, order++, &d});
    };
    if (isRoot) {
        owned(bodyInline_, 3, 5);
    } else {
        std::vector<Css::Declaration> hints;
        if (element.name == "font") {
            if (const Html::Attribute* c = element.Find("color"))
                hints.push_back({"color", c->value, false});
            if (const Html::Attribute* f = element.Find("face"))
                hints.push_back({"font-family", f->value, false});
            if (const Html::Attribute* s = element.Find("size"))
                if (const char* keyword = FontSizeKeyword(s->value))
                    hints.push_back({"font-size", keyword, false});
        }
        // Hints all go to tier 1, whether or not they are marked important.
        if (!hints.empty())
            owned(std::move(hints), 1, 1);
        if (const Html::Attribute* style = element.Find("style"))
            owned(Css::ParseDeclarations(style->value), 3, 5);
    }
    // The sort is stable and orders by tier, then specificity, then source order, weakest first,
    // so the last declaration wins. For example, a sheet's color at specificity 100 loses to the
    // style attribute's color in tier 3.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
        if (x.tier != y.tier)
            return x.tier < y.tier;
        if (x.specificity != y.specificity)
            return x.specificity < y.specificity;
        return x.order < y.order;
    });
    result.ordered.reserve(entries.size());
    for (const Entry& e : entries)
        result.ordered.push_back(e.declaration);
    return result;
}

Css::BodyStyle classHtmlDocument::BodyStyle() const
{
    // The body style is recomputed only when the generation has changed, starting from the medium
    // size.
    if (bodyGeneration_ != styleGeneration_) {
        body_ = Css::BodyStyle{};
        body_.text.fontSizePx = mediumPx_;
        const Matched matched = Matching(*root_);
        Css::CascadeBody(body_, matched.ordered, mediumPx_);
        bodyGeneration_ = styleGeneration_;
    }
    return body_;
}

const Css::TextStyle& classHtmlDocument::StyleOf(const Node& node) const
{
    if (node.kind != NodeKind::Element)
        return node.parent ? StyleOf(*node.parent) : root_->style;
    if (&node == root_.get()) {
        if (root_->styleGeneration != styleGeneration_) {
            root_->style = BodyStyle().text;
            root_->styleGeneration = styleGeneration_;
        }
        return root_->style;
    }
    if (node.styleGeneration != styleGeneration_) {
        // The parent is resolved first, so a stale chain is recomputed from the top down; the
        // depth cap on the tree bounds this recursion.
        const Css::TextStyle& parent = StyleOf(node.parent ? *node.parent : *root_);
        const Matched matched = Matching(node);
        node.style = Css::Cascade(parent, matched.ordered, mediumPx_);
        node.styleGeneration = styleGeneration_;
    }
    return node.style;
}

} // namespace Qor
