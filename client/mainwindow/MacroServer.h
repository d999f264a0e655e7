// The client's macro server: the companions' side door into the running client.
//
// The server listens on a local stream socket in a folder of this user alone, named after the
// client's program folder (see foundation/MacroSocket.h). Each connection carries one macro: its lines in code page
// 932, each ended by CR LF (a last line without it still counts), then the sender shuts down
// its writing side. At that end of data the server answers the single byte '1', closes, and
// queues the macro; the window runs queued macros one at a time. A connection that sends more
// than MaxMacroBytes, or does not reach its end of data within the time-out, is closed without
// an answer, and so is one that would overfill the queue.
//
// Who serves is decided under a lock file beside the socket: a socket that answers belongs to
// another running client (this one then runs without serving); a dead socket file is replaced.
// On Stop the file is removed only while it is still ours (same inode). The folder is opened
// and checked once at the start and held while serving: the lock, the socket and its removal
// all go through that descriptor, never again through the folder's name.
//
// No Qt and no threads: the owner watches ListenFd() and ConnectionFds() for readability and
// calls OnListenReadable / OnConnectionReadable, and calls Expire from a timer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Qor {

class classMacroServer {
public:
    static constexpr std::size_t MaxMacroBytes = 64 * 1024;
    static constexpr std::size_t MaxQueued = 64;
    static constexpr long long DefaultTimeoutMs = 5000;
    // Connections read at once; a newer one beyond it closes the oldest, after reading what it
    // sent (a real sender writes its macro at once and is served; a flood only holds
    // descriptors).
    static constexpr std::size_t MaxPeers = 32;
    // Connections taken per wake-up of the listening socket, so that a flood never holds the
    // window's thread.
    static constexpr int MaxAcceptsPerWake = 64;

    enum class TStart {
        Serving,      // this process serves
        OtherServes,  // a live server answers already: run without serving
        UnsafeFolder, // the folder is a link, not ours or open to others: not served
        Failed,       // the socket could not be made
    };

    // Whether a peer of this user id may talk to us (tests replace it).
    using PeerCheck = std::function<bool(uid_t)>;

    classMacroServer();
    ~classMacroServer();
    classMacroServer(const classMacroServer&) = delete;
    classMacroServer& operator=(const classMacroServer&) = delete;

    void SetPeerCheck(PeerCheck check) { peerCheck_ = std::move(check); }
    void SetTimeoutMs(long long ms) { timeoutMs_ = ms; }

    // Makes the folder (0700) when missing, checks it, and starts listening on `socketPath`
    // under the lock file "<socketPath>.lock". Problems are written to stderr.
    TStart Start(const std::string& socketPath);
    // Closes every connection and the listening socket; removes the socket file while it is
    // the one this server made. Nothing when not serving.
    void Stop();
    bool Serving() const { return listenFd_ >= 0; }

    int ListenFd() const { return listenFd_; }
    std::vector<int> ConnectionFds() const;

    // Accepts the waiting connections (another user's are closed at once). Answers the
    // descriptors of the new connections. When the process has no descriptor left, the
    // oldest connection is closed (a macro it completed is taken first), or a waiting one is
    // taken off the queue and closed, so that the listening socket never stays readable with
    // nothing done (a busy loop). Connections closed here leave ConnectionFds().
    std::vector<int> OnListenReadable();
    // Reads what connection `fd` sent. Answers true when the connection has ended (taken or
    // dropped): its descriptor is closed and no longer watched.
    bool OnConnectionReadable(int fd);
    // Drops the connections older than the time-out; answers their (now closed) descriptors.
    std::vector<int> Expire();
    // Milliseconds until the next connection expires; -1 when none is open.
    long long NextExpiryMs() const;

    // Macros taken and not yet run, oldest first.
    bool HasMacro() const { return !queue_.empty(); }
    std::vector<std::string> TakeMacro();
    std::size_t Queued() const { return queue_.size(); }

    // The macro's lines from its bytes: split at CR LF; a last line without it counts.
    static std::vector<std::string> SplitMacro(const std::string& bytes);

private:
    struct Peer {
        std::string data;
        long long started = 0;
    };
    void Drop(int fd);
    void DropOldest();
    // Takes one waiting connection off the listening queue when no descriptor is left, by
    // giving up the spare one for a moment; false when there was none to take.
    bool ShedOne();

    PeerCheck peerCheck_;
    long long timeoutMs_ = DefaultTimeoutMs;
    int listenFd_ = -1;
    int folderFd_ = -1;  // the socket's folder, held while serving
    std::string name_;   // the socket's name in it
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::map<int, Peer> peers_;
    int spareFd_ = -1;          // held so that a full descriptor table can still shed a peer
    bool exhaustionTold_ = false;
    std::deque<std::vector<std::string>> queue_;
};

} // namespace Qor
