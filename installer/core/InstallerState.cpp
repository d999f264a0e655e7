/*
 * Holds one process-wide InstallerState, created on first use, and gives it reset and cancel
 * handling. The atomic InstallAborted flag is paired with a stop_source: Abort raises both,
 * PauseUnlessAborted waits on the source's token and rechecks the flag, and ClearAbort renews both
 * before a worker starts. It also builds the uninstall-data folder and uninstall key names from a
 * GUID.
 */
#include "installer/core/InstallerState.h"

#include "installer/core/FolderCodes.h"
#include "installer/core/Paths.h"
#include "platform/Clock.h"

namespace Installer {

InstallerState& State()
{
    static InstallerState state;
    return state;
}

void InstallerState::Reset()
{
    ProgramPath.clear();
    SetupIniPath.clear();
    ArchivePath.clear();
    InstallFolder.clear();
    ProgramFilesFolder.clear();
    UninstallDataFolder.clear();
    InstallGuid.clear();
    ExtensionPaths = {};
    OsCode = 0;
    CommandLine.clear();
    ProgramFolder.clear();
    ReadmePath.clear();
    ProgramName.clear();
    VersionMajor.clear();
    VersionMinor.clear();
    VersionBuild.clear();
    DefaultBaseFolder.clear();
    SubFolder.clear();
    IconPath.clear();
    Picture1Path.clear();
    Picture2Path.clear();
    UninstallMode = 0;
    UninstallDataMade.clear();
    InstallFolderMade.clear();
    ConfigHomeMadeEarlier = false;
    GroupName.clear();
    BaseFolder.clear();
    AllUsers = MakeDesktop = MakeStartMenu = MakeStartUp = false;
    UserName.clear();
    InstalledVersionFound = false;
    ProgressWindow = WizardFrame = nullptr;
    // This also replaces the stop source, so a stop requested in an earlier run cannot cut the
    // next run's pauses.
    ClearAbort();
    InstallSubStatus = 0;
    InstallLastError = 0;
    RebootRequired = false;
    InstallFailedFolder.clear();
    RollbackFailedFolder.clear();
    RollbackLastError = 0;
    RollbackKeptFolder.clear();
}

void InstallerState::Abort()
{
    // The flag is raised before the stop, so a wait woken by the stop sees it raised.
    InstallAborted = true;
    abortStop_.request_stop();
}

void InstallerState::ClearAbort()
{
    // A requested stop cannot be withdrawn, so a fresh source replaces it.
    abortStop_ = std::stop_source();
    InstallAborted = false;
}

bool InstallerState::PauseUnlessAborted(long long ms)
{
    if (InstallAborted)
        return false;
    // The flag is checked again after the wait, because it can be raised without a stop request (a
    // signal handler).
    return Platform::Clock::Current().WaitMs(ms, abortStop_.get_token()) && !InstallAborted;
}

std::string UninstallDataFolderFor(const std::string& guid)
{
    // The folder lies below the folder of code '4', which is the data home or the home folder.
    return ResolveFolderCode('4') + "/LW-Vensar/" + guid;
}

std::string UninstallKeyFor(const std::string& guid)
{
    // The GUID is appended as given, with backslash separators.
    return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + guid;
}

} // namespace Installer
