// The check of a name that a server sends before it becomes part of a path: a music file
// ("#bgm"), a chip set ("#mapset"), a figure's name or graphic text, an alias picture. Each
// of them is put behind a folder of the program ("sound\bgm\", "chip\", "chara\") and must
// stay inside it.
#pragma once

#include <string>

namespace Qor {

// True for a plain file name: not empty, valid code page 932, and holding no "/", "\", ":"
// (so no drive either), ".." or control character, with at most 255 bytes in its native
// (UTF-8) form. Characters are read whole, so the 0x5C second byte of a double-byte
// character is no separator.
bool IsSafeServerName(const std::string& name);

// The name without the blanks, tabs and ideographic spaces at both ends.
std::string TrimName(const std::string& cp932);

// A character's display name becomes its folder name "<name>.chara": refused when empty, "."
// or "..", or holding a control byte, "/", or a "\" that is not the second byte of a
// double-byte character, or when it is no valid code page 932 text; refused as well with
// blanks at either end, a dot at the end, or when "<name>.chara" would not fit a file name.
// The client checks what the new-character wizard announces with it, and the wizard checks
// the name it makes before it announces it.
bool IsUsableDisplayName(const std::string& cp932);

} // namespace Qor
