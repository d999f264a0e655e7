#include "controls/widgets/NewMenuBar.h"

#include "controls/widgets/ButtonRows.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>

#include <algorithm>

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
        // Once its menu has closed, a caption the mouse left meanwhile looks flat again.
        if (QMenu* m = action->menu())
            connect(m, &QMenu::aboutToHide, b, [this, b] {
                QMetaObject::invokeMethod(this, [this, b = QPointer<QToolButton>(b)] { MenuClosed(b); },
                                          Qt::QueuedConnection);
            });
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
    focusBefore = nullptr;
    QWidget* f = QApplication::focusWidget();
    if (!f || !isAncestorOf(f))
        return;
    if (back && back->isVisible() && back->isEnabled())
        back->setFocus(Qt::OtherFocusReason);
    else
        f->clearFocus();
}

void TNewMenuBar::ShowMenuFromNavigation(QToolButton* button)
{
    navigating = false;
    // The menu runs its own loop: when it returns the menu is closed and its pick has run.
    button->showMenu();
    navigating = true;
    LeaveNavigation();
}

void TNewMenuBar::MenuVisibleCheck()
{
    for (int i = 0; i < menu.size() && i < buttons.size(); ++i)
        buttons[i]->setVisible(menu[i]->isVisible());
    rows->Arrange();
    updateGeometry();
}

void TNewMenuBar::EnterNavigation()
{
    for (QToolButton* b : buttons)
        if (b->isVisible()) {
            QWidget* f = QApplication::focusWidget();
            focusBefore = f && !isAncestorOf(f) ? f : nullptr;
            navigating = true;
            b->setFocus(Qt::ShortcutFocusReason);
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

bool TNewMenuBar::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QToolBar::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!watched->isWidgetType()) {
        // The window's copy, which comes before its widget's: every key pressed passes here,
        // also one that a filter before this one takes from the widget (the game keys take
        // Alt + letter), so any key but Alt means that the Alt held is no lone tap.
        if (type == QEvent::KeyPress && key->key() != Qt::Key_Alt)
            altAlone = false;
        return QToolBar::eventFilter(watched, event);
    }

    // A lone Alt tap (Alt pressed and released with no key between) in the bar's window. Only
    // the widget's copy of Alt starts one: a filter before this one may take Alt itself. An Alt
    // pressed in another window (an open menu, which closes on it) starts none, though its
    // release may come to the bar's window once that menu has gone.
    if (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) {
        if (key->key() != Qt::Key_Alt)
            altAlone = false;
        else if (type == QEvent::KeyPress && !key->isAutoRepeat())
            altAlone = static_cast<QWidget*>(watched)->window() == window();
    } else if (type == QEvent::KeyRelease && key->key() == Qt::Key_Alt) {
        if (altAlone && isVisible() && static_cast<QWidget*>(watched)->window() == window()) {
            altAlone = false;
            if (navigating || MenuOpen())
                CancelMenu();
            else
                EnterNavigation();
            return true;
        }
    }

    if (type != QEvent::KeyPress || !AddressedToBar(watched))
        return QToolBar::eventFilter(watched, event);

    // Keypad digits with NumLock on become the main block's digits.
    if ((key->modifiers() & Qt::KeypadModifier) && key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9)
        key->setModifiers(key->modifiers() & ~Qt::KeypadModifier);

    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (navigating && key->key() == Qt::Key_Escape) {
            CancelMenu();
            return true;
        }
        if (navigating && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
            const int step = key->key() == Qt::Key_Left ? -1 : 1;
            const int at = buttons.indexOf(qobject_cast<QToolButton*>(QApplication::focusWidget()));
            for (int i = 1; at >= 0 && i <= buttons.size(); ++i) {
                QToolButton* b = buttons[(at + step * i + buttons.size() * i) % buttons.size()];
                if (b->isVisible()) {
                    b->setFocus(Qt::TabFocusReason);
                    break;
                }
            }
            return true;
        }
        if (navigating && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter))
            if (auto* b = qobject_cast<QToolButton*>(QApplication::focusWidget()); b && buttons.contains(b)) {
                ShowMenuFromNavigation(b);
                return true;
            }
        break;
    default:
        if (QToolButton* b = FindButtonFromAccel(key->key())) {
            if (navigating) {
                ShowMenuFromNavigation(b);
                return true;
            }
            break;
        }
        if (key->key() != Qt::Key_Alt && key->key() != Qt::Key_Shift && key->key() != Qt::Key_Control)
            CancelMenu();
        break;
    }
    return QToolBar::eventFilter(watched, event);
}
