// The client's one settings object: the settings store plus what the rest of the client
// needs besides the keys.
//
// classConfigEx adds the system's and the program's version, ten settings that have no key,
// the eight colour settings as colour values, and the two menu documents Config\TagMenu.xml
// and Config\MasterMagicMenu.xml. It owns the fix-ups that follow every load (AfterLoad)
// and precede every save (BeforeSave), and the whole-file operations that the main window
// offers: reload, save and reset to defaults.
//
// The windows are reached through ConfigWindowHooks, which the main window installs once it
// and the map window exist. Everything here runs on the UI thread except GetSkinFolder and
// the getters, which any thread may call.
#pragma once

#include "client/config/Colors.h"
#include "client/config/Config.h"
#include "foundation/XmlParser.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace Qor {

// What the settings need of the main window and the map window.
class ConfigWindowHooks {
public:
    virtual ~ConfigWindowHooks() = default;
    // Applies the current settings to the main window (TFormMain::ApplyConfig).
    virtual void MainApplyConfig() = 0;
    // Takes out the menu items built from the two menu documents, so that the next
    // MainApplyConfig builds them again (TFormMain::RemoveConfigMenus).
    virtual void MainRemoveConfigMenus() = 0;
    // Applies the current settings to the map window (TFormMap::ApplyConfig).
    virtual void MapApplyConfig() = 0;
};

// The scheduling priority of the whole process, as a nice value (-20 to 19).
class ProcessPriority {
public:
    virtual ~ProcessPriority() = default;
    virtual int Get() = 0;
    // Sets every thread of the process; a refusal (raising needs privileges) is ignored.
    virtual void Set(int nice) = 0;
    // The real one (getpriority / setpriority).
    static ProcessPriority& System();
};

// The nice value that a setting of Advanced/ProcessPriorityClass stands for: -2 low, -1 below
// normal, 0 normal, 1 above normal, 2 high; nullopt for any other setting.
std::optional<int> NiceForPriorityClass(int priorityClass);

// The running system.
struct TOsVersionInfo {
    int MajorVersion = 0;
    int MinorVersion = 0;
    std::string SystemName;  // "Linux"
    std::string Release;     // the kernel release, as uname tells it
};

class classConfigEx : public classConfig {
public:
    // Reads and rewrites the settings (as classConfig does), reads the version texts and
    // the two menu documents, and writes the settings once more.
    classConfigEx();
    // BeforeSave, then the settings are written unless SaveOnDestroy was cleared.
    ~classConfigEx() override;

    TOsVersionInfo OsVersionInfo;
    // The program's version ("0.1.0"), or "不明" when the build names none.
    std::string VersionText;

    // The settings without a key; they keep these values.
    std::atomic<int> MaxCharacterCount{32};
    std::atomic<int> MaxConnectionCount{16};
    std::atomic<bool> AutoAttackByMove{false};
    std::atomic<bool> FullAutoAttackBySpace{false};
    std::atomic<bool> FullAutoMagicByFnKey{false};
    std::atomic<bool> NotInterpretedTagDisp{false};
    std::atomic<bool> ShortcutKeyRepeat{false};
    std::atomic<bool> ForceCloseWhenDeactivateDamage{false};
    std::atomic<bool> Pay0AtAtmark{false};
    std::atomic<bool> MasterMagicMenu{false};

    // The colours of section Color, valid after the first AfterLoad. (Inside the settings
    // classes TColor names the section; the colour type is Qor::TColor.)
    std::atomic<Qor::TColor> BaseFontColorValue{clWindowText};
    std::atomic<Qor::TColor> BaseColorValue{clBtnFace};
    std::atomic<Qor::TColor> WindowTextFontColorValue{clWindowText};
    std::atomic<Qor::TColor> WindowTextBackgroundColorValue{clWindow};
    std::atomic<Qor::TColor> EditFontColorValue{clWindowText};
    std::atomic<Qor::TColor> EditBackgroundColorValue{clWindow};
    std::atomic<Qor::TColor> EditBackgroundDisableColorValue{clBtnFace};
    std::atomic<Qor::TColor> EditLoudColorValue{clYellow};

    // The trees of Config\TagMenu.xml and Config\MasterMagicMenu.xml, from which the windows
    // build their tag-insertion menus and the master-magic menu (UI thread).
    XmlParser::classXmlParser TagMenuParser;
    XmlParser::classXmlParser MasterMagicMenuParser;

    // The windows' side; null until the windows exist (AfterLoad then applies to nothing).
    void SetWindowHooks(ConfigWindowHooks* hooks) { hooks_ = hooks; }
    // The process priority that AfterLoad sets (the real one unless a test gives another).
    void SetProcessPriority(ProcessPriority* priority) { priority_ = priority; }

    // ProgramFolder + "Skins\" + Skin/SkinName + "\"; when the program folder lacks that
    // folder and the running executable's folder has it, that one. Any thread.
    std::string GetSkinFolder() const;

    // The fix-ups after a load, then the settings are applied to both windows.
    void AfterLoad();
    // The line breaks of the F8 to F12 shortcuts back into their stored form "\n".
    void BeforeSave();

    // A pattern entry of a list setting that is not valid.
    struct RegexpProblem {
        std::size_t index;    // its index in the list
        std::string message;  // what the player is told
    };
    // The entries of the list (from item 1; item 0 is its description) that are no valid
    // pattern: empty ones and those the pattern library refuses.
    static std::vector<RegexpProblem> CheckRegexpList(const TStringList& list,
                                                      const std::string& listName);

    // Removes the configured menus, reads the settings file and the menu documents again
    // and runs AfterLoad. Writes nothing.
    void Reload();
    // BeforeSave, then writes the settings.
    void Save();
    // Removes the configured menus, sets every key and list to its default and runs
    // AfterLoad. Reads and writes nothing.
    void ResetToDefaults();

    // Loads Config\TagMenu.xml (Config\MasterMagicMenu.xml) into its tree. A missing file
    // leaves the tree empty; a file that cannot be read or parsed is reported to the player
    // and leaves what was read of it.
    void LoadTagMenu();
    void LoadMasterMagicMenu();

private:
    void ApplyPriority();
    // Integers out of the range they can work in are set to its nearest end, each with a
    // message.
    void ClampRanges(std::vector<std::string>& messages);
    void CheckPatternLists(std::vector<std::string>& messages);
    void ConvertColors(std::vector<std::string>& messages);
    void LoadMenu(XmlParser::classXmlParser& parser, const char* fileName, const char* title);

    ConfigWindowHooks* hooks_ = nullptr;
    ProcessPriority* priority_ = nullptr;
};

} // namespace Qor
