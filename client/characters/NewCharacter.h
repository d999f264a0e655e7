// Creating a new character on its world server.
//
// The new-character wizard hands the client the macro "NewCharacter" with the character's
// name, password, mail address and world; the main window opens a tab for it and starts a
// classNewCharacterWorker, which runs classNewCharacter on a thread of its own:
//
//   client -> world  "#open newuser", "#version-cli 05107100"
//   world -> client  prompts, each answered:
//                      "DM > Please enter your name (within 31 letters):"     the name
//                      "DM > Please enter your password (within 6 letters):"  the password
//                      "DM > Plese enter your E-Mail address:"                 the mail address
//                      "DM > OK ? [y/n]"                                        "y"
//                    "#set-user-id ID": the new login ID; the dialogue ends after this batch
//   client -> world  the log-in switch block
//
// Text lines of the world (prompts included) go to the character's log as received lines;
// other control lines are kept and handed to the connection thread as its first batch (they
// replace the connection's Lines()). On success the character's folder, ID file and history
// are written. The dialogue gives up after 299 turns of up to one second without the ID.
//
// The password and the login ID are credentials: the password answer is sent as a secret
// (the trace masks it), the "#set-user-id" line reaches the trace masked, and neither is ever
// written to the log.
#pragma once

#include "client/characters/TransportCharacter.h"

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace Platform {
class Dispatcher;
}

namespace Qor {

class classCommonData;

class classNewCharacter {
public:
    static constexpr int DialogueTurns = 300;

    // `common` and `site` must outlive the object.
    classNewCharacter(classCommonData* common, classProtocolSite& site);
    ~classNewCharacter();
    classNewCharacter(const classNewCharacter&) = delete;
    classNewCharacter& operator=(const classNewCharacter&) = delete;

    // The whole creation on the character's connection; true when the character exists on
    // the server and its files are written. Blocks for the length of the dialogue: call it on
    // a worker thread, never on the main thread. A stop request closes the connection and
    // ends the creation (false, without a further log line).
    bool Run(const std::vector<std::string>& values, std::stop_token stop = {});

    // Takes Name, Mail, Password, IP, Port (decimal, 0 when not a number), Displayname and
    // New (true when exactly "true") from lines "Key=Value" (the first line of each key,
    // the key compared without regard to ASCII case).
    void ReadValues(const std::vector<std::string>& values);
    // The value of `key` in such lines; empty when there is none.
    static std::string ValueOf(const std::vector<std::string>& values, const std::string& key);

    std::string name;
    std::string mail;
    std::string password;
    std::string ip;
    int port = 0;
    std::string displayName;
    bool isNew = false;
    std::string id;                      // the login ID from "#set-user-id"
    std::vector<std::string> keptLines;  // control lines of the dialogue, but "#set-user-id"

private:
    enum class Outcome { Created, Failed, Stopped };

    Outcome Dialogue(classConnection& connection, const std::stop_token& stop);
    // One received line; true for "#set-user-id".
    bool HandleLine(classConnection& connection, const std::string& line);
    void Log(const std::string& text, bool ok);

    classCommonData* const common;
    classProtocolSite& site;
};

// Runs a classNewCharacter on a thread of its own, so that the main thread stays free for the
// whole dialogue, and hands the result to the main thread. Made and destroyed on the main
// thread.
class classNewCharacterWorker {
public:
    // Runs on the main thread once the creation has ended, unless the worker was stopped
    // first: true when the character was created. On true the main window starts the
    // character's connection thread, which takes the kept lines as its first batch.
    using Finished = std::function<void(bool created)>;

    // Starts the creation. The log lines of the dialogue reach the character's view through
    // its classSynchronize, which gets the dispatcher's hand-off when it has no forwarder.
    classNewCharacterWorker(classCommonData* common, classProtocolSite& site, std::vector<std::string> values,
                            Platform::Dispatcher& dispatcher, Finished finished);
    // Stop, then waits for the thread, serving the dispatcher's queue meanwhile.
    ~classNewCharacterWorker();
    classNewCharacterWorker(const classNewCharacterWorker&) = delete;
    classNewCharacterWorker& operator=(const classNewCharacterWorker&) = delete;

    // Ends a creation that still runs (its connection is closed); `finished` is not called.
    void Stop();
    // The creation has ended and its result has been handed over (or dropped after Stop).
    bool Done() const { return done_.load(); }
    // The creation; read it once Done.
    const classNewCharacter& Creation() const { return *creation_; }

private:
    void Work(std::stop_token stop);

    std::unique_ptr<classNewCharacter> creation_;
    const std::vector<std::string> values_;
    Platform::Dispatcher& dispatcher_;
    const Finished finished_;
    std::atomic<bool> done_{false};
    std::jthread thread_;  // last: starts once everything above is in place
};

} // namespace Qor
