// Comma text: one line of fields as the class library's string lists read and write it.
// The one reader and writer that every program uses (the skin's Menu.txt, Datrova's tables).
//
// Texts are code page 932 bytes; a double-byte character is always stepped over whole, so a
// trail byte that looks like a blank never counts as one. A comma, a double quote and a line end
// are never trail bytes: after a lone lead byte they count as themselves, so a field that ends
// in a lone lead byte is read and written back as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace CommaText {

// What reading a line had to bend, where the line is not written as the rules below expect.
struct TLineNotes {
    bool Nul = false;          // a NUL byte: the line's fields end before it
    bool Unclosed = false;     // a quoted field without its closing quote
    bool AfterQuote = false;   // text after a closing quote (read as a further field)
    // The fields as the line writes them: a comma at its very end counts for the empty field
    // after it, which reading drops.
    std::size_t Width = 0;
};

// The fields of one line. Bytes 1 to 32 before and after a field are skipped, and so is one
// comma with the blanks after it. A field that starts with a double quote runs to the next
// single double quote (a doubled one stands for one); without a closing quote it is the rest
// of the line less its last character. Any other field ends at a comma or at a byte of 32 or
// less. Two commas give an empty field; a comma at the very end gives none; an empty line
// gives no field.
std::vector<std::string> Split(std::string_view line);
// The same, stopping as soon as the line holds more than maxFields fields: false then (fields
// holds what was read so far), so a hostile line never costs more than maxFields fields.
bool Split(std::string_view line, std::vector<std::string>& fields, std::size_t maxFields);
// The same, telling what the reading had to bend (notes are filled in only when true is answered).
bool Split(std::string_view line, std::vector<std::string>& fields, std::size_t maxFields, TLineNotes& notes);

// The fields joined by commas. A field holding a byte of 32 or less, a double quote or a comma
// is quoted, its double quotes doubled; an empty field is written as nothing, except that a
// list of exactly one empty field is written as two double quotes.
std::string Join(const std::vector<std::string>& fields);
// Appends one field as Join writes it (quoted when it must be); the commas are the caller's.
void AppendField(std::string& out, std::string_view field);

}  // namespace CommaText
