// A world far away: a TCP proxy on 127.0.0.1 in front of a world server on this machine, for
// trying the client against a slow world by hand (the program karvel-delayproxy) and for tests
// that choose when the world's answers arrive.
//
// Each connection the proxy takes is carried to the world on a connection of its own. What
// the world sends reaches the client `toClient` later, what the client sends reaches the world
// `toWorld` later; each direction keeps its order and its bytes as they were. The end of a
// stream travels the same way. While held (Hold), the world's lines stop after their delay and
// wait, whole, until Release lets them through in order.
#pragma once

#include "tools/demoworld/Loopback.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace DemoWorld {

class DelayProxy {
public:
    using Ms = std::chrono::milliseconds;

    DelayProxy(int worldPort, Ms toClient, Ms toWorld = Ms{0});
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    // Listens on 127.0.0.1:port (0: any free port). Throws Exception when the port cannot be
    // had.
    void Start(int port = 0);
    // Ends every connection and the listener.
    void Stop();
    int Port() const;

    // On: the world's lines wait, once their delay has passed, until released. Off: whatever
    // waits goes on at once.
    void Hold(bool on);
    // Lets the oldest `count` waiting lines through; answers how many went. A `mark`, when
    // given, follows them to every client: a line of the proxy's own, by which a test knows
    // that the client has read the lines before it.
    std::size_t Release(std::size_t count, const std::string& mark = {});
    // The lines waiting, oldest first, without their line ends.
    std::vector<std::string> Held() const;
    // Waits until `ready` holds for the waiting lines.
    bool WaitForHeld(const std::function<bool(const std::vector<std::string>&)>& ready, Ms timeout) const;

    // A side stops being read while this much of it is on its way.
    static constexpr std::size_t MaxInFlight = std::size_t(4) << 20;

private:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
        bool end = false;  // the end of the stream
    };
    struct Way {
        int from = -1;
        int to = -1;
        std::deque<Chunk> onTheWay;
        std::string out;         // due, not yet written to `to`
        std::size_t outSent = 0;
        std::string carry;       // held direction: the unfinished last line
        bool readEnded = false;  // `from` has ended its stream
        bool endReady = false;   // the end goes to `to` once `out` has gone
        bool ended = false;      // the end has reached `to`
        std::size_t Pending() const { return out.size() - outSent + Queued(); }
        std::size_t Queued() const;
    };
    struct Link {
        int client = -1;
        int world = -1;
        Way toWorld;
        Way toClient;
    };
    struct HeldLine {
        int link;
        std::string bytes;  // with its line end
        bool end;           // the end of the world's stream, after the lines before it
    };

    void Run();
    void Accept();
    void Read(Way& way, Ms delay);
    void Advance(int id, Link& link, Clock::time_point now);
    void Write(Way& way);
    void ReleaseLocked(std::size_t count);
    std::vector<std::string> HeldLines() const;
    void Drop(int id);
    void Wake();

    const int worldPort_;
    const Ms toClient_;
    const Ms toWorld_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<int, Link> links_;
    std::deque<HeldLine> held_;
    bool holding_ = false;
    int lastId_ = 0;
    TLoopbackListener loopback_;
    bool stopping_ = false;
    std::jthread thread_;
};

} // namespace DemoWorld
