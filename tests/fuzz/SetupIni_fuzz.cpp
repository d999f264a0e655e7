// The install description Setup.ini on any bytes: every typed value the install and the
// uninstall read, the desktop entries made of its shortcut items, and the rewrite of one key,
// after which the key reads as written and the other keys as before.
#include "installer/core/Launchers.h"
#include "installer/core/Paths.h"
#include "installer/core/SetupIni.h"
#include "platform/Fs.h"
#include "tests/fuzz/FuzzSupport.h"

#include <fstream>

namespace {

using Installer::ProfileFile;
using Installer::SetupIni;
namespace Sections = Installer::Sections;

// The six sections whose keys are recorded before the rewrite and compared after it.
const char* const kSections[] = {Sections::Init,     Sections::CopyBase,  Sections::CopyOpt,
                                 Sections::OptCall,  Sections::StartMenu, Sections::UnInstall};

// A value must be strictly shorter than its capacity: with 256, at most 255 characters pass.
void CheckCut(const std::string& value, std::size_t capacity, std::string_view input)
{
    if (value.size() >= capacity)
        Fuzz::Violated("a value not cut to its capacity", input);
}

// A desktop entry holds its group line and single "Key=value" lines of the keys it writes.
void CheckEntry(const std::string& text, std::string_view input)
{
    // Keys are recognised by prefix, so "Name=x" counts as the "Name=" key.
    static const char* const kKeys[] = {"Type=", "Name=", "Exec=", "Path=", "Comment=", "Icon="};
    const std::vector<std::string> lines = Fuzz::Split(text, '\n');
    // A text ending in '\n' splits with an empty last piece; the group line, at least two key
    // lines and that empty piece make four.
    if (lines.size() < 4 || lines[0] != "[Desktop Entry]" || !lines.back().empty())
        Fuzz::Violated("a desktop entry without its group or line end", text);
    std::vector<std::string> seen;
    // Walks the lines between the group line and the empty last piece.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        bool known = false;
        for (const char* key : kKeys)
            if (line.rfind(key, 0) == 0) {
                known = true;
                for (const std::string& other : seen)
                    if (other == key)
                        Fuzz::Violated("a key twice in a desktop entry", text);
                // Records the key so that a second line with the same prefix is reported.
                seen.emplace_back(key);
            }
        if (!known)
            Fuzz::Violated("a line the desktop entry does not write", text);
        // A '\r' anywhere in a line is reported, even at its end.
        if (line.find('\r') != std::string::npos)
            Fuzz::Violated("a carriage return inside a desktop entry value", text);
    }
    (void)input;
}

void CheckShortcuts(const SetupIni& ini, const std::string& folder, std::string_view input)
{
    const auto nativeFolder = Installer::NativePath(folder);
    for (const auto family : {SetupIni::Family::Group, SetupIni::Family::StartMenu, SetupIni::Family::Desktop,
                              SetupIni::Family::StartUp}) {
        // The loop stops at 12 however large the count, and a count of zero or less checks no
        // items.
        const int count = ini.ItemCount(SetupIni::CountKey(family), 10);
        for (int nn = 1; nn <= std::min(count, 12); ++nn) {
            const SetupIni::ShortcutItem item = ini.Shortcut(family, nn);
            // Each of the six text fields of a shortcut must be cut below 256.
            for (const std::string* value : {&item.name, &item.obj, &item.cmd, &item.work, &item.msg, &item.ico})
                CheckCut(*value, 256, input);
            const auto text = Installer::DesktopEntryText(item, "/opt/Karvel");
            // An item that gives no desktop entry is skipped, along with the folder check.
            if (!text)
                continue;
            CheckEntry(*text, input);
            // The launcher's file lies in the launcher folder itself.
            const auto target = Installer::NativePath(folder + "/" + item.name + ".desktop");
            if (!target || !nativeFolder)
                continue;
            const std::size_t slash = target->rfind('/');
            const std::string leaf = target->substr(slash + 1);
            // The part before the last '/' must be the launcher folder itself: a name such as
            // "a/b" leaves ".../launchers/a" and fails, and a leaf of "." or ".." fails too.
            if (target->substr(0, slash) != Installer::WithoutTrailingSeparator(*nativeFolder) || leaf == "."
                || leaf == "..")
                Fuzz::Violated("a launcher written outside its folder", item.name);
        }
    }
}

// Compares two keys ignoring ASCII case: "INSTSTARTGROUPNAME" matches "InstStartGroupName", and
// keys of different lengths never match.
bool SameKey(const std::string& key, std::string_view name)
{
    if (key.size() != name.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char a = key[i], b = name[i];
        if ((a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) != (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& folder = Fuzz::Environment::Get().Folder();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The values are read from the bytes in memory, before any file is written.
    const SetupIni ini{ProfileFile(input)};

    CheckCut(ini.InstPgmName(), 256, input);
    CheckCut(ini.InstallGuid(), 280, input);
    CheckCut(ini.InstFolderNext(), 280, input);
    CheckCut(ini.UnInstallDspName(), 512, input);
    (void)ini.InstFolderBase();
    (void)ini.AdministratorRequired();
    (void)ini.InstFileWriteRc();
    // Each counted list is capped at 12 entries, as for shortcuts.
    for (int nn = 1; nn <= std::min(ini.InstInfoRegCount(), 12); ++nn) {
        const SetupIni::InfoReg reg = ini.InstInfoReg(nn);
        CheckCut(reg.subKey, 272, input);
        CheckCut(reg.valueData, 272, input);
    }
    for (int nn = 1; nn <= std::min(ini.InstFolderOptCount(), 12); ++nn)
        CheckCut(ini.InstFolderOpt(nn).next, 280, input);
    for (int nn = 1; nn <= std::min(ini.InstActiveXCount(), 12); ++nn)
        (void)ini.InstActiveXName(nn);
    // The first of the four names has a capacity of 128, the others 256.
    for (int nn = 1; nn <= 4; ++nn)
        CheckCut(ini.InstallExtDllName(nn), nn == 1 ? 128 : 256, input);
    for (int nn = 1; nn <= std::min(ini.UnInstallUserRegCount(), 12); ++nn)
        (void)ini.UnInstallUserRegSubkey(nn);
    CheckShortcuts(ini, Platform::Fs::FromNative(folder) + "launchers", input);

    // The rewrite of one key on the file.
    const std::string native = folder + "Setup.ini";
    {
        // The file holds exactly the input bytes, so the rewrite works on the same text the checks
        // above read.
        std::ofstream out(native, std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    const std::string path = Platform::Fs::FromNative(native);
    // Each entry is keyed "section\nkey" and split at the first '\n' when compared.
    std::vector<std::pair<std::string, std::string>> before;
    for (const char* section : kSections)
        for (const std::string& key : ini.Profile().Keys(section))
            before.emplace_back(std::string(section) + "\n" + key, ini.Profile().Read(section, key));
    // Writing the key must report success whatever the file held.
    if (!ProfileFile::WriteKey(path, Sections::StartMenu, "InstStartGroupName", "Karvel Group"))
        Fuzz::Violated("a key not written");
    // Reads the file back from disk so the check sees what was written, not what is in memory.
    const ProfileFile after = ProfileFile::Load(path);
    if (after.Read(Sections::StartMenu, "InstStartGroupName") != "Karvel Group")
        Fuzz::Violated("a written key that does not read back", input);
    for (const auto& [name, value] : before) {
        const std::size_t cut = name.find('\n');
        const std::string section = name.substr(0, cut), key = name.substr(cut + 1);
        // The rewritten key is skipped in any case, so a spelling like "inststartgroupname" in the
        // input is not compared either.
        if (section == Sections::StartMenu && SameKey(key, "InstStartGroupName"))
            continue;
        // Every other key recorded before must read the same value after the rewrite.
        if (after.Read(section, key) != value)
            Fuzz::Violated("a rewrite changed another key", name);
    }
    return 0;
}
