/*
 * Turns menu actions and key presses into commands for the active character. A table built from
 * CommandTable.inc gives each action its name, enabling rule and handler; the menu layout places
 * actions by name. Execute sends an action's text through classSelectCharacters, or hands it to
 * the host when the window handles it. Keys go through DecideKey, which is const and only produces
 * a list of TKeyStep; DispatchKey then runs the steps. Sending log lines one at a time, the move
 * block after a page turn and the shortcut repeat gate are the only state kept between calls.
 */
#include "client/mainwindow/Command.h"

#include "client/characters/AutoUnequip.h"
#include "client/characters/Character.h"
#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/characters/ListMode.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/Neighbours.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/ThreadNeighbours.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "client/log/IeView.h"
#include "client/log/TagToHtml.h"
#include "foundation/TextUtils.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace Qor {

// ---- the table ----------------------------------------------------------------------------

const std::vector<TActionRow>& ActionTable()
{
    // The X-macro expands each row of CommandTable.inc into one element. ActionRow indexes this
    // vector by the TActionId value, so the rows must follow the enum's order.
    static const std::vector<TActionRow> table = {
#define KARVEL_ACTION(N, Name, Rule, Shortcut, Caption, Hint, Checkable, Handler) \
    {N, TActionId::Name, #Name, Rule, Shortcut, Caption, Hint, Checkable, THandler::Handler},
#include "client/mainwindow/CommandTable.inc"
    };
    return table;
}

const TActionRow& ActionRow(TActionId id)
{
    return ActionTable()[static_cast<std::size_t>(id)];
}

const TActionRow* FindAction(std::string_view name)
{
    // The search is linear and case-sensitive against the name that the macro turned into a
    // string.
    for (const TActionRow& row : ActionTable())
        if (name == row.name)
            return &row;
    return nullptr;
}

bool HandledByCommand(TActionId id)
{
    return ActionRow(id).handler == THandler::Command;
}

TRuleResult ApplyRule(std::string_view rule, bool hasActive, bool listMode, bool connected)
{
    // A rule is three characters. A first character of '0', or any other length, leaves the action
    // as it is. A second character of '1' disables the action in list mode. The third character
    // enables it always ('0'), only when connected ('1') or only when not connected ('2'). For
    // example, "102" with an active character that is not in list mode and not connected gives
    // Enable.
    if (rule.size() != 3 || rule[0] == '0')
        return TRuleResult::Leave;
    // With no active character, every rule that is not left alone disables its action.
    if (!hasActive)
        return TRuleResult::Disable;
    if (rule[1] == '1' && listMode)
        return TRuleResult::Disable;
    switch (rule[2]) {
    case '0':
        return TRuleResult::Enable;
    case '1':
        return connected ? TRuleResult::Enable : TRuleResult::Disable;
    case '2':
        return connected ? TRuleResult::Disable : TRuleResult::Enable;
    default:
        return TRuleResult::Leave;
    }
}

// ---- the button index ---------------------------------------------------------------------

namespace {

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<int> WholeNumber(std::string_view text)
{
    int value = 0;
    // from_chars accepts a leading '-', so negative numbers come back as numbers; callers check
    // the range themselves.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12a" and "" both give nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string Sjis(const char* utf8)
{
    // This throws when the UTF-8 text has no code page 932 form; it is only given fixed texts.
    return Platform::Cp932::FromUtf8OrThrow(utf8);
}

}  // namespace

TButtonIndex TButtonIndex::Parse(const std::string& text)
{
    TButtonIndex index;
    for (const std::string& line : SplitLines(text)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Blanks and tabs around '=' belong to neither side; the key itself keeps the rest.
        std::string key = line.substr(0, eq);
        // Only the blanks before '=' are trimmed from the key, so leading blanks remain part of
        // it.
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        std::string value = line.substr(eq + 1);
        // If the value is all blanks, find_first_not_of gives npos, and min clamps it so the whole
        // value is erased and left empty.
        value.erase(0, std::min(value.find_first_not_of(" \t"), value.size()));
        const std::string name = Lower(key);
        // Keys are compared in lower case, and the first line with a key wins; later duplicates
        // are ignored.
        if (name.empty() || index.files.count(name))
            continue;
        index.files[name] = value;
    }
    // The width and height come from the same map: "Width = 32" gives 32, while "height=0",
    // "height=abc" or no such line gives 24.
    for (auto [key, field] : {std::pair{"width", &index.width}, std::pair{"height", &index.height}}) {
        const auto found = index.files.find(key);
        const auto number = found != index.files.end() ? WholeNumber(TrimBlanks(found->second)) : std::nullopt;
        *field = number && *number > 0 ? *number : 24;
    }
    return index;
}

std::string TButtonIndex::PictureFile(std::string_view action) const
{
    const auto found = files.find(Lower(action));
    // A key with an empty value falls back to NoImageFile, the same as a missing key.
    return found != files.end() && !found->second.empty() ? found->second : std::string(NoImageFile);
}

std::string MissingButtonIndexText(const std::string& indexPath)
{
    return Sjis("スキンフォルダにボタンイメージのインデックスがありません。\n") + Platform::Fs::Shown(indexPath) +
           Sjis("\nというファイルが必要です。");
}

// ---- the menus ----------------------------------------------------------------------------

const std::vector<TMenuPlace>& MenuLayout()
{
    // These are the indices of the top menus; no entry here uses 1. LogPopup is defined outside
    // this list.
    enum { File = 0, Control = 2, Action = 3, Magic = 4, Disp = 5, Tool = 6 };
    static const std::vector<TMenuPlace> layout = {
        {File, "CreateCharacter"}, {File, nullptr}, {File, "ReadConfigFile"}, {File, "EditConfigFile"},
        {File, "OpenConfigFolder"}, {File, "InitializeConfig"}, {File, "InitializeGraCache"}, {File, nullptr},
        {File, "OpenFolder"}, {File, "LogBufferSave"}, {File, "SSMap"}, {File, "SSEagleEye"}, {File, nullptr},
        {File, "Exit"},

        {Control, "Open"}, {Control, "Close"}, {Control, "ForceClose"}, {Control, nullptr}, {Control, "AllOpen"},
        {Control, "AllClose"}, {Control, "AllForceClose"}, {Control, nullptr}, {Control, "CloseTab"},
        {Control, "NextTab"}, {Control, "PrevTab"}, {Control, nullptr}, {Control, "Loud"}, {Control, "AllTabSend"},
        {Control, "EditTalkAdd"}, {Control, "AltG"}, {Control, "NewPrivWindow"}, {Control, "MEdit"},
        {Control, nullptr}, {Control, "ShortcutF08"}, {Control, "ShortcutF09"}, {Control, "ShortcutF10"},
        {Control, "ShortcutF11"}, {Control, "ShortcutF12"},

        {Action, "Equip"}, {Action, "Unequip"}, {Action, nullptr}, {Action, "Get"}, {Action, "Put"},
        {Action, "Use"}, {Action, "Sort"}, {Action, "FloorItem"}, {Action, nullptr}, {Action, "Read"},
        {Action, "Write"}, {Action, "Erase"}, {Action, "Board"}, {Action, nullptr}, {Action, "Pay"},
        {Action, "Hit"}, {Action, "Check"}, {Action, "Skills"}, {Action, nullptr}, {Action, "M5x5"},
        {Action, "M7x7"}, {Action, "MTurn"}, {Action, "MSolid"},

        {Magic, "Spells"}, {Magic, "Cast"}, {Magic, "Cast1"}, {Magic, "Cast2"}, {Magic, "Cast3"}, {Magic, "Cast4"},
        {Magic, "Cast5"}, {Magic, "Cast6"}, {Magic, "Cast7"}, {Magic, nullptr}, {Magic, "CastF1"},
        {Magic, "CastF2"}, {Magic, "CastF3"}, {Magic, "CastF4"}, {Magic, "CastF5"}, {Magic, "CastF6"},
        {Magic, "CastF7"}, {Magic, nullptr}, {Magic, "WizardEye"}, {Magic, "PartyEye"}, {Magic, "EagleEye"},
        {Magic, "EagleEyeText"}, {Magic, "WizardLight"}, {Magic, "List"}, {Magic, "Identify"},
        {Magic, "Search"}, {Magic, nullptr}, {Magic, "WizardLock"}, {Magic, "Unlock"}, {Magic, "Detect"},
        {Magic, "Create"}, {Magic, "Analyze"}, {Magic, "Forget"}, {Magic, "Destroy"}, {Magic, "ChargeSpell"},
        {Magic, nullptr}, {Magic, "Call"}, {Magic, "Return"}, {Magic, "Appear"}, {Magic, "Disappear"},

        {Disp, "DispMap"}, {Disp, nullptr}, {Disp, "LogScrollStop"}, {Disp, "LogAutoSave"}, {Disp, nullptr},
        {Disp, "PlayBGM"}, {Disp, "SafetyButton"},

        {Tool, "ShowDatabase"}, {Tool, nullptr}, {Tool, "KarvelUpdate"}, {Tool, "KarvelUpdateCheck"},
        {Tool, nullptr}, {Tool, "VersionInfo"},

        {LogPopup, "LogCopy"}, {LogPopup, "LogCut"}, {LogPopup, "LogDelete"}, {LogPopup, nullptr},
        {LogPopup, "LogCopyTag"}, {LogPopup, "LogCopyNoTag"}, {LogPopup, "LogDispTag"}, {LogPopup, nullptr},
        {LogPopup, "LogToInput"}, {LogPopup, "LogSendLn"}, {LogPopup, nullptr}, {LogPopup, "LogTagDeleteAlways"},
        {LogPopup, "LogTagDeleteCutCopy"}, {LogPopup, "LogTimeDelete"}, {LogPopup, "LogNameDelete"},
        {LogPopup, "LogTagCancel"}, {LogPopup, nullptr}, {LogPopup, "LogScrollStop"}, {LogPopup, "LogAutoSave"},
        {LogPopup, "LogBufferSave"},
    };
    return layout;
}

// ---- the commands -------------------------------------------------------------------------

classCommand::classCommand(classConfigEx& config, classSelectCharacters& characters, classCommandHost& host)
    : config_(config), characters_(characters), host_(host)
{
}

classCommand::~classCommand() = default;

classCharacter* classCommand::Active() const
{
    // Each query asks the character list again, so a tab switch between two calls is seen.
    return characters_.Active();
}

bool classCommand::ActiveConnected() const
{
    classCharacter* active = Active();
    return active && active->Connected();
}

bool classCommand::ListActive() const
{
    classCharacter* active = Active();
    return active && active->common->listMode->IsActive();
}

TRuleResult classCommand::RuleFor(TActionId id) const
{
    classCharacter* active = Active();
    // This is the same check as ApplyRule, with the active character's state read once.
    return ApplyRule(ActionRow(id).rule, active != nullptr, active && active->common->listMode->IsActive(),
                     active && active->Connected());
}

void classCommand::Send(const std::string& text)
{
    // Every send ends with one line break; the text may hold further breaks, which send several
    // lines.
    characters_.SendToActive(text + "\n");
}

void classCommand::MarkDrop()
{
    // This has the list mode drop the one list that the command just sent is expected to produce;
    // it only happens while connected.
    if (ActiveConnected())
        Active()->common->listMode->SetCancelCount(1);
}

void classCommand::ExpectList()
{
    if (ActiveConnected())
        Active()->common->listMode->ExpectList();
}

void classCommand::SendExpectingList(const std::string& text)
{
    Send(text);
    ExpectList();
}

void classCommand::CastSystem(const std::string& spell, bool reequip, bool list)
{
    if (ActiveConnected()) {
        // With automatic unequipping on, the spell is not sent here: autoUnequip remembers it,
        // together with whether to equip again, and "unequip" goes first.
        if (config_.Automation->AutoUnequipSystemMagic.load()) {
            Active()->common->autoUnequip->Remember(spell, reequip);
            Send("unequip");
        } else {
            Send(spell);
        }
    }
    // MarkDrop and ExpectList run whether or not a spell was sent, but both do nothing unless
    // connected.
    MarkDrop();
    if (list)
        ExpectList();
}

void classCommand::CastNumbered(int n)
{
    Send("cast\n" + std::to_string(n));
    MarkDrop();
}

void classCommand::CastFunctionKeySpell(int n)
{
    // With fixed function-key spells, the spell is sent by name; an empty name sends nothing and
    // marks no drop.
    if (config_.Shortcut->FuncKeyMagicFix.load()) {
        const auto& s = *config_.Shortcut;
        const std::string spell = n == 1   ? s.GetMagicF01()
                                  : n == 2 ? s.GetMagicF02()
                                  : n == 3 ? s.GetMagicF03()
                                  : n == 4 ? s.GetMagicF04()
                                  : n == 5 ? s.GetMagicF05()
                                  : n == 6 ? s.GetMagicF06()
                                           : s.GetMagicF07();
        if (spell.empty())
            return;
        Send("cast\n" + spell);
    } else {
        Send("cast\n" + std::to_string(n));
    }
    MarkDrop();
}

void classCommand::RunShortcut(int key)
{
    classCharacter* active = Active();
    if (!active)
        return;
    auto& s = *config_.Shortcut;
    // `key` is 8 to 12 (F8 to F12), so i indexes the five entries of each array.
    const int i = key - 8;
    const std::string listText[] = {s.GetListModeShortcutF08(), s.GetListModeShortcutF09(),
                                    s.GetListModeShortcutF10(), s.GetListModeShortcutF11(),
                                    s.GetListModeShortcutF12()};
    // In list mode the list-mode text is sent and no cancel count is set.
    if (active->common->listMode->IsActive()) {
        Send(listText[i]);
        return;
    }
    const std::string text[] = {s.GetShortcutF08(), s.GetShortcutF09(), s.GetShortcutF10(), s.GetShortcutF11(),
                                s.GetShortcutF12()};
    const int cancel[] = {s.ShortcutF08ListCancel.load(), s.ShortcutF09ListCancel.load(),
                          s.ShortcutF10ListCancel.load(), s.ShortcutF11ListCancel.load(),
                          s.ShortcutF12ListCancel.load()};
    // The cancel count is set before the text is sent, so the list mode is ready for the lists
    // that the text brings.
    if (active->Connected())
        active->common->listMode->SetCancelCount(cancel[i]);
    Send(text[i]);
}

void classCommand::Pay()
{
    const std::optional<std::string> amount = host_.AskAmount();
    if (!amount)
        return;
    // Only a whole number of at least 0 is paid; an empty or unevaluated field pays nothing.
    const std::optional<int> value = WholeNumber(TrimBlanks(*amount));
    // " 30 " pays "pay 30"; "-5", "3x" and an empty field send nothing.
    if (value && *value >= 0)
        Send("pay " + std::to_string(*value));
}

void classCommand::Prompted(const char* caption, const char* prompt, const char* prefix)
{
    std::optional<std::string> text = host_.AskText(Sjis(caption), Sjis(prompt));
    if (!text)
        return;
    // One query is one command: a line break would start a second one.
    std::erase_if(*text, [](char c) { return c == '\r' || c == '\n'; });
    if (text->empty())
        return;
    // The drop is marked before the command is sent, and only when there is something to send.
    MarkDrop();
    Send(prefix + *text);
}

bool classCommand::AskCall(bool call)
{
    const bool ask = call ? config_.Input->DialogForCall.load() : config_.Input->DialogForReturn.load();
    // Without the confirmation setting, the call or return goes ahead at once.
    if (!ask)
        return true;
    const char* text = call ? "現在の位置を call します。\nReturn や死んでしまって再接続するときはこの位置になります。\nよろしいですか？"
                            : "call 位置に帰還します。\n持っているアイテムを失う可能性があります。\nよろしいですか？";
    return Platform::Ui().ShowMessage(Sjis(text), "Karvel", Platform::MessageIcon::Question,
                                      Platform::MessageButtons::YesNoDefaultNo) == Platform::MessageResult::Yes;
}

void classCommand::ToggleFlag(bool board)
{
    // The command is sent and the active character's local flag flips even when not connected.
    Send(board ? "board" : "floor item");
    if (classCharacter* active = Active()) {
        auto& flag = board ? active->common->flags->boarded : active->common->flags->floorItem;
        flag = !flag.load();
    }
}

void classCommand::Execute(TActionId id)
{
    // Rows whose handler is not Command belong to the window and go to the host unchanged.
    if (!HandledByCommand(id)) {
        host_.RunWindowAction(id);
        return;
    }
    using A = TActionId;
    switch (id) {
    case A::Equip: Send("equip"); break;
    case A::Sort: Send("sort"); break;
    case A::Spells: Send("spells"); break;
    case A::Hit: Send("hit"); break;
    case A::Check: Send("check\nlook"); break;
    case A::Skills: Send("skills"); break;
    case A::M5x5: Send("#ex-map size=40"); break;
    case A::M7x7: Send("#ex-map size=57"); break;
    case A::MTurn: Send("#ex-map style=turn"); break;
    case A::MSolid: Send("#ex-map style=solid"); break;
    case A::AltG: Send(config_.Shortcut->GetAltGWord()); break;
    case A::Unequip: SendExpectingList("unequip"); break;
    case A::Read: SendExpectingList("read"); break;
    case A::Erase: SendExpectingList("erase"); break;
    case A::Get: SendExpectingList("get"); break;
    case A::Put: SendExpectingList("put"); break;
    case A::Use: SendExpectingList("use"); break;
    case A::Cast: SendExpectingList("cast"); break;
    case A::Board: ToggleFlag(true); break;
    case A::FloorItem: ToggleFlag(false); break;
    case A::Write:
        if (classCharacter* active = Active()) {
            // SendToActive answering 0 is taken to mean the text was sent; the editor opens either
            // way and is told which.
            const bool sent = characters_.SendToActive("write\n") == 0;
            if (classMEditLink* edit = active->common->medit.get())
                edit->OpenForWrite(sent);  // at once; the server's "#m-edit" answers a "write" sent
        }
        break;
    case A::Cast1: case A::Cast2: case A::Cast3: case A::Cast4: case A::Cast5: case A::Cast6: case A::Cast7:
        // These lines rely on the enum being in order: Cast3 gives 3, CastF2 gives 2 and
        // ShortcutF10 gives 10.
        CastNumbered(static_cast<int>(id) - static_cast<int>(A::Cast1) + 1);
        break;
    case A::CastF1: case A::CastF2: case A::CastF3: case A::CastF4: case A::CastF5: case A::CastF6:
    case A::CastF7:
        CastFunctionKeySpell(static_cast<int>(id) - static_cast<int>(A::CastF1) + 1);
        break;
    case A::ShortcutF08: case A::ShortcutF09: case A::ShortcutF10: case A::ShortcutF11: case A::ShortcutF12:
        RunShortcut(static_cast<int>(id) - static_cast<int>(A::ShortcutF08) + 8);
        break;
    case A::WizardEye: CastSystem("cast\nwizard eye", true, false); break;
    case A::PartyEye: CastSystem("cast\nparty eye", true, false); break;
    case A::EagleEye: CastSystem("cast\neagle eye", true, false); break;
    case A::EagleEyeText:
        CastSystem("#ex-switch eagleeye=text\ncast\neagle eye\n#ex-switch eagleeye=form", true, false);
        break;
    case A::Identify: CastSystem("cast\nidentify", true, false); break;
    case A::WizardLock: CastSystem("cast\nwizard lock\nsee", true, false); break;
    case A::Unlock: CastSystem("cast\nunlock\nsee", true, false); break;
    case A::WizardLight: CastSystem("cast\nwizard light", true, false); break;
    case A::List: CastSystem("cast\nlist", true, false); break;
    case A::Detect: CastSystem("cast\ndetect", false, true); break;
    case A::Create: CastSystem("cast\ncreate", false, true); break;
    case A::Analyze: CastSystem("cast\nanalyze", false, true); break;
    case A::Forget: CastSystem("cast\nforget", false, true); break;
    case A::Destroy: CastSystem("cast\ndestroy", false, true); break;
    case A::ChargeSpell: CastSystem("cast\ncharge spell", false, true); break;
    case A::Call:
    case A::Return:
        // Only a "Yes" to the question, or no question at all, casts.
        if (AskCall(id == A::Call))
            CastSystem(id == A::Call ? "cast\ncall" : "cast\nreturn", true, false);
        break;
    case A::Pay: Pay(); break;
    case A::Search: Prompted("看板検索", "検索する言葉を入力してください", "cast\nsearch\n"); break;
    case A::Appear: Prompted("召喚", "召喚するNPCの名前を入力してください", "cast\nappear "); break;
    case A::Disappear: Prompted("送喚", "送喚するNPCの名前を入力してください", "cast\ndisappear "); break;
    case A::LogDelete: case A::LogCut: case A::LogCopy: case A::LogCopyTag: case A::LogCopyNoTag:
    case A::LogToInput: case A::LogSendLn: case A::LogDispTag:
        LogCommand(id);
        break;
    case A::LogTagDeleteCutCopy: case A::LogTagDeleteAlways: case A::LogTimeDelete: case A::LogNameDelete:
    case A::LogTagCancel:
        LogSwitch(id);
        break;
    case A::LogBufferSave:
        if (classCharacter* active = Active())
            if (auto file = host_.AskLogSaveFile())
                active->common->htmlLog->SaveAs(*file);
        break;
    default:
        break;
    }
}

// ---- the log commands ---------------------------------------------------------------------

std::string classCommand::FilterLogSelection(std::string html, bool removeTags) const
{
    // The converter reads the settings given at construction; the order of the steps matters.
    // Source line breaks are removed before <br> becomes CR LF, so only the breaks shown remain.
    // Time stamps and names are removed before tags, since they are found in the HTML.
    classTagToHtml converter(config_);
    converter.RemoveCrLf(html);
    converter.BrToCrLf(html);
    if (config_.LogEdit->LogTimeDelete.load())
        converter.RemoveTimeStamp(html);
    if (config_.LogEdit->LogNameDelete.load())
        converter.RemoveSpeakerName(html);
    if (removeTags)
        converter.RemoveHtmlTags(html);
    converter.FromHtml(html);
    if (config_.LogEdit->LogTagCancel.load())
        converter.DisarmTags(html);
    return html;
}

namespace {

// Removes every "/**/", including one that the removal of another brings together ("/*/**/*/"),
// in one pass: each is dropped as soon as its last byte arrives. "/" and "*" are never part of a
// double-byte character.
void RemoveEmptyTags(std::string& text)
{
    constexpr std::string_view kEmptyTag = "/**/";
    // Text without any empty tag is returned untouched, with no copy made.
    if (text.find(kEmptyTag) == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (out.size() >= kEmptyTag.size() && out.compare(out.size() - kEmptyTag.size(), kEmptyTag.size(), kEmptyTag) == 0)
            out.resize(out.size() - kEmptyTag.size());
    }
    text.swap(out);
}

}  // namespace

void classCommand::LogCommand(TActionId id)
{
    MainWindowHooks* window = MainWindowHooks::Installed();
    classIeView* view = window ? window->LogView() : nullptr;
    if (!view || !view->IsTextSelected())
        return;
    using A = TActionId;
    if (id == A::LogDelete) {
        view->ClearSelection();
        return;
    }
    const bool cutCopy = config_.LogEdit->LogTagDeleteCutCopy.load();
    const bool always = config_.LogEdit->LogTagDeleteAlways.load();
    // Cut and Copy follow the cut/copy setting, Copy without tags always removes tags, Input and
    // Send follow the "always" setting, and Copy with tags and Show tags keep them.
    const bool removeTags = id == A::LogCut || id == A::LogCopy ? cutCopy
                            : id == A::LogCopyNoTag             ? true
                            : id == A::LogToInput || id == A::LogSendLn ? always
                                                                        : false;
    std::string text = FilterLogSelection(view->GetSelectedHtml(), removeTags);
    switch (id) {
    case A::LogCut:
    case A::LogCopy:
    case A::LogCopyTag:
    case A::LogCopyNoTag:
        RemoveEmptyTags(text);
        Platform::Ui().SetClipboardText(text);
        // Cut deletes the selected text, the same way Delete does; every other command only
        // deselects it.
        if (id == A::LogCut)
            view->ClearSelection();
        else
            view->EmptySelection();
        break;
    case A::LogToInput:
        host_.InsertIntoInput(text + "\r\n");
        view->EmptySelection();
        break;
    case A::LogSendLn:
        view->EmptySelection();
        if (classCharacter* active = Active()) {
            // The lines go to the character that was active now, whatever tab is shown later;
            // cut by the text files' rule (CR, LF or CR LF; a break at the end starts no line).
            sendLines_ = SplitLines(text);
            // The lines are reversed so that back() is the first line and each send can pop it
            // cheaply.
            std::reverse(sendLines_.begin(), sendLines_.end());
            sendTarget_ = active->Name();
            // Each new send raises the generation, which makes the pending callback of an older
            // send stop.
            ++sendGeneration_;
            SendNextLogLine();
        }
        break;
    case A::LogDispTag:
        Platform::Ui().ShowMessage(text, "Karvel", Platform::MessageIcon::Information, Platform::MessageButtons::Ok);
        view->EmptySelection();
        break;
    default:
        break;
    }
}

void classCommand::SendNextLogLine()
{
    if (sendLines_.empty())
        return;
    // The character is looked up by name at every line, so tabs moved in between do not send to
    // the wrong character.
    const int index = characters_.IndexOf(sendTarget_);
    if (index < 0) {
        sendLines_.clear();  // the character was closed
        return;
    }
    characters_.SendTo(sendLines_.back() + "\n", index);
    sendLines_.pop_back();
    if (sendLines_.empty())
        return;
    const unsigned generation = sendGeneration_;
    // Each line after the first waits 100 ms after the previous one.
    host_.Later(100, [this, generation] {
        if (generation == sendGeneration_)
            SendNextLogLine();
    });
}

void classCommand::LogSwitch(TActionId id)
{
    using A = TActionId;
    // The new state is the opposite of the menu item's check mark, and the mark is updated before
    // the setting.
    const bool on = !host_.IsChecked(id);
    host_.SetChecked(id, on);
    auto& log = *config_.LogEdit;
    switch (id) {
    case A::LogTagDeleteCutCopy: log.LogTagDeleteCutCopy = on; break;
    case A::LogTimeDelete: log.LogTimeDelete = on; break;
    case A::LogNameDelete: log.LogNameDelete = on; break;
    case A::LogTagCancel: log.LogTagCancel = on; break;
    case A::LogTagDeleteAlways:
        log.LogTagDeleteAlways = on;
        // Turning "always" on also turns cut/copy on and greys it out; turning "always" off only
        // makes cut/copy editable again and leaves its value.
        if (on) {
            log.LogTagDeleteCutCopy = true;
            host_.SetChecked(A::LogTagDeleteCutCopy, true);
        }
        host_.SetEnabled(A::LogTagDeleteCutCopy, !on);
        break;
    default: break;
    }
}

// ---- the keys -----------------------------------------------------------------------------

namespace {

bool NeverHandled(int vk)
{
    switch (vk) {
    case Vk::Shift: case Vk::Control: case Vk::Capital: case Vk::Kanji: case Vk::Convert: case Vk::NonConvert:
    case Vk::LWin: case Vk::RWin: case Vk::Apps: case Vk::NumLock: case Vk::Scroll: case Vk::Ime0:
    case Vk::Ime3: case Vk::Ime4:
        return true;
    default:
        // This covers the left and right Shift and Control keys, as the range between them.
        return vk >= Vk::LShift && vk <= Vk::RControl;
    }
}

bool IsAlt(int vk)
{
    return vk == Vk::Menu || vk == Vk::LMenu || vk == Vk::RMenu;
}

bool IsDigit(int vk, int from, int to)
{
    // Virtual key codes of the top-row digits are their ASCII characters, so '0' + 1 to '0' + 9
    // covers 1 to 9.
    return vk >= '0' + from && vk <= '0' + to;
}

bool IsKeypadDigit(int vk, int from, int to)
{
    return vk >= Vk::Numpad(from) && vk <= Vk::Numpad(to);
}

TKeyStep Run(TActionId id)
{
    // Count stands for "no action" in steps that carry none.
    TKeyStep step{TKeyStep::Kind::Action, id, {}, 0, 0, false};
    return step;
}

TKeyStep SendText(std::string text, int markDrop = 0)
{
    TKeyStep step{TKeyStep::Kind::Send, TActionId::Count, {}, 0, 0, false};
    step.text = std::move(text);
    // A value of 1 has RunStep mark a drop after the text is sent.
    step.value = markDrop;
    return step;
}

TKeyStep Step(TKeyStep::Kind kind, int value = 0, int modifier = 0, bool repeat = false)
{
    TKeyStep step{kind, TActionId::Count, {}, 0, 0, false};
    step.value = value;
    step.modifier = modifier;
    step.repeat = repeat;
    return step;
}

// Arrow keys and keypad digits as movement bits (0: not a movement key).
int ArrowBit(int vk)
{
    switch (vk) {
    // Each arrow key has its own movement bit, which is passed unchanged to MoveKeyDown.
    case Vk::Left: return 512;
    case Vk::Up: return 2048;
    case Vk::Right: return 1024;
    case Vk::Down: return 256;
    default: return 0;
    }
}

int KeypadBit(int vk)
{
    switch (vk) {
    // Keypad 1 and 3 give no bit and fall through to their commands; keypad 5's bit is 64.
    case Vk::Numpad(2): return 1;
    case Vk::Numpad(4): return 2;
    case Vk::Numpad(5): return 64;
    case Vk::Numpad(6): return 4;
    case Vk::Numpad(7): return 16;
    case Vk::Numpad(8): return 8;
    case Vk::Numpad(9): return 32;
    default: return 0;
    }
}

}  // namespace

int classCommand::MapFullKeyMove(int vk) const
{
    // With FullKeyMove, the letters and top-row keys stand in for keypad keys, so the later keypad
    // rules apply to them: 'U' becomes keypad 4, which DecidePlain turns into a move with bit 2.
    switch (vk) {
    case '7': return Vk::Numpad(7);
    case '8': return Vk::Numpad(8);
    case '9': return Vk::Numpad(9);
    case 'U': return Vk::Numpad(4);
    case 'I': return Vk::Numpad(5);
    case 'O': return Vk::Numpad(6);
    case 'J': return Vk::Numpad(1);
    case 'K': return Vk::Numpad(2);
    case 'L': return Vk::Numpad(3);
    case 'M': return Vk::Numpad(0);
    case Vk::Oem1: return Vk::Multiply;
    case Vk::OemPlus: return Vk::Add;
    case Vk::OemMinus: return Vk::Subtract;
    case Vk::Oem2: return Vk::Divide;
    default: return vk;
    }
}

TKeyDecision classCommand::DecideKey(const TKeyInput& in) const
{
    TKeyDecision out;
    // The modifier bits are 1 for Shift, 2 for Ctrl and 4 for Alt; DecideByModifier uses 3 for
    // Shift+Ctrl and 5 for Shift+Alt.
    const bool alt = (in.modifiers & 4) != 0;
    // Other windows give only the system keys: anything with Alt, Alt itself, F10.
    if (in.target == TKeyTarget::Other && !alt && !IsAlt(in.vk) && in.vk != Vk::F10)
        return out;
    if (!host_.ApplicationActive())
        return out;
    int vk = in.vk;
    // The mapping is skipped when Alt is held, so Alt with letters keeps its spell meanings.
    if (config_.Move->FullKeyMove.load() && !alt)
        vk = MapFullKeyMove(vk);
    if (NeverHandled(vk))
        return out;
    if (IsAlt(vk)) {
        // Alt on its own is taken, and its menu focus suppressed, unless the setting lets Alt
        // focus the menu.
        out.handled = !config_.Input->FocusMenuWithAlt.load();
        if (out.handled)
            out.steps.push_back(Step(TKeyStep::Kind::Nothing));
        return out;
    }
    if (in.target == TKeyTarget::LogView) {
        // Ctrl+X and Ctrl+C in the log view cut and copy the log before any list or movement rule
        // sees them.
        if (in.modifiers == 2 && (vk == 'X' || vk == 'C')) {
            out.handled = true;
            out.steps.push_back(Run(vk == 'X' ? TActionId::LogCut : TActionId::LogCopy));
            return out;
        }
        if (in.modifiers == 0 && vk == Vk::Delete) {
            out.handled = true;
            out.steps.push_back(Run(TActionId::LogDelete));
            return out;
        }
    }
    // List mode decides first; when it passes a key on, the ordinary modifier rules still apply.
    if (ListActive() && DecideList({vk, in.modifiers, in.repeat, in.target}, out))
        return out;
    if (DecideByModifier(vk, in.modifiers, in.repeat, out))
        out.handled = true;
    return out;
}

bool classCommand::DecideByModifier(int vk, int modifiers, bool repeat, TKeyDecision& out) const
{
    switch (modifiers) {
    case 0: return DecidePlain(vk, repeat, out);
    case 1: return DecideShift(vk, repeat, out);
    case 2: return DecideCtrl(vk, repeat, out);
    case 3:
        if (vk == Vk::Tab) {
            out.steps.push_back(Run(TActionId::PrevTab));
            return true;
        }
        return false;
    case 4: return DecideAlt(vk, out);
    case 5: return DecideShiftAlt(vk, out);
    default: return false;
    }
}

bool classCommand::DecidePlain(int vk, bool repeat, TKeyDecision& out) const
{
    using A = TActionId;
    auto& steps = out.steps;
    if (const int bit = ArrowBit(vk)) {
        steps.push_back(Step(TKeyStep::Kind::Move, bit, 0, repeat));
        return true;
    }
    // Keypad 1 and 3 skip the movement check and reach Hit and Cast in the switch below.
    if (vk != Vk::Numpad(1) && vk != Vk::Numpad(3)) {
        if (const int bit = KeypadBit(vk)) {
            steps.push_back(Step(TKeyStep::Kind::Move, bit, 0, repeat));
            return true;
        }
    }
    if (IsDigit(vk, 1, 9)) {
        steps.push_back(Step(TKeyStep::Kind::Number, vk - '0'));
        return true;
    }
    if (vk >= Vk::F1 && vk < Vk::F1 + 7) {
        const int n = vk - Vk::F1;
        // A held key is taken without casting again.
        if (!repeat)
            steps.push_back(Run(static_cast<A>(
                static_cast<int>(config_.Shortcut->FuncKeyMagicFix.load() ? A::CastF1 : A::Cast1) + n)));
        return true;
    }
    if (vk >= Vk::Fn(8) && vk <= Vk::F12) {
        // The value is the key's number: F10 gives 10.
        steps.push_back(Step(TKeyStep::Kind::FunctionKey, vk - Vk::F1 + 1, 0, repeat));
        return true;
    }
    switch (vk) {
    case Vk::Tab: steps.push_back(Step(TKeyStep::Kind::FocusInput)); return true;
    case Vk::Return: case Vk::Numpad(3): steps.push_back(Run(A::Cast)); return true;
    case Vk::Pause: steps.push_back(Run(A::ForceClose)); return true;
    case Vk::Space:
        if (!repeat)
            steps.push_back(Run(A::Hit));
        return true;
    // The 1 marks a drop for the list that the unequip brings.
    case Vk::End: steps.push_back(SendText("unequip\n1", 1)); return true;
    case Vk::Home: steps.push_back(SendText("equip\nsort")); return true;
    case '0': case Vk::Decimal: case Vk::OemPeriod: steps.push_back(SendText(".")); return true;
    case 'A': steps.push_back(Run(A::Read)); return true;
    case 'B': steps.push_back(Run(A::Board)); return true;
    case 'C': case Vk::Multiply: steps.push_back(Run(A::Use)); return true;
    case 'D': steps.push_back(Run(A::Erase)); return true;
    case 'F': steps.push_back(Run(A::FloorItem)); return true;
    case 'H': steps.push_back(SendText("hi")); return true;
    case 'M': case Vk::Numpad(0): steps.push_back(Run(A::Check)); return true;
    case 'N': steps.push_back(SendText("n")); return true;
    case 'P': steps.push_back(Run(A::Pay)); return true;
    case 'Q': case Vk::Divide: steps.push_back(Run(A::Equip)); return true;
    case 'R': steps.push_back(Run(A::Spells)); return true;
    case 'S': steps.push_back(Run(A::Write)); return true;
    case 'T': steps.push_back(Run(A::MTurn)); return true;
    case 'V': steps.push_back(Run(A::Sort)); return true;
    case 'W': steps.push_back(Run(A::Unequip)); return true;
    case 'X': case Vk::Subtract: steps.push_back(Run(A::Put)); return true;
    case 'Y': steps.push_back(SendText("y")); return true;
    case 'Z': case Vk::Add: steps.push_back(Run(A::Get)); return true;
    case Vk::Numpad(1): steps.push_back(Run(A::Hit)); return true;
    case Vk::Oem3: steps.push_back(Step(TKeyStep::Kind::PayZero)); return true;
    default: return false;
    }
}

bool classCommand::DecideShift(int vk, bool repeat, TKeyDecision& out) const
{
    using A = TActionId;
    if (const int bit = ArrowBit(vk)) {
        out.steps.push_back(Step(TKeyStep::Kind::Move, bit, 1, repeat));
        return true;
    }
    switch (vk) {
    case Vk::Space: out.steps.push_back(Run(A::Hit)); return true;
    case '5': case Vk::Numpad(5): out.steps.push_back(Run(A::M5x5)); return true;
    case '7': case Vk::Numpad(7): out.steps.push_back(Run(A::M7x7)); return true;
    case 'G': out.steps.push_back(Run(A::AltG)); return true;
    case 'T': out.steps.push_back(Run(A::MSolid)); return true;
    case Vk::F1: out.steps.push_back(Run(A::ForceClose)); return true;
    case Vk::Fn(5): out.steps.push_back(Run(A::DispMap)); return true;
    case Vk::Fn(6): out.steps.push_back(Run(A::NewPrivWindow)); return true;
    default: return false;
    }
}

bool classCommand::DecideCtrl(int vk, bool repeat, TKeyDecision& out) const
{
    using A = TActionId;
    // Ctrl also moves with the keypad, with modifier 2, which plain Shift does not.
    if (const int bit = ArrowBit(vk) ? ArrowBit(vk) : KeypadBit(vk)) {
        out.steps.push_back(Step(TKeyStep::Kind::Move, bit, 2, repeat));
        return true;
    }
    switch (vk) {
    case Vk::Tab: out.steps.push_back(Run(A::NextTab)); return true;
    case Vk::Space: case Vk::Numpad(1): out.steps.push_back(Run(A::Hit)); return true;
    case Vk::Numpad(3): out.steps.push_back(Run(A::Cast)); return true;
    default: return false;
    }
}

bool classCommand::DecideAlt(int vk, TKeyDecision& out) const
{
    using A = TActionId;
    if (IsDigit(vk, 1, 7)) {
        // '1' to '7' give Cast1 to Cast7, taken by their offset in the enum.
        out.steps.push_back(Run(static_cast<A>(static_cast<int>(A::Cast1) + vk - '1')));
        return true;
    }
    static const std::map<int, A> map = {
        {Vk::Pause, A::AllForceClose}, {'A', A::Analyze}, {'B', A::Call}, {'C', A::Create}, {'D', A::Detect},
        {'E', A::EagleEye}, {'F', A::Forget}, {'G', A::AltG}, {'I', A::Identify}, {'L', A::WizardLock},
        {'P', A::PartyEye}, {'R', A::Return}, {'S', A::Search}, {'U', A::Unlock}, {'W', A::WizardEye}};
    const auto found = map.find(vk);
    if (found == map.end())
        return false;
    out.steps.push_back(Run(found->second));
    return true;
}

bool classCommand::DecideShiftAlt(int vk, TKeyDecision& out) const
{
    using A = TActionId;
    static const std::map<int, A> map = {{'A', A::Appear},       {'C', A::ChargeSpell}, {'D', A::Destroy},
                                         {'E', A::EagleEyeText}, {'L', A::List},        {'U', A::Disappear},
                                         {'W', A::WizardLight}};
    const auto found = map.find(vk);
    if (found == map.end())
        return false;
    out.steps.push_back(Run(found->second));
    return true;
}

bool classCommand::DecideList(const TKeyInput& in, TKeyDecision& out) const
{
    using K = TKeyStep::Kind;
    const int vk = in.vk;
    // Both helpers return true, so DecideKey returns at once with whatever steps were added, even
    // when the key itself ends up not handled.
    const auto handled = [&](std::initializer_list<TKeyStep> steps) {
        out.steps.insert(out.steps.end(), steps);
        out.handled = true;
        return true;
    };
    const auto cancelThenMaps = [&] {
        out.steps.push_back(Step(K::Cancel));
        // The key first cancels the list by sending "."; then its ordinary meaning is added, and
        // handled reports only that meaning.
        out.handled = DecideByModifier(vk, in.modifiers, in.repeat, out);
        return true;
    };
    const bool tenKey = config_.ListMode->ListUseTenKey.load();
    const bool cursorKey = config_.ListMode->ListUseCursorKey.load();
    const bool addSelects = config_.ListMode->ListAllSelectVK_ADD.load();
    // Held keys are swallowed in list mode, except Space, Up, Down and the two 9 keys, which may
    // repeat.
    if (in.repeat && vk != Vk::Space && vk != Vk::Up && vk != Vk::Down && vk != '9' && vk != Vk::Numpad(9))
        return handled({Step(K::Nothing)});
    if (in.modifiers == 0) {
        if (IsDigit(vk, 1, 9))
            return handled({Step(K::Number, vk - '0')});
        // Keypad digits select only when the ten-key setting is on; otherwise they go to the
        // default branch, which cancels and then moves.
        if (IsKeypadDigit(vk, 1, 9) && tenKey)
            return handled({Step(K::Number, vk - Vk::Numpad0)});
        // F8 to F12 run their shortcuts directly here, without the repeat gate of RunStep.
        if (vk >= Vk::Fn(8) && vk <= Vk::F12)
            return handled({Run(static_cast<TActionId>(static_cast<int>(TActionId::ShortcutF08) + vk - Vk::Fn(8)))});
        switch (vk) {
        case Vk::Tab: return handled({Step(K::FocusInput)});
        case Vk::Return: return handled({Step(K::ListOk)});
        case Vk::Escape: case Vk::Left: case Vk::Right: case '0': case Vk::Numpad(0): case Vk::Decimal:
        case Vk::OemPeriod:
            return handled({Step(K::Cancel)});
        case Vk::OemMinus: return handled({SendText("-")});
        // The Add and Subtract keys swap roles by setting: one sends "-" and the other does
        // nothing.
        case Vk::Add: return addSelects ? handled({SendText("-")}) : handled({Step(K::Nothing)});
        case Vk::Subtract: return !addSelects ? handled({SendText("-")}) : handled({Step(K::Nothing)});
        case Vk::Space:
            // Space toggles the item when the list window is visible; otherwise it acts like Down.
            if (classListSelectionWindow* box = Neighbours::ListWindow(); box && box->Visible())
                return handled({Step(K::ListSpace)});
            [[fallthrough]];
        case Vk::Up:
        case Vk::Down:
            if (cursorKey)
                return handled({Step(K::ListCursor, vk == Vk::Down || vk == Vk::Space ? 1 : -1, 0)});
            return handled({Step(K::Cancel)});
        default:
            return cancelThenMaps();
        }
    }
    if (in.modifiers == 1 || in.modifiers == 2) {
        // With Shift or Ctrl, digits 1 to 8 toggle that item of the page, 0 clears every item (-2)
        // and minus inverts the page (-1).
        if (IsDigit(vk, 1, 8))
            return handled({Step(K::Toggle, vk - '0')});
        if (tenKey && IsKeypadDigit(vk, 1, 8))
            return handled({Step(K::Toggle, vk - Vk::Numpad0)});
        if (tenKey && vk == Vk::Numpad(0))
            return handled({Step(K::Toggle, -2)});
        switch (vk) {
        // Tab leaves list handling, so DecideByModifier gives Ctrl+Tab its next-tab meaning.
        case Vk::Tab: return false;
        case Vk::Return: return handled({Step(K::ListOk)});
        case '0': case Vk::Decimal: case Vk::OemPeriod: return handled({Step(K::Toggle, -2)});
        case Vk::OemMinus: return handled({Step(K::Toggle, -1)});
        case Vk::Add: return handled({addSelects ? Step(K::Toggle, -1) : Step(K::Nothing)});
        case Vk::Subtract: return handled({!addSelects ? Step(K::Toggle, -1) : Step(K::Nothing)});
        case Vk::Up:
        case Vk::Down:
            if (cursorKey)
                return handled({Step(K::ListCursor, vk == Vk::Down ? 1 : -1, 1)});
            return handled({Step(K::Cancel)});
        case Vk::Left: case Vk::Right: return handled({Step(K::Cancel)});
        default: return cancelThenMaps();
        }
    }
    return cancelThenMaps();
}

bool classCommand::DispatchKey(const TKeyInput& key)
{
    const TKeyDecision decision = DecideKey(key);
    // Num Lock is forced on for every key while the application is active, even for keys that were
    // not handled.
    if (config_.Other->ForceNumLock.load() && host_.ApplicationActive())
        host_.ForceNumLockOn();
    for (const TKeyStep& step : decision.steps)
        RunStep(step);
    return decision.handled;
}

void classCommand::RunStep(const TKeyStep& step)
{
    using K = TKeyStep::Kind;
    switch (step.kind) {
    case K::Action: Execute(step.action); break;
    case K::Send:
        Send(step.text);
        if (step.value == 1)
            MarkDrop();
        break;
    case K::Move:
        // A move with bit 32 and no modifier is dropped for 500 ms after a 9 turned a list page in
        // SelectNumber.
        if (step.value == 32 && step.modifier == 0 && Platform::Clock::Current().NowMs() < moveBlockedUntil_)
            break;
        MoveKey(step.value, step.modifier, step.repeat);
        break;
    case K::FocusInput: host_.FocusInputEdit(); break;
    case K::ListOk: host_.ListWindowOk(); break;
    case K::Cancel: Send("."); break;
    case K::Number: SelectNumber(step.value); break;
    case K::Toggle: ToggleListItems(step.value); break;
    case K::ListSpace:
        if (classListSelectionWindow* box = Neighbours::ListWindow(); box && box->Count() > 0) {
            // The current index is clamped into the list first, since it may be -1 or past the
            // end.
            const int i = std::clamp(box->ItemIndex(), 0, box->Count() - 1);
            box->FocusBox();
            box->SetChecked(i, !box->IsChecked(i));
            // The index moves down one after the toggle and stops at the last item.
            box->SetItemIndex(std::min(box->ItemIndex() + 1, box->Count() - 1));
        }
        break;
    case K::ListCursor:
        if (classListSelectionWindow* box = Neighbours::ListWindow();
            box && box->Visible() && box->Count() > 0) {
            const int i = std::clamp(box->ItemIndex(), 0, box->Count() - 1);
            box->FocusBox();
            if (step.modifier == 1)
                box->SetChecked(i, !box->IsChecked(i));
            box->SetItemIndex(std::clamp(box->ItemIndex() + step.value, 0, box->Count() - 1));
        }
        break;
    case K::PayZero: PayZeroAtAtmark(); break;
    case K::FunctionKey: {
        // A held key runs its shortcut at most once per 100 ms, and only when repeating is on.
        const long long now = Platform::Clock::Current().NowMs();
        // The first press always runs; a held key needs the repeat setting, and 100 ms since the
        // last run.
        if (step.repeat && (!config_.ShortcutKeyRepeat.load() || now < shortcutGateUntil_))
            break;
        shortcutGateUntil_ = now + 100;
        // Value 8 to 12 maps back onto ShortcutF08 to ShortcutF12.
        Execute(static_cast<TActionId>(static_cast<int>(TActionId::ShortcutF08) + step.value - 8));
        break;
    }
    case K::Nothing: break;
    }
}

void classCommand::MoveKey(int bit, int modifier, bool repeat)
{
    classCharacter* active = Active();
    // Movement is ignored while the character's blocked flag is set.
    if (active && !active->common->flags->blocked.load())
        characters_.MoveKeyDown(bit, modifier, repeat);
}

void classCommand::SelectNumber(int n)
{
    classCharacter* active = Active();
    if (!active)
        return;
    classListMode& list = *active->common->listMode;
    const bool listActive = list.IsActive();
    if (n == 9) {
        // A 9 that turns no page is sent as "9" outside list mode and dropped in list mode.
        if (!list.Page9()) {
            if (!listActive)
                Send("9");
            return;
        }
        moveBlockedUntil_ = Platform::Clock::Current().NowMs() + 500;
    }
    if (listActive) {
        // Outside the page's numbers, nothing is sent; the list may be confirmed instead, though
        // never by 9.
        if (n > list.LastNumber()) {
            if (config_.ListMode->ListEndTenKeyCertainly.load() && n != 9)
                host_.ListWindowOk();
            return;
        }
        // Numbers are relative to the page: with First() at 8, pressing 3 sends "11".
        n += list.First();
    }
    if (classListSelectionWindow* box = Neighbours::ListWindow())
        box->SetMoreEnabled(false);
    list.ClearPage9();
    Send(std::to_string(n));
}

void classCommand::ToggleListItems(int n)
{
    classListSelectionWindow* box = Neighbours::ListWindow();
    if (!Active() || !box)
        return;
    // A negative first index is treated as 0.
    const int first = std::max(Active()->common->listMode->First(), 0);
    const int count = box->Count();
    if (n == -2) {
        for (int i = 0; i < count; ++i)
            box->SetChecked(i, false);
    } else if (n == -1) {
        // -1 inverts the eight items of the current page, stopping at the list's end.
        for (int i = first; i < first + 8 && i < count; ++i)
            box->SetChecked(i, !box->IsChecked(i));
    } else if (n >= 1 && first + n - 1 < count) {
        // The page number n toggles item first + n - 1, so first 8 and n 3 give item 10; numbers
        // past the list do nothing.
        box->SetChecked(first + n - 1, !box->IsChecked(first + n - 1));
    }
}

void classCommand::PayZeroAtAtmark()
{
    classCharacter* active = Active();
    // This does nothing unless the "pay 0" setting is on and a character is active.
    if (!config_.Pay0AtAtmark.load() || !active)
        return;
    // The note goes into the active character's HTML log before "pay 0" is sent.
    active->common->htmlLog->AddHtml(Sjis("pay 0 ↓<br />"), true, true);
    Send("pay 0");
}

}  // namespace Qor
