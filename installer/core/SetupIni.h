// The install description Setup.ini: a profile file in code page 932 with six sections.
//
// Our own profile reader: lines end at CR LF, LF or a lone CR (platform/TextLines.h), so a
// description saved by any editor reads alike; section and key names match without regard to
// ASCII case, the first match wins, blanks around names and values and one pair of enclosing
// quotes are dropped, lines that begin with ';' are ignored, and a value is cut to
// capacity − 1 bytes without splitting a character. A missing key and an empty value read
// alike (as empty). Writes replace the key's line or append it to its section (the section
// is added at the end when missing), and replace the file atomically, each line ending in
// CR LF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Installer {

// The section names.
namespace Sections {
inline constexpr const char* Init = "Vensar-Init";
inline constexpr const char* CopyBase = "Vensar-Copy-Base";
inline constexpr const char* CopyOpt = "Vensar-Copy-Opt";
inline constexpr const char* OptCall = "Vensar-Opt-Call";
inline constexpr const char* StartMenu = "Vensar-StartMenu";
inline constexpr const char* UnInstall = "Vensar-UnInstall";
} // namespace Sections

// The capacity of a text nobody bounded.
constexpr std::size_t DefaultCapacity = 1024;

class ProfileFile {
public:
    // An empty profile (reads give empty texts).
    ProfileFile() = default;
    // Parses the bytes of a profile file.
    explicit ProfileFile(std::string_view bytes);
    // Reads a file; an unreadable file reads as empty (Loaded() false).
    static ProfileFile Load(std::string_view path);
    bool Loaded() const { return loaded_; }

    // The value, cut to capacity − 1 bytes; empty when missing.
    std::string Read(std::string_view section, std::string_view key, std::size_t capacity = DefaultCapacity) const;
    // Names of the keys of a section, in order (the first of equal names only).
    std::vector<std::string> Keys(std::string_view section) const;

    // Write or delete one key of a file on disk; false when the file cannot be written.
    static bool WriteKey(std::string_view path, std::string_view section, std::string_view key, std::string_view value);
    static bool DeleteKey(std::string_view path, std::string_view section, std::string_view key);

private:
    struct Line {
        std::string text;  // as in the file, without its line end
    };
    std::vector<Line> lines_;
    bool loaded_ = false;
};

// The typed view of a loaded install description.
class SetupIni {
public:
    SetupIni() = default;
    explicit SetupIni(ProfileFile profile) : profile_(std::move(profile)) {}
    static SetupIni Load(std::string_view path) { return SetupIni(ProfileFile::Load(path)); }
    const ProfileFile& Profile() const { return profile_; }

    // A text key cut to its capacity (bytes including the terminator's place).
    std::string Text(const char* section, std::string_view key, std::size_t capacity = DefaultCapacity) const;
    // A switch: set when the value is not empty.
    bool Switch(const char* section, std::string_view key) const;
    // A number over at most `digits` leading digits.
    std::uint64_t Number(const char* section, std::string_view key, int digits) const;
    // The first character, or 0 when empty.
    char FirstChar(const char* section, std::string_view key) const;
    // A folder code: the first character, '1' when empty.
    char FolderCode(const char* section, std::string_view key) const;

    // Key names of the numbered families: Nn("InstStartItem%02d_Name", 3) is
    // "InstStartItem03_Name".
    static std::string Nn(const char* pattern, int n);

    // [Vensar-Init]
    std::string InstPgmName() const { return Text(Sections::Init, "InstPgmName", 256); }
    std::string InstallGuid() const { return Text(Sections::Init, "InstallGUID", 280); }
    std::string InstVerMajor() const { return Text(Sections::Init, "InstVerMajor", 32); }
    std::string InstVerMinor() const { return Text(Sections::Init, "InstVerMinor", 32); }
    std::string InstVerBuild() const { return Text(Sections::Init, "InstVerBuild", 32); }
    std::string InstOsVer() const { return Text(Sections::Init, "InstOsVer"); }
    bool AdministratorRequired() const { return Text(Sections::Init, "Administrator").rfind("ON", 0) == 0; }
    std::string InstGuiTitle() const { return Text(Sections::Init, "InstGuiTitle"); }
    std::string InstGuiCoName() const { return Text(Sections::Init, "InstGuiCoName"); }
    std::string InstGuiTopMsg() const { return Text(Sections::Init, "InstGuiTopMsg"); }
    bool InstLicenseCall() const { return Switch(Sections::Init, "InstLicenseCall"); }
    bool InstReadMeCall() const { return Switch(Sections::Init, "InstReadMeCall"); }

    // [Vensar-Copy-Base]
    char InstFolderBase() const { return FolderCode(Sections::CopyBase, "InstFolderBase"); }
    std::string InstFolderNext() const { return Text(Sections::CopyBase, "InstFolderNext", 280); }
    bool InstFolderSelect() const { return Switch(Sections::CopyBase, "InstFolderSelect"); }
    bool InstPgmUninst() const { return Switch(Sections::CopyBase, "InstPgmUninst"); }
    bool InstUninstInfo() const { return Switch(Sections::CopyBase, "InstUninstInfo"); }
    bool InstFileAttributes() const { return Switch(Sections::CopyBase, "InstFileAttributes"); }
    char InstFileWriteNg() const { return FirstChar(Sections::CopyBase, "InstFileWriteNg"); }
    int InstFileWriteRc() const { return static_cast<int>(Number(Sections::CopyBase, "InstFileWriteRc", 4)); }
    int InstFileWriteWt() const { return static_cast<int>(Number(Sections::CopyBase, "InstFileWriteWt", 4)); }
    bool InstFileSkip() const { return Switch(Sections::CopyBase, "InstFileSkip"); }
    bool InstFileCopyGo() const { return Switch(Sections::CopyBase, "InstFileCopyGo"); }
    bool InstFileUpdate() const { return Switch(Sections::CopyBase, "InstFileUpdate"); }
    bool InstNewFile() const { return Switch(Sections::CopyBase, "InstNewFile"); }
    bool InstInfoRegWrite() const { return Switch(Sections::CopyBase, "InstInfoRegWrite"); }
    int InstInfoRegCount() const { return static_cast<int>(Number(Sections::CopyBase, "InstInfoRegCount", 2)); }
    struct InfoReg {
        char topKey;
        std::string subKey, valueName, valueData;
    };
    InfoReg InstInfoReg(int nn) const;

    // [Vensar-Copy-Opt]
    // The count of optional folders (used only when its first character is above '0').
    int InstFolderOptCount() const;
    struct OptFolder {
        char base;
        std::string next, name;
    };
    OptFolder InstFolderOpt(int nn) const;
    int InstActiveXCount() const;
    std::string InstActiveXName(int nn) const { return Text(Sections::CopyOpt, Nn("InstActiveXName%02d", nn)); }

    // [Vensar-Opt-Call]: modules 1 to 4.
    std::string InstallExtDllName(int nn) const
    {
        return Text(Sections::OptCall, Nn("InstallExtDllName%02d", nn), nn == 1 ? 128 : 256);
    }
    std::string InstallExtDllFunc(int nn) const { return Text(Sections::OptCall, Nn("InstallExtDllFunc%02d", nn)); }

    // [Vensar-StartMenu]
    bool InstStartAllUser() const { return Switch(Sections::StartMenu, "InstStartAllUser"); }
    bool InstStartSetUp() const { return Switch(Sections::StartMenu, "InstStartSetUp"); }
    bool InstStartMenuSkip() const { return Switch(Sections::StartMenu, "InstStartMenuSkip"); }
    bool InstStartMenu() const { return Switch(Sections::StartMenu, "InstStartMenu"); }
    bool InstMenuModify() const { return Switch(Sections::StartMenu, "InstMenuModify"); }
    bool InstStartNameEdit() const { return Switch(Sections::StartMenu, "InstStartNameEdit"); }
    bool InstStartDeskTop() const { return Switch(Sections::StartMenu, "InstStartDeskTop"); }
    bool InstStartUp() const { return Switch(Sections::StartMenu, "InstStartUp"); }
    bool InstStartUpItemSkip() const { return Switch(Sections::StartMenu, "InstStartUpItemSkip"); }
    std::string InstStartGroupName() const { return Text(Sections::StartMenu, "InstStartGroupName", 256); }
    // The item counts with the digits of the caller: 10 when creating, 3 in the rewrite and at
    // uninstall.
    int ItemCount(std::string_view countKey, int digits) const
    {
        return static_cast<int>(Number(Sections::StartMenu, countKey, digits));
    }
    struct ShortcutItem {
        std::string name, obj, cmd, work, msg, ico;
        int iconIndex = 0;
        std::string dest;      // program group only
        char type = 0;         // program group only
        bool allUser = false;  // start-up only
    };
    enum class Family { Group, StartMenu, Desktop, StartUp };
    static const char* CountKey(Family family);
    ShortcutItem Shortcut(Family family, int nn) const;
    std::string InstStartMenuTopPath() const { return Text(Sections::StartMenu, "InstStartMenuTopPath"); }
    std::string InstStartMenuGroupPath() const { return Text(Sections::StartMenu, "InstStartMenuGroupPath"); }
    std::string InstDeskTopPathName() const { return Text(Sections::StartMenu, "InstDeskTopPathName"); }
    std::string InstStartUpPathName() const { return Text(Sections::StartMenu, "InstStartUpPathName"); }

    // [Vensar-UnInstall]
    bool UnInstallSetup() const { return Switch(Sections::UnInstall, "UnInstallSetup"); }
    std::string UnInstallDspName() const { return Text(Sections::UnInstall, "UnInstallDspName", 512); }
    std::string UnInstallCoURL() const { return Text(Sections::UnInstall, "UnInstallCoURL"); }
    std::string UnInstallPgmURL() const { return Text(Sections::UnInstall, "UnInstallPgmURL"); }
    std::string UnInstallUpdURL() const { return Text(Sections::UnInstall, "UnInstallUpdURL"); }
    bool UnInstallUserOrg() const { return Switch(Sections::UnInstall, "UnInstallUserOrg"); }
    std::string UnInstallRunPgm() const { return Text(Sections::UnInstall, "UnInstallRunPgm"); }
    std::string UnInstallPgmParam() const { return Text(Sections::UnInstall, "UnInstallPgmParam"); }
    std::string UnInstallExtDllName(int nn) const { return Text(Sections::UnInstall, Nn("UnInstallExtDllName%02d", nn)); }
    std::string UnInstallExtDllFunc(int nn) const { return Text(Sections::UnInstall, Nn("UnInstallExtDllFunc%02d", nn)); }
    bool UnInstallOSdel() const { return Switch(Sections::UnInstall, "UnInstallOSdel"); }
    bool UnInstallDelAll() const { return Switch(Sections::UnInstall, "UnInstallDelAll"); }
    int UnInstallUserRegCount() const { return static_cast<int>(Number(Sections::UnInstall, "UnInstallUserRegCount", 5)); }
    char UnInstallUserRegBase(int nn) const { return FirstChar(Sections::UnInstall, Nn("UnInstallUserRegBase%02d", nn)); }
    std::string UnInstallUserRegSubkey(int nn) const
    {
        return Text(Sections::UnInstall, Nn("UnInstallUserRegSubkey%02d", nn), 256);
    }

private:
    ProfileFile profile_;
};

} // namespace Installer
