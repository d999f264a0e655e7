// Sends one macro to the client's macro server over its user-private local socket.
//
// The client listens on a socket in "$XDG_RUNTIME_DIR/karvel/" (without XDG_RUNTIME_DIR:
// "/tmp/karvel-<uid>/"), named after its program folder (foundation/MacroSocket.h), so the
// caller names the socket. One macro travels per connection: its lines in code page 932, each
// ended by CR LF; then the sender shuts down its writing side and the server answers the single
// byte '1' once it has taken the macro.
//
// Before a byte is written the sender makes sure that it talks to its own user's server: the
// socket's folder must be a real folder (no link) owned by us with no group or other access,
// and the peer's user id (SO_PEERCRED) must be ours. A sender told to start the client when
// no server answers starts that program once (with an argument list, never through a shell)
// and tries again every 100 ms for up to 60 s on the process's Clock.
#pragma once

#include <string>
#include <vector>

namespace Platform::Macro {

// Largest macro (all lines with their CR LF) that a server takes.
constexpr std::size_t MaxMacroBytes = 64 * 1024;

// The folder of the servers' sockets (native path, ending with '/').
std::string SocketFolder();

enum class SendResult {
    Delivered,    // the server answered '1'
    NoServer,     // nobody listens (and the client was not started, or never came up)
    UnsafeFolder, // the socket's folder is not ours alone: nothing was written
    WrongPeer,    // the server runs as another user: nothing was written
    TooLarge,     // the macro is over MaxMacroBytes: nothing was sent
    NotTaken,     // the server closed, failed or stayed silent without answering '1'
    StartFailed,  // the client program could not be started
};

// A short English description for logs and stderr.
const char* Describe(SendResult result);

struct SendOptions {
    // When not empty: the program (native path) started once when no server answers,
    // with these arguments (argv[1]...); the sender then retries.
    std::string startProgram;
    std::vector<std::string> startArguments;
    // "NAME=value" entries the started program gets besides our own environment.
    std::vector<std::string> startEnvironment;
    long long retryIntervalMs = 100;
    long long retryForMs = 60'000;
    // How long to wait for the server's '1' after the macro was sent.
    int answerTimeoutMs = 5000;
};

// The bytes sent for `lines`: each line followed by CR LF.
std::string Encode(const std::vector<std::string>& lines);

// Sends the macro (code page 932 lines) to the server listening on `socketPath` (native) and
// answers what came of it. Never throws.
SendResult Send(const std::string& socketPath, const std::vector<std::string>& lines,
                const SendOptions& options = {});

} // namespace Platform::Macro
