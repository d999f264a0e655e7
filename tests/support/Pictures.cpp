/*
 * Makes picture files for tests. Gradient supplies pixels, and Encode turns a QImage into file
 * bytes through QImageWriter. The other helpers encode a 64 x 64 gradient or a plain colour, then
 * patch or splice the bytes. The PNG helpers rely on the fixed layout after the signature, with
 * IHDR first, and redo CRCs with Crc32 so each chunk still checks. The JPEG helpers find markers
 * by searching the encoded bytes.
 */
#include "tests/support/Pictures.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

namespace TestSupport {

namespace {

// Big-endian: 0x01020304 gives bytes 01 02 03 04, the order PNG uses for lengths, sizes and CRCs.
std::string Big32(std::uint32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(value >> (24 - 8 * i));
    return out;
}

} // namespace

QImage Gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
    return image;
}

std::string Encode(const QImage& image, const char* format, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // The progressive flag is passed for every format; only the JPEG writer is asked for it by
    // callers.
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        return {};
    return bytes.toStdString();
}

std::string Png(int width, int height, QColor colour, QImage::Format format)
{
    QImage image(width, height, format);
    image.fill(colour);
    return Encode(image, "png");
}

std::uint32_t Crc32(std::string_view bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string DeclaringPng(std::uint32_t width, std::uint32_t height)
{
    std::string png = Encode(Gradient(64, 64), "png");
    // After the 8-byte signature come IHDR's length (8-11) and type (12-15), then the width at 16
    // and the height at 20.
    png.replace(16, 4, Big32(width));
    png.replace(20, 4, Big32(height));
    // The CRC covers the type and the 13 data bytes, offsets 12 to 28, and sits at offset 29.
    png.replace(29, 4, Big32(Crc32(std::string_view(png).substr(12, 4 + 13))));  // IHDR's type and data
    return png;
}

std::string DeclaringJpeg(bool progressive, int width, int height)
{
    std::string jpeg = Encode(Gradient(64, 64), "jpeg", progressive);
    const std::size_t sof = jpeg.find(progressive ? "\xFF\xC2" : "\xFF\xC0");
    if (sof == std::string::npos)
        return {};
    // After the marker come two length bytes and one precision byte. So the height is at sof + 5
    // and the width at sof + 7, both big-endian, and only the low 16 bits of each are kept.
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

std::string WithTexts(const std::string& png, int chunks, std::size_t textBytes)
{
    QByteArray deflated = qCompress(QByteArray(static_cast<qsizetype>(textBytes), 't'), 9);
    // What remains is a zlib stream, the form zTXt holds.
    deflated.remove(0, 4);  // qCompress's length before the zlib stream
    // The keyword "Comment", its null terminator, then compression method 0.
    const std::string typeAndData = "zTXt" + std::string("Comment\0\0", 9) + deflated.toStdString();
    // The chunk length counts data only, hence the size minus the 4 type bytes.
    const std::string chunk =
        Big32(static_cast<std::uint32_t>(typeAndData.size() - 4)) + typeAndData + Big32(Crc32(typeAndData));
    // 8 signature bytes, then IHDR: 4 length, 4 type, 13 data and 4 CRC, 33 bytes in all.
    const std::size_t afterHeader = 8 + 12 + 13;  // the signature and IHDR
    std::string out = png.substr(0, afterHeader);
    for (int i = 0; i < chunks; ++i)
        out += chunk;
    return out + png.substr(afterHeader);
}

std::string CommentBombJpeg(int count)
{
    const std::string jpeg = Encode(Gradient(64, 64), "jpeg");
    std::string out = jpeg.substr(0, 2);
    for (int i = 0; i < count; ++i)
        out += std::string("\xFF\xFE\xFF\xFF", 4) + std::string(65533, 'c');
    return out + jpeg.substr(2);
}

std::string ScanBombJpeg(int side, int repeats)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    const std::string jpeg = Encode(image, "jpeg", true);
    const std::size_t eoi = jpeg.rfind("\xFF\xD9");
    const std::size_t lastScan = jpeg.rfind("\xFF\xDA");
    // A lastScan of 0 would make lastScan - 1 wrap around below.
    if (eoi == std::string::npos || lastScan == std::string::npos || lastScan == 0)
        return {};
    const std::size_t before = jpeg.rfind("\xFF\xDA", lastScan - 1);
    // Searching back from lastScan finds the last DHT at or before the last scan. It goes with the
    // scan only when it lies after the scan before.
    const std::size_t table = jpeg.rfind("\xFF\xC4", lastScan);
    // The scan's own Huffman table goes with it.
    const std::size_t from =
        table != std::string::npos && before != std::string::npos && table > before ? table : lastScan;
    const std::string scan = jpeg.substr(from, eoi - from);
    std::string out = jpeg.substr(0, eoi);
    for (int i = 0; i < repeats; ++i)
        out += scan;
    // The original last scan stays too, so repeats + 1 copies of it come before EOI.
    return out + jpeg.substr(eoi);
}

} // namespace TestSupport
