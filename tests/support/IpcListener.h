// A stand-in for the client's macro server: listens on a local socket, records each macro
// it receives (the bytes up to the sender's end of writing), and answers as the test says.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class IpcListener {
public:
    enum class Mode {
        Answer,  // answer "1" and close, as the client does
        Close,   // close without an answer
        Silent,  // keep the connection open and say nothing until the listener stops
    };

    // Listens on `socketPath` (native). The folder is created with mode 0700 when missing;
    // an existing folder is left as it is. Throws std::runtime_error when it cannot listen.
    explicit IpcListener(std::string socketPath, Mode mode = Mode::Answer);
    ~IpcListener();
    IpcListener(const IpcListener&) = delete;
    IpcListener& operator=(const IpcListener&) = delete;

    void SetMode(Mode mode) { mode_.store(mode); }
    const std::string& SocketPath() const { return path_; }

    // The macros received so far, in order.
    std::vector<std::string> Macros() const;
    // Waits (real time) until at least `count` macros came; answers whether they did.
    bool WaitForMacros(std::size_t count, int timeoutMs = 5000) const;

private:
    void Serve();

    std::string path_;
    std::atomic<Mode> mode_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    unsigned long inode_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> macros_;
    std::thread thread_;
};

} // namespace TestSupport
