// What the main window's tests share: a temporary program folder with registered characters
// that log in to a demo world server, and a way to wait for the server while the test thread
// serves the calls handed to the UI thread.
#pragma once

#include "platform/Dispatcher.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"
#include "tools/demoworld/Server.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace MainWindowTest {

// A program folder of its own for one test (Platform::Fs::ProgramFolder points at it while
// the object lives).
class TProgramFolder {
public:
    TProgramFolder() { Platform::Fs::SetProgramFolder(dir_.Path()); }
    ~TProgramFolder() { Platform::Fs::SetProgramFolder(""); }
    TProgramFolder(const TProgramFolder&) = delete;
    TProgramFolder& operator=(const TProgramFolder&) = delete;

    const std::string& Path() const { return dir_.Path(); }
    const TestSupport::TempDir& Dir() const { return dir_; }

    // Registers the character `utf8Name` (its folder and ID file) for the world at port.
    void AddCharacter(const std::string& utf8Name, int port, const std::string& id = "ID0001") const
    {
        dir_.Write(utf8Name + ".chara/.qorrc", id + "\r\n127.0.0.1 " + std::to_string(port) + "\r\n");
    }

private:
    TestSupport::TempDir dir_;
};

// Waits until `done`, at most `timeout`; on the UI thread the handed-over calls are served
// meanwhile (a connection thread waiting for the UI thread gets through).
inline bool WaitServing(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
{
    Platform::Dispatcher* dispatcher = Platform::Dispatcher::Installed();
    if (dispatcher && dispatcher->IsUiThread())
        return dispatcher->ServeWhileWaitingFor(done, timeout);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The number of clients of the server that have completed their log-in.
inline int LoggedIn(const DemoWorld::Server& server, int clients)
{
    int count = 0;
    for (int id = 1; id <= clients; ++id)
        if (auto state = server.State(id); state && state->connected && state->stage == DemoWorld::Stage::InWorld)
            ++count;
    return count;
}

// The lines client `id` sent from `from` on (an index into Server::LinesOf).
inline std::vector<std::string> LinesSince(const DemoWorld::Server& server, int id, std::size_t from)
{
    std::vector<std::string> lines = server.LinesOf(id);
    return from < lines.size() ? std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end())
                               : std::vector<std::string>();
}

} // namespace MainWindowTest
