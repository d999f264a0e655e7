/*
 * Decides where a picture source may be loaded from and loads it under a process-wide byte budget.
 * Classify sorts a source into a web address, a file below the program folder, or nothing;
 * ServerOf and HostOf give the keys for the per-server load count and the per-host budget.
 * ReadLocal and Fetch reserve bytes with TFileRoom::Take before holding them and record the amount
 * in the file's room field. classPictureLoader queues requests by id, starts threads only as the
 * queue needs them, limits loads per server, and forgets an id only after its result is handed
 * over.
 */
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
    // An empty path or one that starts at a root is refused outright.
    if (src.empty() || src[0] == '/' || src[0] == '\\')
        return false;
    std::size_t componentStart = 0;
    // The loop runs one step past the end so the last component gets the ".." check as well, as in
    // "a/..".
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
            // Only a component that is exactly ".." is refused; "..." or ".x" pass.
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
    // Stepping by whole characters keeps a trail byte of 0x5C from being taken for a separator.
    for (std::size_t i = 0; i < folder.size(); i += Platform::Cp932::CharLength(folder, i))
        if (folder[i] == '\\')
            folder[i] = '/';
    // A failed conversion gives an empty folder, which Classify treats as no match, so file
    // addresses are then refused.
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
    // The path is joined to the program folder with backslashes, again stepping by characters so
    // trail bytes stay untouched.
    for (std::size_t i = 0; i < path.size(); i += Platform::Cp932::CharLength(path, i))
        if (path[i] == '/')
            path[i] = '\\';
    try {
        *nativePath = Platform::Fs::Native(Platform::Fs::ProgramFolder() + path);
    } catch (const std::exception&) {
        // A path that Native cannot convert makes the source unusable rather than failing the
        // caller.
        return TKind::None;
    }
    return TKind::Local;
}

} // namespace

bool IsFileUrl(const std::string& src)
{
    // The scheme is compared without ASCII case, so "FILE:" counts too.
    return src.size() >= 5 && Platform::Cp932::EqualsIgnoringAsciiCase(std::string_view(src).substr(0, 5), "file:");
}

TKind Classify(const std::string& src, std::string* nativePath)
{
    if (IsFileUrl(src)) {
        // Only below the program folder, and then by the same rule as its relative paths.
        const auto path = classIeView::LocalPathOf(src, false);
        const std::string folder = ProgramFolderText();
        // The path must be strictly longer than the folder and start with it: with folder "/app/",
        // "/app/" is refused and "/app/pics/a.png" leaves "pics/a.png", which must still pass the
        // relative-path check.
        if (!path || folder.empty() || path->size() <= folder.size() || path->compare(0, folder.size(), folder) != 0)
            return TKind::None;
        const auto relative = Platform::Cp932::FromUtf8(std::string_view(*path).substr(folder.size()));
        return relative ? LocalSource(*relative, nativePath) : TKind::None;
    }
    if (classIeView::IsWebAddress(src))
        return TKind::Web;
    // Anything that is neither a file address nor a web address is taken as a path relative to the
    // program folder.
    return LocalSource(src, nativePath);
}

std::string ServerOf(const std::string& src)
{
    if (Classify(src) != TKind::Web)
        return {};
    // "scheme://authority/...": the authority without its user part, in lower case.
    const std::size_t begin = src.find("://") + 3;
    std::size_t end = src.find_first_of("/?#\\", begin);
    if (end == std::string::npos)
        end = src.size();
    std::string server = src.substr(0, end);
    // The '@' is looked for only before the path starts, so one in the path or query is not taken
    // as a user part.
    if (const std::size_t at = server.rfind('@'); at != std::string::npos && at >= begin)
        server.erase(begin, at + 1 - begin);
    for (char& c : server)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return server;
}

std::string HostOf(const std::string& src)
{
    std::string host = ServerOf(src);
    if (host.empty())
        return host;
    host.erase(0, host.find("://") + 3);
    // Its port goes ("[::1]:80" keeps the brackets of its address).
    const std::size_t colon = host.rfind(':'), bracket = host.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
        host.erase(colon);
    return host;
}

TLoad ReadLocal(const std::string& nativePath, std::size_t maxBytes, int roomWaitMs, std::stop_token stop)
{
    TLoad load;
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file check then refuses.
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return load;
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // The size is checked before any budget is taken, so a file over maxBytes never reserves room.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0
        || static_cast<unsigned long long>(st.st_size) > maxBytes)
        return load;
    const auto size = static_cast<std::size_t>(st.st_size);
    // Local files are counted under the empty host name, so they share that host's cap as well as
    // the total.
    if (!TFileRoom::Take({}, size, roomWaitMs, stop)) {
        // A stop is not reported as a lack of room; only a wait that ran out is.
        load.noRoom = !stop.stop_requested();
        return load;
    }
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
    // A file that shrank keeps the bytes it gave, while room still records the full size that was
    // reserved.
    file->bytes.resize(got);
    load.file = std::move(file);
    return load;
}

TLoad Fetch(const std::string& url, const TPictureFetchLimits& limits, std::stop_token stop, int roomWaitMs)
{
    TLoad load;
    if (!classIeView::IsWebAddress(url))
        return load;
    auto file = std::make_unique<TFile>();
    file->host = HostOf(url);
    bool noRoom = false;
    Platform::Http::TRequest request;
    request.url = url;
    request.userAgent = "Karvel";
    request.limits.maxBytes = limits.maxBytes;
    request.limits.connectTimeoutMs = limits.connectTimeoutMs;
    request.limits.totalTimeoutMs = limits.totalTimeoutMs;
    request.limits.maxRedirects = limits.maxRedirects;
    request.cancelled = [stop] { return stop.stop_requested(); };
    // A known length reserves the whole room up front; the callback answers false when that length
    // is over maxBytes or no room comes within roomWaitMs.
    request.length = [&](std::int64_t length) {
        if (length < 0)
            return true;  // the room is taken as the bytes come
        const auto bytes = static_cast<std::uint64_t>(length);
        if (bytes > limits.maxBytes)
            return false;
        if (!TFileRoom::Take(file->host, static_cast<std::size_t>(bytes), roomWaitMs, stop)) {
            noRoom = true;
            return false;
        }
        file->room = static_cast<std::size_t>(bytes);
        file->bytes.reserve(file->room);
        return true;
    };
    request.body = [&](std::string_view piece) {
        // Without a usable length the room grows: an empty room and a 10 KiB piece reserve 64 KiB
        // (waiting up to roomWaitMs); going past 64 KiB then reserves 96 KiB in all, taking the
        // extra 32 KiB without waiting.
        const std::size_t need = file->bytes.size() + piece.size();
        if (need > file->room) {
            // No length, or a wrong one: the room (and the buffer) grow by halves of what they
            // hold, up to the limit.
            const std::size_t grown = std::min<std::size_t>(
                limits.maxBytes, std::max({need, file->room + file->room / 2, std::size_t{64} << 10}));
            // The need can exceed the grown room only when it exceeds maxBytes, which ends the
            // download.
            if (need > grown)
                return false;
            if (!TFileRoom::Take(file->host, grown - file->room, file->room == 0 ? roomWaitMs : 0, stop)) {
                noRoom = true;
                return false;
            }
            file->room = grown;
            file->bytes.reserve(grown);
        }
        file->bytes.append(piece);
        return true;
    };
    Platform::Http::TClient client;
    const Platform::Http::TResult result = client.Get(request);
    // A cancelled load gives nothing, and no lack of room is reported for it.
    if (stop.stop_requested())
        return load;
    if (!result.completed || result.status >= 400) {
        // noRoom is passed on only for a failed load; a load that still completed is returned
        // normally.
        load.noRoom = noRoom;
        return load;
    }
    load.file = std::move(file);
    return load;
}

namespace {
// The room of every file, never destroyed: the decodes' threads let files go as long as the
// process runs, also while exit() destroys what is static.
struct TRoom {
    std::mutex mutex;
    std::condition_variable_any freed;
    std::size_t taken = 0;
    // Each entry is erased when its count reaches zero, so the map never keeps hosts that hold
    // nothing.
    std::unordered_map<std::string, std::size_t> byHost;  // by host, while it holds any

    std::size_t HostTaken(const std::string& host) const
    {
        const auto found = byHost.find(host);
        return found == byHost.end() ? 0 : found->second;
    }
};

TRoom& Room()
{
    static TRoom* const room = new TRoom;
    return *room;
}
} // namespace

bool TFileRoom::Take(const std::string& host, std::size_t bytes, int waitMs, std::stop_token stop)
{
    TRoom& room = Room();
    std::unique_lock lock(room.mutex);
    // A reservation must fit under both the total cap and its host's cap.
    const auto fits = [&] {
        return room.taken + bytes <= LogBounds::kMaxPictureFilesBytes &&
               room.HostTaken(host) + bytes <= LogBounds::kMaxPictureFilesBytesPerHost;
    };
    if (!fits() && waitMs > 0)
        room.freed.wait_until(lock, stop, std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs), fits);
    if (!fits())
        return false;
    room.taken += bytes;
    // A zero-byte reservation creates no host entry.
    if (bytes > 0)
        room.byHost[host] += bytes;
    return true;
}

void TFileRoom::Give(const std::string& host, std::size_t bytes)
{
    if (bytes == 0)
        return;
    TRoom& room = Room();
    {
        std::lock_guard lock(room.mutex);
        room.taken -= bytes;
        const auto found = room.byHost.find(host);
        if (found != room.byHost.end() && (found->second -= bytes) == 0)
            room.byHost.erase(found);
    }
    // Waiters are woken after the lock is released so they can take it at once.
    room.freed.notify_all();
}

std::size_t TFileRoom::Taken()
{
    TRoom& room = Room();
    std::lock_guard lock(room.mutex);
    return room.taken;
}

std::size_t TFileRoom::Taken(const std::string& host)
{
    TRoom& room = Room();
    std::lock_guard lock(room.mutex);
    return room.HostTaken(host);
}

bool TFileRoom::HasRoom(const std::string& host)
{
    TRoom& room = Room();
    std::lock_guard lock(room.mutex);
    // The strict comparison answers true while any byte remains, even when a given size would not
    // fit.
    return room.taken < LogBounds::kMaxPictureFilesBytes &&
           room.HostTaken(host) < LogBounds::kMaxPictureFilesBytesPerHost;
}

TFileBytes Share(std::unique_ptr<TFile> file)
{
    // The returned handle points at the bytes but shares ownership of the whole TFile, so the file
    // stays alive as long as any holder does.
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
    // Asking every thread to stop before joining any lets them all end together rather than one
    // after another.
    for (std::jthread& thread : threads_)
        thread.request_stop();
    wake_.notify_all();
    for (std::jthread& thread : threads_)
        thread.join();
}

bool classPictureLoader::Request(const std::string& src, const std::string& id)
{
    // Classifying without a path touches no file system on the asking thread.
    if (PictureSource::Classify(src) == PictureSource::TKind::None)
        return false;
    {
        std::lock_guard lock(mutex_);
        // An id is refused while it is queued, loading or being delivered, because it leaves ids_
        // only after delivery.
        if (queue_.size() >= maxQueued_ || !ids_.insert(id).second)
            return false;
        queue_.push_back({id, src, PictureSource::ServerOf(src)});
        // The first thread starts with the first picture: a view that never shows one (most
        // private windows) neither starts nor waits for a thread. Another starts while more
        // pictures wait than threads are free to take them.
        if (threads_.size() < LogBounds::kMaxPictureLoadsPerView && queue_.size() + running_ > threads_.size())
            threads_.emplace_back([this](std::stop_token stop) { Run(stop); });
    }
    wake_.notify_all();
    return true;
}

std::size_t classPictureLoader::Pending() const
{
    std::lock_guard lock(mutex_);
    // Counts jobs being delivered as well, so a caller sees work until the callback has returned.
    return queue_.size() + running_ + delivering_;
}

std::deque<classPictureLoader::TJob>::iterator classPictureLoader::Next()
{
    // Takes the earliest queued job whose server is below its load cap; the caller must hold
    // mutex_.
    return std::find_if(queue_.begin(), queue_.end(), [this](const TJob& job) {
        const auto busy = busy_.find(job.server);
        return busy == busy_.end() || busy->second < LogBounds::kMaxPictureLoadsPerServer;
    });
}

void classPictureLoader::Run(std::stop_token stop)
{
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(mutex_);
            // The wait returns false on a stop request, and the thread ends, leaving the remaining
            // jobs queued.
            if (!wake_.wait(lock, stop, [this] { return Next() != queue_.end(); }))
                return;
            const auto next = Next();
            job = std::move(*next);
            queue_.erase(next);
            ++busy_[job.server];
            ++running_;
        }
        PictureSource::TLoad load;
        std::string path;
        // Classifying again with a path gets the native path here on the worker thread, not on the
        // thread that made the request.
        switch (PictureSource::Classify(job.src, &path)) {
        case PictureSource::TKind::Web:
            load = PictureSource::Fetch(job.src, limits_, stop);
            break;
        case PictureSource::TKind::Local:
            load = PictureSource::ReadLocal(path, limits_.maxBytes, PictureSource::kRoomWaitMs, stop);
            break;
        case PictureSource::TKind::None:
            break;
        }
        {
            // Free for the next load while this one is handed over.
            std::lock_guard lock(mutex_);
            // The server's slot is freed before delivery, so another thread can start a load from
            // the same server while this result is handed over.
            if (--busy_[job.server] == 0)
                busy_.erase(job.server);
            --running_;
            ++delivering_;
        }
        wake_.notify_all();
        TLoaded loaded{load.file ? PictureSource::Share(std::move(load.file)) : nullptr, load.noRoom};
        if (!stop.stop_requested() && done_)
            done_(job.id, job.src, std::move(loaded));
        // This thread's share of the bytes is dropped outside the lock, leaving the receiver as
        // the only holder.
        loaded.bytes.reset();
        std::lock_guard lock(mutex_);
        // The id becomes free to request again only now, after its callback has returned.
        ids_.erase(job.id);
        --delivering_;
    }
}

} // namespace Qor
