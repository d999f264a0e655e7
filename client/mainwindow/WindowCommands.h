// The window's own commands that need no window: which tab Ctrl+Tab and Ctrl+Shift+Tab
// select, and the connection commands on the open characters. The main window (widgets)
// installs them on its actions.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Qor {

class classConfigEx;
class classPosMemoryEx;
class classSelectCharacters;

namespace WindowCommands {

// The tab that the next-tab (forward) or previous-tab command selects among marked.size()
// tabs, the current one being `current`: with `unreadFirst` the first tab in tab order whose
// mark is set, else the neighbour, wrapping at either end. -1 with no tab.
int StepTab(int current, const std::vector<bool>& marked, bool unreadFirst, bool forward);

// Whether each open character's tab shows its new-text or damage mark, in tab order.
std::vector<bool> TabMarks(const classSelectCharacters& characters);

// Disconnects the active character at once (nothing without one, or when not connected).
void ForceClose(classSelectCharacters& characters);
// Sends "exit" to every open character in tab order (the server logs each out).
void AllClose(classSelectCharacters& characters);
// Disconnects every open character at once, in tab order.
void AllForceClose(classSelectCharacters& characters);

// Shows the client's version as a system line in the active character's log (nothing
// without an active character).
void VersionInfo(classSelectCharacters& characters, const classConfigEx& config);

// The folder that the folder command opens (code page 932): the active character's folder,
// or the program folder without an active character.
std::string FolderToOpen(const classSelectCharacters* characters, const classConfigEx& config);
// The one argument of the desktop's opener that opens a folder or file: its native path in
// its code page 932 spelling (the opener's caller converts it from code page 932). Nothing
// when the folder has no native form.
std::optional<std::string> FolderOpenerArgument(const std::string& cp932Folder);

// The Safety button: what the player chose to put back to its defaults before the restart.
enum class TSafetyChoice { Nothing, Positions, Settings, Both };
// "表示位置", "設定" or "表示位置・設定の両方" (code page 932; empty for Nothing).
std::string SafetyWhat(TSafetyChoice choice);
// The second question: what, then that the client restarts and every character disconnects.
std::string SafetyConfirmText(TSafetyChoice choice);
// Writes the defaults of the chosen files (positions first) and keeps the exit from writing
// them again: the restarted client starts from the defaults.
void SafetyReset(TSafetyChoice choice, classPosMemoryEx* positions, classConfigEx& config);

}  // namespace WindowCommands
}  // namespace Qor
