// The main window's actions and game keys on Qt: one QAction per row of the command table
// (object name = action name) with its caption, hint, picture and shortcut, placed in the
// menus by the menu layout and kept enabled or greyed by its rule; and an application key
// filter that hands the game keys to classCommand before any shortcut or menu mnemonic.
//
// The rows handled by the window (window, file, tool and connection commands) run the
// handler that the window installs with SetWindowHandler; a row without one does nothing.
#pragma once

#include "client/mainwindow/Command.h"
#include "client/mainwindow/MasterMagic.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QKeyEvent;
class QMenu;
class QTimer;
class QWidget;

namespace Qor {

class classConfigEx;
class TFormMain;

// The virtual-key code, modifier code and repeat flag of a Qt key event; nothing for keys
// that have no code.
std::optional<TKeyInput> TranslateKey(const QKeyEvent& event);

class TCommandActions : public QObject, public classCommandHost, public classMasterMagicHost {
public:
    // Sets up the actions from the skin's button index. Without the index it warns and asks
    // the application to end (TerminateRequested), leaving the actions as they are.
    TCommandActions(TFormMain& form, classConfigEx& config);
    ~TCommandActions() override;

    classCommand& Command() { return *command_; }
    QAction* Action(TActionId id) const { return actions_[static_cast<std::size_t>(id)]; }
    QMenu* PopupMenuLog() const { return popupLog_; }
    // The image list: one picture per row, width x height of the index.
    const std::vector<QPixmap>& ButtonImages() const { return images_; }
    bool SetUp() const { return setUp_; }
    static bool TerminateRequested();
    // The log view got its focus from a mouse click (it keeps it then).
    bool LogFocusedByMouse() const { return logFocusByMouse_; }

    // The handler of a window command (the main window's, the map window's and the tools').
    void SetWindowHandler(TActionId id, std::function<void()> handler);
    bool HasWindowHandler(TActionId id) const { return windowHandlers_.count(id) != 0; }
    // The list-mode OK of the list window.
    void SetListOkHandler(std::function<void()> handler) { listOk_ = std::move(handler); }
    // Further windows whose keys are game keys (the list, map and eagle-eye windows).
    void RegisterGameKeyWindow(QWidget* window);
    // A game-key window made and freed later (the eagle-eye window): asked for at each key.
    void RegisterGameKeyWindow(std::function<QWidget*()> window);
    // The top-level window holds a game-key window.
    bool IsGameKeyWindow(const QWidget* window) const;

    // Re-applies every rule now (also runs on a 200 ms timer and on the state signals).
    void Refresh();
    // The log-copy switches from the settings, and the menus of the XML documents: the tag
    // menu below the input line's popup, the master-magic menu.
    void ApplyConfig();
    // Takes out what ApplyConfig built from the XML documents (before a reload).
    void RemoveConfigMenus();
    // The tag-menu actions now on the input line's popup (the separator first).
    const std::vector<QPointer<QAction>>& TagMenuActions() const { return tagActions_; }

    // ---- classCommandHost ----
    bool ApplicationActive() const override;
    void FocusInputEdit() override;
    void ListWindowOk() override;
    std::optional<std::string> AskAmount() override;
    std::optional<std::string> AskText(const std::string& caption, const std::string& prompt) override;
    void InsertIntoInput(const std::string& text) override;
    bool IsChecked(TActionId id) const override;
    void SetChecked(TActionId id, bool checked) override;
    void SetEnabled(TActionId id, bool enabled) override;
    void RunWindowAction(TActionId id) override;
    void Later(int ms, std::function<void()> work) override;
    std::optional<std::string> AskLogSaveFile() override;
    void ForceNumLockOn() override;

    // ---- classMasterMagicHost ----
    bool Confirm(const std::string& text, const std::string& caption) override;
    std::optional<std::string> AskNumber(const std::string& caption) override;
    std::optional<std::string> AskText(const std::string& prompt) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetupActions();
    void PlaceInMenus();
    TKeyTarget TargetOf(QObject* watched) const;
    void BuildMasterMagic(QMenu* parent, const std::vector<TMasterMagicEntry>& entries);
    std::optional<std::string> AskCalculator(const QString& caption);

    TFormMain& form_;
    classConfigEx& config_;
    std::unique_ptr<classCommand> command_;
    std::vector<QAction*> actions_;
    std::map<TActionId, std::function<void()>> windowHandlers_;
    std::function<void()> listOk_;
    std::vector<QPointer<QWidget>> gameWindows_;
    std::vector<std::function<QWidget*()>> gameWindowGetters_;
    std::vector<QPixmap> images_;
    QMenu* popupLog_ = nullptr;
    std::vector<QPointer<QAction>> tagActions_;
    QTimer* ruleTimer_ = nullptr;
    bool setUp_ = false;
    bool logFocusByMouse_ = false;
};

}  // namespace Qor
