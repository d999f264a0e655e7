// The main window's rules that need no window: the skin's menu text file, the Character
// menu's captions, the tab session, the tab icons, the updater's arguments. TFormMain
// (client/mainwindow/widgets) applies them to its Qt widgets. Texts are code page 932.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Qor {

class classCharacter;
class classConfigEx;
class classListCharacters;
class classSelectCharacters;

namespace FormMainRules {

// What one line of the skin's Style\Menu.txt does to top-level menu item `index`.
struct TMenuTextChange {
    int index = 0;
    bool hide = false;     // the first field is exactly "off"
    bool rename = false;   // else, with two fields or more: the second is the new caption
    std::string caption;
};
// The changes of Menu.txt's lines: a line that begins with ";" is a comment, and so is an
// empty line; every other line takes the next index, also when it changes nothing.
std::vector<TMenuTextChange> ParseMenuText(const std::vector<std::string>& lines);

// The Character menu's item for registered character n: "&" + k + "： " + name, where k is
// the digit n for n <= 9 and the letter 'a' + (n - 10) after that.
std::string CharacterMenuCaption(int n, const std::string& name);
// "現在地 ： " + location.
std::string CharacterMenuHint(const std::string& location);
// The character's name in such a caption: the caption from its 6th byte on ("" when shorter).
std::string CaptionName(const std::string& caption);

// The arguments the updater is started with at start-up; nullopt: not started.
std::optional<std::string> UpdaterArguments(bool noCharacterRegistered, bool autoUpdate, bool autoCheck);

// The icon of a tab: 2 without a character or while it is not connected; for a connected
// one 3 with the damage mark, else 1 with the new-text mark, else 0.
int TabImageIndex(const classCharacter* character);

// The tab that Alt+wheel selects: the next one for a delta of 0 or more, the previous one
// for a negative delta, without wrapping round. -1 when there is no tab.
int WheelTab(int current, int count, int delta);
// A tab drag begins once the mouse has moved this far (pixels) with the left button held.
constexpr int TabDragDistance = 30;

// The tab popup's CloseTab action for the tab of `name`.
std::string CloseTabCaption(const std::string& name);  // name + " のタブを閉じる"
std::string CloseTabHint(const std::string& name);     // name + " を強制切断して、タブを閉じる"
// The timed status text when a tab cannot be closed.
std::string TabBusyText();  // "接続試行中です。このタブは削除できません。"
constexpr int TabBusyMs = 3000;
// How long a tool tip stays.
constexpr int HintPauseMs = 30000;

// A companion program in the program folder's bin folder ("KarvelUpdate.exe" and the like,
// in its Linux form).
std::string CompanionPath(const std::string& programName);
// The messages of a companion program that cannot be started (the path as shown).
std::string NoWizardText(const std::string& path);    // "キャラクター作成用のプログラムが見つかりません。\n" + path
std::string NoDatabaseText(const std::string& path);  // "データベースプログラムが見つかりません。\n" + path
// The message when the desktop's opener cannot open a folder or file (the path as shown).
std::string CannotOpenText(const std::string& path);  // "開けませんでした。\n" + path

// Reopens the tabs of Config\TabSession.ini when Tab/LoadTabSession is on and the file
// exists: each registered name that opens (classSelectCharacters::Add answers 0) gets a tab
// through `opened`; then, when any tab exists, `selectFirst` runs and the first character
// becomes active. Nothing is connected. Answers the number of tabs opened.
int RestoreTabSession(const classConfigEx& config, const classListCharacters& registered,
                      classSelectCharacters& characters, const std::function<void(const std::string&)>& opened,
                      const std::function<void()>& selectFirst);

} // namespace FormMainRules

} // namespace Qor
