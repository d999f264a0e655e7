// KarvelPictureDecoder: decodes the pictures a world names, for the client, in a process of its
// own (client/log/decoder/DecoderProcess.h tells how the client starts and limits it).
//
// Standard input and output are one socket to the client. A request is a file and the size
// to decode it to; the answer is that many pixels or a refusal, never a text of the file. The
// decoder is chosen by the file's first bytes among PNG, JPEG, GIF and BMP, and nothing else
// reads a file. Before each picture the process gives itself the picture's CPU time (past it
// the system ends it); once its plugins are loaded it can open no file or socket and start no
// program.
#include "client/log/decoder/DecoderProcess.h"
#include "client/log/decoder/PictureFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <malloc.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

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

std::uint32_t GetLittle32(const unsigned char* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
        static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
void PutLittle32(unsigned char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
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

// From here on the process can open no file, make no socket and start no program: those
// calls fail (the kernel's seccomp filter; the client has set no new privileges). Threads may
// still start (Qt converts and scales large pictures on a few).
bool ShutTheDoors()
{
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    const int denied[] = {
#ifdef SYS_open
        SYS_open,
#endif
#ifdef SYS_creat
        SYS_creat,
#endif
        SYS_openat, SYS_openat2, SYS_socket, SYS_connect, SYS_execve, SYS_execveat,
    };
    std::vector<sock_filter> filter{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const int nr : denied) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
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
    if (!ShutTheDoors())
        return 3;
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);

    for (;;) {
        unsigned char request[16];
        if (!ReadAll(request, sizeof request))
            return 0;  // the client has gone
        const std::uint32_t width = GetLittle32(request + 4), height = GetLittle32(request + 8),
                            length = GetLittle32(request + 12);
        if (GetLittle32(request) != DecoderWire::kRequestMagic || width == 0 || height == 0 ||
            static_cast<std::uint64_t>(width) * height > DecoderWire::kMaxPixels || length > DecoderWire::kMaxFileBytes)
            return 2;
        std::string file(length, '\0');
        if (!ReadAll(file.data(), file.size()))
            return 0;
        // This picture's CPU time: past it SIGXCPU ends the process.
        const double used = CpuSeconds();
        if (cpu.rlim_max != RLIM_INFINITY) {
            rlimit picture{std::min<rlim_t>(static_cast<rlim_t>(std::ceil(used)) + perPicture, cpu.rlim_max), cpu.rlim_max};
            ::setrlimit(RLIMIT_CPU, &picture);
        }
        QImage image;
        try {
            image = Decode(std::move(file), QSize(static_cast<int>(width), static_cast<int>(height)));
        } catch (const std::bad_alloc&) {
            image = QImage();
        // A large picture's memory goes back to the system; after a small one the heap is kept
        // as it is (trimming it each time cost more than the decode).
        if (::mallinfo2().fordblks > (64u << 20))
            ::malloc_trim(0);
        }
        const bool ok = !image.isNull() && image.width() == static_cast<int>(width) &&
            image.height() == static_cast<int>(height) && image.depth() == 32;
        const bool retiring =
            cpu.rlim_max != RLIM_INFINITY && CpuSeconds() + perPicture + 1 >= static_cast<double>(cpu.rlim_max);
        unsigned char answer[20];
        PutLittle32(answer, DecoderWire::kAnswerMagic);
        PutLittle32(answer + 4, ok ? DecoderWire::kOk : DecoderWire::kRefused);
        PutLittle32(answer + 8, ok ? width : 0);
        PutLittle32(answer + 12, ok ? height : 0);
        PutLittle32(answer + 16, (ok && image.hasAlphaChannel() ? DecoderWire::kFlagAlpha : 0) |
                                     (retiring ? DecoderWire::kFlagRetiring : 0));
        if (!WriteAll(answer, sizeof answer))
            return 0;
        if (ok) {
            // 32 bits a pixel: the rows follow each other without a gap.
            if (!WriteAll(image.constBits(), static_cast<std::size_t>(image.width()) * image.height() * 4))
                return 0;
        }
        if (retiring)
            return 0;
        image = QImage();
        // A large picture's memory goes back to the system; after a small one the heap is kept
        // as it is (trimming it each time cost more than the decode).
        if (::mallinfo2().fordblks > (64u << 20))
            ::malloc_trim(0);
    }
}
