// The install and uninstall workers. Each runs on a thread of its own behind the progress
// dialog, reports only through the ProgressSink, shows its questions with the centred
// message boxes, and sees Cancel through State().InstallAborted. The sink's End is the
// worker's last act.
#pragma once

#include "installer/core/InstallerState.h"

#include <string>
#include <thread>

namespace Installer {

// Install end codes besides the catalogue's text numbers.
namespace EndCode {
enum : int {
    Done = 1,
    Aborted = 2,
    UninstallFailed = 2514,  // something could not be removed: State().InstallFailedFolder says where
};
}

// The paths of a run below the private temporary folder.
struct RunPaths {
    std::string workFolder;    // <temp><GUID>/
    std::string list1, list2;  // <temp><GUID>.list1 / .list2
    std::string backupFolder;  // the install folder's copies, kept with the uninstall data for a roll-back
};
RunPaths RunPathsFor(const std::string& guid);

// The installation: archive check and expansion, extension modules, the uninstaller staged,
// snapshots, the copy engine, launchers; its end code goes to sink.End.
void InstallWorker(ProgressSink& sink, ShortcutMaker* shortcuts);
// The removal of an installation from its uninstall data (State().UninstallDataFolder).
void UninstallWorker(ProgressSink& sink);

// The text the wizard shows after a worker's end code other than Done and Aborted: the
// catalogue's text; the folder a step could not write with the system's reason; for an install,
// what its roll-back could not put back, and the status codes.
std::string InstallFailureText(int endCode);
std::string UninstallFailureText(int endCode);

// Start the workers on a thread of their own.
std::jthread StartInstallWorker(ProgressSink& sink, ShortcutMaker* shortcuts);
std::jthread StartUninstallWorker(ProgressSink& sink);

// The parts of the uninstall that work from instcopy.list. A file that is there and cannot be
// deleted is noted in `failure`.
int RemoveInstalledFiles(const std::string& listPath, StepFailure* failure = nullptr);
int RemoveInstalledFolders(const std::string& listPath);

} // namespace Installer
