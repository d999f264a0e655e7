// The start-up and the end of the client program.
//
// Start runs the start-up in its fixed order: the process-wide objects (Singletons.h), the
// application's title, the main window (its FormCreate) and the map window, the focus in the
// input line, the settings applied to the windows, the positions' hook, the tabs of the last
// session and the tool bars; then the main window is shown. Finish frees the windows and then the process-wide objects in the
// reverse order; the settings and the positions write their files then.
//
// The caller provides the application object and the dispatcher (installed) and runs the
// message loop in between; Run does all of it for the program.
#pragma once

class QApplication;

namespace Qor {

class TFormMain;

namespace ClientStartUp {

// Throws Exception (or std::exception) when a step fails; what was made is freed by Finish.
TFormMain* Start();
void Finish();
// The Safety button's restart: Finish starts the program's own file as its very last step,
// when this copy no longer serves macros and its files are written.
void RequestRestart();

// The program: a Qt dispatcher and the desktop hooks, Start, the message loop, Finish. An
// exception of the start-up is shown and ends the program. Always answers 0. When work that
// the shut-down could not end still runs (a picture being decoded, a connection thread that
// did not end within the shut-down's wait), the process ends in Run once Finish has written
// the files (std::_Exit), without destroying what that work reaches.
int Run(QApplication& app);

} // namespace ClientStartUp

} // namespace Qor
