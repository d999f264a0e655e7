/*
 * Replaces the uninstall data as a set with the staging and commit folders: BeginUninstallDataSwap
 * prepares an empty `.staged`, the caller writes into it, and CommitUninstallDataSwap renames it
 * to `.commit` and moves its files into place. FinishUninstallDataSwap recovers from a killed run,
 * and Begin calls it first so a new swap never starts on top of an unfinished one.
 * PutBackUninstallData reuses the same path to restore earlier copies. Folder entries are synced
 * after each rename so a committed state is on disk before the next step relies on it.
 */
#include "installer/core/UninstallDataSet.h"

#include "installer/core/FileOps.h"
#include "installer/core/Paths.h"
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>

namespace Installer {

namespace {

// ApplyCommitted moves files in this order, so vnuninst is always the last file to move into
// place.
constexpr const char* Files[] = {UninstallDataFiles::SetupIni, UninstallDataFiles::List,
                                 UninstallDataFiles::Uninstaller};

std::string StagedFolder(const std::string& dataFolder) { return dataFolder + "/.staged"; }
std::string CommitFolder(const std::string& dataFolder) { return dataFolder + "/.commit"; }

// Renames through the file layer's seam; 0 or the system error.
int RenameEntry(const std::string& from, const std::string& to)
{
    const auto src = NativePath(from);
    const auto dst = NativePath(to);
    if (!src || !dst)
        return EINVAL;
    if (const int e = Sys::Injected(Sys::Op::Rename, *dst))
        return e;
    return ::rename(src->c_str(), dst->c_str()) == 0 ? 0 : errno;
}

// Makes a rename in `folder` durable.
void SyncEntries(const std::string& folder)
{
    if (const auto native = NativePath(folder))
        Platform::SyncFolderEntries(*native);
}

int RemoveStaged(const std::string& staged)
{
    // A staged folder that cannot be listed counts as absent, and a missing folder is not an
    // error.
    if (ListFolder(staged) != 0)
        return 0;
    int err = 0;
    DeleteTree(staged, false, std::nullopt, err);
    if (RemoveFolder(staged, err) != 0 && err != ENOENT)
        return err != 0 ? err : EIO;
    return 0;
}

// Moves the files of a committed set into place, then removes the emptied commit folder.
int ApplyCommitted(const std::string& dataFolder)
{
    const std::string commit = CommitFolder(dataFolder);
    for (const char* name : Files) {
        const std::string from = commit + "/" + name;
        // A file that is not in the commit folder is skipped, so a second pass after a partial
        // move goes on from where the first stopped.
        if (ListFolder(from) != 0)
            continue;  // moved already, or not part of the set
        // A failing move returns at once and leaves `.commit` in place for a later
        // FinishUninstallDataSwap.
        if (const int e = RenameEntry(from, dataFolder + "/" + name))
            return e;
    }
    // The moves are made durable before `.commit` goes, so a crash in between still finds the
    // commit folder to apply.
    SyncEntries(dataFolder);
    int err = 0;
    if (RemoveFolder(commit, err) != 0 && err != ENOENT)
        return err != 0 ? err : EIO;
    SyncEntries(dataFolder);
    return 0;
}

} // namespace

int BeginUninstallDataSwap(const std::string& dataFolder, std::string& staged)
{
    // A set committed by an earlier run goes into place first: it is what the data say now.
    if (const int e = FinishUninstallDataSwap(dataFolder))
        return e;
    staged = StagedFolder(dataFolder);
    int err = 0;
    // An existing folder is accepted; FinishUninstallDataSwap has just removed any earlier staged
    // folder.
    const int made = CreateFolderChain(staged, true, err);
    if (made != 0 && made != Code::FolderExists)
        return err != 0 ? err : EIO;
    staged += "/";
    return 0;
}

int CommitUninstallDataSwap(const std::string& dataFolder)
{
    SyncFolder(dataFolder);
    if (const int e = RenameEntry(StagedFolder(dataFolder), CommitFolder(dataFolder)))
        return e;
    SyncEntries(dataFolder);
    return ApplyCommitted(dataFolder);
}

int PutBackUninstallData(const std::string& dataFolder, const std::string& keptFolder, const std::array<bool, 3>& had)
{
    // Ordered like `had`, which differs from the order of Files.
    const char* names[] = {UninstallDataFiles::SetupIni, UninstallDataFiles::Uninstaller, UninstallDataFiles::List};
    // With nothing to restore, any pending commit or staged set is dropped first so it cannot be
    // applied later; the files then go in reverse order, instcopy.list first and setup.ini last.
    if (!had[0] && !had[1] && !had[2]) {
        // A committed set that could not be moved into place must not come back later.
        for (const std::string& folder : {CommitFolder(dataFolder), StagedFolder(dataFolder)})
            if (const int e = RemoveStaged(folder))
                return e;
        for (int i = 2; i >= 0; --i)
            if (!RemoveFileReporting(dataFolder + "/" + names[i]))
                return errno;
        return 0;
    }
    std::string staged;
    if (const int e = BeginUninstallDataSwap(dataFolder, staged))
        return e;
    for (int i = 0; i < 3; ++i) {
        int e = 0;
        // keptFolder and staged both end with '/', so the names are appended directly.
        if (had[static_cast<std::size_t>(i)] && CopyFileKeepMode(keptFolder + names[i], staged + names[i], e) != 0)
            return e != 0 ? e : EIO;
    }
    if (const int e = CommitUninstallDataSwap(dataFolder))
        return e;
    // Files absent before are removed only after the restored set is in place.
    for (int i = 0; i < 3; ++i)
        if (!had[static_cast<std::size_t>(i)] && !RemoveFileReporting(dataFolder + "/" + names[i]))
            return errno;
    return 0;
}

int FinishUninstallDataSwap(const std::string& dataFolder)
{
    // An empty folder name stands for no data and does nothing.
    if (dataFolder.empty())
        return 0;
    if (ListFolder(CommitFolder(dataFolder)) == 0)
        if (const int e = ApplyCommitted(dataFolder))
            return e;
    return RemoveStaged(StagedFolder(dataFolder));
}

} // namespace Installer
