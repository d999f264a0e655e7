// KarvelPictureDecoder: decodes the pictures a world names, for the client, in a process of its
// own (client/log/decoder/DecoderProcess.h tells how the client starts and limits it).
//
// Standard input and output are one socket to the client. Once its plugins are loaded it
// shuts its doors (Confine.h) and says it is ready; a decoder on a system that refuses them
// says so and leaves before it reads anything (one whose other steps failed just leaves). A request is a file and the size to decode it to; the decoder
// says it has taken it, then answers that many pixels or a refusal, never a text of the file.
// The reader is chosen by the file's first bytes among PNG, JPEG, GIF and BMP, and nothing
// else reads a file. Each picture may take the CPU time it is given (the first argument, in
// seconds): the client counts it on this process's CPU clock and ends the process past it.
#include "client/log/decoder/DecoderWire.h"
#include "client/log/decoder/PictureFile.h"
#include "client/log/decoder/app/Confine.h"
#ifdef KARVEL_DECODER_TEST_ROADS
#include "tests/client/log/widgets/DecoderRoads.h"
#endif

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace Qor;

bool ReadAll(void* data, std::size_t size)
{
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(0, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(const void* data, std::size_t size)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(1, at, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The picture of `file` at `target`, as the client's views draw it; a null image when it
// does not decode.
QImage Decode(std::string file, QSize target)
{
    const PictureFile::TFormat format = PictureFile::Sniff(file);
    if (format == PictureFile::TFormat::None)
        return {};
    file = PictureFile::WithoutMetadata(std::move(file), format);
    const PictureFile::TSize declared = PictureFile::DeclaredSize(file, format);
    if (!declared.Valid())
        return {};
    QByteArray data = QByteArray::fromRawData(file.data(), static_cast<qsizetype>(file.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, PictureFile::FormatName(format));
    reader.setAutoDetectImageFormat(false);  // this format's decoder, or none
    if (format == PictureFile::TFormat::Jpeg && target != QSize(declared.width, declared.height))
        reader.setScaledSize(target);  // libjpeg scales while it decodes
    QImage image = reader.read();
    if (image.isNull())
        return {};
    const QImage::Format drawn = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != drawn)
        image.convertTo(drawn);
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.format() != drawn)
        image.convertTo(drawn);
    return image;
}

// Loads the decoders' plugins while files may still be opened.
void LoadDecoders()
{
    QImage tiny(2, 2, QImage::Format_RGB32);
    tiny.fill(Qt::white);
    for (const char* format : {"png", "jpeg", "bmp"}) {
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        QImageWriter(&out, format).write(tiny);
        QBuffer in(&bytes);
        in.open(QIODevice::ReadOnly);
        QImageReader(&in, format).read();
    }
    static const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00"
                              "\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
    QByteArray bytes(gif, sizeof gif - 1);
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    QImageReader(&in, "gif").read();
}

// What a picture decodes to, or a null image (also when the decoder's memory ran out).
QImage DecodeOrNothing(std::string file, QSize target)
{
    try {
        return Decode(std::move(file), target);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace

int main(int argc, char** argv)
{
    // One arena: a thread's arena would take 64 MiB of the address space it runs in.
    ::mallopt(M_ARENA_MAX, 1);
    const int perPicture = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    // Set once for the process: the address space it runs in is the real bound.
    QImageReader::setAllocationLimit(256);
    LoadDecoders();
    // Pictures of some MiB go back in few pieces.
    const int buffer = 4 << 20;
    ::setsockopt(1, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    const DecoderConfine::TDoors doors = DecoderConfine::ShutTheDoors();
    if (doors == DecoderConfine::TDoors::Refused) {
        // The system refuses them: the client is told so, and starts no decoder again.
        (void)WriteAll(&DecoderWire::kUnconfined, 1);
        ::_exit(DecoderWire::kExitUnconfined);
    }
    if (doors != DecoderConfine::TDoors::Shut)
        ::_exit(1);  // a failed start: the client starts another
    if (!WriteAll(&DecoderWire::kReady, 1))
        ::_exit(0);

    for (;;) {
        std::array<unsigned char, DecoderWire::kRequestBytes> bytes{};
        if (!ReadAll(bytes.data(), bytes.size()))
            ::_exit(0);  // the client has gone
        const std::optional<DecoderWire::TRequest> request = DecoderWire::ReadRequest(bytes);
        if (!request)
            ::_exit(2);
        const std::uint32_t width = request->width, height = request->height;
        std::string file(request->fileBytes, '\0');
        if (!ReadAll(file.data(), file.size()) || !WriteAll(&DecoderWire::kTaken, 1))
            ::_exit(0);
        const QSize target(static_cast<int>(width), static_cast<int>(height));
#ifdef KARVEL_DECODER_TEST_ROADS
        QImage image = DecoderRoads::IsRoad(file) ? DecoderRoads::Try(file) : DecodeOrNothing(std::move(file), target);
#else
        QImage image = DecodeOrNothing(std::move(file), target);
#endif
        const bool ok = !image.isNull() && image.size() == target && image.depth() == 32;
        const bool retiring =
            cpu.rlim_max != RLIM_INFINITY && CpuSeconds() + perPicture + 1 >= static_cast<double>(cpu.rlim_max);
        const auto answer = DecoderWire::Write(DecoderWire::TAnswer{
            ok ? DecoderWire::kOk : DecoderWire::kRefused, ok ? width : 0, ok ? height : 0,
            (ok && image.hasAlphaChannel() ? DecoderWire::kFlagAlpha : 0) | (retiring ? DecoderWire::kFlagRetiring : 0)});
        if (!WriteAll(answer.data(), answer.size()))
            ::_exit(0);
        if (ok) {
            // 32 bits a pixel: the rows follow each other without a gap.
            if (!WriteAll(image.constBits(), static_cast<std::size_t>(image.width()) * image.height() * 4))
                ::_exit(0);
        }
        if (retiring)
            ::_exit(0);
        image = QImage();
        // A large picture's memory goes back to the system; after a small one the heap is kept
        // as it is (trimming it each time cost more than the decode).
        if (::mallinfo2().fordblks > (64u << 20))
            ::malloc_trim(0);
    }
}
