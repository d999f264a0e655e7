// A small, forgiving reader of XML-like text into a tree of nodes, for the menu description
// files that the user may edit.
//
// It knows elements, attributes, empty-element tags, comments, the declaration at the very
// start and the character entities "&lt;" "&gt;" "&amp;" "&quot;" "&nbsp;" "&#n;". It has no
// document types, no processing instructions after the start, no character-data sections and
// no name spaces, and converts no character sets: texts stay code page 932 as read. Quotes are
// not looked at while tags are found, so a '>' inside a quoted value ends the tag.
//
// Every piece of text between tags becomes a text node, also an empty one and one of blanks
// only (readers skip nodes that are not elements); a blank tail after the last tag adds none.
// A comment becomes an element whose name begins with "!--".
//
// Errors are EXmlPerseErr with a Japanese message naming the line and column (bytes, 1-based;
// LF, CR and CR LF each end a line). The nodes built before an error stay in the document.
// A document larger than MaxBytes, nested deeper than MaxDepth or with more than MaxNodes
// nodes is an error too, so no file can make the reader take unbounded time or memory.
#pragma once

#include "foundation/HashList.h"
#include "foundation/LinkedList.h"
#include "platform/Exception.h"

#include <cstddef>
#include <string>

namespace XmlParser {

class EXmlPerseErr : public Exception {
public:
    using Exception::Exception;
};

class TXmlNode {
public:
    TXmlNode();
    virtual ~TXmlNode();
    TXmlNode(const TXmlNode&) = delete;
    TXmlNode& operator=(const TXmlNode&) = delete;

    // Makes the node an element from a tag's contents (without the angle brackets): Source
    // is the contents with entities decoded, Name the first word as written, the further
    // words attributes (name=value; one pair of double quotes taken off the value, entities
    // decoded; names lower-cased, a later one replacing an earlier one). Children are removed.
    // A double quote left open throws EXmlPerseErr.
    void SetElement(const std::string& contents);
    // Makes the node a text node: Source is the text with entities decoded; IsBlank tells
    // whether it holds nothing but blanks, tabs, CR and LF.
    void SetText(const std::string& text);
    // Back to a new node's state; the children are deleted.
    void Clear();
    // Appends the child (the node owns it from now on); answers its index. The caller sets
    // the child's Parent.
    int AddChild(TXmlNode* child);
    // The value of the attribute stored under exactly that name (names are stored in lower
    // case); the empty text when there is none.
    std::string GetAttribute(const std::string& name) const;

    bool IsElement = false;      // elements and comments
    std::string Source;
    std::string Name;            // elements only
    bool IsBlank = false;        // text nodes only
    THashListInstance<std::string> Attributes;
    TXmlNode* Parent = nullptr;  // null for the document node
    TLinkedList<TXmlNode> Children;

private:
    // Deletes the subtree below this node without recursion, so that no nesting depth a file
    // can hold exhausts the stack.
    void DeleteChildren();
};

class classXmlParser {
public:
    // Cuts a text into alternating text pieces and tags.
    class TTagSplit {
    public:
        explicit TTagSplit(const std::string& text);
        // Starts over on the text and reads the first piece. (Named Begin, since Start is the
        // position field below.)
        bool Begin(const std::string& text);
        // Reads the next piece into Piece: the text up to a '<' (possibly empty), or a tag
        // from '<' to '>' inclusive. False at the end, and for a last text piece that holds
        // nothing but blanks and control characters. Throws EXmlPerseErr for '<' inside a
        // tag, '>' outside one and a text that ends inside a tag.
        bool Next();
        // "XML 解析エラー：<message>" with the line and column of Position and of Start.
        std::string FormatError(const std::string& message) const;
        // Line and column (1-based, bytes) of a 1-based position in Text.
        void LineColumn(int position, int& line, int& column) const;

        std::string Text;
        int Position = 1;   // 1-based position of the next byte to look at
        int Start = 1;      // where the piece being read began
        bool InsideTag = false;
        bool IsTag = false; // the last piece is a tag
        std::string Piece;
        int PieceStart = 1;
        int PieceEnd = 1;
    };

    // The limits of a document (a menu file is a few kilobytes).
    static constexpr std::size_t MaxBytes = 4u << 20;
    static constexpr std::size_t MaxDepth = 256;
    static constexpr std::size_t MaxNodes = 200000;

    classXmlParser();
    ~classXmlParser();
    classXmlParser(const classXmlParser&) = delete;
    classXmlParser& operator=(const classXmlParser&) = delete;

    // Builds the tree of the text into Document, and the declaration (when the text begins
    // with one) into Declaration.
    void Parse(const std::string& text);
    // Reads the file (code page 932 path), its lines ended by CR LF each, and parses it; error
    // positions refer to that text. A file that cannot be read throws Exception.
    void LoadFromFile(const std::string& fileName);

    // "xml version='1.0' encoding='UTF-8'" unless the text has a declaration of its own.
    TXmlNode Declaration;
    TXmlNode Document;
};

} // namespace XmlParser
