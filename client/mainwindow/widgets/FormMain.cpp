/*
 * Builds and runs the main window: the character tabs over a vertical splitter that holds the log
 * view and the input line, a three-panel status bar, and the top menus, which appear only through
 * the tool bars' menu bar. The constructor makes the controls and menus. FormCreate, called
 * afterwards, installs the window into the process-wide hooks and runs the start-up steps in a
 * fixed order, because later steps use objects made by earlier ones (commands_, ListWindow,
 * inputLine_). Tab clicks, drags and wheel turns arrive through eventFilter. Focus changes go
 * through ApplyFocus, and FormCloseQuery performs the shut-down once. The remaining methods answer
 * the hook interfaces that other parts call through the globals SelectCharacters, StatusBars and
 * PosMemory.
 */
#include "client/mainwindow/widgets/FormMain.h"

#include "client/characters/CommonData.h"
#include "client/characters/ListCharacters.h"
#include "client/characters/SaveData.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/PosMemory.h"
#include "client/log/IeView.h"
#include "client/log/PrivMessage.h"
#include "client/log/widgets/FormDebug.h"
#include "client/log/widgets/FormImage.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/log/widgets/TextWindows.h"
#include "client/mainwindow/FormMainRules.h"
#include "client/mainwindow/Music.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/StatusBars.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/Docking.h"
#include "client/mainwindow/widgets/ListWindow.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"
#include "controls/widgets/HintPause.h"
#include "controls/widgets/SEdit.h"
#include "controls/widgets/WindowDockVcl.h"
#include "foundation/Constants.h"
#include "platform/Cp932.h"
#include "platform/Detached.h"
#include "platform/Exception.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "platform/qt/DesktopOpener.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <mutex>

namespace Qor {

// Set by FormCreate. Being a QPointer, it reads null again once the window is destroyed.
QPointer<TFormMain> FormMain;

namespace {

using TextWindows::Bytes;
using TextWindows::Text;

// Turns a UTF-8 literal, such as the Japanese menu captions below, into a QString.
QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// Used for the exception text in LoadMenuText. A text that cannot be converted throws instead of
// returning.
std::string Sjis(const char* utf8)
{
    return Platform::Cp932::FromUtf8OrThrow(utf8);
}

// A tab's text as the tab bar draws it: "&" stands for itself.
QString TabLabel(const std::string& cp932)
{
    // Each "&" is doubled so the tab bar does not read it as a mnemonic: a name "A&B" becomes
    // "A&&B" and shows as "A&B".
    return Text(cp932).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// A tool tip that shows a server's text as it stands (Qt would read markup in it).
QString PlainToolTip(const std::string& cp932)
{
    // The text is escaped into rich text that shows it verbatim, with its line breaks kept and no
    // wrapping.
    return Qt::convertFromPlainText(Text(cp932), Qt::WhiteSpaceNoWrap);
}

// The main window's status bar as the status texts write it.
class TQtStatusPanels final : public TStatusPanels {
public:
    // The labels are held as QPointers, so a label deleted with the status bar reads null and
    // SetPanelText skips it.
    explicit TQtStatusPanels(const std::vector<QLabel*>& panels) : panels_(panels.begin(), panels.end()) {}
    void SetPanelText(int panel, const std::string& text) override
    {
        // A panel index outside the labels, or a deleted label, drops the text silently.
        if (panel >= 0 && panel < static_cast<int>(panels_.size()) && panels_[panel])
            panels_[panel]->setText(Text(text));
    }

private:
    std::vector<QPointer<QLabel>> panels_;
};

// Guards g_launcher. Both LaunchProgram and OpenWithDesktop copy it under the lock and call the
// copy after releasing it, so the lock is never held during a launch.
std::mutex g_launcherMutex;
TFormMain::ProgramLauncher g_launcher;

} // namespace

// ---- companion programs -------------------------------------------------------------------

void TFormMain::SetProgramLauncher(ProgramLauncher launcher)
{
    std::lock_guard lock(g_launcherMutex);
    g_launcher = std::move(launcher);
}

// With a launcher installed, the launcher does the whole job. Otherwise the CP932 path is turned
// into a native path, and a path that cannot be converted makes the call return false without
// starting anything.
bool TFormMain::LaunchProgram(const std::string& cp932Path, const std::vector<std::string>& args)
{
    ProgramLauncher launcher;
    {
        std::lock_guard lock(g_launcherMutex);
        launcher = g_launcher;
    }
    if (launcher)
        return launcher(cp932Path, args);
    std::string native;
    try {
        native = Platform::Fs::Native(cp932Path);
    } catch (const std::exception&) {
        return false;
    }
    // The arguments go out in the system's encoding, as the program's own path does.
    std::vector<std::string> arguments;
    arguments.reserve(args.size());
    for (const std::string& arg : args)
        arguments.push_back(Text(arg).toLocal8Bit().toStdString());
    return Platform::StartDetached(native, arguments);
}

// With a launcher installed, the desktop opener program is started with the single argument, and
// failed runs when the launcher reports false. Without one, the platform's desktop opener gets the
// text and the failure callback.
void TFormMain::OpenWithDesktop(const std::string& cp932Argument, std::function<void()> failed)
{
    ProgramLauncher launcher;
    {
        std::lock_guard lock(g_launcherMutex);
        launcher = g_launcher;
    }
    if (launcher) {
        if (!launcher(Platform::DesktopOpenerProgram, {cp932Argument}) && failed)
            failed();
        return;
    }
    Platform::OpenWithDesktop(Text(cp932Argument), std::move(failed));
}

// ---- construction -------------------------------------------------------------------------

TFormMain::TFormMain(classConfigEx& config)
    : config_(config),
      pictureReload_([self = QPointer<TFormMain>(this)](const std::string& failure, const std::string& aliasNotice) {
          // A non-empty failure text is shown as a warning. The alias notice goes to the window
          // only while it still exists, which the captured QPointer checks because the callback
          // may run after the window is gone.
          if (!failure.empty())
              Platform::Ui().ShowMessage(failure, "Karvel", Platform::MessageIcon::Warning,
                                         Platform::MessageButtons::Ok);
          if (self)
              self->TellAliasNotice(aliasNotice);
      })
{
    setWindowTitle(QStringLiteral("Karvel"));
    // inputEditor_ wraps inputEdit_, so it can only be made after BuildControls has created that
    // control.
    BuildControls();
    BuildMenus();
    // Edge snapping to the screen and the client's other windows.
    auto* windowDock = new TWindowDockVcl(this);
    windowDock->setObjectName(QStringLiteral("WindowDockVcl"));
    windowDock->SetDockOtherWindow(true);
    inputEditor_ = std::make_unique<TInputEditorOf<TSEdit>>(*inputEdit_);
}

TFormMain::~TFormMain()
{
    // Each hook is cleared only while it still points at this window, so hooks that another window
    // installed since are left in place.
    if (MainWindowHooks::Installed() == this)
        MainWindowHooks::Install(nullptr);
    if (classOpenCharactersWindow::Installed() == this)
        classOpenCharactersWindow::Install(nullptr);
    if (ThreadNeighbours::Windows() == this)
        ThreadNeighbours::InstallWindows(nullptr);
    config_.SetWindowHooks(nullptr);
    if (StatusBars && StatusBars->MainStatusBar() == statusBarLink_.get())
        StatusBars->SetMainStatusBar(nullptr);
    // The list window goes first, then the log view (a child).
    delete ListWindow;
    // ListWindow is a process-wide pointer, reset here so that nothing uses the deleted window.
    ListWindow = nullptr;
    // Released while the editor, the configuration and the window it was given are still whole.
    inputLine_.reset();
}

void TFormMain::BuildControls()
{
    // The focus for the game keys: parked outside the window.
    editDummy_ = new QLineEdit(this);
    // Kept off-screen at x = -100: it is a focus target, never something to see. It is read-only,
    // holds at most one character and has the input method turned off, so keystrokes typed into it
    // leave no text. Its FocusOut reaches eventFilter.
    editDummy_->setObjectName(QStringLiteral("EditDummy"));
    editDummy_->setGeometry(-100, 0, 20, 20);
    editDummy_->setReadOnly(true);
    editDummy_->setMaxLength(1);
    editDummy_->setAttribute(Qt::WA_InputMethodEnabled, false);
    editDummy_->installEventFilter(this);

    // The client area holds the tab control; the tool-bar docks above and below it
    // (Docking.h) stand in this area's layout, so that turning the tabs to another side
    // moves only the tabs.
    auto* clientArea = new QWidget(this);
    clientArea->setObjectName(QStringLiteral("ClientArea"));
    auto* clientLayout = new QVBoxLayout(clientArea);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);
    tabControl_ = new QWidget(clientArea);
    tabControl_->setObjectName(QStringLiteral("SelectCharacterTab"));
    clientLayout->addWidget(tabControl_, 1);
    auto* layout = new QVBoxLayout(tabControl_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tabBar_ = new QTabBar(tabControl_);
    tabBar_->setFocusPolicy(Qt::NoFocus);
    tabBar_->setExpanding(false);
    tabBar_->setUsesScrollButtons(true);
    tabBar_->setIconSize(QSize(12, 12));
    tabBar_->setContextMenuPolicy(Qt::CustomContextMenu);
    tabBar_->installEventFilter(this);
    // Code that changes the current tab itself blocks this signal with QSignalBlocker and calls
    // SetActive on its own.
    connect(tabBar_, &QTabBar::currentChanged, this, [this](int) { SelectCharacterTabChange(); });
    connect(tabBar_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { TabContextMenu(p); });
    layout->addWidget(tabBar_);

    splitter_ = new QSplitter(Qt::Vertical, tabControl_);
    splitter_->setObjectName(QStringLiteral("Splitter"));
    // Neither the log area nor the input line can be dragged down to zero height. The input line
    // also keeps at least 50 pixels.
    splitter_->setChildrenCollapsible(false);
    // The log view fills its area; a list window docked beside the log takes a side of it.
    logArea_ = new QWidget(splitter_);
    logArea_->setObjectName(QStringLiteral("LogArea"));
    auto* logLayout = new QHBoxLayout(logArea_);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logView_ = new TIeViewWidget(logArea_);
    logView_->setFocusPolicy(Qt::ClickFocus);
    logLayout->addWidget(logView_);
    inputEdit_ = new TSEdit(splitter_);
    inputEdit_->setObjectName(QStringLiteral("InputEdit"));
    inputEdit_->SetWantTabs(false);
    inputEdit_->SetAddLineAtDownLast(true);
    inputEdit_->SetWithCppWebBrowser(true);
    inputEdit_->setMinimumHeight(50);
    // Keys go to inputLine_, which InputEditKeyDown checks because it is made only in FormCreate.
    inputEdit_->OnKeyDown = [this](int& key, TShiftState shift) { InputEditKeyDown(key, shift); };
    inputEdit_->OnEnter = [this] { ApplyFocus(TFocusEvent::InputEditEnter); };
    inputEdit_->OnExit = [this] { ApplyFocus(TFocusEvent::InputEditExit); };
    inputEdit_->setContextMenuPolicy(Qt::DefaultContextMenu);
    splitter_->addWidget(logArea_);
    splitter_->addWidget(inputEdit_);
    // When the window is resized, the log area takes all the change and the input line keeps its
    // height.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    layout->addWidget(splitter_, 1);
    setCentralWidget(clientArea);

    // Three panels: "Safety" (drawn by the application's events), the mode, the texts.
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setFixedHeight(22);
    bar->setSizeGripEnabled(true);
    // These are the panels' minimum widths. The third panel gets stretch 1, so it takes whatever
    // width is left.
    const int widths[] = {38, 40, 50};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(bar);
        label->setTextFormat(Qt::PlainText);  // the texts may come from a server
        label->setMinimumWidth(widths[i]);
        if (i == 0)
            label->setObjectName(QStringLiteral("Safety"));
        bar->addWidget(label, i == 2 ? 1 : 0);
        statusPanels_.push_back(label);
    }
    // The adapter keeps its own copy of the label list. FormCreate step 1 hands it to StatusBars.
    statusBarLink_ = std::make_unique<TQtStatusPanels>(statusPanels_);
}

void TFormMain::BuildMenus()
{
    // The main menu shows only in the menu bar of the tool bars (Docking.h).
    auto addMenu = [&](const char* caption, const char* name) {
        // Each top menu's action is appended to topMenus_ in creation order, and that position is
        // the index that Menu.txt's changes use in LoadMenuText. File is 0, Character 1 and so on,
        // up to the master magic menu at 8.
        auto* menu = new QMenu(Utf8(caption), this);
        menu->setObjectName(QString::fromLatin1(name));
        topMenus_.push_back(menu->menuAction());
        return menu;
    };
    // The command table's actions fill these menus (TCommandActions::PlaceInMenus).
    addMenu("ファイル(&F)", "MenuFile");
    menuCharacter_ = addMenu("キャラクター(&C)", "MenuCharacter");
    addMenu("操作(&O)", "MenuControl");
    addMenu("行動(&A)", "MenuAction");
    addMenu("魔法(&M)", "MenuMagic");
    addMenu("表示(&D)", "MenuDisp");
    addMenu("ツール(&T)", "MenuTool");
    // The debug menu's caption is a single space. Its only item opens the debug window.
    QMenu* debug = addMenu(" ", "MenuDebug");
    masterMagicMenu_ = addMenu("超魔法(&S)", "MasterMagicMenu");
    masterMagicMenu_->menuAction()->setStatusTip(Utf8("マスター魔法"));
    // Hidden until SetMasterMagicMenuVisible shows it.
    masterMagicMenu_->menuAction()->setVisible(false);

    debugMode_ = new QAction(Utf8("デバッグモード"), this);
    debugMode_->setObjectName(QStringLiteral("N17"));
    connect(debugMode_, &QAction::triggered, this, [this] { ShowDebugWindow(); });
    debug->addAction(debugMode_);

    // Filled in InstallOwnCommands with popupCloseTab_. TabContextMenu opens it over a tab.
    popupMenuTab_ = new QMenu(this);
}

// The handlers of the command table's rows that this window runs itself, and the actions it
// keeps at hand.
void TFormMain::InstallOwnCommands()
{
    // This needs commands_, so FormCreate calls it only after making TCommandActions. The actions
    // are cached here because the focus, send-mode and log code read their check marks directly.
    loud_ = commands_->Action(TActionId::Loud);
    allTabSend_ = commands_->Action(TActionId::AllTabSend);
    logScrollStop_ = commands_->Action(TActionId::LogScrollStop);
    logAutoSave_ = commands_->Action(TActionId::LogAutoSave);
    closeTab_ = commands_->Action(TActionId::CloseTab);
    createCharacter_ = commands_->Action(TActionId::CreateCharacter);
    // This action borrows CloseTab's icon and text but has its own trigger. TabContextMenu
    // rewrites its texts for each tab it opens on.
    popupCloseTab_ = new QAction(closeTab_->icon(), closeTab_->text(), this);
    popupCloseTab_->setObjectName(QStringLiteral("PopupCloseTab"));
    connect(popupCloseTab_, &QAction::triggered, this, [this] {
        // By the character's name: the tabs may have moved while the popup was open.
        if (SelectCharacters)
            if (const int tab = SelectCharacters->IndexOf(popupTabName_); tab >= 0)
                CloseTabAt(tab);
    });
    popupMenuTab_->addAction(popupCloseTab_);

    commands_->SetWindowHandler(TActionId::CreateCharacter, [] {
        // The wizard is started from the companion path. If it cannot be started, a warning naming
        // the path is shown.
        const std::string path = FormMainRules::CompanionPath("KarvelNewCharacter.exe");
        if (!LaunchProgram(path, {}))
            Platform::Ui().ShowMessage(FormMainRules::NoWizardText(path), "Karvel", Platform::MessageIcon::Warning,
                                       Platform::MessageButtons::Ok);
    });
    commands_->SetWindowHandler(TActionId::Exit, [this] { close(); });
    commands_->SetWindowHandler(TActionId::Open, [] {
        if (SelectCharacters)
            SelectCharacters->ConnectActive();
    });
    commands_->SetWindowHandler(TActionId::Close, [] {
        if (SelectCharacters)
            SelectCharacters->SendToActive("exit\n");
    });
    commands_->SetWindowHandler(TActionId::CloseTab, [this] {
        if (SelectCharacters && SelectCharacters->Active())
            CloseTabAt(SelectCharacters->ActiveIndex());
    });
    commands_->SetWindowHandler(TActionId::Loud, [this] {
        // Slot 0 of sendModeTag_ belongs to Loud and slot 1 to AllTabSend, the same mapping that
        // Tag and SetTag use.
        sendModeTag_[0] = 0;
        const bool inputActive = focusWidget() == inputEdit_;
        // This picks the same colours as ApplyFocus. Without focus in the input line, the disabled
        // colour is used. With focus, the loud colour is used while Loud is checked, and the
        // normal background otherwise.
        SetInputColour(!inputActive ? config_.EditBackgroundDisableColorValue.load()
                                    : loud_->isChecked() ? config_.EditLoudColorValue.load()
                                                         : config_.EditBackgroundColorValue.load());
    });
    commands_->SetWindowHandler(TActionId::AllTabSend, [this] { sendModeTag_[1] = 0; });
    // The click's own toggle is the whole command: LogScrollStopped reads the check mark.
    commands_->SetWindowHandler(TActionId::LogScrollStop, [] {});
    commands_->SetWindowHandler(TActionId::LogAutoSave, [this] {
        if (SelectCharacters && SelectCharacters->Active())
            SelectCharacters->Active()->common->flags->logToFile = logAutoSave_->isChecked();
    });
    // The map window's toggle (checked: the map window starts shown).
    QAction* dispMap = commands_->Action(TActionId::DispMap);
    // The action pointer is captured directly, so the handler reads the check state that the click
    // has just set.
    commands_->SetWindowHandler(TActionId::DispMap, [dispMap] { MapCommands::DispMap(dispMap->isChecked()); });
}

// ---- FormCreate ---------------------------------------------------------------------------

void TFormMain::FormCreate()
{
    // The hooks are installed before anything else, so that the objects made in the following
    // steps can already reach the window through them.
    FormMain = this;
    MainWindowHooks::Install(this);
    classOpenCharactersWindow::Install(this);
    ThreadNeighbours::InstallWindows(this);

    // 1. The status texts.
    if (StatusBars)
        StatusBars->SetMainStatusBar(statusBarLink_.get());
    // 2. The log view was made with the window's controls.
    // 3. The registered characters.
    ListCharacters.reset(new classListCharacters(config_.MaxCharacterCount.load(), ""));
    // 4. The command table's actions, their pictures and the game keys.
    commands_ = new TCommandActions(*this, config_);
    // A skin without its button index was reported: the program ends, nothing more is made.
    if (TCommandActions::TerminateRequested())
        return;
    InstallOwnCommands();
    // 5. The list window, hidden over the character tabs.
    ListWindow = new TListWindow(tabControl_, config_, width() - 100);
    ListWindow->SetLogArea(logArea_);
    // 6. The stored place and size.
    if (PosMemory) {
        const auto& pos = *PosMemory->FormMain;
        move(pos.Left, pos.Top);
        // A stored size is raised to at least 200 by 150: a stored width of 50, for example,
        // becomes 200.
        resize(std::max(pos.Width, 200), std::max(pos.Height, 150));
    }
    // Set even without stored positions. It tells FormCloseQuery that the stored place was taken
    // in, so writing the window's place back cannot overwrite it with a default.
    placed_ = true;
    // SelectCharacters is dereferenced here, so it has to exist by this point of the start-up.
    inputLine_ = std::make_unique<classInputLine>(*inputEditor_, *this, config_, *SelectCharacters);
    // 7. The skin's log style.
    logView_->View().SetStyleSheetHref(classIeView::FileUrl(SkinLogStyleSheet(config_)), -1);
    // 8. The log view gives the focus to the game keys.
    logView_->View().OnEnter = [this] {
        // A click keeps the focus, so the log's keys (Ctrl+C, Ctrl+X, Delete) reach it.
        if (!(commands_ && commands_->LogFocusedByMouse()))
            editDummy_->setFocus(Qt::OtherFocusReason);
    };
    // 9. The title picture while no tab is open.
    classSelectCharacters::ShowTitle(config_);
    // 10. The tab icons.
    LoadTabIcons();
    // 11. The Character menu.
    BuildCharacterMenu();
    // 12. No character yet: the new-character wizard.
    const bool noCharacter = ListCharacters->count == 0;
    // The wizard is started by triggering the action, the same path a click on it takes.
    if (noCharacter)
        createCharacter_->trigger();
    // 13. The updater.
    if (const auto args = FormMainRules::UpdaterArguments(noCharacter, config_.Other->KarvelUpdateAutoUpdate.load(),
                                                          config_.Other->KarvelUpdateAutoCheck.load())) {
        std::vector<std::string> list;
        std::string rest = *args;
        // The argument string is split at every space. For example, "-a -b" becomes "-a" and "-b",
        // and the text after the last space becomes the final argument.
        for (std::size_t p; (p = rest.find(' ')) != std::string::npos; rest.erase(0, p + 1))
            list.push_back(rest.substr(0, p));
        list.push_back(rest);
        LaunchProgram(FormMainRules::CompanionPath("KarvelUpdate.exe"), list);  // a missing updater goes unnoticed
    }
    // 14. The list window answers OK to the list keys; its keys are game keys.
    if (commands_) {
        commands_->SetListOkHandler([this] {
            if (ListWindow)
                ListWindow->Ok();
        });
        // The list's own control is registered, so keys pressed in it act as game keys.
        commands_->RegisterGameKeyWindow(ListWindow->List);
    }
    // A list answered or left with the focus in it hands the keys back to the game keys.
    ListWindow->OnHiddenWithFocus = [this] { editDummy_->setFocus(Qt::OtherFocusReason); };
    // The list window may grow to 100 pixels less than the window's width, but never below 300.
    ListWindow->SetMaxWidth(std::max(300, width() - 100));
    // 15. Tool tips stay 30 seconds.
    minimizedByApp_ = false;
    THintPause::Install(FormMainRules::HintPauseMs);
    // 16. The skin's menu captions (a skin without Menu.txt is reported by the caller).
    LoadMenuText();
    // 17.
    allOpenRunning_ = false;
    // The companions' macros.
    StartMacroServer();
    // Connect-all, the application's activation and minimising, power, the Safety panel.
    ConnectApplicationEvents();
}

void TFormMain::LoadTabIcons()
{
    tabIcons_.clear();
    const std::string path = config_.GetSkinFolder() + SkinIconsFolder + SkinTabFile;
    QPixmap strip;
    try {
        strip.load(QString::fromStdString(Platform::Fs::Native(path)));
    } catch (const std::exception&) {
    }
    if (strip.isNull())
        return;
    // Pure teal (0, 128, 128) becomes transparent.
    strip.setMask(strip.createMaskFromColor(QColor(0x00, 0x80, 0x80), Qt::MaskInColor));
    // The strip is cut into 12-pixel squares from the left. A 40-pixel strip gives three icons,
    // and its last 4 columns are dropped. A strip that is missing or fails to load leaves the tabs
    // without icons.
    for (int x = 0; x + 12 <= strip.width(); x += 12)
        tabIcons_.emplace_back(strip.copy(x, 0, 12, 12));
}

void TFormMain::BuildCharacterMenu()
{
    // The old items are deleted, so a rebuild never leaves duplicates in the Character menu.
    for (QAction* item : characterItems_)
        delete item;
    characterItems_.clear();
    for (int n = 0; n < ListCharacters->count; ++n) {
        const std::string caption = FormMainRules::CharacterMenuCaption(n, ListCharacters->names[n]);
        const std::string hint = FormMainRules::CharacterMenuHint(ListCharacters->locations[n]);
        auto* item = new QAction(Text(caption), menuCharacter_);
        // The item's number is the character's place in ListCharacters, and the click handler
        // passes it back to CharacterMenuClick.
        item->setData(n);
        item->setCheckable(true);
        // The raw CP932 caption is kept next to the converted text. CaptionName reads the
        // character's name from it when items are matched by name.
        item->setProperty("cp932Caption", QByteArray::fromStdString(caption));
        item->setStatusTip(Text(hint));
        item->setToolTip(PlainToolTip(hint));
        connect(item, &QAction::triggered, this, [this, n] { CharacterMenuClick(n); });
        menuCharacter_->addAction(item);
        characterItems_.push_back(item);
    }
}

void TFormMain::LoadMenuText()
{
    const std::string path = config_.GetSkinFolder() + SkinStyleFolder + SkinMenuFile;
    const std::optional<std::string> text = Platform::Fs::ReadFile(path);
    // A missing Menu.txt ends the start-up with an exception that names the path.
    if (!text)
        throw Exception(Sjis("ファイルを開けません: ") + Platform::Fs::Shown(path));
    for (const auto& change : FormMainRules::ParseMenuText(SplitTextLines(*text))) {
        // The first change whose index lies beyond the nine top menus ends the loop, and no later
        // change is applied.
        if (change.index >= static_cast<int>(topMenus_.size()))
            break;
        QAction* menu = topMenus_[change.index];
        // Hiding takes precedence over renaming when both are set for the same menu.
        if (change.hide)
            menu->setVisible(false);
        else if (change.rename)
            menu->setText(Text(change.caption));
    }
}

void TFormMain::RestoreTabSession()
{
    FormMainRules::RestoreTabSession(
        config_, *ListCharacters, *SelectCharacters,
        [this](const std::string& name) {
            {
                // Tabs are added with signals blocked, so each addition does not activate a
                // character through currentChanged.
                QSignalBlocker block(tabBar_);
                tabBar_->addTab(TabLabel(name));
            }
            // Every menu item whose caption carries this name gets its check mark.
            for (QAction* item : characterItems_)
                if (FormMainRules::CaptionName(item->property("cp932Caption").toByteArray().toStdString()) == name)
                    item->setChecked(true);
            UpdateTabIcon(tabBar_->count() - 1);
        },
        [this] { SelectTab(0); });
}

// ---- tabs and the Character menu ------------------------------------------------------------

QAction* TFormMain::CharacterMenuItem(int index) const
{
    return index >= 0 && index < static_cast<int>(characterItems_.size()) ? characterItems_[index] : nullptr;
}

int TFormMain::MenuIndexOfName(const std::string& name) const
{
    // With duplicate names, the last matching item wins. With no match, the result is -1.
    int found = -1;
    for (int i = 0; i < static_cast<int>(characterItems_.size()); ++i)
        if (FormMainRules::CaptionName(characterItems_[i]->property("cp932Caption").toByteArray().toStdString()) == name)
            found = i;
    return found;
}

void TFormMain::CharacterMenuClick(int n)
{
    QAction* item = CharacterMenuItem(n);
    if (!item || !ListCharacters || n >= ListCharacters->count)
        return;
    const std::string name = ListCharacters->names[n];
    // Pending events other than user input run first, so the click's own toggle and redraw have
    // settled before the tab state is read.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The item's check mark was toggled by the click itself: what counts is whether the
    // character has a tab.
    const int open = SelectCharacters->IndexOf(name);
    if (open >= 0) {
        // The mark is put back first. CloseCharacterTab clears it only if the tab is actually
        // removed.
        item->setChecked(true);
        CloseCharacterTab(open, n);
        return;
    }
    item->setChecked(false);
    // A non-zero result from Add means the character was not added, and its item stays unchecked.
    if (SelectCharacters->Add(name) != 0)
        return;
    {
        QSignalBlocker block(tabBar_);
        const int tab = tabBar_->addTab(TabLabel(name));
        tabBar_->setCurrentIndex(tab);
    }
    item->setChecked(true);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The index is looked up again after the events have run, rather than assuming the new tab is
    // last.
    const int index = SelectCharacters->IndexOf(name);
    SelectCharacters->SetActive(index);
    if (config_.Tab->ConnectIfAddCharacter.load())
        SelectCharacters->ConnectActive();
    UpdateTabIcon(index);
}

void TFormMain::CloseCharacterTab(int tabIndex, int menuIndex)
{
    classCharacter* character = SelectCharacters->Get(tabIndex);
    // While connect-all runs, or while this character is still opening, the close is refused with
    // a beep and a timed status text.
    if (allOpenRunning_ || (character && character->Opening())) {
        QApplication::beep();
        if (StatusBars)
            StatusBars->SetMainTextTimed(FormMainRules::TabBusyText(), FormMainRules::TabBusyMs);
        return;
    }
    // A result of -1 means nothing was removed, and the menu item keeps its check mark.
    if (SelectCharacters->Remove(tabIndex) != -1)
        if (QAction* item = CharacterMenuItem(menuIndex))
            item->setChecked(false);
}

void TFormMain::CloseTabAt(int tabIndex)
{
    classCharacter* character = SelectCharacters ? SelectCharacters->Get(tabIndex) : nullptr;
    if (!character)
        return;
    // A name with no menu item gives -1, so the tab closes and no menu item changes.
    CloseCharacterTab(tabIndex, MenuIndexOfName(character->Name()));
}

void TFormMain::SelectCharacterTabChange()
{
    if (SelectCharacters)
        SelectCharacters->SetActive(tabBar_->currentIndex());
}

int TFormMain::SelectCharacterTabGetImageIndex(int tab) const
{
    // A tab with no character passes null, and FormMainRules decides that case.
    return FormMainRules::TabImageIndex(SelectCharacters ? SelectCharacters->Get(tab) : nullptr);
}

void TFormMain::UpdateTabIcon(int index)
{
    // Once the shut-down has cleared iconQueries_, icons are no longer updated.
    if (!iconQueries_ || index < 0 || index >= tabBar_->count())
        return;
    const int image = SelectCharacterTabGetImageIndex(index);
    // An image index beyond the loaded icons gives the tab an empty icon.
    tabBar_->setTabIcon(index, image < static_cast<int>(tabIcons_.size()) ? tabIcons_[image] : QIcon());
    // iconShown_ is grown to the tab count, with -1 for tabs whose icon has not been set yet.
    iconShown_.resize(static_cast<std::size_t>(tabBar_->count()), -1);
    iconShown_[static_cast<std::size_t>(index)] = image;
}

void TFormMain::UpdateAllTabIcons()
{
    for (int i = 0; i < tabBar_->count(); ++i)
        UpdateTabIcon(i);
}

void TFormMain::TabDropOn(int target)
{
    const int selected = tabBar_->currentIndex();
    // The character list moves first. Only if it accepts the move does the tab bar follow, so the
    // two orders stay the same.
    if (target < 0 || target == selected || !SelectCharacters->Move(selected, target))
        return;
    {
        QSignalBlocker block(tabBar_);
        tabBar_->moveTab(selected, target);
        tabBar_->setCurrentIndex(target);
    }
    SelectCharacters->SetActive(target);
    // Every tab between the old and the new place has changed index, so all icons are set again.
    UpdateAllTabIcons();
}

void TFormMain::TabMousePress(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // No drag can start while connect-all runs. A press only arms the drag, and TabMouseMove
        // decides whether it becomes one.
        if (!allOpenRunning_) {
            tabDragStartX_ = event->position().toPoint().x();
            tabDragPending_ = true;
        }
    } else if (event->button() == Qt::MiddleButton) {
        // A middle click hands the focus to the game keys.
        editDummy_->setFocus(Qt::MouseFocusReason);
    }
}

void TFormMain::TabMouseMove(QMouseEvent* event)
{
    if (!tabDragPending_)
        return;
    // A move without the left button means the button was released elsewhere, which cancels the
    // drag.
    if (!(event->buttons() & Qt::LeftButton)) {
        tabDragPending_ = false;
        tabDragging_ = false;
        return;
    }
    // Only horizontal travel counts. The drag begins once the pointer is more than TabDragDistance
    // pixels from the press.
    if (!tabDragging_ && std::abs(event->position().toPoint().x() - tabDragStartX_) > FormMainRules::TabDragDistance) {
        tabDragging_ = true;
        tabBar_->setCursor(Qt::DragMoveCursor);
    }
}

void TFormMain::TabMouseRelease(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (tabDragging_) {
            tabBar_->unsetCursor();
            tabDragging_ = false;
            tabDragPending_ = false;
            // Dropping off any tab gives -1, which TabDropOn ignores.
            TabDropOn(tabBar_->tabAt(at));
        }
        tabDragPending_ = false;
    } else if (event->button() == Qt::MiddleButton) {
        const int tab = tabBar_->tabAt(at);
        // A middle click closes the tab under the pointer only when the setting allows it. The
        // focus goes to the game keys either way.
        if (config_.Tab->MClickTabClose.load() && tab >= 0)
            CloseTabAt(tab);
        editDummy_->setFocus(Qt::MouseFocusReason);
    }
}

void TFormMain::TabContextMenu(const QPoint& position)
{
    const int tab = tabBar_->tabAt(position);
    if (tab < 0 || allOpenRunning_)
        return;
    // The character's name is stored rather than the tab index, because the popup's action closes
    // the tab by name.
    popupTabName_ = TabText(tab);
    popupCloseTab_->setText(Text(FormMainRules::CloseTabCaption(popupTabName_)));
    popupCloseTab_->setStatusTip(Text(FormMainRules::CloseTabHint(popupTabName_)));
    popupCloseTab_->setToolTip(Text(FormMainRules::CloseTabHint(popupTabName_)));
    popupCloseTab_->setEnabled(true);
    popupMenuTab_->popup(tabBar_->mapToGlobal(position));
}

void TFormMain::ShowDebugWindow()
{
    // The debug window is created on first use and kept. Later calls only show it again.
    if (!debugWindow_)
        debugWindow_ = new TFormDebug(this, config_, [](bool moving) {
            if (StatusBars)
                StatusBars->SetMoveMode(moving);
        });
    debugWindow_->show();
}

// ---- events -------------------------------------------------------------------------------

bool TFormMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tabBar_) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            TabMousePress(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseMove:
            TabMouseMove(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseButtonRelease:
            TabMouseRelease(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::Wheel: {
            // Alt+wheel over the tabs switches tabs; no other wheel does.
            auto* wheel = static_cast<QWheelEvent*>(event);
            // Only Alt alone counts. The vertical turn is used, and the horizontal turn only when
            // there is no vertical one.
            if (wheel->modifiers() == Qt::AltModifier && tabBar_->count() > 0) {
                const QPoint delta = wheel->angleDelta();
                const int next = FormMainRules::WheelTab(tabBar_->currentIndex(), tabBar_->count(),
                                                         delta.y() != 0 ? delta.y() : delta.x());
                SelectTab(next);
                // SelectTab blocks the tab bar's signal, so the character is activated here
                // explicitly.
                SelectCharacterTabChange();
            }
            // Every wheel event over the tabs is consumed, so the tab bar never scrolls by the
            // wheel itself.
            return true;
        }
        default:
            break;
        }
    } else if (watched == editDummy_ && event->type() == QEvent::FocusOut) {
        // The game keys losing the focus is one of the events that ApplyFocus turns into IME,
        // colour and mode changes.
        ApplyFocus(TFocusEvent::EditDummyExit);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFormMain::wheelEvent(QWheelEvent* event)
{
    QMainWindow::wheelEvent(event);
}

bool TFormMain::event(QEvent* event)
{
    if (event->type() == QEvent::Show) {
        visible_ = true;
        // The layout has its real sizes once the show is through.
        if (inputHeightPending_)
            QTimer::singleShot(0, this, [this] {
                if (inputHeightPending_)
                    ApplyInputHeight();
            });
    }
    else if (event->type() == QEvent::Hide)
        visible_ = false;
    // Status tips go to StatusBars as CP932 text and are consumed, so the main window's own status
    // bar never shows them.
    if (event->type() == QEvent::StatusTip) {
        if (StatusBars)
            StatusBars->ShowHint(Bytes(static_cast<QStatusTipEvent*>(event)->tip()));
        return true;
    }
    return QMainWindow::event(event);
}

void TFormMain::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange) {
        // True while any window of the application is active, not only this one.
        appActive_ = QApplication::activeWindow() != nullptr;
        // During the shut-down, the activation changes caused by hiding windows are ignored.
        if (!closing_)
            ApplyFocus(isActiveWindow() ? TFocusEvent::FormActivate : TFocusEvent::FormDeactivate);
    } else if (event->type() == QEvent::WindowStateChange) {
        appMinimized_ = isMinimized();
    }
    QMainWindow::changeEvent(event);
}

void TFormMain::ApplyFocus(TFocusEvent focusEvent)
{
    if (closing_)
        return;
    // FocusOutcome decides everything from the event, two settings, Loud's check mark and whether
    // the input line has the focus. This method only carries out that decision.
    const TFocusOutcome out = FocusOutcome(focusEvent, config_.Advanced->ImeForceOffWhenEditExit.load(),
                                           config_.Move->InputEditGrayWhenMmoving.load(), loud_->isChecked(),
                                           focusWidget() == inputEdit_);
    if (out.stopMovement && SelectCharacters)
        SelectCharacters->MoveStop();
    switch (out.ime) {
    case TFocusOutcome::Ime::Restore:
        // savedIme_ holds the input method state that was saved when the focus last left, so that
        // state comes back when the focus returns.
        inputEdit_->SetIme(savedIme_ == 1);
        break;
    case TFocusOutcome::Ime::SaveAndClose:
        savedIme_ = inputEdit_->GetIme() ? 1 : 0;
        inputEdit_->SetIme(false);
        break;
    case TFocusOutcome::Ime::Keep:
        break;
    }
    if (out.setMode && StatusBars)
        StatusBars->SetMoveMode(out.moving);
    switch (out.colour) {
    case TFocusOutcome::Colour::Background:
        SetInputColour(config_.EditBackgroundColorValue.load());
        break;
    case TFocusOutcome::Colour::Loud:
        SetInputColour(config_.EditLoudColorValue.load());
        break;
    case TFocusOutcome::Colour::Disabled:
        SetInputColour(config_.EditBackgroundDisableColorValue.load());
        break;
    case TFocusOutcome::Colour::Keep:
        break;
    }
}

void TFormMain::SetInputColour(TColor colour)
{
    // A colour that cannot be converted leaves the input line's colour unchanged.
    if (const auto qcolour = TextWindows::Color(colour, inputEdit_))
        inputEdit_->SetColor(*qcolour);  // the left margin takes the same colour
}

void TFormMain::InputEditKeyDown(int& key, TShiftState shift)
{
    // The input line is told whether the application is in front, as part of handling the key.
    if (inputLine_)
        inputLine_->KeyDown(key, shift, QGuiApplication::applicationState() == Qt::ApplicationActive);
}

// ---- shut-down ----------------------------------------------------------------------------

void TFormMain::closeEvent(QCloseEvent* event)
{
    // The close is always accepted. FormCloseQuery does the shut-down work first.
    FormCloseQuery();
    event->accept();
}

void TFormMain::FormCloseQuery()
{
    // Repeated calls do nothing once the first one has finished.
    if (closed_)
        return;
    // Set first, so the focus changes caused by hiding and closing windows are ignored by
    // ApplyFocus and changeEvent.
    closing_ = true;
    // No macro is taken any more.
    StopMacroServer();
    // Connect-all stops first (before the tool bars go, which its end re-enables, and long
    // before StopAll): nothing connects once the shut-down has begun.
    if (allOpen_)
        allOpen_->Stop();
    // 1. No more icon queries.
    iconQueries_ = false;
    // 2. The tool bars store their places and go.
    DockingControl.reset();
    // 3. Restore and hide every window; the main window last.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == this || !window->isWindow())
            continue;
        window->setWindowState(window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        window->hide();
    }
    // The place is read only after minimising and maximising have been cleared, so the normal
    // place is what gets stored.
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    const QRect place(pos(), size());
    // Never shown: the height it was given still stands.
    const int inputHeight = inputHeightPending_ ? inputHeightWanted_ : inputEdit_->height();
    hide();
    // 4. Every connection stops before anything else closes; a thread that does not end in
    // time (a search it cannot leave) is left to the process's end.
    if (SelectCharacters && !SelectCharacters->StopAllWithin(ThreadEndWait))
        threadsLeftRunning_ = true;
    // 5. Every sound effect is purged.
    Music::PurgeSounds();
    // 6. The other windows close (hidden in step 3, they are closed all the same).
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != this && window->isWindow() && !qobject_cast<QMenu*>(window))
            window->close();
    if (debugWindow_)
        debugWindow_->close();
    if (FormImage)
        FormImage->close();
    // 7. The main window's place and the input line's height (not those of a window that
    // never got its stored place: they would overwrite it).
    if (PosMemory && placed_) {
        auto& pos = *PosMemory->FormMain;
        pos.Left = place.x();
        pos.Top = place.y();
        pos.Width = place.width();
        pos.Height = place.height();
        PosMemory->FormEtc->FormMainSplitter = inputHeight;
    }
    closed_ = true;
}

// ---- MainWindowHooks ----------------------------------------------------------------------

bool TFormMain::ApplicationActive() const
{
    // These flags are read with load(), so they can be asked from outside the UI thread as well.
    return appActive_.load();
}

bool TFormMain::ApplicationMinimized() const
{
    return appMinimized_.load();
}

bool TFormMain::MainWindowVisible() const
{
    return visible_.load();
}

bool TFormMain::ForegroundIsActiveWindow() const
{
    // This gives the same answer as ApplicationActive.
    return appActive_.load();
}

classIeView* TFormMain::LogView()
{
    return logView_ ? &logView_->View() : nullptr;
}

bool TFormMain::LogScrollStop() const
{
    // The check mark alone is the state. Its command handler does nothing else.
    return logScrollStop_->isChecked();
}

int TFormMain::TabCount() const
{
    return tabBar_->count();
}

std::string TFormMain::TabText(int index) const
{
    // The name comes from the character list, not from the tab label, whose "&" characters are
    // doubled.
    if (!SelectCharacters)
        return {};
    const classCharacter* character = SelectCharacters->Get(index);
    return character ? character->Name() : std::string();
}

void TFormMain::RedrawTab(int index)
{
    UpdateTabIcon(index);
}

void TFormMain::SetMapStatusText(const std::string& text)
{
    if (StatusBars)
        StatusBars->SetMapText(text);
}

void TFormMain::SetMainStatusTextTimed(const std::string& text, int milliseconds)
{
    if (StatusBars)
        StatusBars->SetMainTextTimed(text, milliseconds);
}

void TFormMain::FlashTaskBar()
{
    QApplication::alert(this, 500);
}

QWidget* TFormMain::InputEditWidget() const
{
    return inputEdit_;
}

std::string TFormMain::StatusPanelText(int panel) const
{
    // The label's text is turned back into CP932. A panel index out of range gives an empty
    // string.
    return panel >= 0 && panel < static_cast<int>(statusPanels_.size()) ? Bytes(statusPanels_[panel]->text())
                                                                          : std::string();
}

// ---- ConfigWindowHooks (MainApplyConfig: FormMainApply.cpp) ---------------------------------

void TFormMain::MainRemoveConfigMenus()
{
    if (commands_)
        commands_->RemoveConfigMenus();
}

void TFormMain::MapApplyConfig()
{
    if (TFormMap* map = MapCommands::FormMap())
        map->ApplyConfig();
}

// ---- classThreadWindowLink ----------------------------------------------------------------

void TFormMain::SetCaption(const std::string& text)
{
    setWindowTitle(Text(text));
}

void TFormMain::SetCharacterMenuHint(const std::string& name, const std::string& hint)
{
    for (QAction* item : characterItems_)
        if (FormMainRules::CaptionName(item->property("cp932Caption").toByteArray().toStdString()) == name) {
            item->setStatusTip(Text(hint));
            item->setToolTip(PlainToolTip(hint));
        }
}

void TFormMain::AddInputLine(const std::string& text)
{
    inputEdit_->AddLine(text);
}

void TFormMain::SetMasterMagicMenuVisible(bool visible)
{
    masterMagicMenu_->menuAction()->setVisible(visible);
    // The tool bars' menu bar is told to show or hide its button for this menu too.
    if (DockingControl)
        DockingControl->MenuVisibleCheck();
}

void TFormMain::ShowPicture(const std::string& source, int width, int height)
{
    // The picture window gets the main window, the stored positions, and a way to set the move
    // mode.
    TTextWindowServices services;
    services.mainWindow = this;
    services.positions = PosMemory.get();
    services.setMoveMode = [](bool moving) {
        if (StatusBars)
            StatusBars->SetMoveMode(moving);
    };
    Qor::ShowPicture(config_, services, source, width, height);
}

// ---- classOpenCharactersWindow --------------------------------------------------------------

void TFormMain::UncheckSendModes()
{
    loud_->setChecked(false);
    allTabSend_->setChecked(false);
}

std::string TFormMain::InputText() const
{
    return inputEdit_->GetText();
}

void TFormMain::RestoreInputText(const std::string& text)
{
    inputEdit_->SetText(text);
    inputEdit_->ScrollToLast();
}

void TFormMain::ClearInput()
{
    inputEdit_->Clear();
    inputEdit_->update();
}

void TFormMain::SetLogAutoSaveChecked(bool checked)
{
    logAutoSave_->setChecked(checked);
}

void TFormMain::DeleteTab(int index)
{
    // Signals are blocked, so removing a tab does not activate another character through
    // currentChanged.
    QSignalBlocker block(tabBar_);
    tabBar_->removeTab(index);
    // The matching iconShown_ entry is removed, so the list stays aligned with the tabs.
    if (index >= 0 && index < static_cast<int>(iconShown_.size()))
        iconShown_.erase(iconShown_.begin() + index);
}

void TFormMain::SelectTab(int index)
{
    QSignalBlocker block(tabBar_);
    tabBar_->setCurrentIndex(index);
}

void TFormMain::ClearMap()
{
    if (TFormMap* map = MapCommands::FormMap())
        map->ClearMap();
}

// ---- classInputLineHost -------------------------------------------------------------------

bool TFormMain::Checked(TSendMode mode) const
{
    // Any mode other than Loud refers to the all-tab send action.
    return (mode == TSendMode::Loud ? loud_ : allTabSend_)->isChecked();
}

void TFormMain::SetChecked(TSendMode mode, bool checked)
{
    (mode == TSendMode::Loud ? loud_ : allTabSend_)->setChecked(checked);
}

int TFormMain::Tag(TSendMode mode) const
{
    return sendModeTag_[mode == TSendMode::Loud ? 0 : 1];
}

void TFormMain::SetTag(TSendMode mode, int tag)
{
    sendModeTag_[mode == TSendMode::Loud ? 0 : 1] = tag;
}

TConfirmAnswer TFormMain::Confirm(TSendMode mode)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Karvel"), Text(classInputLine::ConfirmMessage(mode)),
                    QMessageBox::Yes | QMessageBox::No, this);
    QPushButton* all = box.addButton(Text(classInputLine::YesToAllCaption(mode)), QMessageBox::YesRole);
    all->setToolTip(Text(classInputLine::YesToAllHint(mode)));
    // No is the default button. If the box is closed without Yes or "yes to all", the answer is
    // No.
    box.setDefaultButton(QMessageBox::No);
    box.exec();
    if (box.clickedButton() == all)
        return TConfirmAnswer::YesToAll;
    return box.clickedButton() == box.button(QMessageBox::Yes) ? TConfirmAnswer::Yes : TConfirmAnswer::No;
}

void TFormMain::StopTaskBarFlash()
{
    // The application's alert ends by itself once the window is activated.
}

} // namespace Qor
