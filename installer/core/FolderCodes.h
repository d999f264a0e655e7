// The one-character folder codes of the install description, on the user's XDG folders.
//
// The installer installs for the user who runs it, so the "common" codes name the user's own
// folders too:
//   '4', 'F'            $XDG_DATA_HOME (programs and their data)
//   '5'                 the documents folder
//   '6', 'A', 'B'       the desktop folder
//   '7', '8', 'C', 'D'  $XDG_DATA_HOME/applications (where launchers go)
//   '9', 'E'            $XDG_CONFIG_HOME/autostart
//   '@'                 $XDG_CONFIG_HOME
//   '1', '2', '3', any other code, and a folder that cannot be named: $HOME
// Desktop and documents come from $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Desktop and
// $HOME/Documents. Everything follows HOME and XDG_* as they are at the call.
#pragma once

#include <string>
#include <vector>

namespace Installer {

// The folder of a code, code page 932, without a trailing separator.
std::string ResolveFolderCode(char code);

// Desktop, documents and the programs folder ('4'); answers 0.
int GetStandardFolders(std::string* desktop, std::string* documents, std::string* programFiles, int& sysError);

// The user's folders as the XDG rules name them (native, UTF-8, no trailing separator).
struct XdgFolders {
    std::string home, dataHome, configHome, cacheHome, stateHome, runtimeDir;
    std::string desktop, documents;
    std::vector<std::string> userDirs;  // every folder user-dirs.dirs names
    std::vector<std::string> dataDirs, configDirs;
};
XdgFolders ReadXdgFolders();

} // namespace Installer
