// The installer's run: the mode of the command line, the pictures, the start-up checks and
// extension, the setup or uninstall wizard, and the clean-up. State().ProgramPath names the
// program (the package, or the uninstaller copy) whose resources and slots are read.
#pragma once

#include <QByteArray>
#include <string>

namespace Platform {
class Dispatcher;
}

namespace Installer {

// The program's own pictures: 491 the left picture, 492 the banner, 493 the icon (PNG).
QByteArray BuiltInPicture(int number);

// Runs the installer for the command line; answers the exit code (always 1).
int RunInstaller(const std::string& commandLine, Platform::Dispatcher& dispatcher);

} // namespace Installer
