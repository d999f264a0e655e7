// The socket plumbing the demo world's servers share: a listening socket on 127.0.0.1 and the
// event that wakes their poll loop.
#pragma once

#include <string>

namespace DemoWorld {

struct TLoopbackListener {
    int listener = -1;  // non-blocking, close-on-exec
    int wake = -1;      // an eventfd: readable once woken
    int port = 0;       // the port listened on
};

// Listens on 127.0.0.1:port (0: any free port) and makes the wake-up event. Throws Exception
// when the port cannot be had.
TLoopbackListener ListenOnLoopback(int port, int backlog);
// Closes both and resets them to -1.
void CloseListener(TLoopbackListener& listener);
// Wakes the poll loop (nothing when `wake` is -1); TakeWake reads the event back.
void Wake(int wake);
void TakeWake(int wake);
// The system's text for an errno value.
std::string SystemErrorText(int error);

} // namespace DemoWorld
