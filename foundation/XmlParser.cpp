/*
 * Builds a TXmlNode tree from text. TTagSplit cuts the text into alternating text pieces and
 * '<...>' tags, keeping 1-based byte positions for error messages. Parse walks those pieces with a
 * current open element: tags and texts become children of it, an opening tag makes the new element
 * current, and a closing tag moves back up through Parent. LoadFromFile checks the size, rewrites
 * the line ends as CR LF and calls Parse. Messages are built from UTF-8 literals that J converts
 * to code page 932.
 */
#include "foundation/XmlParser.h"

#include "foundation/TextUtils.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <climits>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

namespace XmlParser {

namespace {

// Messages are written here as UTF-8 and handed on as code page 932.
std::string J(std::string_view utf8)
{
    return Platform::Cp932::FromUtf8OrThrow(utf8);
}

const std::string& DefaultDeclaration()
{
    static const std::string text = "xml version='1.0' encoding='UTF-8'";
    return text;
}

bool IsSpaceByte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only the literals are converted; the inserted text is already code page 932 and is passed
// through as it is.
std::string Format(std::string_view utf8Before, const std::string& inserted, std::string_view utf8After)
{
    return J(utf8Before) + inserted + J(utf8After);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TXmlNode

TXmlNode::TXmlNode() : Attributes(10, true)
{
    // GetAttribute relies on this default for names that were never set.
    Attributes.SetDefault(std::string());
}

TXmlNode::~TXmlNode()
{
    DeleteChildren();
}

void TXmlNode::DeleteChildren()
{
    std::vector<TXmlNode*> pending;
    // Detach moves a node's child pointers to pending and empties its list with ownership switched
    // off, so only the links go. Each popped node has its own children detached before its
    // unique_ptr deletes it, so its destructor finds no children and nothing recurses; memory
    // grows with the node count, not the nesting depth.
    auto detach = [&pending](TXmlNode& node) {
        for (int i = 0; i < node.Children.Count; ++i)
            pending.push_back(node.Children.Get(i));
        node.Children.SetOwnsItems(false);
        node.Children.Clear();
        node.Children.SetOwnsItems(true);
    };
    detach(*this);
    while (!pending.empty()) {
        std::unique_ptr<TXmlNode> node(pending.back());
        pending.pop_back();
        detach(*node);
    }
}

void TXmlNode::SetElement(const std::string& contents)
{
    IsElement = true;
    Source = DecodeEntities(contents);

    TLinkedListInstance<std::string> words;
    // Splitting uses the raw contents, not Source, so an "&quot;" or an encoded blank cannot open
    // a quote or end a word.
    if (SplitQuoted(words, contents, " \t\n\r") < 0)
        throw EXmlPerseErr(J("XML 解析エラー：要素の「\"」が終わっていません。\n\n") + contents);

    Name = words.Get(0);
    Attributes.Clear();
    for (int i = 1; i < words.Count; ++i) {
        std::string name;
        std::string value;
        // The word is cut at its first '=', so the value may hold more of them: href="a=b" gives
        // name href and value a=b. A word without '=' gives an empty value.
        SplitFirst(name, value, words.Get(i), "=");
        Attributes.Set(Platform::Cp932::AsciiLowerText(name), DecodeEntities(Unquote(value)));
    }
    DeleteChildren();
}

void TXmlNode::SetText(const std::string& text)
{
    IsElement = false;
    Source = DecodeEntities(text);
    Attributes.Clear();
    DeleteChildren();
    // An empty text counts as blank, since the loop never clears the flag.
    IsBlank = true;
    for (char c : Source)
        IsBlank = IsBlank && IsSpaceByte(c);
    Name.clear();
}

void TXmlNode::Clear()
{
    IsElement = false;
    Source.clear();
    Name.clear();
    IsBlank = false;
    Attributes.Clear();
    DeleteChildren();
    Parent = nullptr;
}

int TXmlNode::AddChild(TXmlNode* child)
{
    // The unique_ptr deletes the child if Add throws; once it is added, release hands it to the
    // list.
    std::unique_ptr<TXmlNode> owned(child);
    const int index = Children.Add(child);
    owned.release();
    return index;
}

std::string TXmlNode::GetAttribute(const std::string& name) const
{
    return Attributes.Get(name);
}

// ---------------------------------------------------------------------------------------------
// classXmlParser::TTagSplit

classXmlParser::TTagSplit::TTagSplit(const std::string& text)
{
    Begin(text);
}

bool classXmlParser::TTagSplit::Begin(const std::string& text)
{
    // Positions are int and can reach size + 1, so the text must stay below INT_MAX.
    if (text.size() >= static_cast<std::size_t>(INT_MAX))
        throw std::length_error("XML text too long");
    Text = text;
    Position = 1;
    Start = 1;
    InsideTag = false;
    return Next();
}

bool classXmlParser::TTagSplit::Next()
{
    const int length = static_cast<int>(Text.size());
    // Once past the end, every further call answers false.
    if (Position > length)
        return false;
    for (;;) {
        if (Position > length) {
            if (InsideTag)
                throw EXmlPerseErr(FormatError(J("タグが閉じずに終了しています。")));
            // The tail piece runs from Start to the end; it counts only if it holds a byte above
            // 0x20, and Position stays past the end.
            Piece = Text.substr(static_cast<std::size_t>(Start - 1));
            IsTag = false;
            PieceStart = Start;
            PieceEnd = Position;
            for (char c : Piece)
                if (static_cast<unsigned char>(c) > 0x20)
                    return true;
            return false;
        }
        const char c = Text[static_cast<std::size_t>(Position - 1)];
        if (c == '<') {
            if (InsideTag)
                throw EXmlPerseErr(FormatError(J("タグ内に < があります。")));
            // When '<' follows '>' directly, Start == Position and the text piece is empty. Start
            // moves to the '<' so that the tag piece begins there.
            Piece = Text.substr(static_cast<std::size_t>(Start - 1), static_cast<std::size_t>(Position - Start));
            IsTag = false;
            PieceStart = Start;
            PieceEnd = Position;
            Start = Position;
            ++Position;
            InsideTag = true;
            return true;
        }
        if (c == '>') {
            if (!InsideTag)
                throw EXmlPerseErr(FormatError(J("タグ外に > があります。")));
            // The tag keeps both brackets: for "<a>" with Start 1 and the '>' at 3, the piece is
            // bytes 1..3.
            Piece = Text.substr(static_cast<std::size_t>(Start - 1), static_cast<std::size_t>(Position - Start + 1));
            IsTag = true;
            PieceStart = Start;
            PieceEnd = Position;
            ++Position;
            Start = Position;
            InsideTag = false;
            return true;
        }
        ++Position;
    }
}

void classXmlParser::TTagSplit::LineColumn(int position, int& line, int& column) const
{
    const int length = static_cast<int>(Text.size());
    if (position > length)
        position = length;
    line = 1;
    column = 1;
    for (int i = 1; i < position; ++i) {
        const char c = Text[static_cast<std::size_t>(i - 1)];
        if (c == '\n' || (c == '\r' && (i == length || Text[static_cast<std::size_t>(i)] != '\n'))) {
            ++line;
            column = 0;
        }
        ++column;
    }
}

std::string classXmlParser::TTagSplit::FormatError(const std::string& message) const
{
    int line = 0, column = 0, startLine = 0, startColumn = 0;
    LineColumn(Position, line, column);
    LineColumn(Start, startLine, startColumn);
    return J("XML 解析エラー：") + message + J("\n\n位置（行：") + std::to_string(line) + J(" 列：")
           + std::to_string(column) + J("）\n要素開始位置（行：") + std::to_string(startLine) + J(" 列：")
           + std::to_string(startColumn) + J("）");
}

// ---------------------------------------------------------------------------------------------
// classXmlParser

classXmlParser::classXmlParser()
{
    // Preset, so a document without a declaration still reports the default one.
    Declaration.SetElement(DefaultDeclaration());
}

classXmlParser::~classXmlParser() = default;

void classXmlParser::Parse(const std::string& text)
{
    // The old tree and declaration go first, so even a text refused for its size leaves an empty
    // document.
    Document.Clear();
    Declaration.SetElement(DefaultDeclaration());
    TXmlNode* current = &Document;
    Document.Parent = nullptr;
    if (text.size() > MaxBytes)
        throw EXmlPerseErr(J("XML 解析エラー：文書が大きすぎます（") + std::to_string(text.size()) + J(" バイト、上限 ")
                           + std::to_string(MaxBytes) + J(" バイト）。"));
    std::size_t depth = 0;
    std::size_t nodes = 0;
    // Called before each node is made; texts, comments and elements all count toward MaxNodes.
    auto counted = [&](TTagSplit& at) {
        if (++nodes > MaxNodes)
            throw EXmlPerseErr(at.FormatError(J("要素とテキストが多すぎます（上限 ") + std::to_string(MaxNodes) + J("）。")));
    };

    // The first piece (whatever stands before the first '<') is read and skipped.
    TTagSplit split(text);
    while (split.Next()) {
        const std::string& s = split.Piece;
        const std::size_t length = s.size();

        // Only a tag at byte 1 whose first "?>" is its last two bytes is the declaration. "<?xml
        // version='1.0'?>" (21 bytes) gives "xml version='1.0'"; elsewhere such a tag becomes an
        // element.
        if (split.PieceStart == 1 && s.starts_with("<?") && s.find("?>") == length - 2) {
            Declaration.SetElement(length >= 4 ? s.substr(2, length - 4) : std::string());
            continue;
        }
        // A tag ends at its first '>', so a comment holding '>' fails this test and becomes an
        // element; the '>' that follows is then outside a tag and throws.
        if (s.starts_with("<!--") && s.find("-->") == length - 3) {
            counted(split);
            auto* comment = new TXmlNode;
            current->AddChild(comment);
            comment->Parent = current;
            // The '<' and the "-->" are dropped but "!--" is kept: "<!--x-->" gives "!--x".
            // Comments never become current.
            comment->SetElement(s.substr(1, length - 4));
            continue;
        }
        if (split.IsTag && length >= 2 && s[1] == '/') {
            std::string name;
            if (current != &Document) {
                // The name runs from byte 2 to the first blank or '>' and must equal the open
                // element's name exactly, case included.
                const std::size_t end = s.find_first_of(" >\t\r\n", 2);
                name = s.substr(2, end == std::string::npos ? std::string::npos : end - 2);
            }
            if (current == &Document || name != current->Name) {
                int line = 0, column = 0;
                split.LineColumn(split.PieceStart, line, column);
                throw EXmlPerseErr(J("XML 解析エラー：要素の閉じタグの対応が不正です。\n") + s
                                   + J("\n要素開始位置（行：") + std::to_string(line) + J(" 列：")
                                   + std::to_string(column) + J("）"));
            }
            // The Parent set when this element was attached.
            current = current->Parent;
            --depth;
            continue;
        }

        counted(split);
        auto* node = new TXmlNode;
        current->AddChild(node);
        node->Parent = current;
        if (!split.IsTag) {
            node->SetText(s);
        } else if (s[length - 2] == '/') {
            node->SetElement(s.substr(1, length - 3));
        } else {
            node->SetElement(s.substr(1, length - 2));
            // The element is already attached when the depth check throws, so it stays in the
            // document.
            if (++depth > MaxDepth)
                throw EXmlPerseErr(split.FormatError(J("要素の入れ子が深すぎます（上限 ") + std::to_string(MaxDepth) + J("）。")));
            current = node;
        }
    }
    if (current != &Document)
        throw EXmlPerseErr(J("XML 解析エラー：タグが閉じないまま終了しています。"));
}

void classXmlParser::LoadFromFile(const std::string& fileName)
{
    std::error_code error;
    // The size is checked before the read, so an oversized file is never loaded. A file_size error
    // is ignored and left for ReadFile to report.
    const auto size = std::filesystem::file_size(Platform::Fs::Native(fileName), error);
    if (!error && size > MaxBytes)
        throw EXmlPerseErr(Format("XML 解析エラー：ファイル ", fileName, " が大きすぎます。"));
    const auto bytes = Platform::Fs::ReadFile(fileName);
    if (!bytes)
        throw Exception(Format("ファイル ", Platform::Fs::Shown(fileName), " を開けません。"));
    // As a string list reads and writes it: CR, LF and CR LF end a line; every line then ends
    // with CR LF.
    const std::string& in = *bytes;
    std::string text;
    text.reserve(in.size() + in.size() / 16 + 2);
    ForEachLine(in, [&text](std::string_view line) { text.append(line).append("\r\n"); });
    Parse(text);
}

} // namespace XmlParser
