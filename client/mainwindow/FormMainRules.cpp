/*
 * Window-free helpers for the main form: parsing the skin menu text, building Character-menu and
 * tab texts in code page 932 through Text, picking tab icons and wheel targets, and locating
 * companion programs. RestoreTabSession reads the tab session file and opens each registered name
 * through classSelectCharacters, reporting each one through callbacks.
 */
#include "client/mainwindow/FormMainRules.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/ListCharacters.h"
#include "client/characters/SaveData.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SendToUI.h"
#include "client/config/ConfigEx.h"
#include "foundation/CommaText.h"
#include "foundation/Constants.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <algorithm>

namespace Qor::FormMainRules {

namespace {

using Platform::Cp932::Text;

} // namespace

std::vector<TMenuTextChange> ParseMenuText(const std::vector<std::string>& lines)
{
    std::vector<TMenuTextChange> changes;
    // The index counts only lines that are not comments, so blank and ";" lines shift no menu
    // item. A single field other than "off" takes an index but changes nothing.
    int index = 0;
    for (const std::string& line : lines) {
        if (line.empty() || line[0] == ';')
            continue;
        const std::vector<std::string> fields = CommaText::Split(line);
        TMenuTextChange change;
        change.index = index++;
        if (!fields.empty() && fields[0] == "off")
            change.hide = true;
        else if (fields.size() >= 2) {
            change.rename = true;
            change.caption = fields[1];
        }
        changes.push_back(change);
    }
    return changes;
}

std::string CharacterMenuCaption(int n, const std::string& name)
{
    // Values 10 and up map to letters: 10 gives 'a' and 12 gives 'c'.
    const char key = n <= 9 ? static_cast<char>('0' + n) : static_cast<char>('a' + (n - 10));
    return std::string("&") + key + Text("： ") + name;
}

std::string CharacterMenuHint(const std::string& location)
{
    return Text("現在地 ： ") + location;
}

std::string CaptionName(const std::string& caption)
{
    // The prefix is 5 bytes in code page 932: "&", the key, the full-width colon (2 bytes) and a
    // space.
    return caption.size() > 5 ? caption.substr(5) : std::string();
}

std::optional<std::string> UpdaterArguments(bool noCharacterRegistered, bool autoUpdate, bool autoCheck)
{
    // With no character registered the full update arguments are used even when both switches are
    // off.
    if (noCharacterRegistered || autoUpdate)
        return std::string("-c -w -a -u");
    if (autoCheck)
        return std::string("-c -w");
    return std::nullopt;
}

int TabImageIndex(const classCharacter* character)
{
    // Disconnection wins over the marks, and the damage mark wins over the new-text mark. Any
    // exception while reading the character shows the disconnected icon.
    try {
        if (!character || !character->Connected())
            return 2;
        const classSendToUI* marks = character->common->sendToUI.get();
        if (marks && marks->DamageMark())
            return 3;
        if (marks && marks->NewTextMark())
            return 1;
        return 0;
    } catch (...) {
        return 2;
    }
}

int WheelTab(int current, int count, int delta)
{
    if (count <= 0)
        return -1;
    const int next = delta >= 0 ? current + 1 : current - 1;
    // The result is clamped, not wrapped: with 3 tabs, delta -120 from tab 0 stays at 0 and delta
    // 120 from tab 2 stays at 2.
    return std::max(0, std::min(count - 1, next));
}

std::string CloseTabCaption(const std::string& name)
{
    return name + Text(" のタブを閉じる");
}

std::string CloseTabHint(const std::string& name)
{
    return name + Text(" を強制切断して、タブを閉じる");
}

std::string TabBusyText()
{
    return Text("接続試行中です。このタブは削除できません。");
}

std::string CompanionPath(const std::string& programName)
{
    return Platform::Fs::ProgramFolder() + "bin\\" + Platform::Fs::ProgramFileName(programName);
}

std::string NoWizardText(const std::string& path)
{
    return Text("キャラクター作成用のプログラムが見つかりません。\n") + Platform::Fs::Shown(path);
}

std::string NoDatabaseText(const std::string& path)
{
    return Text("データベースプログラムが見つかりません。\n") + Platform::Fs::Shown(path);
}

std::string CannotOpenText(const std::string& path)
{
    return Text("開けませんでした。\n") + Platform::Fs::Shown(path);
}

int RestoreTabSession(const classConfigEx& config, const classListCharacters& registered,
                      classSelectCharacters& characters, const std::function<void(const std::string&)>& opened,
                      const std::function<void()>& selectFirst)
{
    if (!config.Tab->LoadTabSession.load())
        return 0;
    const std::optional<std::string> text = Platform::Fs::ReadFile(config.ConfigFolder + TabSessionIniFile);
    if (!text)
        return 0;
    int count = 0;
    for (const std::string& name : SplitTextLines(*text)) {
        // Names missing from the registered list, or rejected by Add (any nonzero answer), are
        // skipped and not counted.
        if (registered.IndexOf(name) == -1 || characters.Add(name) != 0)
            continue;
        ++count;
        if (opened)
            opened(name);
    }
    // selectFirst runs before SetActive(0), and only when some tab exists, which may include tabs
    // that were open before this call.
    if (characters.Count() > 0) {
        if (selectFirst)
            selectFirst();
        characters.SetActive(0);
    }
    return count;
}

} // namespace Qor::FormMainRules
