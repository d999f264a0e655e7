#include "client/log/PictureSource.h"

#include "client/log/IeView.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qor {

namespace PictureSource {

namespace {

// A relative path of the program folder: no leading separator, no drive or scheme (":"), no
// ".." component, no control character.
bool IsSafeRelativePath(const std::string& src)
{
    if (src.empty() || src[0] == '/' || src[0] == '\\')
        return false;
    std::size_t componentStart = 0;
    for (std::size_t i = 0; i <= src.size(); ++i) {
        const bool end = i == src.size();
        if (!end) {
            const auto c = static_cast<unsigned char>(src[i]);
            if (c < 0x20 || c == 0x7F || c == ':')
                return false;
            if (Platform::Cp932::IsLeadByte(c) && i + 1 < src.size()) {
                ++i;  // a trail byte may be 0x5C; it is not a separator
                continue;
            }
        }
        if (end || src[i] == '/' || src[i] == '\\') {
            if (src.compare(componentStart, i - componentStart, "..") == 0 && i - componentStart == 2)
                return false;
            componentStart = i + 1;
        }
    }
    return true;
}

// The program folder's native path as written (no folder is looked at), ending with '/';
// empty when it does not convert.
std::string ProgramFolderText()
{
    std::string folder = Platform::Fs::ProgramFolder();
    for (std::size_t i = 0; i < folder.size(); i += Platform::Cp932::CharLength(folder, i))
        if (folder[i] == '\\')
            folder[i] = '/';
    std::string native = Platform::Cp932::ToUtf8(folder).value_or(std::string());
    if (!native.empty() && native.back() != '/')
        native += '/';
    return native;
}

// A source that names a file of the program folder by its path in that folder.
TKind LocalSource(const std::string& relative, std::string* nativePath)
{
    if (!IsSafeRelativePath(relative))
        return TKind::None;
    if (!nativePath)
        return TKind::Local;  // the text alone: no file-system access on the asking thread
    std::string path = relative;
    for (std::size_t i = 0; i < path.size(); i += Platform::Cp932::CharLength(path, i))
        if (path[i] == '/')
            path[i] = '\\';
    try {
        *nativePath = Platform::Fs::Native(Platform::Fs::ProgramFolder() + path);
    } catch (const std::exception&) {
        return TKind::None;
    }
    return TKind::Local;
}

} // namespace

bool IsFileUrl(const std::string& src)
{
    return src.size() >= 5 && Platform::Cp932::EqualsIgnoringAsciiCase(std::string_view(src).substr(0, 5), "file:");
}

TKind Classify(const std::string& src, std::string* nativePath)
{
    if (IsFileUrl(src)) {
        // Only below the program folder, and then by the same rule as its relative paths.
        const auto path = classIeView::LocalPathOf(src, false);
        const std::string folder = ProgramFolderText();
        if (!path || folder.empty() || path->size() <= folder.size() || path->compare(0, folder.size(), folder) != 0)
            return TKind::None;
        const auto relative = Platform::Cp932::FromUtf8(std::string_view(*path).substr(folder.size()));
        return relative ? LocalSource(*relative, nativePath) : TKind::None;
    }
    if (classIeView::IsWebAddress(src))
        return TKind::Web;
    return LocalSource(src, nativePath);
}

std::optional<std::string> ReadLocal(const std::string& nativePath, std::size_t maxBytes)
{
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0
        || static_cast<unsigned long long>(st.st_size) > maxBytes)
        return std::nullopt;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the file shrank: what was there is what we have
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

} // namespace PictureSource

classPictureLoader::classPictureLoader(Done done, TPictureFetchLimits limits, std::size_t maxQueued)
    : done_(std::move(done)), limits_(limits), maxQueued_(maxQueued)
{
}

classPictureLoader::~classPictureLoader()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
}

bool classPictureLoader::Request(const std::string& src)
{
    if (PictureSource::Classify(src) == PictureSource::TKind::None)
        return false;
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= maxQueued_ || !queued_.insert(src).second)
            return false;
        queue_.push_back(src);
        // The thread starts with the first picture: a view that never shows one (most private
        // windows) neither starts nor waits for a thread.
        if (!thread_.joinable())
            thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    wake_.notify_one();
    return true;
}

std::size_t classPictureLoader::Pending() const
{
    std::lock_guard lock(mutex_);
    return queue_.size() + running_;
}

void classPictureLoader::Run(std::stop_token stop)
{
    for (;;) {
        std::string src;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); }))
                return;
            src = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
        }
        std::optional<std::string> bytes;
        std::string path;
        switch (PictureSource::Classify(src, &path)) {
        case PictureSource::TKind::Web: {
            TPictureFetchResult result = classPictureFetcher::Fetch(src, limits_, stop);
            if (result.ok)
                bytes = std::move(result.bytes);
            break;
        }
        case PictureSource::TKind::Local:
            bytes = PictureSource::ReadLocal(path, limits_.maxBytes);
            break;
        case PictureSource::TKind::None:
            break;
        }
        if (!stop.stop_requested() && done_)
            done_(src, bytes);
        std::lock_guard lock(mutex_);
        queued_.erase(src);
        --running_;
    }
}

} // namespace Qor
