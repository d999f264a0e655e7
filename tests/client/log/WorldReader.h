// What the tests of a character against the demo world server put in place of its connection
// thread: a reader of what the connection receives, and what that thread does with the lines
// of the multi-line editor and of the private messages.
#pragma once

#include "client/characters/CommonData.h"
#include "client/log/MEdit.h"
#include "client/log/PrivMessage.h"
#include "platform/Dispatcher.h"

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace LogTest {

// Reads the character's connection on a thread of its own until the connection ends or Stop:
// every line received goes to `onLine`, and `onBatch` (when given) runs after the lines of each
// receive. The end of the thread wakes the dispatcher's waits.
class WorldReader {
public:
    using LineHandler = std::function<void(const std::string& line)>;

    void Start(Qor::classCommonData& character, Platform::Dispatcher& dispatcher, LineHandler onLine,
               std::function<void()> onBatch = {})
    {
        character_ = &character;
        thread_ = std::jthread([this, &character, &dispatcher, onLine = std::move(onLine),
                                onBatch = std::move(onBatch)](std::stop_token stop) {
            const auto connection = character.connection.Get();
            try {
                while (!stop.stop_requested()) {
                    if (!connection->WaitForData(20))
                        continue;
                    const int n = connection->Receive();
                    if (n < 0 || (n == 0 && !connection->HasCarry()))
                        break;
                    for (const std::string& line : connection->Lines())
                        onLine(line);
                    if (onBatch)
                        onBatch();
                }
            } catch (const std::exception&) {
            }
            done_ = true;
            dispatcher.Notify();
        });
    }

    // Closes the connection and calls serveUntil(done), which serves the hand-offs until done()
    // holds, then joins the thread. Nothing when the reader never started.
    template <class ServeUntil>
    void Stop(ServeUntil serveUntil)
    {
        if (!thread_.joinable())
            return;
        thread_.request_stop();
        character_->connection->Close();
        serveUntil(std::function<bool()>([this] { return done_.load(); }));
        thread_.join();
    }

private:
    Qor::classCommonData* character_ = nullptr;
    std::atomic<bool> done_{false};
    std::jthread thread_;  // last: it ends before what it uses
};

// The multi-line editor: "#m-edit" opens it, "#." closes it.
inline void ReadEditorLine(Qor::classMEdit& edit, const std::string& line)
{
    if (line == "#m-edit")
        edit.Open();
    else if (line == "#.")
        edit.Close();
}

// The private messages: "#user" rows go to the user list, "[NAME] > ..." lines are private
// lines from NAME. After each batch: classPrivMessage::UserListDone.
inline void ReadPrivLine(Qor::classPrivMessage& priv, const std::string& line)
{
    if (line.rfind("#user ", 0) == 0)
        priv.AddUser(line);
    else if (line.size() > 1 && line[0] == '[')
        priv.AddPrivLog(line, line.substr(1, line.find(']') - 1));
}

} // namespace LogTest
