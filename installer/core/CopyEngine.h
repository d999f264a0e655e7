// The copy engine: copies the expanded package into the install folder under the overwrite
// and write-failure policies of the install description, asks the per-file extension module
// about each file, sets aside the uninstall modules and the optional-folder files, and on any
// failure or Cancel rolls the install folder back to what it was. After a successful copy it
// writes the rewritten install description, the uninstall data (setup.ini, instcopy.list and
// the stamped vnuninst), the product's values and the uninstall entry.
#pragma once

#include "installer/core/FileLists.h"

#include <string>

namespace Installer {

class ExtensionHelper;
class ProgressSink;
class ShortcutMaker;

namespace CopyResult {
enum : int {
    Ok = 0,
    InstallFolderTest = 1,
    InstallFolderCreate = 2,
    FolderTest = 3,
    FolderCreate = 4,
    DeferFailed = 5,
    RetriesExhausted = 6,
    StopMode = 7,
    UninstallDataFailed = 9,  // setup.ini, vnuninst, instcopy.list or the stamp not written
    RegistryFailed = 10,      // the store did not take the product's values or the uninstall entry
    LaunchersFailed = 11,     // a launcher the choices ask for was not written
    ExtensionFault = 994,
    ExtensionFailed = 2306,
    ExtensionCancel = 2512,
};
}

struct CopyJob {
    std::string installFolder;   // without a trailing '/'
    RecordTable* newFiles = nullptr;  // the expanded work folder (record 0 its root)
    RecordTable* backup = nullptr;    // the install folder before (may be empty)
    std::string backupFolder;    // where the backup copies lie, with '/' (RollbackJournal::BackupFolder)
    ExtensionHelper* perFile = nullptr;  // the per-file module, or none
    ProgressSink* sink = nullptr;
    ShortcutMaker* shortcuts = nullptr;  // the launchers of State()'s choices, or none
    // Set when the installation is whole (the copy, its uninstall data, its store values and
    // entry, its launchers): from then on a Cancel no longer takes it back.
    bool* installed = nullptr;
};

// Runs the copy. The settings come from State().SetupIniPath; the uninstall data goes to
// UninstallDataFolderFor(State().InstallGuid). After the copy come, in this order, the uninstall
// data, the product's values and the uninstall entry in the store, and the launchers: each is
// needed by what follows it or by the uninstall, so a failure of any undoes all of them and the
// copy, and names the folder it could not write in State().InstallFailedFolder. What an earlier
// installation left (its uninstall data, its entry, launchers it had made or the user had
// edited) comes back as it was; what the roll-back cannot put back is named in
// State().RollbackFailedFolder. A Cancel (a termination signal too) at any moment before the
// installation is whole takes back all of it the same way, and answers Ok with the run
// cancelled. Answers a CopyResult code; sysError holds the saved system error of a failure.
int CopyInstallFiles(const CopyJob& job, int& sysError);

} // namespace Installer
