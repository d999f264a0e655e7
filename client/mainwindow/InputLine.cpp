/*
 * Turns the caret line of the input editor into a line sent through the character selection when
 * Enter is pressed, and maps focus events to what the window should do. KeyDown filters keys and
 * calls SendInputLine, which runs a fixed pipeline: a process-wide rate limit, the digest check,
 * empty-line handling, the send-mode prefixes with their confirmations, sending, then moving the
 * caret, trimming old lines and scrolling. Send-mode state lives in the host's check marks and
 * tags, so a Yes-to-all answer carries over to later lines. FocusOutcome is a pure function of its
 * arguments and touches none of this state.
 */
#include "client/mainwindow/InputLine.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "foundation/SHA1.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"

namespace Qor {

namespace {

using Platform::Cp932::Text;

// The digest of the one line that opens the hidden door.
const char* const kEasterEggDigest = "51C8BC84 9ED66161 EB4122C3 E47C17F3 2E41CFBE";

const std::string kEmptyTag = "/**/";

} // namespace

// Only references are kept, so every object passed in must outlive the input line.
classInputLine::classInputLine(classInputEditor& editor, classInputLineHost& host, classConfigEx& config,
                               classSelectCharacters& characters)
    : editor_(editor), host_(host), config_(config), characters_(characters)
{
}

std::string classInputLine::ConfirmMessage(TSendMode mode)
{
    // Each confirmation text has one wording for Loud and one for AllTabs, returned through Text
    // in code page 932.
    return mode == TSendMode::Loud
        ? Text("大声で発言します。\nこの世界にいる全員に聞こえます。\nよろしいですか？")
        : Text("全タブに発言します。\nよろしいですか？");
}

std::string classInputLine::YesToAllCaption(TSendMode mode)
{
    return mode == TSendMode::Loud ? Text("すべて大声(&A)") : Text("すべて(&A)");
}

std::string classInputLine::YesToAllHint(TSendMode mode)
{
    return mode == TSendMode::Loud ? Text("大声ボタンを解除するまで、すべて大声で発言する")
                                   : Text("全タブ発言ボタンを解除するまで、すべて全タブに発言する");
}

std::string classInputLine::ActiveTalkPrefix() const
{
    // With no active character the prefix is empty, which KeyDown and SendInputLine treat as no
    // prefix at all.
    const classCharacter* active = characters_.Active();
    return active ? active->TalkAddText : std::string();
}

void classInputLine::KeyDown(int& key, TShiftState shift, bool applicationActive)
{
    // Other bits of shift are masked off so they never stop the Enter or Down match.
    const TShiftState keys = shift & (TShiftState::ssShift | TShiftState::ssCtrl | TShiftState::ssAlt);
    if (key == InputKey::Return) {
        // Enter while the application is inactive is left unconsumed and sends nothing.
        if (!applicationActive)
            return;
        if (keys.Empty()) {
            // Zeroing the key keeps the editor from also handling this Enter; any combination
            // other than none or CtrlOnly leaves the key unchanged.
            key = 0;
            SendInputLine(false);
        } else if (keys == CtrlOnly) {
            key = 0;
            SendInputLine(true);
        }
        return;
    }
    if (key == InputKey::Down && keys.Empty()) {
        const std::string prefix = ActiveTalkPrefix();
        // Only on the last row and only with a non-empty prefix: the caret line's text becomes the
        // prefix and the caret goes after it, e.g. column 3 for a 3-byte prefix; the key itself is
        // not consumed.
        if (!prefix.empty() && editor_.CaretRow() == editor_.LinesCount() - 1) {
            editor_.SetCaretLine(prefix);
            editor_.SetCaret(static_cast<int>(prefix.size()), editor_.CaretRow());
        }
    }
}

bool classInputLine::EasterEgg(const std::string& text)
{
    classSHA1 sha1;
    // A line with any other SHA-1 hex digest goes on to be sent; a match is never sent, whether or
    // not an active character shows the messages.
    if (sha1.HexDigest(text) != kEasterEggDigest)
        return false;
    if (classCharacter* active = characters_.Active()) {
        active->common->htmlLog->AddSystemMessage(Text("1/2^160 のイースターエッグにようこそ"), true, true, true);
        active->common->htmlLog->AddSystemMessage(
            Text("もしあなたがこのソフトの作者でなければ、SHA1 を破った事になります。"), true, true, true);
    }
    return true;
}

bool classInputLine::ConfirmMode(TSendMode mode)
{
    // Tag 1 is set only by a Yes-to-all answer below and skips the dialog for every later line.
    if (host_.Tag(mode) == 1)
        return true;
    switch (host_.Confirm(mode)) {
    case TConfirmAnswer::Yes:
        host_.SetChecked(mode, false);  // this line only
        return true;
    case TConfirmAnswer::YesToAll:
        // The check mark stays on, so later lines keep the mode without asking.
        host_.SetTag(mode, 1);
        return true;
    case TConfirmAnswer::No:
        break;
    }
    // Declining also clears the check mark, so the next line goes out in the normal mode.
    host_.SetChecked(mode, false);
    return false;
}

void classInputLine::SendInputLine(bool byCtrl)
{
    // 1. One line per 100 ms.
    const long long now = Platform::Clock::Current().NowMs();
    // nextSendMs_ is static, so the limit spans every input line in the process; e.g. a send at
    // 1000 ms sets 1100, and Enter at 1050 returns here.
    if (now < nextSendMs_.load())
        return;
    // The slot is taken before every check below, so a line swallowed by the digest check, a
    // skipped empty line or a declined confirmation still holds Enter off for 100 ms.
    nextSendMs_.store(now + SendIntervalMs);

    // 2. The caret line.
    const int row = editor_.CaretRow();
    // A caret row at or past the last counted line counts as the last row.
    const bool lastRow = row >= editor_.LinesCount() - 1;
    std::string text = editor_.GetLine(row);

    // 3. The hidden door.
    if (EasterEgg(text))
        return;

    // 4. Empty lines.
    if (text.empty()) {
        if (!config_.Edit->EditSendNullLine.load() || lastRow)
            return;
        text = kEmptyTag;
    }

    // 5. The modes.
    const bool allTabs = host_.Checked(TSendMode::AllTabs);
    if (allTabs) {
        host_.SetChecked(TSendMode::Loud, false);
    } else if (host_.Checked(TSendMode::Loud)) {
        if (!ConfirmMode(TSendMode::Loud))
            return;
        // "*" is added only after the confirmation, so a declined Loud line is neither changed nor
        // sent.
        text.insert(0, "*");
    } else if (text[0] == '*') {
        const int rule = config_.Edit->LoudlyByAsterisk.load();
        // Rule 1 disarms only plain Enter, so Ctrl+Enter sends "*hi" loud; rule 2 never disarms; 0
        // and any other value always disarm.
        if (rule == 1) {
            if (!byCtrl)
                text.insert(0, kEmptyTag);
        } else if (rule != 2) {
            text.insert(0, kEmptyTag);
        }
    } else if (byCtrl && config_.Edit->PartyTalkByCtrl.load()) {
        text.insert(0, "+");
    }

    // 6. Sending.
    if (allTabs) {
        // Loud was already unchecked above, so declining this leaves both actions unchecked and
        // sends nothing.
        if (!ConfirmMode(TSendMode::AllTabs))
            return;
        const int count = characters_.Count();
        // Tabs get the line in index order from 0, each with "\n" appended.
        for (int i = 0; i < count; ++i)
            characters_.SendTo(text + "\n", i);
    } else {
        characters_.SendToActive(text + "\n");
    }

    // 7. The caret.
    if (!lastRow) {
        // Moving down without appending lets the lines below be sent one by one; the next line
        // keeps its text.
        editor_.SetCaret(0, row + 1);
    } else {
        // AddLine leaves the caret where it was, so ScrollToLast is what puts it at the end of the
        // new prefix line.
        editor_.AddLine(ActiveTalkPrefix());
        editor_.ScrollToLast();
    }

    // 8. No more than EditMaxLine lines above the caret line.
    const int maxLines = config_.Edit->EditMaxLine.load();
    // maxLines 0 or below turns trimming off; e.g. maxLines 3 with the caret on row 5 deletes row
    // 0 twice, leaving the caret on row 3.
    if (maxLines > 0 && editor_.CaretRow() > maxLines) {
        editor_.BeginUpdate();
        while (editor_.CaretRow() > maxLines) {
            const int before = editor_.CaretRow();
            editor_.DeleteLine(0);
            if (editor_.CaretRow() >= before)
                break;  // an editor that does not follow the text: never loop for ever
        }
        editor_.EndUpdate();
    }

    // 9. The caret line stays in view with one line below it.
    const int rows = editor_.DspRowCount();
    const int caret = editor_.CaretRow();
    // Keeps the top line at least caret - rows + 2; e.g. 10 visible rows and caret row 20 give top
    // 12, showing rows 12 to 21 with one row below the caret.
    if (editor_.TopLine() < caret - rows + 2)
        editor_.SetTopLine(caret - rows + 2);
    // A caret above the view becomes the top line instead.
    if (caret < editor_.TopLine())
        editor_.SetTopLine(caret);

    // 10.
    host_.StopTaskBarFlash();
}

// Reads no editor or host state; the window applies the returned fields itself.
TFocusOutcome FocusOutcome(TFocusEvent event, bool imeForceOff, bool grayWhenMoving, bool loudChecked,
                           bool inputIsActive)
{
    using Ime = TFocusOutcome::Ime;
    using Colour = TFocusOutcome::Colour;
    // The colour for going back to speaking: Loud when the Loud action is checked, else the normal
    // background.
    const Colour speaking = loudChecked ? Colour::Loud : Colour::Background;
    TFocusOutcome out;
    switch (event) {
    case TFocusEvent::InputEditEnter:
        out.ime = imeForceOff ? Ime::Restore : Ime::Keep;
        out.setMode = true;
        out.moving = false;
        out.colour = speaking;
        break;
    case TFocusEvent::FormDeactivate:
        out.stopMovement = true;
        // Deactivating the form does all that leaving the input editor does, plus releasing a held
        // movement key first.
        [[fallthrough]];
    case TFocusEvent::InputEditExit:
        out.ime = imeForceOff ? Ime::SaveAndClose : Ime::Keep;
        out.setMode = true;
        out.moving = true;
        out.colour = grayWhenMoving ? Colour::Disabled : Colour::Keep;
        break;
    case TFocusEvent::FormActivate:
        out.ime = imeForceOff ? Ime::Restore : Ime::Keep;
        out.setMode = true;
        // On activation the mode follows the active control: moving unless the input editor has
        // focus, and grey only in that case when grayWhenMoving is set.
        out.moving = !inputIsActive;
        out.colour = grayWhenMoving && !inputIsActive ? Colour::Disabled : speaking;
        break;
    case TFocusEvent::EditDummyExit:
        // Only releases the movement key; every other field keeps its default, so no IME, mode or
        // colour change.
        out.stopMovement = true;
        break;
    }
    return out;
}

} // namespace Qor
