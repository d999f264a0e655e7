// The main window's tool bars and their docks.
//
// Four bars (the main menu as buttons, the command, action and magic bars) stand in four docks
// (TNewControlBar strips: above the tabs, above the input line, above the status bar, and in
// the map window), or float, each in a small tool window of its own (TDockChildFloatingForm).
// A bar's handle (its left edge) drags it: out of its dock it floats at the pointer, and a
// floating bar dropped over a dock that is not fixed docks there. The bar menu (also the main
// window's popup menu and 表示 > ツールバー) shows and hides bars, sets a bar's looks (flat
// buttons, size following the contents, buttons wrapping into rows) and fixes the docks.
//
// Where each bar was, and how it looked, goes into the window positions (PosMemory) when it is
// hidden and at the shut-down, and comes back at the next start.
//
// UI thread only.
#pragma once

#include "controls/widgets/NewMenuBar.h"

#include <QMenu>
#include <QPointer>
#include <QToolBar>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class QAction;
class QShortcut;
class TButtonRows;
class TNewControlBar;

namespace Qor {

class classConfigEx;
class classPosMemory;
class TFormMain;
class classDockingControl;

// What a bar keeps of its looks.
struct TDockLooks {
    bool flat = false;
    bool autoSize = true;
    bool wrapable = false;
    QSize kept;  // the size it keeps while auto-size is off
};

// The main menu as a dockable bar; its buttons wrap into rows while the bar is wrapable.
class TDockMenuBar : public TNewMenuBar {
    Q_OBJECT
public:
    explicit TDockMenuBar(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // A wrapable bar that follows its contents takes the height of its rows in a given width.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    TDockLooks looks;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A bar of action buttons; they wrap into rows while the bar is wrapable.
class TDockButtonBar : public QToolBar {
    Q_OBJECT
public:
    explicit TDockButtonBar(QWidget* parent = nullptr);
    // A button bound to an action (its picture, hint and enabled state), or a separator.
    void AddButton(QAction* action);
    void AddSeparator();
    QSize sizeHint() const override;
    QSize NaturalSize() const;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The buttons and separators, left to right.
    const std::vector<QWidget*>& Items() const;
    // Where the buttons stand now (rows of the wrapping).
    int ButtonRows() const;
    void Arrange();
    TDockLooks looks;

signals:
    // A button was hidden or shown with its action: the bar's natural size changed.
    void ButtonsChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TButtonRows* panel_ = nullptr;
};

// The small window of a floating bar.
class TDockChildFloatingForm : public QWidget {
    Q_OBJECT
public:
    TDockChildFloatingForm(classDockingControl& owner, QWidget* mainWindow);
    ~TDockChildFloatingForm() override;
    // Takes the bar in; the menu bar's window has no close button unless hiding it is allowed.
    void DoAddDockClient(QToolBar* bar);
    QToolBar* Bar() const { return bar_; }
    bool Closable() const { return closable_; }
    // Fits the window to its bar (auto-size) or lets the player size it.
    void FitToBar();

protected:
    // Closing the window hides its bar.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    classDockingControl& owner_;
    QPointer<QToolBar> bar_;
    bool closable_ = true;
};

// The four docks: 0 above the tabs, 1 above the input line, 2 above the status bar, 3 in the
// map window. A fixed dock moves no bar and takes none.
class classControlBarCollection {
public:
    explicit classControlBarCollection(classDockingControl& owner);
    ~classControlBarCollection();

    // Null outside 0 to 3 or when the dock does not exist.
    TNewControlBar* GetDock(int index) const;
    bool Fixed() const { return fixed_; }
    // Once at start: the fixed state from the positions, then the docks that are needed.
    void PlaceDocks();
    // Fixing removes the empty docks, unfixing makes all four.
    void SetFixed(bool fixed);
    void CreateDock(int index);
    // Floats every bar in it at its place on the screen, then deletes it.
    void RemoveDock(int index);

private:
    classDockingControl& owner_;
    std::array<QPointer<TNewControlBar>, 4> docks_;
    bool fixed_ = false;
};

// The four bars, each null while hidden.
class classToolBarCollection {
public:
    explicit classToolBarCollection(classDockingControl& owner);
    // Stores and deletes every bar.
    ~classToolBarCollection();

    QToolBar* Bar(int index) const;
    TDockLooks* Looks(int index) const;
    TDockChildFloatingForm* FloatingForm(int index) const;
    bool Floating(int index) const { return FloatingForm(index) != nullptr; }
    // Shows (creates and places from its record) or hides (stores and deletes) a bar.
    void SetBarVisible(int index, bool visible);
    // Once at start: the bars their records show, docked in the order of their places.
    void RestoreBars();
    // Writes a bar's state into its record.
    void StoreBar(int index);
    // Puts a bar into a dock at a row and a left place.
    void DockBar(int index, TNewControlBar* dock, int row, int left);
    // Floats a bar with its window's outer place on the screen (clamped to a screen).
    void FloatBar(int index, const QRect& place);
    void ApplyLooks(int index);

private:
    struct Slot {
        QPointer<QToolBar> bar;
        QPointer<TDockChildFloatingForm> form;
        // Floating only because its dock (the map window's) is missing: its record keeps
        // naming the dock until the player moves it.
        int parkedParent = -1;
        int parkedLeft = 0, parkedTop = 0;
    };
    void CreateBar(int index);
    void PlaceBar(int index);
    void TakeOut(int index);

    classDockingControl& owner_;
    std::array<Slot, 4> slots_;
};

class classDockingControl : public QObject {
    Q_OBJECT
public:
    classDockingControl(TFormMain& form, classConfigEx& config, classPosMemory& positions);
    // Stores ToolBarFixed and every bar, then removes the docks.
    ~classDockingControl() override;

    // Once after the settings were applied: the bar menu, the docks, the bars.
    void SetupBars();

    TFormMain& Form() const { return form_; }
    classConfigEx& Config() const { return config_; }
    classPosMemory& Positions() const { return positions_; }
    classControlBarCollection& ControlBars() { return *controlBars_; }
    classToolBarCollection& ToolBars() { return *toolBars_; }

    QToolBar* Bar(int index) const { return toolBars_->Bar(index); }
    TDockMenuBar* MenuBar() const;
    TNewControlBar* Dock(int index) const { return controlBars_->GetDock(index); }
    void SetBarVisible(int index, bool visible) { toolBars_->SetBarVisible(index, visible); }
    void SetFixed(bool fixed) { controlBars_->SetFixed(fixed); }

    // The bar menu and its items (index as in the menu, separators included).
    QMenu* BarMenu() const { return barMenu_; }
    QAction* BarMenuItem(int item) const;
    // 表示 > ツールバー.
    QMenu* DispMenu() const { return dispMenu_; }
    // Sets the items' states for a menu opened on a bar (its index) or elsewhere (-1).
    void UpdateBarMenu(int openedOn);
    // Opens the bar menu on a bar (or -1) at a screen point.
    void PopupBarMenu(int openedOn, const QPoint& globalPos);

    // The menu bar's buttons follow the menu's top items (after they were shown or hidden).
    void MenuVisibleCheck();
    // While connect-all runs, the command bar and the menu bar's File and Character buttons are
    // disabled; afterwards enabled again.
    void SetConnectAllRunning(bool running);
    bool ConnectAllRunning() const { return connectAllRunning_; }
    void ApplyConnectAllState();
    // The menu bar's menus open by their mnemonics (Alt + letter) from the main window, docked
    // or floating.
    void UpdateMenuKeys();

    // The dock under a screen point that takes bars now (exists, not fixed), or null.
    TNewControlBar* DockAt(const QPoint& globalPos) const;
    // Set up a new dock: its menu and its drag-out handler.
    void PrepareDock(TNewControlBar* dock);
    // Set up a new bar: its menu and the drag of its handle while floating.
    void PrepareBar(QToolBar* bar, int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildBarMenu();
    void DragOut(TNewControlBar* dock, QToolBar* bar, const QPoint& globalPos);

    TFormMain& form_;
    classConfigEx& config_;
    classPosMemory& positions_;
    std::unique_ptr<classControlBarCollection> controlBars_;
    std::unique_ptr<classToolBarCollection> toolBars_;
    QMenu* barMenu_ = nullptr;
    QPointer<QMenu> dispMenu_;
    int openedOn_ = -1;
    bool connectAllRunning_ = false;
    // The drag of a floating bar's handle.
    QPointer<QToolBar> floatDrag_;
    QPoint floatDragOffset_;
    std::vector<QPointer<QShortcut>> menuKeys_;
};

// The process's tool-bar control: made by the start-up, deleted first by the shut-down (an
// end by exit() lets it go undestroyed, with the windows it reaches).
extern std::unique_ptr<classDockingControl> DockingControl;

} // namespace Qor
