// What a picture file is, read from its bytes by our own code, without decoding or inflating
// anything: its format (only the four a world's pictures use), the size its header declares,
// and the file without its texts and metadata. The client plans a decode from this; the
// decoder program (KarvelPictureDecoder) chooses its decoder by it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Qor {

namespace PictureFile {

enum class TFormat { None, Png, Jpeg, Gif, Bmp };

// The format by the file's first bytes; None for anything else.
TFormat Sniff(std::string_view bytes);
// The name Qt's image reader knows the format by ("png", "jpeg", "gif", "bmp"); "" for None.
const char* FormatName(TFormat format);

struct TSize {
    int width = 0, height = 0;
    bool Valid() const { return width > 0 && height > 0; }
};
// The size the header declares (a GIF's logical screen, which is what its reader puts out);
// nothing valid when the header is cut short or unsound.
TSize DeclaredSize(std::string_view bytes, TFormat format);

// The file without what only carries texts or metadata: a PNG's tEXt, zTXt, iTXt, iCCP and
// eXIf chunks, a JPEG's COM and APP1..APP13 and APP15 segments (APP0 and APP14 describe
// the colours and stay). What is left decodes to the same pixels; what goes can no longer be
// inflated or kept by a decoder. Other formats, and bytes that do not read as the format,
// come back as they are.
std::string WithoutMetadata(std::string bytes, TFormat format);

} // namespace PictureFile

// What a JPEG's first frame header (and its first scan's header) declare.
struct TJpegFrame {
    int width = 0, height = 0;
    bool progressive = false;
    bool multiScan = false;  // the first scan holds fewer components than the frame
    int components = 0;
    int h[4] = {1, 1, 1, 1}, v[4] = {1, 1, 1, 1};  // sampling factors, 1..4
};
// The frame of a JPEG file; nothing when the bytes are not a JPEG with a sane frame header.
std::optional<TJpegFrame> ReadJpegFrame(std::string_view bytes);
// What libjpeg keeps for the frame's coefficients when it decodes the whole frame before
// output (progressive or several scans); 0 when it decodes in one pass.
std::size_t JpegCoefficientBytes(const TJpegFrame& frame);

} // namespace Qor
