// The desktop's opener ("xdg-open", found on PATH): opens a file or folder with the program
// the desktop chose for it, or a web address in the browser. The opener may run until that
// program closes, so its end is watched on the event loop instead of waited for: the caller
// learns of a failure whenever it comes, and the UI never blocks.
#pragma once

#include <QString>

#include <cstddef>
#include <functional>

namespace Platform {

inline constexpr const char* DesktopOpenerProgram = "xdg-open";

// Starts the opener with one argument (no shell). `failed` runs once, on the calling thread's
// event loop, when the opener cannot be started (at once, before the call returns) or when it
// ends with a non-zero exit status or a crash (later). A zero exit runs nothing. An opener
// still running when the program exits is left running, with whatever it opened.
void OpenWithDesktop(const QString& argument, std::function<void()> failed);

// How many started openers are still watched (for tests that wait for an opener's end).
std::size_t WatchedOpeners();

} // namespace Platform
