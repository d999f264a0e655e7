#include "installer/core/CopyEngine.h"

#include "installer/core/Crc32.h"
#include "installer/core/Extensions.h"
#include "installer/core/FileOps.h"
#include "installer/core/FolderCodes.h"
#include "installer/core/InstallerState.h"
#include "installer/core/Messages.h"
#include "installer/core/Paths.h"
#include "installer/core/Registry.h"
#include "installer/core/SetupIni.h"
#include "installer/core/StampSlot.h"
#include "installer/core/SystemInfo.h"
#include "installer/core/RollbackJournal.h"
#include "installer/core/UninstallDataSet.h"
#include "installer/core/UninstallEntry.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Installer {

namespace {

enum class Overwrite { Keep, Overwrite, Ask };
enum class OnFailure { Retry, Stop, Skip, Defer };

struct OptionalEntry {
    std::string folder, fileName, name;  // name: the relative path in the package ('/')
    long record = -1;
};

bool Exists(std::string_view path)
{
    return ListFolder(path) == 0;
}

// Waits `seconds` on the process's clock; ends early at Cancel.
void WaitCancellable(int seconds)
{
    State().PauseUnlessAborted(static_cast<long long>(seconds) * 1000);
}

const std::string& AskText(bool newer)
{
    static const std::string plain = Platform::Cp932::FromUtf8OrThrow(
        "下記ファイルに対して上書きコピーします。\u3000\u3000\u3000\u3000\u3000\r\n\r\n既存ファイル：[ %s ]\u3000\u3000\u3000"
        "\r\n\r\n問題無ければ [ はい ] を選択して下さい。");
    static const std::string older = Platform::Cp932::FromUtf8OrThrow(
        "下記ファイルに対して上書きコピーします。\u3000\u3000\u3000\u3000\u3000\u3000\u3000\r\n"
        "尚、既存ファイルの方が新しいファイルと思われます。\u3000\u3000\r\n\r\n既存ファイル：[ %s ]\u3000\u3000\u3000"
        "\r\n\r\n問題無ければ [ はい ] を選択して下さい。");
    return newer ? older : plain;
}

std::string FillPath(const std::string& pattern, const std::string& path)
{
    std::string out = pattern;
    const auto at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, path);
    return out;
}

// A mark of this run, told apart from any other run's.
std::string NewRunMark()
{
    static const char digits[] = "0123456789abcdef";
    std::uint64_t bits = 0;
    try {
        std::random_device random;
        bits = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    } catch (const std::exception&) {
        // No source of randomness: the time and the process tell runs apart as well.
        bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())
               ^ (static_cast<std::uint64_t>(::getpid()) << 40);
    }
    std::string mark;
    for (int i = 0; i < 16; ++i, bits >>= 4)
        mark += digits[bits & 15];
    return mark;
}

std::string LastWriteStamp(const std::string& path)
{
    StampRecord r;
    int err = 0;
    if (FileTimeStamps(path, 0, &r, nullptr, err) != 0)
        return {};
    return r.text;
}

} // namespace

int CopyInstallFiles(const CopyJob& job, int& sysError)
{
    sysError = 0;
    if (State().Aborted())
        return CopyResult::Ok;
    InstallerState& state = State();
    const SetupIni ini = SetupIni::Load(state.SetupIniPath);
    RecordTable& files = *job.newFiles;
    RecordTable& backup = *job.backup;
    ProgressSink* sink = job.sink;
    const std::string install = WithoutTrailingSeparator(job.installFolder);
    const std::string dataFolder = UninstallDataFolderFor(state.InstallGuid);

    const bool attributes = ini.InstFileAttributes();
    const Overwrite overwrite = ini.InstFileSkip()     ? Overwrite::Keep
                                : ini.InstFileCopyGo() ? Overwrite::Overwrite
                                                       : Overwrite::Ask;
    const bool newFileOnly = ini.InstNewFile();
    const char ng = ini.InstFileWriteNg();
    const OnFailure onFailure = ng == '2' ? OnFailure::Retry : ng == '3' ? OnFailure::Stop
                                : ng == '4'                  ? OnFailure::Skip
                                                             : OnFailure::Defer;
    const int retryCount = ini.InstFileWriteRc();
    const int retryWait = ini.InstFileWriteWt();
    std::vector<std::string> setAside;
    for (int nn = 1; nn <= 3; ++nn)
        if (const auto n = ini.UnInstallExtDllName(nn); !n.empty())
            setAside.push_back(SetupPath(n));

    if (files.Count() == 0)
        return CopyResult::FolderTest;
    const std::size_t rootLength = files[0].Path().size();
    const std::size_t backupRootLength = backup.Count() > 0 ? backup[0].Path().size() : 0;
    auto rel = [&](const ListRecord& r) { return std::string(r.Path().substr(rootLength)); };
    auto backupRel = [&](const ListRecord& r) { return std::string(r.Path().substr(backupRootLength)); };

    // The install folder.
    bool createdInstallFolder = false;
    {
        int err = 0;
        const int t = SetFileFlags(install, -1, err);
        if (t == Code::PathNotFound || t == Code::FileNotFound) {
            if (CreateFolderChain(install, true, err) != 0) {
                sysError = err;
                state.InstallFailedFolder = FolderOf(install);
                return CopyResult::InstallFolderCreate;
            }
            createdInstallFolder = true;
        } else if (t != 0) {
            sysError = err;
            return CopyResult::InstallFolderTest;
        }
    }

    // Optional folders: the table grows with the count.
    std::vector<OptionalEntry> optional;
    for (int nn = 1; nn <= ini.InstFolderOptCount(); ++nn) {
        const auto o = ini.InstFolderOpt(nn);
        OptionalEntry e;
        e.folder = o.base == '0' ? SetupPath(o.next) : ResolveFolderCode(o.base) + "/" + SetupPath(o.next);
        e.folder = WithoutTrailingSeparator(e.folder);
        e.name = SetupPath(o.name);
        e.fileName = FileNamePart(e.name).value_or(e.name);
        for (std::size_t i = 1; i < files.Count(); ++i) {
            if (files[i].kind == '2' && rel(files[i]) == e.name) {
                e.record = static_cast<long>(i);
                files[i].optional = 'M';
                break;
            }
        }
        optional.push_back(std::move(e));
    }

    // The backup record a package file replaces: the same key, then the same relative path.
    auto replaced = [&](const ListRecord& r, const std::string& relative) -> long {
        if (r.hasCrc != '1')
            return -1;
        for (std::size_t j = 1; j < backup.Count(); ++j) {
            const ListRecord& b = backup[j];
            if (b.kind != '1' && b.Crc() == r.Crc() && Platform::Cp932::EqualsIgnoringAsciiCase(backupRel(b), relative))
                return static_cast<long>(j);
        }
        return -1;
    };

    // Before anything is copied, a note of what takes all of the copy back goes with the backup
    // copies, under this run's mark: every file of the package removed, or put back from its
    // copy where it replaces one; the folders made for it removed when empty; the install
    // folder too when this run or its wizard made it. A run killed before its uninstall data
    // hold the mark left files that no uninstall knows: the next run takes them back from the
    // note (FinishRollback). Without the note (it could not be written) the copy still runs.
    const std::string mark = NewRunMark();
    {
        RollbackJournal pending(dataFolder);
        std::vector<std::string> folders;
        for (std::size_t i = 1; i < files.Count(); ++i) {
            const ListRecord& r = files[i];
            const std::string relative = rel(r);
            if (r.kind == '1') {
                const std::string target = install + "/" + WithoutTrailingSeparator(relative);
                if (ListFolder(target) != 0)
                    folders.push_back(target);
            } else if (r.kind == '2' && std::find(setAside.begin(), setAside.end(), relative) == setAside.end()) {
                if (const long m = replaced(r, relative); m >= 0)
                    pending.RestoreFile(job.backupFolder + backupRel(backup[static_cast<std::size_t>(m)]),
                                        std::string(backup[static_cast<std::size_t>(m)].Path()));
                else
                    pending.RemoveFile(install + "/" + relative);
            }
        }
        if (createdInstallFolder)
            folders.push_back(install);
        for (const std::string& made : state.InstallFolderMade)
            folders.push_back(WithoutTrailingSeparator(made));
        SortDeepestFirst(folders);
        for (const std::string& folder : folders)
            pending.RemoveFolderIfEmpty(folder);
        pending.RemoveFile(dataFolder + "/MoveFile/instAbYzk");
        pending.CommitPending(mark);
    }

    if (sink) {
        sink->Status(2343);
        sink->DetailText(LoadText(2398));
    }

    std::vector<bool> copied(files.Count(), false);
    int result = CopyResult::Ok;
    std::string failedFolder;  // the folder a failed copy or folder could not write
    for (std::size_t i = 1; i < files.Count() && result == 0 && !State().Aborted(); ++i) {
        ListRecord& r = files[i];
        const std::string relative = rel(r);
        if (r.kind == '1') {
            const std::string target = install + "/" + WithoutTrailingSeparator(relative);
            r.state = 'E';
            int kind = 0;
            const int t = ListFolder(target, &kind);
            int err = 0;
            if (t == -2) {
                if (CreateFolderChain(target, true, err) != 0) {
                    sysError = err;
                    failedFolder = FolderOf(target);
                    result = CopyResult::FolderCreate;
                    break;
                }
                r.state = 'N';
            } else if (t != 0 || kind != 1) {
                result = CopyResult::FolderTest;
                break;
            }
            ListRecord::SetField(r.installedPath, target);
            continue;
        }
        if (r.kind != '2')
            continue;
        r.state = 'N';
        const std::string source(r.Path());

        // Uninstall modules go to the uninstall-data folder.
        if (std::find(setAside.begin(), setAside.end(), relative) != setAside.end()) {
            const std::string dest = dataFolder + "/" + FileNamePart(relative).value_or(relative);
            int err = 0;
            if (Exists(source)) {
                CreateFolderChain(dataFolder, true, err);
                ClearReadOnly(dest);
                if (CopyFileKeepTimes(source, dest, false, err) == 0)
                    RemoveFile(source);
            }
            r.state = 'Z';
            ListRecord::SetField(r.installedPath, dest);
            continue;
        }

        // The file it replaces.
        const long match = replaced(r, relative);
        if (match >= 0)
            r.state = 'U';

        const std::string target = install + "/" + relative;
        std::string shown = target;
        for (const auto& e : optional)
            if (e.record == static_cast<long>(i))
                shown = e.folder + "/" + e.fileName;

        bool faulted = false;
        if (job.perFile) {
            const std::string root(files[0].Path());
            const int answer = job.perFile->Call(1007, root.c_str(), install.c_str(), source.c_str(), target.c_str());
            if (answer == ExtensionAnswer::SkipFile) {
                r.kind = '3';
                if (match >= 0)
                    r.state = 'N';
                RemoveFile(source);
                continue;
            }
            if (answer == ExtensionAnswer::Fault) {
                faulted = true;
            } else if (answer >= ExtensionAnswer::FirstFailure) {
                result = answer == ExtensionAnswer::Cancel ? CopyResult::ExtensionCancel : CopyResult::ExtensionFailed;
                sysError = 0;
                break;
            }
        }

        if (sink)
            sink->DetailText(shown);

        const int readOnly = IsReadOnlyFile(shown);
        const bool existed = readOnly != -1;
        if (readOnly == 1 && shown == target)
            ClearReadOnly(target);
        if (existed && overwrite == Overwrite::Keep) {
            r.kind = '3';
            RemoveFile(source);
            if (faulted)
                result = CopyResult::ExtensionFault;
            continue;
        }
        if (existed && overwrite == Overwrite::Ask) {
            bool ask = true;
            if (newFileOnly) {
                const std::string have = LastWriteStamp(shown);
                const std::string come = LastWriteStamp(source);
                ask = come.empty() || have.empty() || come < have;
            }
            if (ask) {
                const int answer = CenteredMessageBox(state.ProgressWindow, state.ProgressWindow, 0, 0,
                                                      Caption::Confirmation, FillPath(AskText(newFileOnly), shown),
                                                      BoxStyle::YesNo | BoxStyle::Question);
                if (answer != BoxAnswer::Yes) {
                    r.kind = '3';
                    RemoveFile(source);
                    if (faulted)
                        result = CopyResult::ExtensionFault;
                    continue;
                }
            }
        }

        int attempts = 0;
        while (!State().Aborted()) {
            r.copyResult = 'N';
            int err = 0;
            // Copies are synced all at once after the loop, before the uninstall data records
            // them: a crash in the middle of the loop leaves a half-made installation either way.
            if (CopyFileKeepTimes(source, target, attributes, err, false) == 0) {
                copied[i] = true;
                if (attributes && IsReadOnlyFile(target) == 1)
                    r.copyResult = 'R';
                r.state = match >= 0 ? 'U' : 'N';
                if (match >= 0)
                    backup[static_cast<std::size_t>(match)].state = 'U';
                ListRecord::SetField(r.installedPath, target);
                RemoveFile(source);
                break;
            }
            sysError = err;
            failedFolder = FolderOf(target);
            r.state = 'B';
            if (onFailure == OnFailure::Defer) {
                result = CopyResult::DeferFailed;
            } else if (onFailure == OnFailure::Retry) {
                ++attempts;
                if (attempts < retryCount) {
                    WaitCancellable(retryWait);
                    continue;
                }
                result = CopyResult::RetriesExhausted;
            } else if (onFailure == OnFailure::Stop) {
                result = CopyResult::StopMode;
            }
            break;
        }
        if (faulted && result == 0)
            result = CopyResult::ExtensionFault;
    }

    // Notes in `journal` what puts the install folder back as it was.
    auto rollBack = [&](RollbackJournal& journal) {
        for (std::size_t i = 1; i < files.Count(); ++i)
            if (copied[i] && files[i].state != 'U')
                journal.RemoveFile(install + "/" + rel(files[i]));
        for (std::size_t j = 1; j < backup.Count(); ++j)
            if (backup[j].state == 'U')
                journal.RestoreFile(job.backupFolder + backupRel(backup[j]), std::string(backup[j].Path()));
        // The folders the copy made go with all in them, deepest first; then the install folder
        // when the copy made it.
        std::vector<std::string> made;
        for (std::size_t i = 1; i < files.Count(); ++i)
            if (files[i].kind == '1' && files[i].state == 'N')
                made.push_back(install + "/" + WithoutTrailingSeparator(rel(files[i])));
        SortDeepestFirst(made);
        for (const std::string& folder : made)
            journal.RemoveTree(folder);
        if (createdInstallFolder)
            journal.RemoveEmptyFolder(install);
    };
    // The journal goes to disk before the roll-back acts, so that a kill meanwhile leaves what
    // the next run finishes; should it not be written, the roll-back still runs.
    auto runRollBack = [&](RollbackJournal& journal, StepFailure& failure) {
        journal.Commit();
        journal.Run(failure);
    };
    auto reportRollBack = [&](const StepFailure& failure) {
        state.RollbackFailedFolder = failure.folder;
        state.RollbackLastError = failure.error;
    };

    if (result == 0 && !State().Aborted()) {
        SyncFolder(install);
        if (sink)
            sink->Status(2344);
        State().PauseUnlessAborted(1000);
        ListRecord::SetField(files[0].installedPath, install + "/");
    }
    if (result != 0 || State().Aborted()) {
        StepFailure failure;
        RollbackJournal journal(dataFolder);
        rollBack(journal);
        runRollBack(journal, failure);
        reportRollBack(failure);
        if (result != 0)
            state.InstallFailedFolder = failedFolder;
        return result;
    }

    // COM servers are only marked: nothing registers on this system.
    for (int nn = 1; nn <= ini.InstActiveXCount(); ++nn) {
        const std::string name = SetupPath(ini.InstActiveXName(nn));
        for (std::size_t i = 1; i < files.Count(); ++i)
            if (files[i].kind != '1' && rel(files[i]) == name) {
                files[i].comServer = '1';
                break;
            }
    }

    // Optional folders: through a staged copy in the uninstall data's MoveFile folder, which
    // stays when the last copy fails.
    for (const auto& e : optional) {
        const std::string source = install + "/" + e.name;
        if (!Exists(source))
            continue;
        int err = 0;
        CreateFolderChain(e.folder, true, err);
        const std::string staged = dataFolder + "/MoveFile/" + e.fileName;
        CreateFolderChain(dataFolder + "/MoveFile", true, err);
        const std::string target = e.folder + "/" + e.fileName;
        if (CopyFileKeepTimes(source, staged, attributes, err) == 0) {
            RemoveFile(source);
            if (CopyFileKeepTimes(staged, target, attributes, err) == 0)
                RemoveFile(staged);
        }
        if (e.record >= 0) {
            files[static_cast<std::size_t>(e.record)].state = 'Z';
            ListRecord::SetField(files[static_cast<std::size_t>(e.record)].installedPath, target);
        }
    }

    if (ini.InstInfoRegWrite())
        ProfileFile::WriteKey(state.SetupIniPath, Sections::CopyBase, "InstInfoRegValueData01", install);
    RewriteSetupIni();
    // The uninstall data carry the run's mark: with it, they record this copy. Should the mark
    // not be there, the note goes (a kill after the data are in place must not take the copy
    // back): a kill then keeps the copy, as before there were notes.
    ProfileFile::WriteKey(state.SetupIniPath, Sections::UnInstall, RunMarkKey, mark);
    if (SetupIni::Load(state.SetupIniPath).Text(Sections::UnInstall, RunMarkKey) != mark)
        DropPendingNote(dataFolder);

    // The uninstall data, the store's values and the launchers: the uninstaller needs the
    // first two and removes the third, so a failure of any undoes them all and the copy. What an
    // earlier installation of this product left there (its uninstall data, its entry, its
    // launchers) is put back as it was.
    // The earlier set goes aside before the new one is written; both are replaced as a set
    // (UninstallDataSet.h), so that a kill leaves one or the other.
    const std::string keptData = RollbackJournal(dataFolder).DataCopyFolder();
    struct DataFile {
        std::string name, path, kept;
        bool had = false;
    };
    std::vector<DataFile> dataFiles;
    for (const char* name : {UninstallDataFiles::SetupIni, UninstallDataFiles::Uninstaller, UninstallDataFiles::List})
        dataFiles.push_back({name, dataFolder + "/" + name, keptData + name, Exists(dataFolder + "/" + name)});
    RegistryJournal journal;
    bool dataTouched = false;
    auto takeBack = [&](StepFailure& failure) {
        RollbackJournal rollback(dataFolder);
        if (job.shortcuts)
            job.shortcuts->NoteRollBack(rollback);
        const auto& changes = journal.Changes();
        for (auto it = changes.rbegin(); it != changes.rend(); ++it)
            rollback.PutBackValue(it->root, it->subkey, it->name, it->before);
        if (dataTouched)
            rollback.PutBackUninstallData({dataFiles[0].had, dataFiles[1].had, dataFiles[2].had});
        rollBack(rollback);
        runRollBack(rollback, failure);
        reportRollBack(failure);
    };
    auto undo = [&](int code, int err, const std::string& folder) {
        StepFailure failure;
        takeBack(failure);
        sysError = err != 0 ? err : EIO;
        state.InstallFailedFolder = folder;
        return code;
    };
    // A Cancel, or a termination signal (a log-out), before the installation is whole: all of
    // it goes, as after a failure, so that nothing stays that points at a removed installation.
    auto cancelled = [&] {
        StepFailure failure;
        takeBack(failure);
        return CopyResult::Ok;
    };
    if (State().Aborted())
        return cancelled();
    {
        // An earlier installation's uninstall data are kept aside first.
        int err = 0;
        for (const DataFile& f : dataFiles) {
            if (!f.had)
                continue;
            const int made = CreateFolderChain(keptData, true, err);
            if ((made != 0 && made != Code::FolderExists) || CopyFileKeepMode(f.path, f.kept, err, false) != 0)
                return undo(CopyResult::UninstallDataFailed, err, WithoutTrailingSeparator(keptData));
        }
    }
    dataTouched = true;
    {
        int err = 0;
        const std::string stagedProgram = dataFolder + "/MoveFile/instAbYzk";
        std::string staged;
        const int made = CreateFolderChain(dataFolder, true, err);
        bool ok = made == 0 || made == Code::FolderExists;
        if (ok && (err = BeginUninstallDataSwap(dataFolder, staged)) != 0)
            ok = false;
        const std::string setupCopy = staged + UninstallDataFiles::SetupIni;
        const std::string uninstaller = staged + UninstallDataFiles::Uninstaller;
        const std::string list = staged + UninstallDataFiles::List;
        ok = ok && CopyFileKeepTimes(state.SetupIniPath, setupCopy, false, err) == 0;
        ok = ok && CopyFileKeepTimes(stagedProgram, uninstaller, false, err) == 0;
        if (ok) {
            if (const auto n = NativePath(uninstaller); !n || ::chmod(n->c_str(), 0755 & ~CurrentUmask()) != 0) {
                err = errno;
                ok = false;
            }
        }
        ok = ok && WriteRecordFile(list, files.Data(), files.Count() * sizeof(ListRecord), err) == 0;
        std::uint32_t setupCrc = 0, listCrc = 0;
        ok = ok && FileCrc32(setupCopy, setupCrc, err) == 0 && FileCrc32(list, listCrc, err) == 0;
        ok = ok && WriteStampSlot(uninstaller, 9, 2, StampMarker) == 0 && WriteStampSlot(uninstaller, 9, 3, setupCrc) == 0
             && WriteStampSlot(uninstaller, 9, 4, listCrc) == 0
             && WriteStampSlot(uninstaller, 9, 5, Crc32(install)) == 0;
        if (ok && (err = CommitUninstallDataSwap(dataFolder)) != 0)
            ok = false;
        if (!ok)
            return undo(CopyResult::UninstallDataFailed, err, dataFolder);
        RemoveFile(stagedProgram);
    }
    if (State().Aborted())
        return cancelled();

    {
        int err = 0;
        if (ini.InstInfoRegWrite())
            err = WriteInfoRegValues(ini.InstInfoRegCount(), &journal);
        if (err == 0 && ini.UnInstallSetup())
            err = WriteUninstallEntry(install, &journal);
        if (err != 0)
            return undo(CopyResult::RegistryFailed, err, Cp932Path(RegistryFolder()).value_or(RegistryFolder()));
    }
    if (State().Aborted())
        return cancelled();

    if (sink)
        sink->Status(2345);
    if (job.shortcuts) {
        ShortcutMaker& launchers = *job.shortcuts;
        const bool ok = (!state.MakeDesktop || launchers.CreateDesktopShortcuts())
                        && (!state.MakeStartMenu || launchers.CreateGroupShortcuts())
                        && (!state.MakeStartUp || launchers.CreateStartUpShortcuts());
        if (!ok)
            return undo(CopyResult::LaunchersFailed, launchers.FailedError, launchers.FailedFolder);
    }
    // The point of no return: a Cancel before this look takes everything back; one after it
    // finds the installation whole, and the run ends installed.
    if (State().Aborted())
        return cancelled();
    if (job.installed)
        *job.installed = true;
    return CopyResult::Ok;
}

} // namespace Installer
