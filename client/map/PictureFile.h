// Reading the bitmap files of the skin and of the data folders into pictures.
//
// A file is refused before any pixel is allocated when it is larger than 64 MiB or its
// header asks for more than 8,192 pixels a side; a refused or unreadable file is "broken",
// a file that is not there is "missing". Pictures come back as Format_RGB32.
#pragma once

#include <QImage>

#include <string>

namespace Qor {

enum class TPictureRead { Ok, Missing, Broken };

constexpr int kMaxPictureSide = 8192;
constexpr long long kMaxPictureFileBytes = 64LL * 1024 * 1024;

// Reads the bitmap at the code page 932 path (found without regard to ASCII case). A header
// that asks for more than `maxWidth` x `maxHeight` pixels is refused as broken before any
// pixel is decoded.
TPictureRead ReadPicture(const std::string& cp932Path, QImage& picture, int maxWidth = kMaxPictureSide,
                         int maxHeight = kMaxPictureSide);

} // namespace Qor
