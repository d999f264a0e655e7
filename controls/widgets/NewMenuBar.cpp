#include "controls/widgets/NewMenuBar.h"

#include "controls/widgets/ButtonRows.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {

// Below the caption, as the caption's own click places its menu; above it when the screen has
// no room below.
QPoint MenuPlace(const QToolButton* caption, const QMenu* menu)
{
    const QSize size = menu->sizeHint();
    const QScreen* screen = caption->screen() ? caption->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const QPoint top = caption->mapToGlobal(QPoint(0, 0));
    QPoint at(top.x(), top.y() + caption->height());
    if (at.y() + size.height() > area.bottom() + 1 && top.y() - size.height() >= area.top())
        at.setY(top.y() - size.height());
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    return at;
}

// Highlights the item that the menu's Down key reaches first (one that can be picked; a submenu
// is highlighted, not opened). The key goes straight to the menu's own handler: no filter of
// the application sees it, so nothing takes it for a key the player holds.
void HighlightFirstItem(QMenu* menu)
{
    if (!menu->isVisible() || menu->activeAction())
        return;
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    static_cast<QObject*>(menu)->event(&down);
}

bool IsModifierKey(int key)
{
    return key == Qt::Key_Alt || key == Qt::Key_AltGr || key == Qt::Key_Shift || key == Qt::Key_Control ||
           key == Qt::Key_Meta;
}

} // namespace

TNewMenuBar::TNewMenuBar(QWidget* parent) : QToolBar(parent)
{
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    rows = new TButtonRows(this);
    rows->setObjectName(QStringLiteral("Buttons"));
    qApp->installEventFilter(this);
}

TNewMenuBar::~TNewMenuBar()
{
    qApp->removeEventFilter(this);
}

void TNewMenuBar::SetMenu(const QList<QAction*>& topLevel)
{
    QList<QPointer<QToolButton>> old(buttons.begin(), buttons.end());
    buttons.clear();
    rows->ClearItems();
    for (const QPointer<QToolButton>& b : old)
        delete b.data();
    menu = topLevel;
    for (QAction* action : topLevel) {
        auto* b = new QToolButton(rows);
        b->setText(action->text());
        b->setMenu(action->menu());
        b->setPopupMode(QToolButton::InstantPopup);
        // Reached by Alt and the mouse, never by Tab: the captions stay out of the window's
        // focus chain (the keyboard navigation gives them the focus itself).
        b->setFocusPolicy(Qt::NoFocus);
        if (QMenu* m = action->menu())
            connect(m, &QMenu::aboutToHide, b, [this, b, m] { MenuClosing(b, m); });
        // The caption follows its item's (a menu read again from its file renames it).
        connect(action, &QAction::changed, b, [b, action] {
            if (b->text() != action->text())
                b->setText(action->text());
        });
        rows->AddItem(b);
        buttons.append(b);
    }
    MenuVisibleCheck();
}

// A caption's menu closes (the pick, if any, runs next): the keys go back where they went
// before, so that what the pick does with them comes after.
void TNewMenuBar::MenuClosing(QToolButton* button, QMenu* closing)
{
    // A menu opened over a window without a focus widget (the map window) would keep the focus
    // once closed, and the keys of that window would reach no widget's filter as its own.
    if (QWidget* f = QApplication::focusWidget(); f && (f == closing || closing->isAncestorOf(f)))
        f->clearFocus();
    if (keyboardCaption == button) {
        keyboardCaption = nullptr;
        button->setDown(false);
    }
    if (closing == navigationMenu) {
        navigationMenu = nullptr;
        navigating = true;
        LeaveNavigation();
    }
    QMetaObject::invokeMethod(
        this, [this, b = QPointer<QToolButton>(button)] { MenuClosed(b); }, Qt::QueuedConnection);
}

// While a caption's menu is open the mouse belongs to the menu, and the window system tells
// the widget that it left no more than the menu: a caption the mouse was over when it opened
// its menu would keep the raised look of a caption under the mouse. It is told here.
void TNewMenuBar::MenuClosed(QToolButton* button)
{
    if (!button || !button->testAttribute(Qt::WA_UnderMouse))
        return;
    if (button->isVisible() && button->rect().contains(button->mapFromGlobal(QCursor::pos())))
        return;
    button->setAttribute(Qt::WA_UnderMouse, false);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    button->update();
}

bool TNewMenuBar::Wrapable() const
{
    return rows->Wrapping();
}

void TNewMenuBar::SetWrapable(bool wrapable)
{
    rows->SetWrapping(wrapable);
    updateGeometry();
}

int TNewMenuBar::ButtonRows() const
{
    return rows->Rows();
}

QSize TNewMenuBar::NaturalSize() const
{
    const QMargins m = contentsMargins();
    const QSize s = rows->NaturalSize();
    return {s.width() + m.left() + m.right(), std::max(s.height(), 8) + m.top() + m.bottom()};
}

QSize TNewMenuBar::sizeHint() const
{
    return NaturalSize();
}

QSize TNewMenuBar::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return {m.left() + m.right() + 1, m.top() + m.bottom() + 1};
}

bool TNewMenuBar::hasHeightForWidth() const
{
    return rows->Wrapping();
}

int TNewMenuBar::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int room = std::max(width - m.left() - m.right(), 1);
    return std::max(rows->RowsHeight(room), 8) + m.top() + m.bottom();
}

void TNewMenuBar::resizeEvent(QResizeEvent* event)
{
    QToolBar::resizeEvent(event);
    rows->setGeometry(contentsRect());
    rows->Arrange();
}

QToolButton* TNewMenuBar::FindButtonFromAccel(int key) const
{
    for (QToolButton* b : buttons) {
        const QString text = b->text();
        for (int i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != QLatin1Char('&'))
                continue;
            if (text[i + 1] == QLatin1Char('&')) {
                ++i;
                continue;
            }
            if (static_cast<int>(text[i + 1].toUpper().unicode()) == key)
                return b;
            break;
        }
    }
    return nullptr;
}

bool TNewMenuBar::MenuOpen() const
{
    for (QToolButton* b : buttons)
        if (b->menu() && b->menu()->isVisible())
            return true;
    return false;
}

void TNewMenuBar::CancelMenu()
{
    for (QToolButton* b : buttons)
        if (b->menu() && b->menu()->isVisible())
            b->menu()->hide();
    if (navigating)
        LeaveNavigation();
}

void TNewMenuBar::LeaveNavigation()
{
    navigating = false;
    const QPointer<QWidget> back = focusBefore;
    const QPointer<QWidget> from = navigationFrom;
    focusBefore = nullptr;
    navigationFrom = nullptr;
    QWidget* f = window()->focusWidget();
    if (!f || !isAncestorOf(f))
        return;  // the keyboard went elsewhere in the bar's window
    if (back && back->isVisible() && back->isEnabled())
        back->setFocus(Qt::OtherFocusReason);
    else
        f->clearFocus();
    // The keyboard goes back to the window the Alt was tapped in (a window that a pick shows
    // afterwards takes it from there).
    if (from && from->isVisible())
        from->activateWindow();
}

QToolButton* TNewMenuBar::FocusedButton() const
{
    auto* b = qobject_cast<QToolButton*>(window()->focusWidget());
    return buttons.contains(b) ? b : nullptr;
}

void TNewMenuBar::OpenMenuFromKeyboard(QToolButton* button)
{
    OpenMenu(button, false);
}

void TNewMenuBar::OpenMenu(QToolButton* button, bool fromNavigation)
{
    QMenu* m = button && buttons.contains(button) ? button->menu() : nullptr;
    if (!m || !button->isVisibleTo(this) || !button->isEnabled())
        return;
    // No loop of its own (a caption's showMenu would run one): a pick that deletes the bar
    // (終了 deletes every bar) leaves nothing of the bar's to run after it.
    if (fromNavigation) {
        navigating = false;
        navigationMenu = m;
    }
    keyboardCaption = button;
    button->setDown(true);
    m->popup(MenuPlace(button, m));
    HighlightFirstItem(m);
}

void TNewMenuBar::MenuVisibleCheck()
{
    for (int i = 0; i < menu.size() && i < buttons.size(); ++i)
        buttons[i]->setVisible(menu[i]->isVisible());
    rows->Arrange();
    updateGeometry();
}

void TNewMenuBar::EnterNavigation(QWidget* from)
{
    for (QToolButton* b : buttons)
        if (b->isVisible()) {
            QWidget* f = window()->focusWidget();
            focusBefore = f && !isAncestorOf(f) ? f : nullptr;
            navigationFrom = from && from != window() ? from : nullptr;
            navigating = true;
            b->setFocus(Qt::ShortcutFocusReason);
            if (navigationFrom)
                window()->activateWindow();
            return;
        }
}

// The bar, one of its buttons, or an open menu of its buttons (with its submenus).
bool TNewMenuBar::AddressedToBar(QObject* watched) const
{
    if (watched == this)
        return true;
    if (auto* w = qobject_cast<QWidget*>(watched)) {
        if (isAncestorOf(w))
            return true;
        for (QObject* o = w; o; o = o->parent())
            if (auto* m = qobject_cast<QMenu*>(o))
                for (QToolButton* b : buttons)
                    if (b->menu() == m && m->isVisible())
                        return true;
    }
    return false;
}

bool TNewMenuBar::AltReaches(const QWidget* widget) const
{
    const QWidget* w = widget ? widget->window() : nullptr;
    return w && (w == window() || (AltWindows && AltWindows(w)));
}

bool TNewMenuBar::BarKey(int key)
{
    const bool menuKey = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape ||
                         key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    if (navigating) {
        if (key == Qt::Key_Escape) {
            CancelMenu();
            return true;
        }
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            const int step = key == Qt::Key_Left ? -1 : 1;
            const int at = buttons.indexOf(FocusedButton());
            for (int i = 1; at >= 0 && i <= buttons.size(); ++i) {
                QToolButton* b = buttons[(at + step * i + buttons.size() * i) % buttons.size()];
                if (b->isVisible()) {
                    b->setFocus(Qt::TabFocusReason);
                    break;
                }
            }
            return true;
        }
        if (key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter)
            if (QToolButton* b = FocusedButton()) {
                OpenMenu(b, true);
                return true;
            }
        if (QToolButton* b = menuKey ? nullptr : FindButtonFromAccel(key)) {
            OpenMenu(b, true);
            return true;
        }
    }
    if (!menuKey && !IsModifierKey(key) && !FindButtonFromAccel(key))
        CancelMenu();
    return false;
}

bool TNewMenuBar::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The player left the bar's window (a click elsewhere): the navigation is over, and the
    // keyboard stays where the player took it.
    if (type == QEvent::WindowDeactivate && watched == window() && navigating) {
        navigationFrom = nullptr;
        LeaveNavigation();
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QToolBar::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const int code = key->key();
    if (!watched->isWidgetType()) {
        // The window's copy, which comes before its widget's: every key pressed passes here,
        // also one that a filter before this one takes from the widget (the game keys take
        // Alt + letter), so any key but Alt means that the Alt held is no lone tap.
        if (type == QEvent::KeyPress && code != Qt::Key_Alt)
            altAlone = false;
        // A key for the window the navigation began in, which still has the keyboard (the
        // window system has not moved it yet): the navigation's, never that window's keys.
        if (type == QEvent::KeyPress && navigating && navigationFrom && watched == navigationFrom->windowHandle() &&
            !IsModifierKey(code)) {
            BarKey(code);
            return true;
        }
        return QToolBar::eventFilter(watched, event);
    }
    auto* widget = static_cast<QWidget*>(watched);

    // A lone Alt tap (Alt pressed and released with no key between) in a window Alt reaches.
    // Only the widget's copy of Alt starts one: a filter before this one may take Alt itself.
    // An Alt pressed in another window (an open menu, which closes on it) starts none, though
    // its release may come to the bar's window once that menu has gone.
    if (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) {
        if (code != Qt::Key_Alt)
            altAlone = false;
        else if (type == QEvent::KeyPress && !key->isAutoRepeat())
            altAlone = AltReaches(widget);
    } else if (type == QEvent::KeyRelease && code == Qt::Key_Alt) {
        if (altAlone && isVisible() && AltReaches(widget)) {
            altAlone = false;
            if (navigating || MenuOpen())
                CancelMenu();
            else
                EnterNavigation(widget->window());
            return true;
        }
    }

    // Alt + a caption's letter in another window Alt reaches, which neither a game key nor a
    // shortcut took: as the bar's window's shortcut for it.
    if (type == QEvent::KeyPress && (key->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier &&
        widget->window() != window() && AltReaches(widget))
        if (QToolButton* b = FindButtonFromAccel(code)) {
            OpenMenu(b, false);
            return true;
        }

    if (type != QEvent::KeyPress || !AddressedToBar(watched))
        return QToolBar::eventFilter(watched, event);
    // Keypad digits with NumLock on become the main block's digits.
    if ((key->modifiers() & Qt::KeypadModifier) && code >= Qt::Key_0 && code <= Qt::Key_9)
        key->setModifiers(key->modifiers() & ~Qt::KeypadModifier);
    if (BarKey(code))
        return true;
    return QToolBar::eventFilter(watched, event);
}
