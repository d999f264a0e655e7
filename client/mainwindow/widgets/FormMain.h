// TFormMain: the client's main window.
//
// One tab per open character above the shared log view (our HTML view) and the input line
// (TSEdit) below it, a status bar of three panels, and the main menu with the Character menu
// (one item per registered character). The window is thin: the open characters
// (classSelectCharacters), the send rules (classInputLine), the status texts
// (classStatusBars) and the main window's rules (FormMainRules) hold the logic; the window
// turns Qt events into calls on them and shows what they hold.
//
// It is also the main window as the rest of the client reaches it: MainWindowHooks (the log
// view, the tabs, the status bars, the application's state), ConfigWindowHooks (applying the
// settings), classThreadWindowLink (caption, Character menu hints, the input line) and
// classOpenCharactersWindow (the input text of a tab, the send modes). It installs itself in
// FormCreate and takes itself out again when it is destroyed.
//
// UI thread only; the connection threads reach it through the dispatcher.
#pragma once

#include "client/characters/Character.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/ThreadNeighbours.h"
#include "client/config/ConfigEx.h"
#include "client/mainwindow/AllOpen.h"
#include "client/mainwindow/InputLine.h"
#include "client/mainwindow/Macros.h"
#include "client/mainwindow/PictureCacheReload.h"
#include "client/mainwindow/Power.h"
#include "client/mainwindow/widgets/MacroSocket.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPainter;
class QSplitter;
class QTabBar;
class QTimer;
class TSEdit;

namespace Qor {

class classListCharacters;
class TIeViewWidget;
class TStatusPanels;
class TCommandActions;
class TListWindow;

class TFormMain : public QMainWindow,
                  public MainWindowHooks,
                  public ConfigWindowHooks,
                  public classThreadWindowLink,
                  public classOpenCharactersWindow,
                  public classInputLineHost,
                  public classMacroWindow {
public:
    // Starts a companion program with its arguments (never through a shell); false when it
    // could not be started. Tests replace it.
    using ProgramLauncher = std::function<bool(const std::string& cp932Path, const std::vector<std::string>& args)>;
    static void SetProgramLauncher(ProgramLauncher launcher);
    static bool LaunchProgram(const std::string& cp932Path, const std::vector<std::string>& args);
    // Opens a file, folder or address (code page 932) with the desktop's opener; `failed` runs
    // when the opener cannot be started (at once) or ends with a failure (later, on the UI
    // thread). With a launcher set, the launcher is asked for the opener instead.
    static void OpenWithDesktop(const std::string& cp932Argument, std::function<void()> failed);

    // Builds the window's controls; FormCreate does the rest.
    explicit TFormMain(classConfigEx& config);
    ~TFormMain() override;

    // The steps of the window's creation, in order (the start-up calls it once).
    void FormCreate();
    // Applies the skin's Style\Menu.txt to the main menu.
    void LoadMenuText();
    // Reopens the tabs of Config\TabSession.ini.
    void RestoreTabSession();

    // ---- tabs and the Character menu ----
    void CharacterMenuClick(int registeredIndex);
    void CloseCharacterTab(int tabIndex, int menuIndex);
    void CloseTabAt(int tabIndex);
    void SelectCharacterTabChange();
    int SelectCharacterTabGetImageIndex(int tab) const;
    // The tab that a drag from the selected tab ends on: moves the character there.
    void TabDropOn(int target);

    // ---- the input line ----
    void InputEditKeyDown(int& key, TShiftState shift);
    void SendInputLine(bool byCtrl) { inputLine_->SendInputLine(byCtrl); }

    // ---- what the tests and the commands reach ----
    QTabBar* SelectCharacterTab() const { return tabBar_; }
    // The tab bar and the splitter of the log view and the input line.
    QWidget* TabControl() const { return tabControl_; }
    TSEdit* InputEdit() const { return inputEdit_; }
    QWidget* InputEditWidget() const;
    QLineEdit* EditDummy() const { return editDummy_; }
    TIeViewWidget* LogViewWidget() const { return logView_; }
    QMenu* MenuCharacter() const { return menuCharacter_; }
    QMenu* MasterMagicMenu() const { return masterMagicMenu_; }
    // The top-level menus in order (the indexes Menu.txt counts).
    const std::vector<QAction*>& TopMenus() const { return topMenus_; }
    QAction* ActionLoud() const { return loud_; }
    QAction* ActionAllTabSend() const { return allTabSend_; }
    QAction* ActionLogScrollStop() const { return logScrollStop_; }
    QAction* ActionLogAutoSave() const { return logAutoSave_; }
    QAction* ActionCloseTab() const { return closeTab_; }
    std::string StatusPanelText(int panel) const;
    int TabIconCount() const { return static_cast<int>(tabIcons_.size()); }
    // The icon that tab `index` shows now (-1: none drawn yet).
    int TabIconShown(int index) const
    {
        return index >= 0 && index < static_cast<int>(iconShown_.size()) ? iconShown_[index] : -1;
    }
    bool AllOpenRunning() const { return allOpenRunning_; }
    // The actions of the command table and the game keys (made by FormCreate).
    TCommandActions* Commands() const { return commands_; }
    // The list window over the character tabs (made by FormCreate, deleted first on the way out).
    TListWindow* ListWindow = nullptr;

    // ---- MainWindowHooks ----
    bool ApplicationActive() const override;
    bool ApplicationMinimized() const override;
    bool MainWindowVisible() const override;
    bool ForegroundIsActiveWindow() const override;
    classIeView* LogView() override;
    bool LogScrollStop() const override;
    int TabCount() const override;
    std::string TabText(int index) const override;
    void RedrawTab(int index) override;
    void SetMapStatusText(const std::string& text) override;
    void SetMainStatusTextTimed(const std::string& text, int milliseconds) override;
    void FlashTaskBar() override;

    // ---- ConfigWindowHooks ----
    void MainApplyConfig() override;
    void MainRemoveConfigMenus() override;
    void MapApplyConfig() override;

    // ---- classThreadWindowLink ----
    void SetCaption(const std::string& text) override;
    void SetCharacterMenuHint(const std::string& name, const std::string& hint) override;
    void AddInputLine(const std::string& text) override;
    void SetMasterMagicMenuVisible(bool visible) override;
    void ShowPicture(const std::string& source, int width, int height) override;

    // ---- classOpenCharactersWindow ----
    void UncheckSendModes() override;
    std::string InputText() const override;
    void RestoreInputText(const std::string& text) override;
    void ClearInput() override;
    void SetLogAutoSaveChecked(bool checked) override;
    void DeleteTab(int index) override;
    void SelectTab(int index) override;
    void ClearMap() override;

    // ---- classInputLineHost ----
    bool Checked(TSendMode mode) const override;
    void SetChecked(TSendMode mode, bool checked) override;
    int Tag(TSendMode mode) const override;
    void SetTag(TSendMode mode, int tag) override;
    TConfirmAnswer Confirm(TSendMode mode) override;
    void StopTaskBarFlash() override;

    // ---- the macro server (FormMainMacros.cpp) ----
    // Runs one macro of a companion program.
    void KarvelDdeServerExecuteMacro(const std::vector<std::string>& msg);
    TMacroSocket* KarvelDdeServer() const { return macroSocket_.get(); }
    QAction* ActionKarvelUpdate() const { return karvelUpdate_; }

    // ---- classMacroWindow ----
    void RestoreApplication() override;
    void AddNewCharacter(const std::vector<std::string>& values) override;
    void SetUpdateAvailable(bool available) override;
    // Empties the picture caches on a thread of their own (PictureCacheReload.h).
    void InitializeGraCache() override;
    const TPictureCacheReload& PictureCacheReload() const { return pictureReload_; }
    // Tells the player in a box what the alias files' bounds left out, unless the same was told
    // before (at start-up, then after each reset of the picture caches).
    void TellAliasNotice(const std::string& notice);
    void ClearMainStatusText() override;
    int SendToActive(const std::string& text) override;
    void ReloadConfig() override;

    // The shut-down order; the window then closes. Runs once.
    void FormCloseQuery();
    // The shut-down waits this long in all for the connection threads to end.
    static constexpr std::chrono::milliseconds ThreadEndWait{500};
    // A connection thread had not ended when the shut-down's wait for it ran out (a call it
    // cannot leave): its character, and what it reaches, must not be freed.
    bool ThreadsLeftRunning() const { return threadsLeftRunning_; }

    // ---- connect-all, the application's events, power, Safety (FormMainEvents.cpp) ----
    // Connects every open character that is not connected, 500 ms apart (nothing while a run
    // goes on); the tabs refuse to close, drag or pop up meanwhile.
    void AllOpenExecute();
    classAllOpen* AllOpen() const { return allOpen_.get(); }
    // Called with true when connect-all starts and false when it ends (the tool bars).
    void SetAllOpenRunningHook(std::function<void(bool running)> hook) { allOpenHook_ = std::move(hook); }
    void ApplicationEventsActivate();
    void ApplicationEventsDeactivate();
    void ApplicationEventsMinimize();
    void ApplicationEventsRestore();
    void ReturnToApplication();
    // Brings an open question that is minimised back while the game is on the screen.
    void BringBackQuestion();
    bool MinimizedByApp() const { return minimizedByApp_; }
    bool SafetyPressed() const { return safetyPressed_; }
    QLabel* SafetyPanel() const { return statusPanels_.empty() ? nullptr : statusPanels_[0]; }
    // The system's suspend and resume (the real source is logind; tests give a fake).
    void SetPowerSource(std::unique_ptr<TPowerSource> source);
    classPowerPolicy* Power() const { return power_.get(); }
    void ApplyPowerSettings();
    // The Safety panel of the status bar (positions in the panel's own coordinates).
    void StatusBarDrawPanel(QPainter& canvas);
    void StatusBarMouseDown(const QPoint& at);
    void StatusBarMouseUp(const QPoint& at);
    // Puts the positions or the settings (or both) back to their defaults and restarts.
    void SafetyButton();
    void SplitterMoved();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void InstallOwnCommands();
    void BuildCharacterMenu();
    void LoadTabIcons();
    void UpdateTabIcon(int index);
    void UpdateAllTabIcons();
    void ApplyFocus(TFocusEvent event);
    void SetInputColour(TColor colour);
    QAction* CharacterMenuItem(int index) const;
    int MenuIndexOfName(const std::string& name) const;
    void TabMousePress(QMouseEvent* event);
    void TabMouseMove(QMouseEvent* event);
    void TabMouseRelease(QMouseEvent* event);
    void TabContextMenu(const QPoint& position);
    void ShowDebugWindow();
    void StartMacroServer();
    void StopMacroServer();
    void ConnectApplicationEvents();
    // The steps of applying the settings (FormMainApply.cpp).
    void ApplyInputEditor();
    // Gives the input line the height of the positions (once the window is shown).
    void ApplyInputHeight();
    void ApplyListWindowPlace();
    void ApplyMusic();
    void ApplyTabPosition(int position);
    void ApplyLogStyle();
    void ApplyFonts();
    void ApplyColours();

    classConfigEx& config_;
    // Controls (children of the window: Qt deletes them).
    QLineEdit* editDummy_ = nullptr;
    QWidget* tabControl_ = nullptr;
    QTabBar* tabBar_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QWidget* logArea_ = nullptr;  // the log view, and the list window's room beside it
    TIeViewWidget* logView_ = nullptr;
    TSEdit* inputEdit_ = nullptr;
    std::vector<QLabel*> statusPanels_;
    std::unique_ptr<TStatusPanels> statusBarLink_;
    QMenu* menuCharacter_ = nullptr;
    QMenu* masterMagicMenu_ = nullptr;
    QMenu* popupMenuTab_ = nullptr;
    std::vector<QAction*> topMenus_;
    std::vector<QAction*> characterItems_;
    // The command table's actions that this window uses (TCommandActions makes them).
    QAction* loud_ = nullptr;
    QAction* allTabSend_ = nullptr;
    QAction* logScrollStop_ = nullptr;
    QAction* logAutoSave_ = nullptr;
    QAction* closeTab_ = nullptr;
    // The tab popup's item: it closes the tab the popup was opened on (popupTabName_), where
    // the command CloseTab of the menus and bars closes the tab on screen.
    QAction* popupCloseTab_ = nullptr;
    std::string popupTabName_;
    QAction* createCharacter_ = nullptr;
    QAction* debugMode_ = nullptr;
    std::vector<QIcon> tabIcons_;
    std::vector<int> iconShown_;
    QPointer<QWidget> debugWindow_;
    TCommandActions* commands_ = nullptr;  // a child of the window
    QAction* karvelUpdate_ = nullptr;
    std::unique_ptr<TMacroSocket> macroSocket_;
    std::unique_ptr<classAllOpen> allOpen_;
    std::function<void(bool)> allOpenHook_;
    std::unique_ptr<classPowerPolicy> power_;
    TPictureCacheReload pictureReload_;
    std::string aliasNoticeTold_;
    // The owned windows that the minimise hid; the restore shows these, and the windows made
    // meanwhile that wait for it.
    std::vector<QPointer<QWidget>> hiddenByMinimize_;
    // The questions open at the minimise and the windows they stand on, minimised with the
    // game instead of hidden (hiding a question ends it); the restore shows them again.
    std::vector<QPointer<QWidget>> minimizedByMinimize_;
    // The window of ours that last had the keyboard while the main window was not minimised.
    QPointer<QWidget> keyboardWindow_;
    bool restoring_ = false;
    bool appWasActive_ = false;

    std::unique_ptr<TInputEditorOf<TSEdit>> inputEditor_;
    std::unique_ptr<classInputLine> inputLine_;

    // The window's own state.
    bool minimizedByApp_ = false;
    unsigned char savedIme_ = 0;
    int tabDragStartX_ = 0;
    bool tabDragPending_ = false;
    bool tabDragging_ = false;
    bool safetyPressed_ = false;
    bool allOpenRunning_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool threadsLeftRunning_ = false;
    bool placed_ = false;  // given its stored place (a start-up that ended early never is)
    bool iconQueries_ = true;
    // The input line's height from the positions, still to be given at the first show.
    int inputHeightWanted_ = 0;
    bool inputHeightPending_ = false;
    int sendModeTag_[2] = {0, 0};
    // The application's state as the connection threads read it.
    std::atomic<bool> appActive_{false};
    std::atomic<bool> appMinimized_{false};
    std::atomic<bool> visible_{false};
};

// The process's main window while it exists (the application's FormMain).
extern QPointer<TFormMain> FormMain;

} // namespace Qor
