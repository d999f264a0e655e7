#include "installer/core/Startup.h"

#include "installer/core/Crc32.h"
#include "installer/core/Extensions.h"
#include "installer/core/FileLists.h"
#include "installer/core/FileOps.h"
#include "installer/core/FolderCodes.h"
#include "installer/core/InstallerState.h"
#include "installer/core/Messages.h"
#include "installer/core/Package.h"
#include "installer/core/Paths.h"
#include "installer/core/Registry.h"
#include "installer/core/SetupIni.h"
#include "installer/core/StampSlot.h"
#include "installer/core/SystemInfo.h"
#include "installer/core/RollbackJournal.h"
#include "installer/core/UninstallDataSet.h"
#include "platform/Cp932.h"
#include "platform/Detached.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace Installer {

namespace {

void Box(int number, const char* caption, unsigned style)
{
    CenteredMessageBox(nullptr, nullptr, 0, 0, caption, LoadText(number), style);
}

// Whether the running program is a stamped uninstaller copy.
bool IsStampedCopy()
{
    const auto slot = ReadStampSlot(State().ProgramPath, 9);
    return slot && (*slot)[0] != SlotPlaceholder;
}

// Whether the installation of an uninstall entry is provably gone: its instcopy.list lists
// installed files, and none of them is there any more (an uninstall that could not remove the
// entry left it so). An entry whose list cannot be read counts as an installation.
bool InstallationGone(const std::string& key)
{
    const auto location = ReadRegistryValue(RegRoot::LocalMachine, key, "UnInstallLocation");
    if (!location || location->data.empty())
        return false;
    RecordTable table;
    int err = 0;
    if (ReadRecordFile(JoinFolder(location->data, "instcopy.list"), sizeof(ListRecord), table, err) != 0)
        return false;
    bool listed = false;
    for (std::size_t i = 1; i < table.Count(); ++i) {
        const ListRecord& r = table[i];
        if (r.kind != '2' || r.state == 'Z' || r.InstalledPath().empty())
            continue;
        listed = true;
        if (ListFolder(r.InstalledPath()) == 0)
            return false;
    }
    return listed;
}

// The uninstaller an entry's command starts: the program in its uninstall data. Deleted by hand
// (the folder, or the program alone), it cannot remove the installation, and setup can only
// install over it.
bool UninstallerThere(const std::string& location)
{
    const auto program = NativePath(JoinFolder(location, "vnuninst"));
    struct stat st {};
    return program && ::stat(program->c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(program->c_str(), X_OK) == 0;
}

} // namespace

StartMode ModeOf(std::string_view commandLine)
{
    if (commandLine.empty())
        return StartMode::Install;
    if (commandLine.substr(0, 10) == "-UnInstall")
        return StartMode::Uninstall;
    if (commandLine.substr(0, 11) == "TEST-LAYOUT")
        return StartMode::Preview;
    return StartMode::ChecksOnly;
}

bool IsValidGuid(std::string_view guid)
{
    if (guid.empty() || guid.size() > 64 || guid[0] == '.')
        return false;
    for (const char c : guid) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '{'
                        || c == '}' || c == '-' || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

bool OsAccepted(std::string_view instOsVer, int osCode)
{
    // Each group: the positions it owns and the codes that start at each position.
    struct Group {
        int firstCode, lastCode;
        int positions[3];
        int firstCodeAt[3];
        int count;
    };
    static constexpr Group groups[] = {
        {0, 7, {0, 1, 2}, {0, 4, 7}, 3},
        {8, 103, {4, 5, 6}, {8, 102, 103}, 3},
        {104, 106, {8, 9, 10}, {104, 105, 106}, 3},
        {107, 109, {12, 13, 0}, {107, 108, 0}, 2},
    };
    if (osCode < 0)
        return false;
    for (const Group& g : groups) {
        if (osCode < g.firstCode || osCode > g.lastCode)
            continue;
        int own = 0;
        for (int i = 0; i < g.count; ++i)
            if (osCode >= g.firstCodeAt[i])
                own = i;
        for (int i = own; i < g.count; ++i) {
            const auto pos = static_cast<std::size_t>(g.positions[i]);
            if (pos < instOsVer.size() && instOsVer[pos] == '0')
                return false;
        }
        return true;
    }
    return false;
}

bool InstalledIsNewer(std::string_view displayVersion, std::string_view major, std::string_view minor)
{
    const std::size_t first = displayVersion.find('-');
    const std::string_view oldMajor = displayVersion.substr(0, first);
    std::string_view oldMinor;
    if (first != std::string_view::npos) {
        oldMinor = displayVersion.substr(first + 1);
        oldMinor = oldMinor.substr(0, oldMinor.find('-'));
    }
    const auto om = ParseDecimal(oldMajor, 4), nm = ParseDecimal(major, 4);
    if (om != nm)
        return om > nm;
    return ParseDecimal(oldMinor, 4) > ParseDecimal(minor, 4);
}

std::string NormaliseFolderField(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) < 0x21)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) < 0x21)
        --e;
    text = text.substr(b, e - b);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Platform::Cp932::CharLength(text, i);
        if (n == 1 && (text[i] == '/' || text[i] == '\\')) {
            if (out.empty() || out.back() != '/' || Platform::Cp932::KindAt(out, out.size() - 1) != Platform::Cp932::ByteKind::Single)
                out += '/';
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    if (out.size() > 1 && out.back() == '/' && Platform::Cp932::KindAt(out, out.size() - 1) == Platform::Cp932::ByteKind::Single)
        out.pop_back();
    return out;
}

std::string JoinFolder(std::string_view base, std::string_view sub)
{
    std::string b = WithoutTrailingSeparator(base);
    std::string_view s = sub;
    while (!s.empty() && s.front() == '/')
        s.remove_prefix(1);
    if (s.empty())
        return b;
    if (b.empty() || b.back() != '/')
        b += '/';
    return b + std::string(s);
}

int RunInstallChecks(bool preview)
{
    InstallerState& state = State();
    // 1. The private temporary folder.
    const std::string temp = TempFolder();
    state.ArchivePath = temp + "InsPm.dat";
    state.SetupIniPath = temp + "Setup.ini";

    const auto slot1 = ReadStampSlot(state.ProgramPath, 1);
    // 2. Free space for the expansion.
    if (!preview) {
        const std::uint64_t needMb = slot1 && (*slot1)[1] != SlotPlaceholder ? (*slot1)[1] : 0;
        std::uint64_t freeKb = 0, totalKb = 0;
        int err = 0;
        if (GetDriveFreeSpace(temp, needMb * 1024 + 51200, freeKb, totalKb, err) != 0) {
            Box(2109, Caption::Warning, BoxStyle::Warning);
            return CheckResult::Space;
        }
    }
    // 3. Standard folders.
    {
        int err = 0;
        std::string desktop, documents;
        GetStandardFolders(&desktop, &documents, &state.ProgramFilesFolder, err);
    }
    // 4, 5. The install description.
    const std::string ini = ReadResource(state.ProgramPath, 502).value_or(std::string());
    {
        int err = 0;
        if (ini.empty() || WriteRecordFile(state.SetupIniPath, ini.data(), ini.size(), err) != 0) {
            Box(2105, Caption::Error, BoxStyle::Warning);
            return CheckResult::NotWritten;
        }
    }
    const std::uint32_t iniCrc = Crc32(ini);
    const SetupIni setup(ProfileFile{std::string_view(ini)});
    // 6. The program's folder.
    if (const std::size_t cut = FindLastSeparator(state.ProgramPath); cut != std::string::npos)
        state.ProgramFolder = state.ProgramPath.substr(0, cut + 1);
    // 7. The install folder.
    state.SubFolder = SetupPath(setup.InstFolderNext());
    const char base = setup.InstFolderBase();
    if (base == '0') {
        // A full path: its parent is the base, its last component the sub-folder.
        const std::string full = NormaliseFolderField(state.SubFolder);
        const std::size_t cut = full.rfind('/');
        if (cut == std::string::npos || cut == 0) {
            state.BaseFolder = "/";
            state.SubFolder = cut == 0 ? full.substr(1) : full;
        } else {
            state.BaseFolder = full.substr(0, cut);
            state.SubFolder = full.substr(cut + 1);
        }
    } else if (base >= '1' && base <= '6') {
        state.BaseFolder = ResolveFolderCode(base);
    } else if (base == '7') {
        state.BaseFolder = ResolveFolderCode('F');
    } else {
        state.BaseFolder = ResolveFolderCode('A');
    }
    state.InstallFolder = JoinFolder(state.BaseFolder, state.SubFolder);
    // 9. The system and the description's integrity.
    if (!preview) {
        if (!OsAccepted(setup.InstOsVer(), state.OsCode)) {
            Box(2201, Caption::Warning, BoxStyle::Warning);
            return CheckResult::OsRefused;
        }
        const auto slot2 = ReadStampSlot(state.ProgramPath, 2);
        if (!slot2 || (*slot2)[0] != iniCrc) {
            Box(2211, Caption::Warning, BoxStyle::Warning);
            return CheckResult::Damaged;
        }
    }
    // 11. Names and version.
    state.ProgramName = setup.InstPgmName();
    state.InstallGuid = setup.InstallGuid();
    state.GroupName = setup.InstStartGroupName();
    auto part = [](const std::string& v, std::string& into) {
        if (!v.empty())
            into = v.substr(0, Platform::Cp932::SafeCut(v, 23));
    };
    part(setup.InstVerMajor(), state.VersionMajor);
    part(setup.InstVerMinor(), state.VersionMinor);
    part(setup.InstVerBuild(), state.VersionBuild);
    // The identifier names a folder and a store key: nothing is made for one that could leave them.
    if (!IsValidGuid(state.InstallGuid)) {
        Box(2211, Caption::Warning, BoxStyle::Warning);
        return CheckResult::Damaged;
    }
    // 12. The uninstall data: the icon and the pictures of the uninstaller.
    if (!preview)
        PrepareUninstallData();
    // 13. A stamped uninstaller copy does not install.
    if (IsStampedCopy()) {
        Box(2214, Caption::Error, BoxStyle::Warning);
        return CheckResult::Space;
    }
    // 14. An installed newer version. An entry whose installation is gone (an uninstall that
    // could not remove it) stands for nothing: the install goes on and replaces it.
    const std::string key = UninstallKeyFor(state.InstallGuid);
    state.InstalledVersionFound = false;
    const bool gone = InstallationGone(key);
    state.ConfigHomeMadeEarlier =
        !preview && ReadRegistryValue(RegRoot::LocalMachine, key, "UnInstallLocation") &&
        SetupIni::Load(UninstallDataFolderFor(state.InstallGuid) + "/setup.ini").Switch(Sections::UnInstall, "InstConfigHomeMade");
    if (const auto v = gone ? std::nullopt : ReadRegistryValue(RegRoot::LocalMachine, key, "DisplayVersion")) {
        state.InstalledVersionFound = true;
        const std::string text = v->data.substr(0, Platform::Cp932::SafeCut(v->data, 255));
        if (InstalledIsNewer(text, state.VersionMajor, state.VersionMinor)) {
            Box(2122, Caption::Confirmation, BoxStyle::Question);
            return CheckResult::Newer;
        }
    }
    // 15. An earlier installation is removed first by its own uninstaller, when it is there: one
    // whose uninstaller was deleted is installed over, and the new uninstall data remove it.
    if (setup.InstPgmUninst() && !gone) {
        if (const auto loc = ReadRegistryValue(RegRoot::LocalMachine, key, "UnInstallLocation");
            loc && !loc->data.empty() && UninstallerThere(loc->data)) {
            if (setup.InstUninstInfo())
                Box(2215, Caption::Confirmation, BoxStyle::Question);
            // A request to end the run (a termination signal, which also closes the box) ends it
            // here: the box's closing is no answer to act on.
            if (state.Aborted())
                return CheckResult::Newer;
            const auto program = NativePath(JoinFolder(loc->data, "vnuninst"));
            if (program)
                Platform::StartDetached(*program, {"-UnInstall/" + state.InstallGuid});
            return CheckResult::Newer;
        }
    }
    return CheckResult::Go;
}

void PrepareUninstallData()
{
    InstallerState& state = State();
    const std::string data = UninstallDataFolderFor(state.InstallGuid);
    // A replacement of the uninstall data that a killed run left is finished before anything
    // reads them, and so is the roll-back of a killed run (or of a copy no uninstall data
    // recorded).
    FinishUninstallDataSwap(data);
    FinishRollback(data);
    // Without an installation's list, what the folder holds is what runs of ours left that
    // never recorded an installation (a run killed before it did): it goes with what this run
    // makes, should this run not finish either.
    const bool installation = ListFolder(data + "/instcopy.list") == 0;
    auto note = [&](const std::string& path) {
        if (std::find(state.UninstallDataMade.begin(), state.UninstallDataMade.end(), path) == state.UninstallDataMade.end())
            state.UninstallDataMade.push_back(path);
    };
    int err = 0;
    CreateFolderChainLogged(data + "/MoveFile", true, state.UninstallDataMade, err);
    const std::pair<const std::string*, const char*> copies[] = {
        {&state.IconPath, "/vnuninst.ico"}, {&state.Picture1Path, "/vnuninst1.bin"}, {&state.Picture2Path, "/vnuninst2.bin"}};
    for (const auto& [source, name] : copies) {
        if (source->empty())
            continue;
        const bool there = ListFolder(data + name) == 0;
        if (CopyFileKeepTimes(*source, data + name, false, err) == 0 && (!there || !installation))
            note(data + name);
    }
    if (!installation) {
        note(data + "/MoveFile/instAbYzk");
        note(data + "/MoveFile");
        note(data);
        if (const auto vendor = FolderOf(data); !vendor.empty())
            note(vendor);  // only while empty
    }
}

void RemoveUninstallDataMade()
{
    std::vector<std::string>& made = State().UninstallDataMade;
    SortDeepestFirst(made);
    for (const std::string& path : made) {
        int kind = 0, err = 0;
        if (ListFolder(path, &kind) != 0)
            continue;
        if (kind == 1)
            RemoveFolder(path, err);  // only while empty
        else
            RemoveFile(path);
    }
    made.clear();
}

int PrepareUninstall(std::string_view commandLine)
{
    InstallerState& state = State();
    state.UninstallMode = 1;
    state.InstallGuid = std::string(commandLine.size() > 11 ? commandLine.substr(11) : std::string_view());
    if (!IsValidGuid(state.InstallGuid)) {
        Box(2213, Caption::Error, BoxStyle::Warning);
        return 1;
    }
    const auto loc = ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(state.InstallGuid), "UnInstallLocation");
    if (!loc || loc->data.empty()) {
        Box(2213, Caption::Error, BoxStyle::Warning);
        return 1;
    }
    state.ProgramFolder = WithoutTrailingSeparator(loc->data);
    state.UninstallDataFolder = state.ProgramFolder;
    FinishUninstallDataSwap(state.ProgramFolder);
    FinishRollback(state.ProgramFolder);
    state.SetupIniPath = state.ProgramFolder + "/setup.ini";
    const SetupIni setup = SetupIni::Load(state.SetupIniPath);
    state.ProgramName = setup.InstPgmName();
    state.InstallGuid = setup.InstallGuid();
    state.GroupName = setup.InstStartGroupName();
    state.IconPath.clear();
    state.Picture1Path.clear();
    state.Picture2Path.clear();
    if (!IsValidGuid(state.InstallGuid) || !IsStampedCopy()) {
        Box(2213, Caption::Error, BoxStyle::Warning);
        return 1;
    }
    return 0;
}

int RunStartupExtension()
{
    InstallerState& state = State();
    const SetupIni setup = SetupIni::Load(state.SetupIniPath);
    const std::string name = setup.InstallExtDllName(1);
    if (name.empty())
        return 0;
    const std::string entry = setup.Text(Sections::OptCall, "InstallExtDllFunc01", 128);
    const std::string path = TempFolder() + name;
    int err = 0;
    const auto bytes = ReadResource(state.ProgramPath, 601);
    const std::string data = bytes.value_or(std::string());
    int written = -1;
    if (IsBareModuleName(name)) {
        written = WriteRecordFile(path, data.data(), data.size(), err);
        if (written == 0) {
            state.ExtensionPaths[0] = path;
            if (const auto n = NativePath(path); !n || ::chmod(n->c_str(), 0700) != 0)
                written = -1;
        }
    }
    if (written != 0) {
        CenteredMessageBox(nullptr, nullptr, 0, 0, Caption::Error, FormatText(2301, {written, err}),
                           BoxStyle::Warning);
        return 1;
    }
    const int answer = CallInstallExtension(nullptr, path, entry, TempFolderStripped(), 1001);
    if (answer <= 990)
        return 0;
    if (answer == ExtensionAnswer::Cancel)
        Box(2121, Caption::Warning, BoxStyle::Warning);
    else if (answer != ExtensionAnswer::CancelSilently)
        CenteredMessageBox(nullptr, nullptr, 0, 0, Caption::Warning, FormatText(2301, {answer, 0}), BoxStyle::Warning);
    return 1;
}

void StartupCleanUp()
{
    InstallerState& state = State();
    if (state.UninstallMode == 0) {
        RemoveFile(state.ArchivePath);
        RemoveFile(state.SetupIniPath);
    }
    RemoveFile(state.Picture1Path);
    RemoveFile(state.Picture2Path);
    RemoveFile(state.IconPath);
    for (const auto& module : state.ExtensionPaths)
        RemoveFile(module);
}

} // namespace Installer
