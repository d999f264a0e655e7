// Ini files that a person can read and edit.
//
// TMemIniFile holds a whole ini file in memory: it is loaded when the object is built, changed
// in memory and written back, atomically, by UpdateFile. Section and key names are found
// without regard to ASCII letter case; the first of two sections or keys of one name counts.
//
// classCommentIniFile writes every value with a comment beside it, the comment character
// aligned at a fixed byte column, text values between double quotes and booleans as
// configurable words; its readers take the comment and the quotes off again.
//
// All texts are code page 932 bytes; lengths and columns count bytes.
#pragma once

#include "platform/Exception.h"

#include <string>
#include <string_view>
#include <vector>

class TMemIniFile {
public:
    // Loads the file (code page 932 path) at once. A missing file gives an empty memory copy;
    // a file that exists but cannot be read throws Exception.
    explicit TMemIniFile(std::string fileName);
    virtual ~TMemIniFile();

    const std::string& FileName() const { return fileName_; }

    // The text after the first "=" of the key's line, or def when the section or key is missing.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    // Replaces the value of the key in place, or appends the key to its section (and the
    // section to the file) when it is new.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Section names in file order (each name once).
    std::vector<std::string> ReadSections() const;
    // Key names of the section in file order.
    std::vector<std::string> ReadSection(std::string_view section) const;
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);
    // Drops every section and key.
    void Clear();

    // The file as UpdateFile writes it: for each section "[name]", its key lines and one empty
    // line, every line ended by CR LF.
    std::string GetText() const;
    // Replaces the file with GetText() atomically; throws Exception when that fails.
    void UpdateFile() const;

private:
    struct Section {
        std::string Name;
        std::vector<std::string> Lines; // "key=value", or a line without "=" kept as it stood
    };

    void Load(std::string_view text);
    const Section* FindSection(std::string_view name) const;
    Section* FindSection(std::string_view name);
    static const std::string* FindLine(const Section& section, std::string_view key);

    std::string fileName_;
    std::vector<Section> sections_;
};

// The words that booleans are written with unless the owner chooses others; the reader of
// booleans accepts DefaultTrueWord besides TrueWord.
inline constexpr std::string_view DefaultTrueWord = "true";
inline constexpr std::string_view DefaultFalseWord = "false";

class classCommentIniFile : public TMemIniFile {
public:
    explicit classCommentIniFile(std::string fileName);

    // 0-based byte column of the comment character when the key and value leave room.
    int CommentColumn = 40;
    char CommentChar = ';';
    std::string TrueWord{DefaultTrueWord};
    std::string FalseWord{DefaultFalseWord};

    // The stored value without its comment and quotes: everything from the last comment
    // character on goes; then a value that begins with a double quote loses it and everything
    // from its last double quote on, and any other value loses trailing blanks and control
    // characters. A value without a comment character is answered as stored. A missing key
    // answers def, treated the same way.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    // True for TrueWord and "true" (exact case), false for any other text, def when empty.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    // A decimal integer ("$" for hexadecimal); def when the text is no number.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;

    // Stores value, blanks up to CommentColumn (at least one), CommentChar, a blank and the
    // comment; the value alone when the comment is empty.
    void WriteValue(std::string_view section, std::string_view key, std::string_view value,
                    std::string_view comment);
    // The value between two double quotes, nothing inside changed.
    void WriteString(std::string_view section, std::string_view key, std::string_view value,
                     std::string_view comment);
    void WriteBool(std::string_view section, std::string_view key, bool value, std::string_view comment);
    void WriteInteger(std::string_view section, std::string_view key, int value, std::string_view comment);
};

// The class library's conversion of a text to an int: optional leading blanks, an optional
// sign, then decimal digits or "$" and hexadecimal digits, nothing after them. def when the
// text is no number or out of range.
int StrToIntDef(std::string_view text, int def);
