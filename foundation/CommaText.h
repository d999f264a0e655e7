// A string list's comma text: the fields of one line of code page 932 text.
#pragma once

#include <string>
#include <vector>

// Fields end at commas and at blanks (and other bytes up to 0x20); a field in double quotes
// may hold both, a doubled double quote standing for one. A comma at the very end adds no
// empty field; two commas in a row give an empty field between them.
std::vector<std::string> ReadCommaText(const std::string& line);
