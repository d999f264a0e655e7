/*
 * Writes text to a log file whose name comes from a pattern and a rotation, and moves to the file
 * of a new name on the first Append after the date text changes. Append asks FileName for the
 * name, closes a stream of another name, and opens the new file as a stdio cookie stream that
 * turns each LF into CR LF, reusing one 256 KiB buffer. Object state changes only under its lock.
 * The static open observer sits under a separate mutex and runs after that lock is released.
 */
#include "foundation/LogFile.h"

#include "foundation/TextUtils.h"
#include "platform/Clock.h"
#include "platform/Fs.h"

#include <cerrno>
#include <exception>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stream over a file descriptor that writes each LF as CR LF.
struct TCrLfSink {
    int fd;
};

// Loops because write may take only part of the bytes; an interrupted call is retried, and any
// other error answers false with the rest unwritten.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Answers size, the count the stream handed over, not the longer converted count: "a\nb" (3 bytes)
// goes out as "a\r\nb" (4 bytes) and 3 is answered.
ssize_t SinkWrite(void* cookie, const char* buf, size_t size)
{
    const int fd = static_cast<TCrLfSink*>(cookie)->fd;
    const std::string out = LfToCrLf(std::string_view(buf, size));
    // The stream takes 0 as an error.
    return WriteAll(fd, out.data(), out.size()) ? static_cast<ssize_t>(size) : 0;
}

// Run by fclose: once fopencookie succeeds the sink belongs to the stream, so the descriptor and
// sink are freed here.
int SinkClose(void* cookie)
{
    auto* sink = static_cast<TCrLfSink*>(cookie);
    const int rc = ::close(sink->fd);
    delete sink;
    return rc;
}

// The stream's buffer: large enough for what a received batch writes, so that a batch
// reaches the file with one write when it is flushed.
constexpr std::size_t kStreamBuffer = 256 * 1024;

// The caller's buffer must hold kStreamBuffer bytes and outlive the stream; with full buffering,
// text reaches SinkWrite only when the buffer fills, or on fflush or fclose.
std::FILE* OpenForAppend(const std::string& nativePath, char* buffer)
{
    const int fd = ::open(nativePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    auto* sink = new TCrLfSink{fd};
    cookie_io_functions_t io{};
    io.write = SinkWrite;
    io.close = SinkClose;
    std::FILE* file = fopencookie(sink, "a", io);
    if (!file) {
        ::close(fd);
        delete sink;
        return nullptr;
    }
    setvbuf(file, buffer, _IOFBF, kStreamBuffer);
    return file;
}

// Rotation 2 gives yyyymm and 5 gives yyyymmddhhmm; rotation 0, above 5 or a failed local-time
// conversion gives "".
std::string DateText(unsigned char rotation, std::time_t when)
{
    static const char* const formats[] = {"", "%Y", "%Y%m", "%Y%m%d", "%Y%m%d%H", "%Y%m%d%H%M"};
    std::tm local{};
    if (rotation > 5 || !localtime_r(&when, &local))
        return {};
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, formats[rotation], &local);
    return std::string(buf, n);
}

// Function-local statics exist from first use, whatever the order of static initialisation.
std::mutex& OpenObserverLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(bool)>& OpenObserver()
{
    static std::function<void(bool)> observer;
    return observer;
}

} // namespace

classLogFile::classLogFile(const std::string& namePattern, unsigned char rotation)
    : File(nullptr), NamePattern(namePattern), Rotation(rotation), Dirty(false), Lock(new TCriticalSection)
{
}

classLogFile::~classLogFile()
{
    Close();
}

std::string classLogFile::FileName()
{
    return FileNameAt(Platform::Clock::Current().WallNow());
}

// Pattern "app_%s.log" with rotation 3 gives "app_" + yyyymmdd + ".log".
std::string classLogFile::FileNameAt(std::time_t when)
{
    classAutoCriticalSection guard(Lock);
    // A rotation outside the table names no date, like rotation 0.
    if (Rotation == 0 || Rotation > 5)
        return NamePattern;
    const std::size_t at = NamePattern.rfind("%s");
    if (at == std::string::npos)
        return NamePattern;
    // Every line asks for the name: the same second gives the same name without asking
    // for the local time again.
    if (when == NameTime && NamePattern == NameFrom)
        return NameAtTime;
    std::string name = NamePattern;
    name.replace(at, 2, DateText(Rotation, when));
    NameTime = when;
    NameFrom = NamePattern;
    NameAtTime = name;
    return name;
}

classLogFile::TWritten classLogFile::Append(const std::string& text)
{
    bool triedToOpen = false;
    bool opened = false;
    TWritten result = TWritten::CannotWrite;
    {
        classAutoCriticalSection guard(Lock);
        try {
            // FileName takes Lock again, which needs the re-entrant lock.
            const std::string name = FileName();
            if (name != CurrentName || !File) {
                // fclose flushes the old stream before Buffer serves the new one, so text buffered
                // under the old name lands in the old file.
                Close();
                const std::string native = Platform::Fs::Native(name);
                struct stat st;
                // Checked before the open because O_CREAT hides whether the file was there; only a
                // file this call created gets OnNewFile.
                const bool existed = ::stat(native.c_str(), &st) == 0;
                if (!Buffer)
                    Buffer.reset(new char[kStreamBuffer]);
                triedToOpen = true;
                File = OpenForAppend(native, Buffer.get());
                opened = File != nullptr;
                if (opened) {
                    CurrentName = name;
                    if (!existed && OnNewFile)
                        OnNewFile(File, false);
                }
            }
            if (!File) {
                result = TWritten::CannotOpen;
            } else {
                // Set before the write so that Flush still pushes out what a short write left in
                // the stream.
                Dirty = true;
                if (std::fwrite(text.data(), 1, text.size(), File) == text.size())
                    result = TWritten::Yes;
            }
        } catch (const std::exception&) {
            // Exceptions from name conversion or allocation become a result: CannotOpen when no
            // file is open, CannotWrite otherwise.
            result = File ? TWritten::CannotWrite : TWritten::CannotOpen;
        }
    }
    if (triedToOpen) {
        // Copied under the mutex and called with no lock held, so the observer may block or call
        // into the log while another writer proceeds.
        std::function<void(bool)> observer;
        {
            std::lock_guard<std::mutex> guard(OpenObserverLock());
            observer = OpenObserver();
        }
        if (observer)
            observer(opened);
    }
    return result;
}

classLogFile::TWritten classLogFile::AppendLine(const std::string& text)
{
    return Append(text + "\n");
}

bool classLogFile::Write(const std::string& text)
{
    return Append(text) == TWritten::Yes;
}

bool classLogFile::WriteLine(const std::string& text)
{
    return AppendLine(text) == TWritten::Yes;
}

void classLogFile::SetOpenObserver(std::function<void(bool opened)> observer)
{
    std::lock_guard<std::mutex> guard(OpenObserverLock());
    OpenObserver() = std::move(observer);
}

bool classLogFile::Flush()
{
    classAutoCriticalSection guard(Lock);
    // False when nothing was written since the last Flush or Close.
    if (!File || !Dirty)
        return false;
    Dirty = false;
    return std::fflush(File) == 0;
}

void classLogFile::Close()
{
    classAutoCriticalSection guard(Lock);
    if (File) {
        std::fclose(File);
        File = nullptr;
    }
    // With the name cleared, the next Append reopens even if the date is unchanged.
    CurrentName.clear();
    Dirty = false;
}

void classLogFile::SetNamePattern(const std::string& namePattern)
{
    classAutoCriticalSection guard(Lock);
    NamePattern = namePattern;
}

std::string classLogFile::GetNamePattern()
{
    classAutoCriticalSection guard(Lock);
    return NamePattern;
}

void classLogFile::SetOnNewFile(TNewFileEvent onNewFile)
{
    classAutoCriticalSection guard(Lock);
    OnNewFile = std::move(onNewFile);
}

std::string classLogFile::GetCurrentName()
{
    classAutoCriticalSection guard(Lock);
    return CurrentName;
}
