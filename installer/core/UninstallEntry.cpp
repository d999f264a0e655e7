/*
 * Records what the uninstaller needs. Two functions write values into the store: the uninstall
 * entry under LocalMachine and the InstInfoReg values of the install description. A third rewrites
 * keys of Setup.ini with the wizard's choices. Both store writers load the description from
 * State().SetupIniPath, stop at the first value the store refuses and answer that error, so a
 * caller holding the journal can undo what was already written.
 */
#include "installer/core/UninstallEntry.h"

#include "installer/core/FileOps.h"
#include "installer/core/FolderCodes.h"
#include "installer/core/InstallerState.h"
#include "installer/core/Paths.h"
#include "installer/core/Registry.h"
#include "installer/core/SetupIni.h"
#include "installer/core/SystemInfo.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

namespace Installer {

// Joins the parts with "-": ("2","10","5") gives "2-10-5", and ("2","","5") gives "2", because a
// build is kept only after a minor.
std::string DisplayVersion(const std::string& major, const std::string& minor, const std::string& build)
{
    if (major.empty())
        return {};
    std::string v = major;
    if (!minor.empty()) {
        v += "-" + minor;
        if (!build.empty())
            v += "-" + build;
    }
    return v;
}

namespace {

// The name already held in the installer state wins; otherwise it is the account name of the real
// user ID, and empty when no account is found.
std::string UserName()
{
    if (!State().UserName.empty())
        return State().UserName;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name)
        return pw->pw_name;
    return {};
}

// Writes one value, through the journal when there is one; false when the store failed
// (errno then set in `error`).
bool Put(RegistryJournal* journal, RegRoot root, const std::string& key, const std::string& name, const RegValue& value,
         int& error)
{
    // Only StoreFailed counts as a failure; every other RegWrite result answers true.
    const RegWrite result =
        journal ? journal->Write(root, key, name, value) : SetRegistryValue(root, key, name, value);
    if (result != RegWrite::StoreFailed)
        return true;
    // When errno is 0 the error becomes EIO, so a failure never reports 0, which callers take as
    // success.
    error = errno != 0 ? errno : EIO;
    return false;
}

} // namespace

int WriteUninstallEntry(const std::string& installFolder, RegistryJournal* journal)
{
    const SetupIni ini = SetupIni::Load(State().SetupIniPath);
    const std::string guid = State().InstallGuid;
    // Without a GUID nothing is written and the answer is 0.
    if (guid.empty())
        return 0;
    const std::string key = UninstallKeyFor(guid);
    const std::string data = UninstallDataFolderFor(guid);
    // The first value the store cannot take ends the entry: the caller undoes what was written.
    int error = 0;
    // Once `error` is set, every later put does nothing, so the answer is the error of the first
    // refused value.
    auto put = [&](const char* name, const std::string& value) {
        if (error == 0)
            Put(journal, RegRoot::LocalMachine, key, name, RegValue{false, value}, error);
    };
    put("DisplayName", ini.UnInstallDspName());
    const std::string version = DisplayVersion(ini.InstVerMajor(), ini.InstVerMinor(), ini.InstVerBuild());
    if (!version.empty())
        put("DisplayVersion", version);
    std::string company = ini.InstGuiCoName();
    // An empty company name falls back to a fixed default.
    if (company.empty())
        company = "Lumawerk Co.ltd.,";
    // A company equal to this exact name gets no Publisher value.
    if (company != "Lumawerk")
        put("Publisher", company);
    put("InstallLocation", installFolder);
    put("UnInstallLocation", data);
    if (const auto v = ini.UnInstallCoURL(); !v.empty())
        put("HelpLink", v);
    if (const auto v = ini.UnInstallPgmURL(); !v.empty())
        put("URLInfoAbout", v);
    if (const auto v = ini.UnInstallUpdURL(); !v.empty())
        put("URLUpdateInfo", v);
    put("InstallUserInfo", UserName());
    // With UnInstallUserOrg set, the uninstall command is the product's own program under the
    // install folder with its parameters and -UnInstallReg/<GUID>. Otherwise it is vnuninst in the
    // uninstall data folder.
    if (ini.UnInstallUserOrg())
        put("UninstallString", "\"" + installFolder + "/" + SetupPath(ini.UnInstallRunPgm()) + "\" "
                                   + ini.UnInstallPgmParam() + " -UnInstallReg/" + guid);
    else
        put("UninstallString", "\"" + data + "/vnuninst\" -UnInstall/" + guid);
    put("DisplayIcon", data + "/vnuninst.ico");
    return error;
}

int WriteInfoRegValues(int count, RegistryJournal* journal)
{
    const SetupIni ini = SetupIni::Load(State().SetupIniPath);
    int error = 0;
    // A count of 0 or less writes nothing and answers 0. A refused value ends the loop.
    for (int nn = 1; nn <= count && error == 0; ++nn) {
        const auto v = ini.InstInfoReg(nn);
        // These values are written with the RegValue flag true, while the uninstall entry uses
        // false; the root comes from each item's top-key code.
        Put(journal, RootOfCode(v.topKey), v.subKey, v.valueName, RegValue{true, v.valueData}, error);
    }
    return error;
}

int RewriteSetupIni()
{
    const std::string path = State().SetupIniPath;
    const SetupIni ini = SetupIni::Load(path);
    const InstallerState& s = State();
    const char* sm = Sections::StartMenu;
    // The counts are read before the deletes below. Each one is written back only for a chosen
    // launcher family, and only when it is above 0.
    const int group = ini.ItemCount("InstStartItemCount", 3);
    const int menu = ini.ItemCount("InstStartMenuItemCount", 3);
    const int desk = ini.ItemCount("InstDeskTopItemCount", 3);
    const int startUp = ini.ItemCount("InstStartUpItemCount", 3);
    for (const char* k : {"InstStartMenu", "InstStartItemCount", "InstStartMenuItemCount", "InstDeskTopItemCount",
                          "InstStartUpItemCount"})
        ProfileFile::DeleteKey(path, sm, k);
    ProfileFile::WriteKey(path, sm, "InstStartGroupName", s.GroupName);

    // With no launcher family chosen, InstStartMenu stays deleted and no launcher folder is
    // recorded.
    if (s.MakeStartMenu || s.MakeDesktop || s.MakeStartUp) {
        auto count = [&](const char* key, int n) {
            if (n > 0)
                ProfileFile::WriteKey(path, sm, key, std::to_string(n));
        };
        if (s.MakeStartMenu) {
            count("InstStartItemCount", group);
            count("InstStartMenuItemCount", menu);
        }
        if (s.MakeDesktop)
            count("InstDeskTopItemCount", desk);
        if (s.MakeStartUp)
            count("InstStartUpItemCount", startUp);
        ProfileFile::WriteKey(path, sm, "InstStartMenu", "ON");
        if (s.MakeStartMenu) {
            // AllUsers selects a different folder code for each family: D or 8 here, A or 6 for
            // the desktop, E or 9 for start-up.
            const std::string top = ResolveFolderCode(s.AllUsers ? 'D' : '8');
            ProfileFile::WriteKey(path, sm, "InstStartMenuTopPath", top);
            // The launchers will make the menu folder itself: the uninstall takes it back when
            // it is empty again.
            if (ListFolder(top) != 0)
                ProfileFile::WriteKey(path, sm, "InstStartMenuTopMade", "1");
            if (!s.GroupName.empty())
                ProfileFile::WriteKey(path, sm, "InstStartMenuGroupPath", top + "/" + SetupPath(s.GroupName));
        }
        if (s.MakeDesktop)
            ProfileFile::WriteKey(path, sm, "InstDeskTopPathName", ResolveFolderCode(s.AllUsers ? 'A' : '6'));
        if (s.MakeStartUp)
            ProfileFile::WriteKey(path, sm, "InstStartUpPathName", ResolveFolderCode(s.AllUsers ? 'E' : '9'));
    }

    // The uninstall entry's store makes the settings folder ($XDG_CONFIG_HOME) when it is
    // missing (or made it for the entry this one replaces): the uninstall takes it back when it
    // is empty again.
    if (ListFolder(ResolveFolderCode('@')) == -2 || s.ConfigHomeMadeEarlier)
        ProfileFile::WriteKey(path, Sections::UnInstall, "InstConfigHomeMade", "1");

    // These two always run: the uninstaller finds its modules only by their bare names.
    if (!s.BaseFolder.empty())
        ProfileFile::WriteKey(path, Sections::CopyBase, "InstFolderBase", s.BaseFolder);
    // Up to three uninstall modules. Each one is stored by its bare file name when FileNamePart
    // finds one, and otherwise by its slashed path; empty names are skipped.
    for (int nn = 1; nn <= 3; ++nn) {
        const std::string name = ini.UnInstallExtDllName(nn);
        if (name.empty())
            continue;
        const std::string slashed = SetupPath(name);
        const auto bare = FileNamePart(slashed);
        ProfileFile::WriteKey(path, Sections::UnInstall, SetupIni::Nn("UnInstallExtDllName%02d", nn),
                              bare ? *bare : slashed);
    }
    // The answer is always 0; the results of the profile writes are not checked.
    return 0;
}

} // namespace Installer
