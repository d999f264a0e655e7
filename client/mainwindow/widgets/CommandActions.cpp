/*
 * Puts the main window's commands and game keys on Qt. The constructor makes one QAction per
 * command-table row. SetupActions gives each action its picture from the skin's button index and
 * sends its click either to classCommand or to a handler the window registered. PlaceInMenus lays
 * the actions out by the menu table, and ApplyConfig rebuilds the menus from the XML documents. A
 * 200 ms timer and the character-tab change run Refresh, which applies each row's rule. An
 * application-wide event filter turns key events into virtual-key input with TranslateKey, so
 * classCommand can claim a key before Qt's shortcuts do.
 */
#include "client/mainwindow/widgets/CommandActions.h"

#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/log/widgets/TextWindows.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/KeyStateFeeder.h"
#include "client/mainwindow/widgets/NumberDialogs.h"
#include "client/mainwindow/widgets/NumLock.h"
#include "controls/widgets/SEdit.h"
#include "foundation/Constants.h"
#include "foundation/XmlParser.h"
#include "client/log/MEdit.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"

#include <QAction>
#include <QApplication>
#include <QBitmap>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTabBar>
#include <QTimer>

#include <atomic>

namespace Qor {

using TextWindows::Bytes;
using TextWindows::Text;

namespace {

// Set by SetupActions when the button index cannot be read, and cleared by every construction. The
// static TerminateRequested reads it because the start-up may ask before it holds the object.
std::atomic<bool> g_terminateRequested{false};

// Keys of the Japanese keyboard that Qt names by their symbol: by the key's place (evdev
// code; X11 key codes are 8 more), so that Shift does not change them.
std::optional<int> ByScanCode(quint32 nativeScanCode)
{
    // Only the xcb platform is trusted for this table, and codes of 8 or less are refused so the
    // subtraction cannot wrap. For example, X11 code 48 gives evdev 40, which is Vk::Oem1.
    if (nativeScanCode <= 8 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    const quint32 evdev = nativeScanCode - 8;
    switch (evdev) {
    case 40: return Vk::Oem1;
    case 39: return Vk::OemPlus;
    case 12: return Vk::OemMinus;
    case 53: return Vk::Oem2;
    case 26: return Vk::Oem3;
    case 52: return Vk::OemPeriod;
    default:
        // evdev 2 gives '1', and evdev 5 gives '1' + 3 = '4'. The row ends with evdev 11, which
        // gives '0'.
        if (evdev >= 2 && evdev <= 10)  // the digit row: 1 .. 9, then 0
            return static_cast<int>('1' + evdev - 2);
        if (evdev == 11)
            return static_cast<int>('0');
        return std::nullopt;
    }
}

// Asked first when Qt marks the key as a keypad key. The keypad's Minus and Slash become the
// arithmetic codes here, while KeyCode would give them the Oem codes.
std::optional<int> KeypadCode(int key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return Vk::Numpad(key - Qt::Key_0);
    switch (key) {
    case Qt::Key_Asterisk: return Vk::Multiply;
    case Qt::Key_Plus: return Vk::Add;
    case Qt::Key_Minus: return Vk::Subtract;
    case Qt::Key_Slash: return Vk::Divide;
    case Qt::Key_Period: case Qt::Key_Comma: return Vk::Decimal;
    default: return std::nullopt;
    }
}

// Letters and digits map onto their ASCII upper-case codes, so Qt::Key_C gives 'A' + 2 = 'C'. F1
// to F12 are contiguous on both sides.
std::optional<int> KeyCode(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return Vk::F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return Vk::Back;
    case Qt::Key_Tab: case Qt::Key_Backtab: return Vk::Tab;
    case Qt::Key_Clear: return Vk::Clear;
    case Qt::Key_Return: case Qt::Key_Enter: return Vk::Return;
    case Qt::Key_Shift: return Vk::Shift;
    case Qt::Key_Control: return Vk::Control;
    case Qt::Key_Alt: case Qt::Key_AltGr: return Vk::Menu;
    case Qt::Key_Pause: return Vk::Pause;
    case Qt::Key_CapsLock: return Vk::Capital;
    case Qt::Key_Kanji: return Vk::Kanji;
    case Qt::Key_Henkan: return Vk::Convert;
    case Qt::Key_Muhenkan: return Vk::NonConvert;
    case Qt::Key_Escape: return Vk::Escape;
    case Qt::Key_Space: return Vk::Space;
    case Qt::Key_PageUp: return Vk::Prior;
    case Qt::Key_PageDown: return Vk::Next;
    case Qt::Key_End: return Vk::End;
    case Qt::Key_Home: return Vk::Home;
    case Qt::Key_Left: return Vk::Left;
    case Qt::Key_Up: return Vk::Up;
    case Qt::Key_Right: return Vk::Right;
    case Qt::Key_Down: return Vk::Down;
    case Qt::Key_Insert: return Vk::Insert;
    case Qt::Key_Delete: return Vk::Delete;
    case Qt::Key_Meta: case Qt::Key_Super_L: return Vk::LWin;
    case Qt::Key_Super_R: return Vk::RWin;
    case Qt::Key_Menu: return Vk::Apps;
    case Qt::Key_NumLock: return Vk::NumLock;
    case Qt::Key_ScrollLock: return Vk::Scroll;
    case Qt::Key_Colon: return Vk::Oem1;
    case Qt::Key_Semicolon: return Vk::OemPlus;
    case Qt::Key_Minus: return Vk::OemMinus;
    case Qt::Key_Slash: return Vk::Oem2;
    case Qt::Key_At: return Vk::Oem3;
    case Qt::Key_Period: return Vk::OemPeriod;
    case Qt::Key_Zenkaku_Hankaku: return Vk::Ime3;
    case Qt::Key_Hiragana_Katakana: return Vk::Ime0;
    default: return std::nullopt;
    }
}

}  // namespace

// The modifier bits are Shift 1, Ctrl 2 and Alt 4, so Ctrl+Shift gives 3. The code is taken from
// the first source that yields one: keypad, then the key's place, then Qt's key. With no code the
// caller lets the event go on untouched.
std::optional<TKeyInput> TranslateKey(const QKeyEvent& event)
{
    TKeyInput input;
    const Qt::KeyboardModifiers mods = event.modifiers();
    input.modifiers = (mods & Qt::ShiftModifier ? 1 : 0) | (mods & Qt::ControlModifier ? 2 : 0) |
                      (mods & Qt::AltModifier ? 4 : 0);
    input.repeat = event.isAutoRepeat();
    std::optional<int> code;
    if (mods & Qt::KeypadModifier)
        code = KeypadCode(event.key());
    if (!code)
        code = ByScanCode(event.nativeScanCode());
    if (!code)
        code = KeyCode(event.key());
    if (!code)
        return std::nullopt;
    input.vk = *code;
    return input;
}

bool TCommandActions::TerminateRequested()
{
    return g_terminateRequested.load();
}

// The order matters here. Every row's action must exist before SetupActions, PlaceInMenus and
// ApplyConfig call Action(id), and command_ must exist before Refresh asks it for rules.
TCommandActions::TCommandActions(TFormMain& form, classConfigEx& config)
    : QObject(&form), form_(form), config_(config), actions_(ActionTable().size(), nullptr)
{
    setObjectName(QStringLiteral("Commands"));
    g_terminateRequested = false;
    // SelectCharacters is dereferenced here, so it must be set before this object is made.
    command_ = std::make_unique<classCommand>(config_, *SelectCharacters, *this);
    // Every row has its action from the start, made here and nowhere else.
    for (const TActionRow& row : ActionTable()) {
        // The actions are children of the form, so the form owns them and frees them.
        auto* action = new QAction(QString::fromUtf8(row.caption), &form_);
        action->setObjectName(QString::fromLatin1(row.name));
        action->setCheckable(row.checkable);
        // actions_ is indexed by the row id, so ids must run below the table's row count. Action()
        // does not check the bounds.
        actions_[static_cast<std::size_t>(row.id)] = action;
    }
    popupLog_ = new QMenu(&form_);
    popupLog_->setObjectName(QStringLiteral("PopupMenuLog"));
    SetupActions();
    PlaceInMenus();
    if (TIeViewWidget* log = form_.LogViewWidget()) {
        log->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(log, &QWidget::customContextMenuRequested, this,
                [this, log](const QPoint& at) {
                    // With a selection the log's commands; without, the view's own menu.
                    if (log->View().IsTextSelected()) {
                        popupLog_->popup(log->mapToGlobal(at));
                    } else {
                        // A new standard menu is made for each request, and WA_DeleteOnClose frees
                        // it once it closes.
                        QMenu* own = log->createStandardContextMenu(at);
                        own->setAttribute(Qt::WA_DeleteOnClose);
                        own->popup(log->mapToGlobal(at));
                    }
                });
    }
    // The rules are polled every 200 ms because not every state they read raises a signal here. A
    // change of character tab refreshes at once.
    ruleTimer_ = new QTimer(this);
    connect(ruleTimer_, &QTimer::timeout, this, [this] { Refresh(); });
    ruleTimer_->start(200);
    connect(form_.SelectCharacterTab(), &QTabBar::currentChanged, this, [this] { Refresh(); });
    // Every key and focus event of the application now passes eventFilter. The destructor removes
    // the filter so Qt never calls into a freed object.
    qApp->installEventFilter(this);
    ApplyConfig();
    Refresh();
}

TCommandActions::~TCommandActions()
{
    qApp->removeEventFilter(this);
}

void TCommandActions::SetupActions()
{
    // The paths are built with backslashes and pass through Platform::Fs::Native only when Qt
    // loads a picture.
    const std::string folder = config_.GetSkinFolder() + "Buttons\\";
    const std::string indexPath = folder + "Index.txt";
    const std::optional<std::string> indexText = Platform::Fs::ReadFile(indexPath);
    // On this early return the actions keep only their table caption and check flag. They get no
    // icon, shortcut or click handler, setUp_ stays false, and the map action is not checked.
    if (!indexText) {
        Platform::Ui().ShowMessage(MissingButtonIndexText(indexPath), "Karvel", Platform::MessageIcon::Warning,
                                   Platform::MessageButtons::Ok);
        // The message loop does not run yet (an exit asked of it now would be lost): the
        // request is kept for the start-up, which then shuts down instead of running it.
        g_terminateRequested = true;
        return;
    }
    // A row whose picture file is absent falls back to NoImageFile in the same folder.
    const TButtonIndex index = TButtonIndex::Parse(*indexText);
    images_.clear();
    for (const TActionRow& row : ActionTable()) {
        QAction* action = Action(row.id);
        std::string file = folder + index.PictureFile(row.name);
        if (!Platform::Fs::Exists(file))
            file = folder + NoImageFile;
        QPixmap picture;
        // A failed load leaves the picture null, so the row gets a square that is all teal and
        // therefore fully transparent.
        try {
            picture.load(QString::fromStdString(Platform::Fs::Native(file)));
        } catch (const std::exception&) {
        }
        // Cut or extended to the index's size; the extension is teal, so transparent.
        QPixmap sized(index.width, index.height);
        sized.fill(QColor(0x00, 0x80, 0x80));
        if (!picture.isNull()) {
            QPainter painter(&sized);
            painter.drawPixmap(0, 0, picture);
        }
        // Teal pixels inside the picture itself also become transparent.
        sized.setMask(sized.createMaskFromColor(QColor(0x00, 0x80, 0x80), Qt::MaskInColor));
        images_.push_back(sized);
        action->setIcon(QIcon(sized));
        action->setText(QString::fromUtf8(row.caption));
        action->setStatusTip(QString::fromUtf8(row.hint));
        action->setToolTip(QString::fromUtf8(row.hint));
        action->setShortcut(QKeySequence(QString::fromLatin1(row.shortcut)));
        action->setShortcutContext(Qt::WindowShortcut);
        action->setCheckable(row.checkable);
        action->setProperty("rule", QString::fromLatin1(row.rule));
        // An action starts enabled only when the first character of its rule string is '0'.
        // Refresh then sets the state from classCommand::RuleFor.
        action->setEnabled(row.rule[0] == '0');
        form_.addAction(action);  // its shortcut works whatever menu shows it
        const TActionId id = row.id;
        connect(action, &QAction::triggered, this, [this, id, action] {
            // Qt toggles a checkable action before it emits triggered. For example, unchecked
            // becomes checked, the handler puts it back to unchecked, and Execute then checks it
            // as the command's own switch. An empty window handler counts as none.
            if (HandledByCommand(id)) {
                // The command inverts a switch itself: undo the click's own toggle first.
                if (action->isCheckable())
                    action->setChecked(!action->isChecked());
                command_->Execute(id);
            } else if (auto found = windowHandlers_.find(id); found != windowHandlers_.end() && found->second) {
                // A window switch reads the new check state from the action.
                found->second();
            }
        });
        if (row.id == TActionId::KarvelUpdate)
            action->setVisible(false);  // shown when an update is found
    }
    Action(TActionId::DispMap)->setChecked(true);  // the map window starts shown
    // This is reached only when the index was read.
    setUp_ = true;
}

void TCommandActions::PlaceInMenus()
{
    // The clearing pass runs in full before any adding, so a menu that the layout names many times
    // is cleared only once, and only its listed items remain, in the table's order.
    const auto& tops = form_.TopMenus();
    // The table decides the order: what the window put there first is laid out anew.
    for (const TMenuPlace& place : MenuLayout())
        if (place.menu >= 0 && place.menu < static_cast<int>(tops.size()) && tops[place.menu]->menu())
            tops[place.menu]->menu()->clear();
    for (const TMenuPlace& place : MenuLayout()) {
        QMenu* menu = place.menu == LogPopup ? popupLog_
                      : place.menu < static_cast<int>(tops.size()) ? tops[place.menu]->menu()
                                                                    : nullptr;
        if (!menu)
            continue;
        // A place with no action name is a separator. A name that is not in the action table is
        // skipped.
        if (!place.action)
            menu->addSeparator();
        else if (const TActionRow* row = FindAction(place.action))
            menu->addAction(Action(row->id));
    }
}

void TCommandActions::SetWindowHandler(TActionId id, std::function<void()> handler)
{
    // A second call for the same id replaces the first handler.
    windowHandlers_[id] = std::move(handler);
}

void TCommandActions::RegisterGameKeyWindow(QWidget* window)
{
    // QPointer makes a window that has been destroyed stop matching instead of dangling.
    gameWindows_.emplace_back(window);
}

void TCommandActions::RegisterGameKeyWindow(std::function<QWidget*()> window)
{
    gameWindowGetters_.push_back(std::move(window));
}

// This compares top-level windows, so any child of a registered window counts. TargetOf matches
// only the registered widget itself.
bool TCommandActions::IsGameKeyWindow(const QWidget* window) const
{
    if (!window)
        return false;
    for (const QPointer<QWidget>& w : gameWindows_)
        if (w && w->window() == window)
            return true;
    // Each getter is called on every check and may return null while its window does not exist.
    for (const auto& get : gameWindowGetters_)
        if (QWidget* made = get(); made && made->window() == window)
            return true;
    return false;
}

void TCommandActions::Refresh()
{
    for (const TActionRow& row : ActionTable()) {
        switch (command_->RuleFor(row.id)) {
        case TRuleResult::Enable: Action(row.id)->setEnabled(true); break;
        case TRuleResult::Disable: Action(row.id)->setEnabled(false); break;
        // Leave keeps whatever state the action has now, including one set through SetEnabled.
        case TRuleResult::Leave: break;
        }
    }
}

void TCommandActions::RemoveConfigMenus()
{
    TSEdit* input = form_.InputEdit();
    // QPointer entries skip actions that have already been freed elsewhere.
    for (const QPointer<QAction>& action : tagActions_) {
        if (!action)
            continue;
        if (input && input->PopupMenu())
            input->PopupMenu()->removeAction(action);
        if (QMenu* sub = action->menu())
            sub->deleteLater();
        action->deleteLater();  // one may be running its click right now
    }
    tagActions_.clear();
    // Every item of the master-magic menu goes, submenus included. The menu's own caption, hint
    // and visibility stay until ApplyConfig sets them again.
    if (QMenu* master = form_.MasterMagicMenu()) {
        const QList<QAction*> items = master->actions();
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            master->removeAction(*it);
            if (QMenu* sub = (*it)->menu())
                sub->deleteLater();
            (*it)->deleteLater();
        }
    }
}

// Recursive: a menu entry becomes a submenu that is a child of parent, and its children are built
// into it. A leaf becomes an action that captures copies of its steps and caption.
void TCommandActions::BuildMasterMagic(QMenu* parent, const std::vector<TMasterMagicEntry>& entries)
{
    for (const TMasterMagicEntry& entry : entries) {
        if (entry.isMenu) {
            QMenu* sub = new QMenu(Text(entry.caption), parent);
            sub->menuAction()->setStatusTip(Text(entry.hint));
            parent->addMenu(sub);
            BuildMasterMagic(sub, entry.children);
            continue;
        }
        auto* item = new QAction(Text(entry.caption), parent);
        item->setStatusTip(Text(entry.hint));
        const std::vector<TMasterMagicStep> steps = entry.steps;
        const std::string caption = entry.caption;
        connect(item, &QAction::triggered, this, [this, steps, caption] {
            // The run works on its own copy: a reload during a dialog frees this item.
            std::vector<TMasterMagicStep> copy = steps;
            const std::string title = caption;
            // With no SelectCharacters the click does nothing.
            if (SelectCharacters)
                RunMasterMagic(std::move(copy), title, *this, *SelectCharacters);
        });
        parent->addAction(item);
    }
}

void TCommandActions::ApplyConfig()
{
    // The XML menus, built anew on every apply.
    RemoveConfigMenus();
    if (TSEdit* input = form_.InputEdit(); input && input->PopupMenu()) {
        QMenu* popup = input->PopupMenu();
        // The count is taken before the separator is added, so the separator is the first of the
        // recorded tag actions.
        const int before = static_cast<int>(popup->actions().size());
        popup->addSeparator();
        TextWindows::AddTagMenu(popup, TagMenu::Entries(config_.TagMenuParser.Document), input);
        const QList<QAction*> all = popup->actions();
        for (int i = before; i < static_cast<int>(all.size()); ++i)
            tagActions_.emplace_back(all[i]);
    }
    if (QMenu* master = form_.MasterMagicMenu()) {
        const TMasterMagicMenu menu = MasterMagicMenu(config_.MasterMagicMenuParser.Document);
        if (menu.caption)
            master->menuAction()->setText(Text(*menu.caption));
        if (menu.hint)
            master->menuAction()->setStatusTip(Text(*menu.hint));
        BuildMasterMagic(master, menu.entries);
        master->menuAction()->setVisible(config_.MasterMagicMenu.load());
    }

    auto& log = *config_.LogEdit;
    SetChecked(TActionId::LogTagDeleteCutCopy, log.LogTagDeleteCutCopy.load());
    SetChecked(TActionId::LogTagDeleteAlways, log.LogTagDeleteAlways.load());
    SetChecked(TActionId::LogTimeDelete, log.LogTimeDelete.load());
    SetChecked(TActionId::LogNameDelete, log.LogNameDelete.load());
    SetChecked(TActionId::LogTagCancel, log.LogTagCancel.load());
    // Always implies CutCopy. With Always on and CutCopy off in the settings, CutCopy is written
    // as true, checked, and greyed out so it cannot be unchecked.
    if (log.LogTagDeleteAlways.load()) {
        log.LogTagDeleteCutCopy = true;
        SetChecked(TActionId::LogTagDeleteCutCopy, true);
    }
    SetEnabled(TActionId::LogTagDeleteCutCopy, !log.LogTagDeleteAlways.load());
}

// ---- keys ---------------------------------------------------------------------------------

TKeyTarget TCommandActions::TargetOf(QObject* watched) const
{
    if (watched == form_.EditDummy())
        return TKeyTarget::Game;
    TIeViewWidget* log = form_.LogViewWidget();
    if (log && (watched == log || watched == log->viewport()))
        return TKeyTarget::LogView;
    for (const QPointer<QWidget>& window : gameWindows_)
        if (window && watched == window)
            return TKeyTarget::Game;
    for (const auto& window : gameWindowGetters_)
        if (QWidget* made = window(); made && watched == made)
            return TKeyTarget::Game;
    return TKeyTarget::Other;
}

bool TCommandActions::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The key table's Shift, Ctrl and Alt are those of this event before any key acts on it
    // (the walk reads them).
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride)
        if (TKeyStateFeeder* keys = TKeyStateFeeder::Installed())
            keys->FollowModifiers(*static_cast<QKeyEvent*>(event));
    // A key release does not end walking when it is an auto-repeat or when it reaches a widget
    // without focus. The release still goes on to the widget.
    if (type == QEvent::KeyRelease && watched->isWidgetType() && TargetOf(watched) != TKeyTarget::Other &&
        !static_cast<QKeyEvent*>(event)->isAutoRepeat() && watched == QApplication::focusWidget()) {
        // A released key ends the walking it began.
        if (SelectCharacters)
            SelectCharacters->MoveKeyUp();
        return false;
    }
    if (type == QEvent::FocusIn && TargetOf(watched) == TKeyTarget::LogView)
        logFocusByMouse_ = static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason;
    // Only KeyPress and ShortcutOverride go on to translation and dispatch. Every other event is
    // left to Qt.
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    std::optional<TKeyInput> input = TranslateKey(*key);
    if (!input)
        return false;
    input->target = TargetOf(watched);
    // A key held down that the window system gave as released and pressed again is a repeat.
    if (const TKeyStateFeeder* keys = TKeyStateFeeder::Installed(); keys && keys->Repeated(*key))
        input->repeat = true;
    // A key that its widget leaves goes on to the parents: only its first receiver, the
    // focus widget, dispatches it.
    if (QWidget* focus = QApplication::focusWidget(); focus && watched != focus)
        return false;
    // PageUp and PageDown of a game-key window scroll the active log: they go on to the log
    // view instead of the dispatcher (with Alt they stay system keys for the dispatcher).
    if (input->target == TKeyTarget::Game && (input->vk == Vk::Prior || input->vk == Vk::Next) &&
        !(input->modifiers & 4)) {
        if (type == QEvent::ShortcutOverride)
            return false;
        if (TIeViewWidget* log = form_.LogViewWidget()) {
            // The copy also passes this filter, but its target is LogView, so it is not redirected
            // again.
            QKeyEvent toLog(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat());
            QApplication::sendEvent(log, &toLog);
        }
        key->accept();
        return true;
    }
    if (type == QEvent::ShortcutOverride) {
        // Claim the keys the dispatcher takes, so no shortcut or mnemonic comes first.
        if (command_->DecideKey(*input).handled) {
            key->accept();
            return true;
        }
        return false;
    }
    if (command_->DispatchKey(*input)) {
        key->accept();
        return true;
    }
    return false;
}

// ---- classCommandHost ---------------------------------------------------------------------

bool TCommandActions::ApplicationActive() const
{
    // The application counts as active when Qt says so or when any of its windows is active.
    return QGuiApplication::applicationState() == Qt::ApplicationActive || QApplication::activeWindow() != nullptr;
}

void TCommandActions::FocusInputEdit()
{
    if (QWidget* input = form_.InputEditWidget())
        input->setFocus(Qt::TabFocusReason);
}

void TCommandActions::ListWindowOk()
{
    // Nothing happens until the list window sets its handler.
    if (listOk_)
        listOk_();
}

// Shows the number dialog modally in the configured fonts and colours. A colour is applied only
// when TextWindows::Color yields one. Returns the field's text on OK and nothing on cancel.
std::optional<std::string> TCommandActions::AskCalculator(const QString& caption)
{
    auto* dialog = new TIntInputDialog(&form_);
    dialog->setWindowTitle(caption);
    dialog->SetSendButton(QString::fromUtf8("送信"));
    QFont font = dialog->font();
    font.setFamilies(TextWindows::Font(config_.Font->GetEditFontName(), 0).families());  // with its stand-in
    dialog->setFont(font);
    dialog->SetButtonFamilies(TextWindows::Font(config_.Font->GetBaseFontName(), 0).families());
    QPalette palette = dialog->palette();
    if (auto c = TextWindows::Color(config_.BaseColorValue.load(), dialog))
        palette.setColor(QPalette::Window, *c);
    if (auto c = TextWindows::Color(config_.BaseFontColorValue.load(), dialog))
        palette.setColor(QPalette::WindowText, *c);
    if (auto c = TextWindows::Color(config_.EditBackgroundColorValue.load(), dialog))
        palette.setColor(QPalette::Base, *c);
    if (auto c = TextWindows::Color(config_.EditFontColorValue.load(), dialog))
        palette.setColor(QPalette::Text, *c);
    dialog->setPalette(palette);
    const bool ok = dialog->exec() == QDialog::Accepted;
    std::optional<std::string> text;
    if (ok)
        text = dialog->FieldText();
    delete dialog;
    // Whatever the answer, focus goes back to EditDummy and the form is activated, so the next
    // keys are game keys again.
    form_.EditDummy()->setFocus(Qt::OtherFocusReason);
    form_.activateWindow();
    return text;
}

std::optional<std::string> TCommandActions::AskAmount()
{
    return AskCalculator(QString::fromUtf8("支払い金額"));
}

bool TCommandActions::Confirm(const std::string& text, const std::string& caption)
{
    return Platform::Ui().ShowMessage(text, caption, Platform::MessageIcon::Question,
                                      Platform::MessageButtons::OkCancel) == Platform::MessageResult::Ok;
}

std::optional<std::string> TCommandActions::AskNumber(const std::string& caption)
{
    return AskCalculator(Text(caption));
}

// Uses the input line's font, or a default QFont when there is no input widget. Cancel gives
// nothing.
std::optional<std::string> TCommandActions::AskText(const std::string& prompt)
{
    std::string value;
    const QFont font = form_.InputEditWidget() ? form_.InputEditWidget()->font() : QFont();
    if (!TStringDialog::Execute(value, "Karvel", prompt, true, &font, &form_))
        return std::nullopt;
    return value;
}

// Unlike the prompt-only form, no font is passed.
std::optional<std::string> TCommandActions::AskText(const std::string& caption, const std::string& prompt)
{
    std::string value;
    if (!TStringDialog::Execute(value, caption, prompt, false, nullptr, &form_))
        return std::nullopt;
    return value;
}

void TCommandActions::InsertIntoInput(const std::string& text)
{
    // This does nothing when the form has no input line.
    if (TSEdit* input = form_.InputEdit())
        input->KeyInput(text);
}

bool TCommandActions::IsChecked(TActionId id) const
{
    // id must be a row of the action table, because Action() indexes actions_ without a check.
    return Action(id)->isChecked();
}

void TCommandActions::SetChecked(TActionId id, bool checked)
{
    Action(id)->setChecked(checked);
}

void TCommandActions::SetEnabled(TActionId id, bool enabled)
{
    Action(id)->setEnabled(enabled);
}

void TCommandActions::RunWindowAction(TActionId id)
{
    // The key runs the action as its menu item would (a switch toggles its check mark).
    Action(id)->trigger();
}

void TCommandActions::Later(int ms, std::function<void()> work)
{
    // With this as the context object, Qt drops the work if this object is destroyed before the
    // timer fires.
    QTimer::singleShot(ms, this, std::move(work));
}

// Suggests LogBuffer.html in the program folder and adds .html to a bare name. If the folder
// lookup throws, the dialog keeps its default folder. Returns nothing on cancel or when no file is
// chosen.
std::optional<std::string> TCommandActions::AskLogSaveFile()
{
    QFileDialog dialog(&form_, QString::fromUtf8("バッファー内のログに名前を付けて保存"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("html"));
    try {
        dialog.setDirectory(QString::fromStdString(Platform::Fs::Native(Platform::Fs::ProgramFolder())));
    } catch (const std::exception&) {
    }
    dialog.selectFile(QStringLiteral("LogBuffer.html"));
    dialog.setNameFilters({QString::fromUtf8("HTML files (*.html *.htm)"), QString::fromUtf8("すべてのファイル (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return Platform::Fs::FromNative(dialog.selectedFiles().first().toStdString());
}

}  // namespace Qor

namespace Qor {

void TCommandActions::ForceNumLockOn()
{
    // The call is qualified so that it reaches the free function. Unqualified, lookup would find
    // this member and call it again without end.
    Qor::ForceNumLockOn();
}

}  // namespace Qor
