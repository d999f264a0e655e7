// The installer's start-up: the mode of the command line, the start-up checks of an install
// run, the uninstall start, and the small rules they use (identifier, system test, version
// comparison, the install folder of the description and the folder field's normal form).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Installer {

enum class StartMode { Install, Preview, Uninstall, ChecksOnly };

// Empty: install; "-UnInstall..." (10 characters): uninstall; "TEST-LAYOUT...": preview;
// anything else runs the checks and ends.
StartMode ModeOf(std::string_view commandLine);

// An installation identifier names a folder and a store key: 1 to 64 ASCII letters, digits,
// '{', '}', '-', '_' or '.', not beginning with '.'.
bool IsValidGuid(std::string_view guid);

// The system test of InstOsVer: the code's own position and every later position of its
// group must not hold '0'; codes of 110 and above are always refused.
bool OsAccepted(std::string_view instOsVer, int osCode);

// Whether the installed DisplayVersion ("major-minor-build") is newer than the new
// major.minor (up to 4 leading digits each; a text without two '-' reads to its end).
bool InstalledIsNewer(std::string_view displayVersion, std::string_view major, std::string_view minor);

// The normal form of a typed folder: blanks and control bytes around it go, '/' and a
// single-byte '\' are separators, runs of them become one '/', a trailing one goes (a lone
// "/" stays). Double-byte characters stay whole.
std::string NormaliseFolderField(std::string_view text);

// Joins a folder and a relative path without doubling the '/'.
std::string JoinFolder(std::string_view base, std::string_view sub);

// Results of the checks; only 0 lets the wizard start.
namespace CheckResult {
enum : int { Go = 0, NotWritten = 2, OsRefused = 5, Damaged = 6, Space = 9, Newer = 9999 };
}

// The start-up checks of an install or preview run (State().ProgramPath names the package).
// Writes Setup.ini into the private folder, fills the state and, unless preview, prepares
// the uninstall-data folder with the icon and pictures named in the state.
int RunInstallChecks(bool preview);
// The part of RunInstallChecks that prepares the uninstall data of State().InstallGuid: finishes
// what a killed run left there, writes the uninstaller's icon and pictures, and notes in
// State().UninstallDataMade what a failed install takes back (what it made, and, where no
// installation's list is there, what killed runs of ours left).
void PrepareUninstallData();
// Takes back what RunInstallChecks made for the uninstall data (State().UninstallDataMade) once
// an install failed or was cancelled and its roll-back finished: the files it wrote where there
// were none, then the folders it made, each only while empty.
void RemoveUninstallDataMade();

// The uninstall start from the command line ("-UnInstall/<GUID>"): 0 lets the uninstall
// wizard start, 1 ends the program.
int PrepareUninstall(std::string_view commandLine);

// The start-up extension module (01): 0 goes on, 1 ends the program.
int RunStartupExtension();

// Clean-up at the end of a run: the package's files in the private folder (not in uninstall
// mode) and the pictures written at start-up.
void StartupCleanUp();

} // namespace Installer
