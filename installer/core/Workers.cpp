#include "installer/core/Workers.h"

#include "installer/core/ArchiveExpand.h"
#include "installer/core/CopyEngine.h"
#include "installer/core/Crc32.h"
#include "installer/core/Extensions.h"
#include "installer/core/FileLists.h"
#include "installer/core/FileOps.h"
#include "installer/core/FolderCodes.h"
#include "installer/core/Messages.h"
#include "installer/core/Package.h"
#include "installer/core/Paths.h"
#include "installer/core/Registry.h"
#include "installer/core/SetupIni.h"
#include "installer/core/StampSlot.h"
#include "installer/core/SystemInfo.h"
#include "installer/core/RollbackJournal.h"
#include "installer/core/UninstallDataSet.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Installer {

namespace {

bool UsableGuid(const std::string& guid)
{
    return IsBareModuleName(guid);
}

// Writes a module from its resource into the private temporary folder (0700); empty on
// failure or for a name that is not a bare file name.
std::string WriteModule(const std::string& name, const std::string& bytes)
{
    if (!IsBareModuleName(name))
        return {};
    const std::string path = TempFolder() + name;
    int err = 0;
    if (WriteRecordFile(path, bytes.data(), bytes.size(), err) != 0)
        return {};
    const auto native = NativePath(path);
    if (!native || ::chmod(native->c_str(), 0700) != 0)
        return {};
    return path;
}

// The module file of install stage `nn` (2 to 4) from resource 600 + nn: a reference to an
// earlier module ("111", "222", "333") or the module itself. Empty: no call at this stage;
// `failed` tells a module that could not be written.
std::string StageModule(int nn, const SetupIni& ini, bool& failed)
{
    failed = false;
    const std::string name = ini.InstallExtDllName(nn);
    if (name.empty())
        return {};
    const auto res = ReadResource(State().ProgramPath, static_cast<std::uint32_t>(600 + nn));
    if (!res || res->empty())
        return {};
    for (int earlier = 1; earlier < nn; ++earlier) {
        const std::string tag(3, static_cast<char>('0' + earlier));
        if (res->compare(0, 3, tag) == 0)
            return State().ExtensionPaths[static_cast<std::size_t>(earlier - 1)];
    }
    std::string path = WriteModule(name, *res);
    failed = path.empty();
    return path;
}

void WarnBox(int textId, const std::vector<FormatValue>& values, unsigned icon)
{
    CenteredMessageBox(State().ProgressWindow, State().ProgressWindow, 0, 0, Caption::Warning,
                       values.empty() ? LoadText(textId) : FormatText(textId, values), icon);
}

} // namespace

RunPaths RunPathsFor(const std::string& guid)
{
    const std::string temp = TempFolder();
    return {temp + guid + "/", temp + guid + ".list1", temp + guid + ".list2",
            RollbackJournal(UninstallDataFolderFor(guid)).BackupFolder()};
}

void InstallWorker(ProgressSink& sink, ShortcutMaker* shortcuts)
{
    InstallerState& state = State();
    int endCode = EndCode::Done;
    int lastError = 0;
    const std::string guid = state.InstallGuid;
    const bool guidOk = UsableGuid(guid);
    const RunPaths paths = RunPathsFor(guidOk ? guid : std::string("none"));
    const std::string install = WithoutTrailingSeparator(state.InstallFolder);
    const std::string dataFolder = UninstallDataFolderFor(guid);
    const SetupIni ini = SetupIni::Load(state.SetupIniPath);
    ExtensionHelper perFile;
    bool perFileLoaded = false;
    bool installed = false;  // the copy engine made the installation whole

    auto go = [&](bool flag) { return endCode == EndCode::Done && !(flag && State().Aborted()); };
    state.InstallFailedFolder.clear();
    state.RollbackFailedFolder.clear();
    state.RollbackLastError = 0;
    state.RollbackKeptFolder.clear();
    // What a killed run left of a replacement of the uninstall data, or of a roll-back, is
    // finished first.
    if (guidOk) {
        FinishUninstallDataSwap(dataFolder);
        FinishRollback(dataFolder);
    }

    if (!guidOk || install.empty())
        endCode = 2507;  // no installation identifier: it would name every product's data
    if (!State().Aborted()) {
        // 1. The archive, checked against slot 1 of the package.
        if (go(false)) {
            // Streamed from the program file: an archive of any size costs a block of memory.
            std::uint32_t crc = 0;
            int err = 0;
            const int copied = CopyResourceToFile(state.ProgramPath, 501, state.ArchivePath, crc, err);
            if (copied != 0 && copied != Code::FileNotFound) {
                endCode = 2501;
                lastError = err;
                state.InstallFailedFolder = FolderOf(state.ArchivePath);
            }
            if (go(false)) {
                const auto slot = ReadStampSlot(state.ProgramPath, 1);
                if (!slot || (*slot)[0] != crc)
                    endCode = 2502;
            }
        }
        // 2, 3. Expansion into the work folder.
        if (go(false)) {
            State().PauseUnlessAborted(1000);
            // A fresh work folder: nothing of an earlier run in this process may ride along.
            int err = 0;
            DeleteTree(paths.workFolder, true, std::nullopt, err);
            RemoveFolder(paths.workFolder, err);
            int systemError = 0;
            if (ExpandArchive(state.ArchivePath, paths.workFolder, err, nullptr, &systemError) != 0) {
                endCode = 2504;
                lastError = systemError != 0 ? systemError : err;
                // A full disk or a folder that may not be written: which, and why.
                if (systemError != 0)
                    state.InstallFailedFolder = WithoutTrailingSeparator(paths.workFolder);
            }
        }
        // 4. Extension 02 after the expansion.
        if (go(true)) {
            bool failed = false;
            const std::string module = StageModule(2, ini, failed);
            state.ExtensionPaths[1] = module;
            if (failed) {
                endCode = 2505;
            } else if (!module.empty()) {
                const int answer = CallInstallExtension(state.ProgressWindow, module, ini.InstallExtDllFunc(2), install,
                                                        1004);
                if (answer >= ExtensionAnswer::FirstFailure) {
                    state.InstallAborted = true;
                    if (answer == ExtensionAnswer::Cancel)
                        WarnBox(2121, {}, BoxStyle::Question);
                    else if (answer != ExtensionAnswer::CancelSilently)
                        WarnBox(2304, {answer, 0}, BoxStyle::Question);  // the helper hands back no system error
                }
            }
        }
        // 5. The uninstaller waits in MoveFile/ of the uninstall data.
        if (go(false)) {
            int err = 0;
            CreateFolderChain(dataFolder + "/MoveFile", true, err);
            if (CopyFileKeepTimes(paths.workFolder + "instAbYzk", dataFolder + "/MoveFile/instAbYzk", false, err) == 0)
                RemoveFile(paths.workFolder + "instAbYzk");
        }
        // 6, 7, 8. Snapshots and tables.
        RecordTable newFiles, backup;
        if (go(true)) {
            int err = 0;
            // The copies of what the run may replace go with the uninstall data (a roll-back
            // killed midway needs them); a folder not there yet has none.
            const bool existing = ListFolder(install) == 0;
            const int r = SnapshotFolder(paths.list1, install,
                                         existing ? std::optional<std::string_view>(paths.backupFolder) : std::nullopt,
                                         true, err);
            if (r != 0 && r != Code::PathNotFound) {
                endCode = 2507;
                lastError = err;
                if (r == Code::BackupFailed)
                    state.InstallFailedFolder = WithoutTrailingSeparator(paths.backupFolder);
            }
        }
        if (go(true)) {
            int err = 0;
            if (SnapshotFolder(paths.list2, paths.workFolder, std::nullopt, true, err) != 0) {
                endCode = 2508;
                lastError = err;
            }
        }
        if (go(true)) {
            int err = 0;
            if (ReadRecordFile(paths.list2, sizeof(ListRecord), newFiles, err) != 0 || newFiles.Count() == 0)
                endCode = 2509;
            else if (ReadRecordFile(paths.list1, sizeof(ListRecord), backup, err) != 0)
                endCode = 2510;
            lastError = err;
        }
        // 9. The per-file module stays loaded until the clean-up.
        if (go(false)) {
            bool failed = false;
            const std::string module = StageModule(3, ini, failed);
            state.ExtensionPaths[2] = module;
            if (failed) {
                endCode = 2506;
                state.InstallSubStatus = 1;
            } else if (!module.empty()) {
                const int r = perFile.Load(state.ProgramPath, module, ini.InstallExtDllFunc(3), std::string());
                if (r != 0) {
                    endCode = 2506;
                    state.InstallSubStatus = r == ExtensionAnswer::NoEntry ? 3 : 2;
                } else {
                    perFileLoaded = true;
                }
            }
        }
        // 10. The copy.
        if (go(false)) {
            CopyJob job;
            job.installFolder = install;
            job.newFiles = &newFiles;
            job.backup = &backup;
            job.backupFolder = paths.backupFolder;
            job.perFile = perFileLoaded ? &perFile : nullptr;
            job.sink = &sink;
            job.shortcuts = shortcuts;  // 11. the launchers come with the copy's last steps
            job.installed = &installed;
            int err = 0;
            const int r = CopyInstallFiles(job, err);
            if (r == CopyResult::ExtensionCancel || r == CopyResult::ExtensionFailed) {
                endCode = r;
                lastError = 0;
            } else if (r != 0) {
                state.InstallSubStatus = r;
                lastError = err;
                endCode = 2511;
            }
        }
        // 12. Extension 04 after the launchers; its answer does not matter.
        if (go(true)) {
            bool failed = false;
            const std::string module = StageModule(4, ini, failed);
            state.ExtensionPaths[3] = module;
            if (!module.empty())
                CallInstallExtension(state.WizardFrame, module, ini.InstallExtDllFunc(4), install, 1010);
        }
    }

    // Clean-up.
    RemoveFile(paths.list1);
    RemoveFile(paths.list2);
    int err = 0;
    // Copies that a roll-back could not put back from are still needed: they stay with its
    // journal, which the next run carries out again, and the end message says where.
    if (guidOk) {
        const RollbackJournal rollback(dataFolder);
        if (!state.RollbackFailedFolder.empty() && ListFolder(rollback.Folder()) == 0)
            state.RollbackKeptFolder = rollback.Folder();
        else
            DiscardRollback(dataFolder);
    }
    perFile.Close();
    // A Cancel after the installation was made whole (a log-out's signal as the last launcher
    // is written) changes nothing of it: the run says that it installed.
    if (State().Aborted() && !installed)
        endCode = EndCode::Aborted;
    if (endCode != EndCode::Done && guidOk) {
        // The staged uninstaller of a run that did not finish goes; so do the folders it left
        // empty, unless an earlier installation's uninstall data are there.
        RemoveFile(dataFolder + "/MoveFile/instAbYzk");
        if (ListFolder(dataFolder + "/instcopy.list") != 0) {
            RemoveFolder(dataFolder + "/MoveFile", err);
            RemoveFolder(dataFolder, err);
        }
    }
    state.InstallLastError = lastError;
    sink.End(endCode);
}

int RemoveInstalledFiles(const std::string& listPath, StepFailure* failure)
{
    RecordTable table;
    int err = 0;
    if (ReadRecordFile(listPath, sizeof(ListRecord), table, err) != 0)
        return 0;
    for (std::size_t i = 1; i < table.Count(); ++i) {
        const ListRecord& r = table[i];
        if (r.kind != '2' || r.state == 'Z')
            continue;
        const std::string path(r.InstalledPath());
        const auto native = NativePath(path);
        struct stat st;
        if (path.empty() || !native || lstat(native->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        auto unlinkFile = [&] {
            if (const int e = Sys::Injected(Sys::Op::Unlink, *native)) {
                errno = e;
                return false;
            }
            return ::unlink(native->c_str()) == 0 || errno == ENOENT;
        };
        if (unlinkFile())
            continue;
        if (r.copyResult == 'R') {
            ClearReadOnly(path);
            if (unlinkFile())
                continue;
        }
        if (failure)
            failure->Note(FolderOf(path), errno);
    }
    return 0;
}

int RemoveInstalledFolders(const std::string& listPath)
{
    RecordTable table;
    int err = 0;
    if (ReadRecordFile(listPath, sizeof(ListRecord), table, err) != 0)
        return 0;
    // Every folder of the list, whether this installation made it or found it (an update
    // finds them all): only empty ones go, so a folder holding anything stays, and protected
    // folders are never touched. The table grows with the list.
    std::vector<std::pair<int, std::string>> folders;
    for (std::size_t i = 1; i < table.Count(); ++i) {
        const ListRecord& r = table[i];
        if (r.kind != '1' || r.InstalledPath().empty())
            continue;
        const std::string path(r.InstalledPath());
        if (IsProtectedFolder(path) != 0)
            continue;
        int depth = 0;
        for (std::size_t k = 0; k < path.size(); k += Platform::Cp932::CharLength(path, k))
            if (path[k] == '/' && k + 1 < path.size())
                ++depth;
        folders.emplace_back(depth, path);
    }
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& f : folders)
        RemoveFolder(f.second, err);
    return 0;
}

namespace {

// Deletes our launcher files of one family and answers the folders they lay in.
void DeleteLaunchers(const SetupIni& ini, SetupIni::Family family, int count, const std::string& folder,
                     std::vector<std::string>* groupFolders, StepFailure& failure)
{
    for (int nn = 1; nn <= count; ++nn) {
        const auto item = ini.Shortcut(family, nn);
        std::string where = folder;
        if (family == SetupIni::Family::StartUp && item.allUser)
            where = ResolveFolderCode('E');
        if (family == SetupIni::Family::Group && !item.dest.empty()) {
            const std::string dest = SetupPath(item.dest);
            if (IsValidFolderPath(dest) != 1 || dest[0] == '/')
                continue;
            where = folder + "/" + WithoutTrailingSeparator(dest);
        }
        if (groupFolders && std::find(groupFolders->begin(), groupFolders->end(), where) == groupFolders->end())
            groupFolders->push_back(where);
        if (item.name.empty() || !IsBareModuleName(item.name))
            continue;
        if (!RemoveFileReporting(where + "/" + item.name + ".desktop"))
            failure.Note(where, errno);
    }
}

// Removes an empty folder; a link standing there is left alone (RemoveFolder would unlink it).
void RemoveFolderIfDirectory(const std::string& folder)
{
    int kind = 0;
    int err = 0;
    if (ListFolder(folder, &kind) == 0 && kind == 1)
        RemoveFolder(folder, err);
}

int CallUninstallModule(const SetupIni& ini, int nn, const std::string& dataFolder, const std::string& install,
                        int event)
{
    const std::string name = ini.UnInstallExtDllName(nn);
    if (!IsBareModuleName(name))
        return ExtensionAnswer::NotLoaded;
    return CallUninstallExtension(dataFolder + "/" + name, ini.UnInstallExtDllFunc(nn), install, event);
}

} // namespace

void UninstallWorker(ProgressSink& sink)
{
    InstallerState& state = State();
    const std::string guid = state.InstallGuid;
    if (!UsableGuid(guid)) {
        state.InstallAborted = true;
        sink.End(EndCode::Aborted);
        return;
    }
    const std::string dataFolder =
        state.UninstallDataFolder.empty() ? UninstallDataFolderFor(guid) : WithoutTrailingSeparator(state.UninstallDataFolder);
    FinishUninstallDataSwap(dataFolder);
    FinishRollback(dataFolder);
    const SetupIni ini = SetupIni::Load(dataFolder + "/setup.ini");
    std::string install;
    if (const auto v = ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(guid), "InstallLocation"))
        install = WithoutTrailingSeparator(v->data.substr(0, Platform::Cp932::SafeCut(v->data, 255)));
    State().PauseUnlessAborted(2000);
    // A step that cannot remove what it must goes on with the rest, and the run ends failed,
    // naming the first folder it could not write: a later run finishes it.
    StepFailure failure;
    state.InstallFailedFolder.clear();
    state.InstallLastError = 0;

    if (!State().Aborted() && !ini.UnInstallExtDllName(1).empty()) {
        const int answer = CallUninstallModule(ini, 1, dataFolder, install, 2001);
        if (answer >= ExtensionAnswer::FirstFailure) {
            state.InstallAborted = true;
            if (answer == ExtensionAnswer::Cancel)
                WarnBox(2216, {}, BoxStyle::Warning);
            else if (answer != ExtensionAnswer::CancelSilently)
                WarnBox(2311, {answer, 0}, BoxStyle::Warning);
        }
    }
    if (!State().Aborted()) {
        sink.DetailId(2403);
        // Counts were written with up to three digits: read three.
        const int group = ini.ItemCount("InstStartItemCount", 3);
        const int menu = ini.ItemCount("InstStartMenuItemCount", 3);
        const int desk = ini.ItemCount("InstDeskTopItemCount", 3);
        const int startUp = ini.ItemCount("InstStartUpItemCount", 3);

        const std::string groupPath = WithoutTrailingSeparator(SetupPath(ini.InstStartMenuGroupPath()));
        if (group > 0 && groupPath.size() > 5 && IsProtectedFolder(groupPath) == 0) {
            // Our launchers only; then the group's folders, deepest first, when empty.
            std::vector<std::string> folders{groupPath};
            DeleteLaunchers(ini, SetupIni::Family::Group, group, groupPath, &folders, failure);
            SortDeepestFirst(folders);
            for (const auto& f : folders) {
                int err = 0;
                if (IsProtectedFolder(f) == 0)
                    RemoveFolder(f, err);
            }
        }
        const std::string menuTop = WithoutTrailingSeparator(SetupPath(ini.InstStartMenuTopPath()));
        if (menu > 0 && !menuTop.empty())
            DeleteLaunchers(ini, SetupIni::Family::StartMenu, menu, menuTop, nullptr, failure);
        // The menu folder the install made goes too, after every launcher of ours in it, when
        // nothing else is in it: whether the launchers were a group's, start-menu items or both.
        if ((group > 0 || menu > 0) && !menuTop.empty() && ini.Switch(Sections::StartMenu, "InstStartMenuTopMade"))
            RemoveFolderIfDirectory(menuTop);
        if (const auto d = SetupPath(ini.InstDeskTopPathName()); desk > 0 && !d.empty())
            DeleteLaunchers(ini, SetupIni::Family::Desktop, desk, WithoutTrailingSeparator(d), nullptr, failure);
        if (const auto s = SetupPath(ini.InstStartUpPathName()); startUp > 0 && !s.empty())
            DeleteLaunchers(ini, SetupIni::Family::StartUp, startUp, WithoutTrailingSeparator(s), nullptr, failure);

        if (!ini.UnInstallExtDllName(2).empty())
            CallUninstallModule(ini, 2, dataFolder, install, 2002);

        sink.DetailId(2404);
        RemoveInstalledFiles(dataFolder + "/instcopy.list", &failure);
        sink.DetailId(2405);
        RemoveInstalledFolders(dataFolder + "/instcopy.list");

        if (ini.UnInstallDelAll() && install.size() > 3 && IsProtectedFolder(install) == 0) {
            int err = 0;
            DeleteTree(install, true, std::nullopt, err);
        }
        const std::string store = Cp932Path(RegistryFolder()).value_or(RegistryFolder());
        const int regCount = ini.UnInstallUserRegCount();
        for (int nn = 1; nn <= regCount; ++nn) {
            const std::string subkey = ini.UnInstallUserRegSubkey(nn);
            if (!subkey.empty() && !DeleteRegistryTree(RootOfCode(ini.UnInstallUserRegBase(nn)), subkey))
                failure.Note(store, errno);
        }
        sink.DetailId(2406);
        // The entry goes last of all that a later run needs, and only once everything before it
        // went: while it stands, the uninstall can be run again and finishes what this one could
        // not.
        if (!failure.Failed() && !DeleteRegistryTree(RegRoot::LocalMachine, UninstallKeyFor(guid)))
            failure.Note(store, errno);
        // An emptied store is gone by now; the settings folder the install made goes when it is
        // empty too.
        if (ini.Switch(Sections::UnInstall, "InstConfigHomeMade"))
            RemoveFolderIfDirectory(ResolveFolderCode('@'));

        // The last module and the modules' files belong to a finished uninstall: a later run
        // calls them.
        if (!failure.Failed()) {
            if (!ini.UnInstallExtDllName(3).empty())
                CallUninstallModule(ini, 3, dataFolder, install, 2003);
            for (int nn = 1; nn <= 3; ++nn)
                if (const auto name = ini.UnInstallExtDllName(nn); IsBareModuleName(name))
                    RemoveFile(dataFolder + "/" + name);
            // The uninstaller an install staged and was killed before it put it in place.
            RemoveFile(dataFolder + "/MoveFile/instAbYzk");
        }
    }
    if (!State().Aborted() && failure.Failed()) {
        state.InstallFailedFolder = failure.folder;
        state.InstallLastError = failure.error;
        sink.End(EndCode::UninstallFailed);
        return;
    }
    sink.End(State().Aborted() ? EndCode::Aborted : EndCode::Done);
}

namespace {

// The folder a step could not write, and why, as the failure texts show it.
std::string WhereAndWhy(int textId, const std::string& folder, int error)
{
    return "\r\n" + FormatText(textId, std::vector<FormatValue>{folder, Platform::Cp932::SystemErrorText(error)});
}

} // namespace

std::string InstallFailureText(int endCode)
{
    const InstallerState& s = State();
    std::string text = LoadText(endCode);
    if (!s.InstallFailedFolder.empty())
        text += WhereAndWhy(2513, s.InstallFailedFolder, s.InstallLastError.load());
    if (!s.RollbackFailedFolder.empty())
        text += WhereAndWhy(2515, s.RollbackFailedFolder, s.RollbackLastError.load());
    if (!s.RollbackKeptFolder.empty())
        text += "\r\n" + FormatText(2516, std::vector<FormatValue>{s.RollbackKeptFolder});
    return text + Platform::Cp932::Text("\r\n ステータスコード ( ") + std::to_string(s.InstallSubStatus.load()) + " : "
           + std::to_string(s.InstallLastError.load()) + " )";
}

std::string UninstallFailureText(int endCode)
{
    const InstallerState& s = State();
    std::string text = LoadText(endCode);
    if (!s.InstallFailedFolder.empty())
        text += WhereAndWhy(2513, s.InstallFailedFolder, s.InstallLastError.load());
    return text;
}

std::jthread StartInstallWorker(ProgressSink& sink, ShortcutMaker* shortcuts)
{
    return std::jthread([&sink, shortcuts] { InstallWorker(sink, shortcuts); });
}

std::jthread StartUninstallWorker(ProgressSink& sink)
{
    return std::jthread([&sink] { UninstallWorker(sink); });
}

} // namespace Installer
