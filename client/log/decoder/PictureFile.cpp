/*
 * Reads picture files as raw bytes, without decoding them. Sniff names the format from the leading
 * bytes, and DeclaredSize reads that format's header. WithoutMetadata rebuilds a PNG chunk by
 * chunk or a JPEG segment by segment, leaving out the metadata ones. ReadJpegFrame walks a JPEG's
 * segments up to its first scan header, and JpegCoefficientBytes sizes buffers from the frame it
 * finds. The small readers check no bounds, so every caller checks the length first.
 */
#include "client/log/decoder/PictureFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Qor {

namespace {

// The byte goes through unsigned char, so values above 0x7F come out as 128..255 rather than
// negative.
int Byte(std::string_view b, std::size_t at)
{
    return static_cast<unsigned char>(b[at]);
}
// Big-endian: the bytes 01 02 give 258.
int Word(std::string_view b, std::size_t at)
{
    return Byte(b, at) << 8 | Byte(b, at + 1);
}
std::uint32_t Big32(std::string_view b, std::size_t at)
{
    return static_cast<std::uint32_t>(Byte(b, at)) << 24 | static_cast<std::uint32_t>(Byte(b, at + 1)) << 16 |
        static_cast<std::uint32_t>(Byte(b, at + 2)) << 8 | static_cast<std::uint32_t>(Byte(b, at + 3));
}
std::uint32_t Little32(std::string_view b, std::size_t at)
{
    return static_cast<std::uint32_t>(Byte(b, at)) | static_cast<std::uint32_t>(Byte(b, at + 1)) << 8 |
        static_cast<std::uint32_t>(Byte(b, at + 2)) << 16 | static_cast<std::uint32_t>(Byte(b, at + 3)) << 24;
}
int Little16(std::string_view b, std::size_t at)
{
    return Byte(b, at) | Byte(b, at + 1) << 8;
}
// Rounds up: CeilDiv(100, 8) is 13. `b` must not be zero.
std::size_t CeilDiv(std::size_t a, std::size_t b)
{
    return (a + b - 1) / b;
}

constexpr char kPngSignature[] = "\x89PNG\r\n\x1A\n";

// A chunk is 4 bytes of length, 4 of type, its data and 4 of CRC, so it spans 12 + length. The 8
// signature bytes are copied unchecked.
std::string PngWithoutMetadata(std::string bytes)
{
    std::string out;
    out.reserve(bytes.size());
    out.append(bytes, 0, 8);
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::uint64_t length = Big32(bytes, at);
        // The length is 64-bit, so the sum cannot wrap. With at = 8 and an IHDR length of 13, the
        // chunk ends at 33, where the next one begins.
        if (at + 12 + length > bytes.size())
            break;  // cut short: the rest goes as it is
        const std::string_view type(bytes.data() + at + 4, 4);
        const bool drop = type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "iCCP" || type == "eXIf";
        if (!drop)
            out.append(bytes, at, 12 + length);
        at += 12 + length;
    }
    // Bytes that do not form a whole chunk are kept as they are, so only the dropped chunks are
    // lost.
    out.append(bytes, at, std::string::npos);
    return out;
}

std::string JpegWithoutMetadata(std::string bytes)
{
    std::string out;
    out.reserve(bytes.size());
    out.append(bytes, 0, 2);
    std::size_t at = 2;
    const std::size_t n = bytes.size();
    while (at + 2 <= n) {
        if (Byte(bytes, at) != 0xFF)
            break;  // not a marker where one must be: the rest goes as it is
        const int marker = Byte(bytes, at + 1);
        // A fill byte is skipped and is not copied.
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // TEM, the restart markers, SOI and EOI carry no length, so they are copied as two bytes.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {  // no length
            out.append(bytes, at, 2);
            at += 2;
            continue;
        }
        if (at + 4 > n)
            break;
        // The length counts its own two bytes but not the marker, so the segment spans 2 + length.
        const std::size_t length = static_cast<std::size_t>(Word(bytes, at + 2));
        if (length < 2 || at + 2 + length > n)
            break;
        // COM, APP1..APP13 and APP15 are dropped; APP0 and APP14 stay.
        const bool drop = marker == 0xFE || (marker >= 0xE1 && marker <= 0xED) || marker == 0xEF;
        if (!drop)
            out.append(bytes, at, 2 + length);
        at += 2 + length;
        if (marker == 0xDA) {
            // The scan's coded data runs to the next marker that is neither a stuffed 0xFF nor
            // a restart marker.
            std::size_t end = at;
            // Inside the scan, FF 00 is a stuffed byte, FF FF is fill and FF D0..FF D7 are restart
            // markers. Any other marker, such as FF D9, ends the scan.
            while (end + 1 < n) {
                if (Byte(bytes, end) == 0xFF) {
                    const int next = Byte(bytes, end + 1);
                    if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7))
                        break;
                    end += next == 0xFF ? 1 : 2;
                    continue;
                }
                ++end;
            }
            // With no ending marker, the scan is taken to run to the end of the bytes.
            if (end + 1 >= n)
                end = n;
            out.append(bytes, at, end - at);
            at = end;
        }
    }
    out.append(bytes, std::min(at, n), std::string::npos);
    return out;
}

} // namespace

namespace PictureFile {

// Only the leading bytes count: a JPEG needs just its start-of-image marker, and a BMP just its
// two letters.
TFormat Sniff(std::string_view b)
{
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view(kPngSignature, 8))
        return TFormat::Png;
    if (b.size() >= 2 && Byte(b, 0) == 0xFF && Byte(b, 1) == 0xD8)  // the start-of-image marker
        return TFormat::Jpeg;
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
        return TFormat::Gif;
    if (b.size() >= 2 && b.substr(0, 2) == "BM")
        return TFormat::Bmp;
    return TFormat::None;
}

const char* FormatName(TFormat format)
{
    switch (format) {
    case TFormat::Png:
        return "png";
    case TFormat::Jpeg:
        return "jpeg";
    case TFormat::Gif:
        return "gif";
    case TFormat::Bmp:
        return "bmp";
    case TFormat::None:
        break;
    }
    return "";
}

TSize DeclaredSize(std::string_view b, TFormat format)
{
    TSize size;
    switch (format) {
    case TFormat::Png:
        // IHDR must be the first chunk, with length 13. A side above the int range is refused, so
        // the cast stays positive. A zero side fails Valid at the end and gives the empty size.
        if (b.size() >= 24 && b.substr(12, 4) == "IHDR" && Big32(b, 8) == 13 && Big32(b, 16) <= 0x7FFFFFFFu
            && Big32(b, 20) <= 0x7FFFFFFFu)
            size = {static_cast<int>(Big32(b, 16)), static_cast<int>(Big32(b, 20))};
        break;
    case TFormat::Jpeg:
        if (const std::optional<TJpegFrame> frame = ReadJpegFrame(b))
            size = {frame->width, frame->height};
        break;
    case TFormat::Gif:
        // The logical screen's width and height, each 16-bit little-endian, at bytes 6 and 8.
        if (b.size() >= 10)
            size = {Little16(b, 6), Little16(b, 8)};
        break;
    case TFormat::Bmp: {
        if (b.size() < 26)
            break;
        // The DIB header's size picks the layout: 12 is the core header with 16-bit sides, and 40
        // or more has signed 32-bit sides.
        const std::uint32_t header = Little32(b, 14);
        if (header == 12) {
            size = {Little16(b, 18), Little16(b, 20)};
        } else if (header >= 40 && b.size() >= 26) {
            const auto width = static_cast<std::int32_t>(Little32(b, 18));
            const auto height = static_cast<std::int32_t>(Little32(b, 22));
            // A negative height marks a top-down picture, and its magnitude is taken. INT32_MIN is
            // left out because negating it overflows.
            if (width > 0 && height != 0 && height != INT32_MIN)
                size = {width, height < 0 ? -height : height};
        }
        break;
    }
    case TFormat::None:
        break;
    }
    return size.Valid() ? size : TSize{};
}

std::string WithoutMetadata(std::string bytes, TFormat format)
{
    // The bytes are rewritten only when they really sniff as the named format; otherwise they are
    // returned as given.
    if (format == TFormat::Png && Sniff(bytes) == TFormat::Png)
        return PngWithoutMetadata(std::move(bytes));
    if (format == TFormat::Jpeg && Sniff(bytes) == TFormat::Jpeg)
        return JpegWithoutMetadata(std::move(bytes));
    return bytes;
}

} // namespace PictureFile

// Keeps the first SOF and returns it at the first SOS. A non-marker, a bad length, an EOI, or an
// SOS before any SOF gives nothing.
std::optional<TJpegFrame> ReadJpegFrame(std::string_view b)
{
    if (b.size() < 4 || Byte(b, 0) != 0xFF || Byte(b, 1) != 0xD8)
        return std::nullopt;
    std::optional<TJpegFrame> frame;
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (Byte(b, at) != 0xFF)
            return std::nullopt;
        const int marker = Byte(b, at + 1);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(Word(b, at + 2));
        if (length < 2 || at + 2 + length > b.size())
            return std::nullopt;
        const std::size_t body = at + 4;
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && !frame) {
            if (length < 8)
                return std::nullopt;
            TJpegFrame f;
            // An SOF body holds precision, height, width and component count, then 3 bytes per
            // component (id, sampling, table); hence these offsets.
            f.height = Word(b, body + 1);
            f.width = Word(b, body + 3);
            f.components = Byte(b, body + 5);
            f.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            // Every component's three bytes must lie within the segment, so three components need
            // a length of at least 17.
            if (f.width == 0 || f.height == 0 || f.components < 1 || f.components > 4 ||
                length < 8 + 3 * static_cast<std::size_t>(f.components))
                return std::nullopt;
            for (int c = 0; c < f.components; ++c) {
                const int sampling = Byte(b, body + 6 + 3 * c + 1);
                // High nibble horizontal, low nibble vertical: 0x21 gives h = 2 and v = 1.
                f.h[c] = sampling >> 4;
                f.v[c] = sampling & 15;
                if (f.h[c] < 1 || f.h[c] > 4 || f.v[c] < 1 || f.v[c] > 4)
                    return std::nullopt;
            }
            frame = f;
        } else if (marker == 0xDA) {  // the first scan
            if (!frame || length < 3)
                return std::nullopt;
            // The scan header's first byte counts its components. Fewer than the frame has means
            // later scans carry the rest.
            frame->multiScan = Byte(b, body) < frame->components;
            return frame;
        } else if (marker == 0xD9) {
            return std::nullopt;
        }
        at += 2 + length;
    }
    // If the bytes end before any scan header, the frame comes back with multiScan false, or
    // nothing if no SOF was seen.
    return frame;  // no scan header in the bytes: as declared
}

std::size_t JpegCoefficientBytes(const TJpegFrame& frame)
{
    if (!frame.progressive && !frame.multiScan)
        return 0;
    int hmax = 1, vmax = 1;
    for (int c = 0; c < frame.components; ++c) {
        hmax = std::max(hmax, frame.h[c]);
        vmax = std::max(vmax, frame.v[c]);
    }
    std::size_t bytes = 0;
    for (int c = 0; c < frame.components; ++c) {
        // Blocks of 8 x 8 of the component, whole MCUs of it, 64 coefficients of 2 bytes each.
        std::size_t across = CeilDiv(CeilDiv(static_cast<std::size_t>(frame.width) * frame.h[c], hmax), 8);
        std::size_t down = CeilDiv(CeilDiv(static_cast<std::size_t>(frame.height) * frame.v[c], vmax), 8);
        // Block counts are rounded up to whole MCUs. Take a 100 x 100 frame sampled 2x2, 1x1, 1x1.
        // The first component has ceil(100/8) = 13 blocks each way, rounded to 14, so 14 * 14 *
        // 128 = 25088 bytes. The other two have ceil(50/8) = 7, so 6272 bytes each, for 37632
        // bytes in all.
        across = CeilDiv(across, frame.h[c]) * frame.h[c];
        down = CeilDiv(down, frame.v[c]) * frame.v[c];
        bytes += across * down * 128;
    }
    return bytes;
}

} // namespace Qor
