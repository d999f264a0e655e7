// The installer's process-wide state: what start-up and the wizards decide and what the
// workers share with the UI thread. The workers write the codes and flags as atomics; the UI
// thread only sets InstallAborted.
#pragma once

#include "installer/core/Messages.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <stop_token>
#include <string>
#include <vector>

namespace Installer {

class RollbackJournal;

struct InstallerState {
    // Paths (code page 932, '/'): the program that runs (the package or vnuninst), the
    // install description in use, the archive written from the package, the install folder
    // and the programs folder the default install folder lies in.
    std::string ProgramPath;
    std::string SetupIniPath;
    std::string ArchivePath;
    std::string InstallFolder;
    std::string ProgramFilesFolder;
    std::string UninstallDataFolder;  // set by the uninstall start-up; the install derives it
    std::string InstallGuid;
    std::array<std::string, 4> ExtensionPaths;  // module files of install modules 01 to 04

    // Start-up (code page 932 texts; paths with '/').
    int OsCode = 0;
    std::string CommandLine;
    std::string ProgramFolder;     // the running program's folder, or the uninstall data
    std::string ReadmePath;        // the README converted for the viewer (made by the finish page)
    std::string ProgramName;
    std::string VersionMajor, VersionMinor, VersionBuild;
    std::string DefaultBaseFolder;
    std::string SubFolder;
    std::string IconPath, Picture1Path, Picture2Path;  // written into the private folder
    int UninstallMode = 0;  // 0 install, 1 uninstall, 2 uninstall finished
    // What the start-up made for the uninstall data (code page 932 paths of files and folders
    // that were not there before), taken back by an install that fails or is cancelled.
    std::vector<std::string> UninstallDataMade;
    // The folders the wizard made for the install folder (the topmost first), for the note a run
    // keeps of what takes its copy back should it be killed.
    std::vector<std::string> InstallFolderMade;
    // The uninstall entry still held (an uninstall that could not finish) belongs to an
    // installation whose store made the settings folder: the new installation's uninstall
    // takes that folder back as well when it is empty.
    bool ConfigHomeMadeEarlier = false;

    // The wizard's choices.
    std::string GroupName;
    std::string BaseFolder;
    bool AllUsers = false;
    bool MakeDesktop = false;
    bool MakeStartMenu = false;
    bool MakeStartUp = false;
    std::string UserName;
    bool InstalledVersionFound = false;  // the second value handed to extension modules

    // Windows the workers report to.
    WindowHandle ProgressWindow = nullptr;
    WindowHandle WizardFrame = nullptr;

    // Shared with the UI thread.
    std::atomic<bool> InstallAborted{false};
    std::atomic<int> InstallSubStatus{0};
    std::atomic<int> InstallLastError{0};
    std::atomic<bool> RebootRequired{false};
    // The folder that a failed step could not write (code page 932), shown with its end
    // message; written by the worker before its end code, read by the UI thread after it.
    std::string InstallFailedFolder;
    // What a failed install could not put back as it was (the first folder and its system
    // error); empty when the roll-back finished. Written and read as InstallFailedFolder.
    std::string RollbackFailedFolder;
    std::atomic<int> RollbackLastError{0};
    // Where such a roll-back left the copies it worked from (the install folder's replaced files
    // and the earlier uninstall data), for the player to put back by hand; empty when none.
    std::string RollbackKeptFolder;

    // Back to the state of a fresh run (tests run several installs in one process).
    void Reset();

    // Cancel: raises InstallAborted and cuts a worker's pause at once. A signal handler only
    // raises the flag; its watch calls this on the UI thread.
    void Abort();
    // Whether the run was cancelled.
    bool Aborted() const { return InstallAborted.load(); }
    // Lowers InstallAborted before a worker starts, with a fresh way to cut its pauses.
    void ClearAbort();
    // Waits `ms` on the process's clock unless the run is aborted first or meanwhile; answers
    // false when it was.
    bool PauseUnlessAborted(long long ms);

private:
    std::stop_source abortStop_;
};

// The process's state.
InstallerState& State();

// The uninstall-data folder of an installation: $XDG_DATA_HOME/LW-Vensar/<GUID> (no '/').
std::string UninstallDataFolderFor(const std::string& guid);
// The key of the uninstall entry below HKLM.
std::string UninstallKeyFor(const std::string& guid);

// The first failure of a run that goes on after it: the folder it could not write (code page
// 932) and the system's error.
struct StepFailure {
    std::string folder;
    int error = 0;
    void Note(const std::string& where, int systemError)
    {
        if (error != 0)
            return;
        folder = where;
        error = systemError != 0 ? systemError : EIO;
    }
    bool Failed() const { return error != 0; }
};

// What the workers tell the progress dialog. Status and DetailId are posted; DetailText
// returns once the dialog has taken the text; End is called once, as the worker's last act.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void Status(int textId) = 0;
    virtual void DetailId(int textId) = 0;
    virtual void DetailText(const std::string& text) = 0;
    virtual void End(int endCode) = 0;
};

// Makes the launchers the user chose (the wizard's shortcut step).
class ShortcutMaker {
public:
    virtual ~ShortcutMaker() = default;
    // Each answers false when a launcher that the choices ask for could not be written (an item
    // the install description cannot express is passed over); FailedFolder and FailedError then
    // say where and why.
    virtual bool CreateDesktopShortcuts() = 0;
    virtual bool CreateGroupShortcuts() = 0;
    virtual bool CreateStartUpShortcuts() = 0;
    // Notes in the roll-back's journal what takes back the calls above (a failed installation):
    // the launchers and folders they made go, the launchers they replaced come back as they were
    // from the copies kept with the roll-back before each was replaced.
    virtual void NoteRollBack(RollbackJournal& journal) { (void)journal; }

    std::string FailedFolder;
    int FailedError = 0;
};

} // namespace Installer
