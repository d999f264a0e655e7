// The start and end of the demo's servers as programs (karvel-demoworld, karvel-delayproxy,
// karvel-demoweb): SIGINT and SIGTERM are blocked before the server starts, so that its threads
// inherit the mask and the signal comes to the wait below; a failure is printed to standard
// error as "<program>: <message>" (code page 932 text shown as the terminal shows it).
#pragma once

#include <functional>

namespace DemoWorld {

// Runs `serve`, which starts its server, prints where it listens, calls `waitForSignal` (it
// returns once SIGINT or SIGTERM has come) and stops its server. Answers the program's exit
// code: 0, or 1 after a failure.
int ServeUntilSignalled(const char* program,
                        const std::function<void(const std::function<void()>& waitForSignal)>& serve);

} // namespace DemoWorld
