// What a picture file is, read by our own code before anything decodes it (the client plans
// from it, the decoder program chooses its decoder by it and strips the file's texts): on any
// bytes, the format, the declared size and the stripped file keep their rules.
#include "client/log/decoder/PictureFile.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Qor;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const PictureFile::TFormat format = PictureFile::Sniff(input);
    const PictureFile::TSize declared = PictureFile::DeclaredSize(input, format);
    if ((declared.width == 0) != (declared.height == 0) || declared.width < 0 || declared.height < 0)
        Fuzz::Violated("a declared size with one side only, or a negative one", input);
    if (format == PictureFile::TFormat::None && declared.Valid())
        Fuzz::Violated("a size declared by bytes of no format", input);
    if (format == PictureFile::TFormat::Jpeg) {
        const auto frame = ReadJpegFrame(input);
        if (frame.has_value() != declared.Valid() || (frame && (frame->width != declared.width || frame->height != declared.height)))
            Fuzz::Violated("a JPEG's size and its frame disagree", input);
        if (frame && JpegCoefficientBytes(*frame) > (std::size_t{1} << 40))
            Fuzz::Violated("a frame's coefficients beyond any 16-bit frame", input);
    }
    const std::string stripped = PictureFile::WithoutMetadata(input, format);
    if (stripped.size() > input.size())
        Fuzz::Violated("stripping made the file larger", input);
    if (PictureFile::Sniff(stripped) != format)
        Fuzz::Violated("stripping changed the format", input);
    // A PNG's chunks stand alone. A JPEG's dropped segment can join the bytes around it into a
    // marker that a second pass reads otherwise, so only the PNG is stripped once for good.
    if (format == PictureFile::TFormat::Png && PictureFile::WithoutMetadata(stripped, format) != stripped)
        Fuzz::Violated("stripping twice took more than stripping once", input);
    return 0;
}
