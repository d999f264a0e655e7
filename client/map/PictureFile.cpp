/*
 * Converts the code page 932 path to a native one, checks the file with stat, and reads only the
 * bitmap header to refuse oversized pictures before decoding and converting to Format_RGB32. Each
 * failure ends as Missing (no such file, or a name with no native form) or Broken (not a regular
 * file, too large, bad header, failed decode), so callers can tell an absent file from a bad one.
 */
#include "client/map/PictureFile.h"

#include "platform/Fs.h"

#include <QFile>
#include <QImageReader>

#include <sys/stat.h>

namespace Qor {

TPictureRead ReadPicture(const std::string& cp932Path, QImage& picture, int maxWidth, int maxHeight)
{
    std::string native;
    try {
        native = Platform::Fs::Native(cp932Path);
    } catch (const std::exception&) {
        return TPictureRead::Missing;  // a name with no native form names no file
    }
    struct stat info {};
    if (::stat(native.c_str(), &info) != 0)
        return TPictureRead::Missing;
    if (!S_ISREG(info.st_mode) || info.st_size > kMaxPictureFileBytes)
        return TPictureRead::Broken;
    QImageReader reader(QString::fromUtf8(native.data(), static_cast<qsizetype>(native.size())), "bmp");
    // The reader keeps to the "bmp" format it was given, so the file's content cannot pick another
    // decoder.
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();  // the header only
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > kMaxPictureSide ||
        size.height() > kMaxPictureSide || size.width() > maxWidth || size.height() > maxHeight)
        return TPictureRead::Broken;
    QImage read;
    // A decode whose size differs from the header's is refused.
    if (!reader.read(&read) || read.isNull() || read.size() != size)
        return TPictureRead::Broken;
    picture = read.convertToFormat(QImage::Format_RGB32);
    return picture.isNull() ? TPictureRead::Broken : TPictureRead::Ok;
}

} // namespace Qor
