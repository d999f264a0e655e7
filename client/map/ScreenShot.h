// Saving a picture of the map or eagle-eye window as a bitmap file in the active character's
// screenshot folder, and telling the log: the folder (0700) is made when missing, the file is
// written to a temporary name and renamed, and a second shot within the same second gets
// "_2", "_3" and so on.
#pragma once

#include <QImage>

#include <string>

namespace Qor {

class classCharacter;

namespace ScreenShot {

// The file name for `stamp` in `folder` that does not exist yet: stamp.bmp, stamp_2.bmp ...
std::string FreeName(const std::string& folder, const std::string& stamp);

// Saves `picture` into the character's screenshot folder + `subfolder` (code page 932, ends
// with a folder separator) and writes the img line (the picture named by its file URL, which
// both the log view and the day's saved log file in "<chara>/Logs/" resolve) and `savedMessage` + "（" + file + "）"
// (UTF-8 text) to its log; a failure is written as a not-ok line. The file name, or "".
std::string Save(classCharacter& character, const QImage& picture, const std::string& subfolder,
                 const char* savedMessageUtf8);

} // namespace ScreenShot

} // namespace Qor
