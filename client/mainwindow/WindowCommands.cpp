/*
 * Implements the commands that need no window. TabMarks builds the per-tab vector that StepTab
 * reads. The connection commands act on classSelectCharacters. FolderToOpen picks a folder, and
 * FolderOpenerArgument converts it for the desktop opener. SafetyWhat supplies the subject of
 * SafetyConfirmText's question, and SafetyReset saves defaults and clears SaveOnDestroy so that
 * the exit keeps them.
 */
#include "client/mainwindow/WindowCommands.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/SaveData.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/HtmlLog.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <stdexcept>

namespace Qor::WindowCommands {

int StepTab(int current, const std::vector<bool>& marked, bool unreadFirst, bool forward)
{
    const int count = static_cast<int>(marked.size());
    // Empty marks give -1 before any other check.
    if (count == 0)
        return -1;
    // The first marked tab wins whatever the current tab and direction. For example, marks
    // {0,0,1,1} with current 3 going forward give 2. Stepping happens only when no tab is marked.
    if (unreadFirst) {
        for (int i = 0; i < count; ++i)
            if (marked[static_cast<std::size_t>(i)])
                return i;
    }
    // An out-of-range current, such as -1, starts at the first tab going forward and at the last
    // going back.
    if (current < 0 || current >= count)
        return forward ? 0 : count - 1;
    // Going back adds count-1 so the sum stays non-negative for %: current 0 of 4 gives (0+3)%4 =
    // 3.
    return (current + (forward ? 1 : count - 1)) % count;
}

std::vector<bool> TabMarks(const classSelectCharacters& characters)
{
    std::vector<bool> marks;
    // There is one entry per index; a null character, common data or sendToUI pushes false, so the
    // size always equals Count().
    for (int i = 0; i < characters.Count(); ++i) {
        const classCharacter* character = characters.Get(i);
        const classSendToUI* ui = character && character->common ? character->common->sendToUI.get() : nullptr;
        marks.push_back(ui && (ui->NewTextMark() || ui->DamageMark()));
    }
    return marks;
}

void ForceClose(classSelectCharacters& characters)
{
    classCharacter* active = characters.Active();
    if (active && active->Connected())
        active->ForceDisconnect();
}

void AllClose(classSelectCharacters& characters)
{
    // Only sends the line to each index; unlike AllForceClose, nothing is disconnected here.
    for (int i = 0; i < characters.Count(); ++i)
        characters.SendTo("exit\n", i);
}

void AllForceClose(classSelectCharacters& characters)
{
    for (int i = 0; i < characters.Count(); ++i)
        characters.ForceDisconnect(i);
}

void VersionInfo(classSelectCharacters& characters, const classConfigEx& config)
{
    classCharacter* active = characters.Active();
    if (!active || !active->common->htmlLog)
        return;
    // The result is the converted prefix followed by VersionText exactly as stored.
    active->common->htmlLog->AddSystemMessage(
        Platform::Cp932::FromUtf8OrThrow("バージョン情報 ： Karvel Version ") + config.VersionText, true, true, true);
}

std::string FolderToOpen(const classSelectCharacters* characters, const classConfigEx& config)
{
    if (classCharacter* active = characters ? characters->Active() : nullptr) {
        // The save data is read under its lock key; the return copies charFolder before the key is
        // destroyed at the end of the block.
        classLockObjectKey<classSaveData> saveData(active->common->saveData);
        // Missing save data or an empty folder falls back to the program folder, as does a null
        // characters or no active character.
        if (saveData.Get() && !saveData->charFolder.empty())
            return saveData->charFolder;
    }
    return config.ProgramFolder;
}

std::optional<std::string> FolderOpenerArgument(const std::string& cp932Folder)
{
    try {
        // Round-trips the path through its native form; a runtime_error from either conversion
        // yields nullopt instead of an exception.
        return Platform::Fs::FromNative(Platform::Fs::Native(cp932Folder));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::string SafetyWhat(TSafetyChoice choice)
{
    // Nothing, and any value outside the enum, reaches the empty return.
    switch (choice) {
    case TSafetyChoice::Positions:
        return Platform::Cp932::FromUtf8OrThrow("表示位置");
    case TSafetyChoice::Settings:
        return Platform::Cp932::FromUtf8OrThrow("設定");
    case TSafetyChoice::Both:
        return Platform::Cp932::FromUtf8OrThrow("表示位置・設定の両方");
    case TSafetyChoice::Nothing:
        break;
    }
    return {};
}

std::string SafetyConfirmText(TSafetyChoice choice)
{
    // The question follows the subject directly; for Nothing the subject is empty.
    return SafetyWhat(choice) +
           Platform::Cp932::FromUtf8OrThrow("を初期化します。\n初期化後に Karvel を自動的に再起動します。\n"
                                            "接続しているキャラクターは全て切断されます。\n\nよろしいですか？");
}

void SafetyReset(TSafetyChoice choice, classPosMemoryEx* positions, classConfigEx& config)
{
    // A null positions skips this half, even for Both.
    if ((choice == TSafetyChoice::Positions || choice == TSafetyChoice::Both) && positions) {
        positions->SetDefaults();
        positions->Save();
        // Cleared after Save so that the exit does not write the current state over the defaults
        // before the restart.
        positions->SaveOnDestroy = false;
    }
    // No null check is needed because config is a reference.
    if (choice == TSafetyChoice::Settings || choice == TSafetyChoice::Both) {
        config.SetDefaults();
        config.Save();
        config.SaveOnDestroy = false;
    }
}

}  // namespace Qor::WindowCommands
