// The uninstall data of an installation (setup.ini, vnuninst and instcopy.list in
// $XDG_DATA_HOME/LW-Vensar/<GUID>) belong together: vnuninst carries the checksums of the other
// two. They are replaced as a set that a kill cannot leave half-written:
//
//   1. the new set is written into `<data>/.staged/` and synced to disk;
//   2. one rename makes `.staged` into `<data>/.commit/`: from here on the new set holds;
//   3. each file of `.commit/` is renamed over its place in `<data>`, and `.commit/` goes.
//
// A run killed before 2 leaves the earlier set whole beside a `.staged/` that the next run
// removes; a run killed after 2 leaves a `.commit/` whose files the next run moves into place.
// Every run that reads the uninstall data calls FinishUninstallDataSwap first.
#pragma once

#include <array>
#include <string>

namespace Installer {

namespace UninstallDataFiles {
inline constexpr const char* SetupIni = "setup.ini";
inline constexpr const char* Uninstaller = "vnuninst";
inline constexpr const char* List = "instcopy.list";
} // namespace UninstallDataFiles

// The folder a new set is written into (with '/'), made empty; 0 or the system error.
int BeginUninstallDataSwap(const std::string& dataFolder, std::string& staged);

// Syncs the staged set, commits it with one rename and moves its files into place; 0 or the
// system error. After a failure past the commit, the next FinishUninstallDataSwap completes it.
int CommitUninstallDataSwap(const std::string& dataFolder);

// Puts back an earlier set from copies in `keptFolder` (with '/'), as a set again; the files
// of `had` (setup.ini, vnuninst, instcopy.list) that were not there go. 0 or the system error.
int PutBackUninstallData(const std::string& dataFolder, const std::string& keptFolder, const std::array<bool, 3>& had);

// Finishes what a killed run left: a committed set is moved into place, a staged one removed.
// 0 or the system error of a move that failed (the committed set then stays for a later run).
int FinishUninstallDataSwap(const std::string& dataFolder);

} // namespace Installer
