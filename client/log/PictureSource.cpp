#include "client/log/PictureSource.h"

#include "client/log/IeView.h"
#include "client/log/LogBounds.h"
#include "platform/Http.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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

std::unique_ptr<TFile> ReadLocal(const std::string& nativePath, std::size_t maxBytes, int roomWaitMs,
                                 std::stop_token stop)
{
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0
        || static_cast<unsigned long long>(st.st_size) > maxBytes)
        return nullptr;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (!TFileRoom::Take(size, roomWaitMs, stop))
        return nullptr;
    auto file = std::make_unique<TFile>();
    file->room = size;
    file->bytes.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, file->bytes.data() + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the file shrank: what was there is what we have
        got += static_cast<std::size_t>(n);
    }
    file->bytes.resize(got);
    return file;
}

std::unique_ptr<TFile> Fetch(const std::string& url, const TPictureFetchLimits& limits, std::stop_token stop,
                             int roomWaitMs)
{
    if (!classIeView::IsWebAddress(url))
        return nullptr;
    auto file = std::make_unique<TFile>();
    Platform::Http::TRequest request;
    request.url = url;
    request.userAgent = "Karvel";
    request.limits.maxBytes = limits.maxBytes;
    request.limits.connectTimeoutMs = limits.connectTimeoutMs;
    request.limits.totalTimeoutMs = limits.totalTimeoutMs;
    request.limits.maxRedirects = limits.maxRedirects;
    request.cancelled = [stop] { return stop.stop_requested(); };
    request.length = [&](std::int64_t length) {
        if (length < 0)
            return true;  // the room is taken as the bytes come
        const auto bytes = static_cast<std::uint64_t>(length);
        if (bytes > limits.maxBytes || !TFileRoom::Take(static_cast<std::size_t>(bytes), roomWaitMs, stop))
            return false;
        file->room = static_cast<std::size_t>(bytes);
        file->bytes.reserve(file->room);
        return true;
    };
    request.body = [&](std::string_view piece) {
        const std::size_t need = file->bytes.size() + piece.size();
        if (need > file->room) {
            // No length, or a wrong one: the room (and the buffer) grow by halves of what they
            // hold, up to the limit.
            const std::size_t grown = std::min<std::size_t>(
                limits.maxBytes, std::max({need, file->room + file->room / 2, std::size_t{64} << 10}));
            if (need > grown || !TFileRoom::Take(grown - file->room, file->room == 0 ? roomWaitMs : 0, stop))
                return false;
            file->room = grown;
            file->bytes.reserve(grown);
        }
        file->bytes.append(piece);
        return true;
    };
    Platform::Http::TClient client;
    const Platform::Http::TResult result = client.Get(request);
    if (!result.completed || result.status >= 400 || stop.stop_requested())
        return nullptr;
    return file;
}

namespace {
std::mutex g_roomMutex;
std::condition_variable_any g_roomFreed;
std::size_t g_roomTaken = 0;
} // namespace

bool TFileRoom::Take(std::size_t bytes, int waitMs, std::stop_token stop)
{
    std::unique_lock lock(g_roomMutex);
    const auto fits = [&] { return g_roomTaken + bytes <= LogBounds::kMaxPictureFilesBytes; };
    if (!fits() && waitMs > 0)
        g_roomFreed.wait_until(lock, stop, std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs), fits);
    if (!fits())
        return false;
    g_roomTaken += bytes;
    return true;
}

void TFileRoom::Give(std::size_t bytes)
{
    if (bytes == 0)
        return;
    {
        std::lock_guard lock(g_roomMutex);
        g_roomTaken -= bytes;
    }
    g_roomFreed.notify_all();
}

std::size_t TFileRoom::Taken()
{
    std::lock_guard lock(g_roomMutex);
    return g_roomTaken;
}

TFileBytes Share(std::unique_ptr<TFile> file)
{
    std::shared_ptr<TFile> shared(std::move(file));
    return TFileBytes(shared, &shared->bytes);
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
        std::unique_ptr<PictureSource::TFile> file;
        std::string path;
        switch (PictureSource::Classify(src, &path)) {
        case PictureSource::TKind::Web:
            file = PictureSource::Fetch(src, limits_, stop);
            break;
        case PictureSource::TKind::Local:
            file = PictureSource::ReadLocal(path, limits_.maxBytes, PictureSource::kRoomWaitMs, stop);
            break;
        case PictureSource::TKind::None:
            break;
        }
        PictureSource::TFileBytes bytes = file ? PictureSource::Share(std::move(file)) : nullptr;
        if (!stop.stop_requested() && done_)
            done_(src, std::move(bytes));
        bytes.reset();
        std::lock_guard lock(mutex_);
        queued_.erase(src);
        --running_;
    }
}

} // namespace Qor
