// The main menu as a tool bar of buttons, one per top-level menu, each opening its menu at once.
// A button's accelerator is its caption's mnemonic; a lone Alt tap enters keyboard navigation.
// A lone tap is Alt pressed and released with no other key between, also none that another
// filter took before this one saw it (Alt + letter of the game keys). When the navigation ends,
// or a menu it opened closes, the focus goes back to the widget that had it before the tap; it
// also ends when the bar's window loses the keyboard (the player clicked elsewhere).
//
// Alt reaches the bar from its own window and from the windows AltWindows names: a lone tap in
// such a window gives the keyboard to the bar's window and starts the navigation there (the
// keys that come to the tapped window before the window system has moved the keyboard are the
// navigation's), and it goes back to that window when the navigation ends; Alt + a caption's
// letter that reaches such a window (no game key or shortcut took it) opens that menu.
//
// A menu opened from the keyboard opens with its first item highlighted, so that Return picks
// it, and runs no loop of its own: its item runs from the application's loop, and may delete
// the bar or its window (終了 does) with nothing of the bar left to run after it.
//
// Keys addressed to the bar or to its open menu pass through an application-wide filter first:
// keypad digits (NumLock on) become the main block's digits, so that a digit reaches the bar as
// the key its buttons know; and a key that is neither Enter, Esc, an arrow nor a button's
// accelerator closes the open menu or leaves keyboard navigation.
//
// The buttons stand in rows like a button bar's (TButtonRows): on one row, or, while the bar is
// wrapable, breaking into rows in its width.
#pragma once

#include <QList>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>

#include <functional>

class QAction;
class QMenu;
class TButtonRows;

class TNewMenuBar : public QToolBar {
    Q_OBJECT
public:
    explicit TNewMenuBar(QWidget* parent = nullptr);
    ~TNewMenuBar() override;

    // One button per top-level action (each with its menu), in order.
    void SetMenu(const QList<QAction*>& topLevel);
    const QList<QAction*>& Menu() const { return menu; }
    int ButtonCount() const { return buttons.size(); }
    QToolButton* Button(int index) const { return buttons.value(index); }

    // The button whose caption's mnemonic is the key, or null.
    QToolButton* FindButtonFromAccel(int key) const;
    // Closes the open menu and leaves keyboard navigation.
    virtual void CancelMenu();
    // Shows each button as its top-level item is shown or hidden.
    void MenuVisibleCheck();
    // Opens a shown, enabled button's menu as the keyboard opens it (the first item highlighted).
    void OpenMenuFromKeyboard(QToolButton* button);

    // The windows besides the bar's own where Alt reaches the bar; none when unset.
    std::function<bool(const QWidget* window)> AltWindows;

    // The buttons break into rows in the bar's width.
    bool Wrapable() const;
    void SetWrapable(bool wrapable);
    // The rows the buttons stand on now.
    int ButtonRows() const;
    // Every shown button on one row, with the bar's margins.
    QSize NaturalSize() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // While wrapable: the height of the rows at a width.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    // A menu of the bar is open.
    bool MenuOpen() const;
    // Keyboard navigation (after a lone Alt tap) is on.
    bool Navigating() const { return navigating; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool AddressedToBar(QObject* watched) const;
    // Alt there reaches the bar: the bar's own window or one of AltWindows.
    bool AltReaches(const QWidget* widget) const;
    // `from`: the window the Alt was tapped in.
    void EnterNavigation(QWidget* from);
    // Leaves keyboard navigation; the focus, when one of the buttons holds it, goes back.
    void LeaveNavigation();
    // The button that has the focus in the bar's window, or null.
    QToolButton* FocusedButton() const;
    // A key pressed for the bar or its open menu; true when the bar took it.
    bool BarKey(int key);
    // Opens a button's menu from the keyboard; from the navigation, the focus goes back once
    // it closes.
    void OpenMenu(QToolButton* button, bool fromNavigation);
    // A caption's menu is closing, before its pick runs: a navigation that opened it ends.
    void MenuClosing(QToolButton* button, QMenu* closing);
    // A caption's menu has closed: the caption looks as the mouse over it or away from it.
    void MenuClosed(QToolButton* button);

    QList<QAction*> menu;
    QList<QToolButton*> buttons;
    TButtonRows* rows = nullptr;
    bool navigating = false;
    bool altAlone = false;
    QPointer<QWidget> focusBefore;     // the focus widget in the bar's window before the navigation
    QPointer<QWidget> navigationFrom;  // the other window the navigation began in, if any
    QPointer<QMenu> navigationMenu;    // the menu the navigation opened
    QPointer<QToolButton> keyboardCaption;  // the caption of the menu the keyboard opened
};
