// The macros that the companion programs send to the running client, and what each does.
//
// A macro is a list of lines; its first "Command=" line names the verb (the name is found
// without regard to ASCII case, the verb is compared exactly):
//   NewCharacter    the wizard hands over a new character (Name, Mail, Password, IP, Port,
//                   DisplayName, New): it is registered, gets a tab and is created on its world
//   UpdateExists / UpdateNotExists / UpdateComplete / UpdateCancel
//                   the updater's outcome: the update action comes or goes, the picture caches
//                   are emptied after an update run, and the main status text is cleared
//   Get             every further line is an item name: "get <item>" to the active character
//                   (an item holding a control byte is skipped)
//   ConfigChanged   the settings are read again and applied
// Anything else is ignored. The window carries them out through classMacroWindow.
#pragma once

#include <string>
#include <vector>

namespace Qor {

class classConfigEx;
class classListCharacters;
class classSelectCharacters;

// What the macros need of the main window (UI thread).
class classMacroWindow {
public:
    virtual ~classMacroWindow() = default;
    virtual void RestoreApplication() = 0;
    virtual void AddNewCharacter(const std::vector<std::string>& values) = 0;
    // The update action: shown and enabled, or hidden and disabled.
    virtual void SetUpdateAvailable(bool available) = 0;
    // Empties the picture caches so that updated pictures are read again.
    virtual void InitializeGraCache() = 0;
    virtual void ClearMainStatusText() = 0;
    virtual int SendToActive(const std::string& text) = 0;
    virtual void ReloadConfig() = 0;
};

namespace Macros {

// The value of the first line "name=value" whose name equals `name` without regard to ASCII
// case; empty when there is none.
std::string Value(const std::vector<std::string>& lines, const std::string& name);

// Carries out one macro.
void Execute(const std::vector<std::string>& lines, classMacroWindow& window);

// The registration of an announced character.
struct TRegistration {
    enum class TResult { Added, Known, BadName, Full } result;
    int index = -1;  // its slot in the registered list (Added, Known)
};
// A usable name that is registered already keeps its slot; otherwise it is added unless the
// list is full. Nothing is registered for a bad name or a full list.
TRegistration Register(classListCharacters& list, const std::string& displayName);

// The warnings of a refused registration (code page 932).
std::string FullListText();
std::string BadNameText(const std::string& displayName);

// The update intervals and map switches that every connected character asks its server for
// when the settings are applied: "#map-iv n", "#status-iv n", then "#ex-map size=57" (only
// when on), "#ex-map style=turn|solid" and "#ex-switch ex-disp-magic=true|false", each of the
// last three followed by an empty line. A character without a connection gets nothing.
std::vector<std::string> ServerSwitchTexts(const classConfigEx& config);
void SendServerSwitches(const classConfigEx& config, classSelectCharacters& characters);

} // namespace Macros

} // namespace Qor
