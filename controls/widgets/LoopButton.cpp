/*
 * TCustomMoveButton creates count tool buttons on its parent widget and moves them by animation
 * frames. Where each frame puts them is left to ComputeButtonPos in a subclass. Settings live in
 * fields: CreateButtons applies them to new buttons, and each setter reapplies them to existing
 * ones. Animate draws frame 0 and shows the buttons, then a QTimer drives Frame up to Step. An
 * event filter on each button passes mouse events, with the index from the "No" property, to the
 * On* handlers. TLoopButton spreads the buttons around an ellipse in bounds, widening and turning
 * with the frame.
 */
#include "controls/widgets/LoopButton.h"

#include <QMouseEvent>

#include <cmath>
#include <numbers>

TCustomMoveButton::TCustomMoveButton(QObject* owner) : QObject(owner)
{
    connect(&timer, &QTimer::timeout, this, [this] { Frame(); });
}

TCustomMoveButton::~TCustomMoveButton()
{
    timer.stop();
    FreeButtons();
}

QToolButton* TCustomMoveButton::Button(int index) const
{
    // QPointer turns a deleted button into null, as does an index out of range.
    return index >= 0 && index < static_cast<int>(buttons.size()) ? buttons[index].data() : nullptr;
}

void TCustomMoveButton::CreateButtons()
{
    if (count <= 0)
        return;
    buttons.clear();
    for (int i = 0; i < count; ++i) {
        auto* b = new QToolButton(parent);
        // eventFilter reads this property back as the index passed to the mouse handlers.
        b->setProperty("No", i);
        b->resize(buttonWidth, buttonHeight);
        // A button is shown only with a parent; a parentless one would stand as a window of its
        // own.
        b->setVisible(visible && parent);
        // A non-zero groupIndex makes the buttons checkable. Unless allowAllUp is set, they are
        // also exclusive among siblings.
        b->setCheckable(groupIndex != 0);
        b->setAutoExclusive(groupIndex != 0 && !allowAllUp);
        b->setAutoRaise(flat);
        b->setAutoFillBackground(!transparent);
        b->setCursor(cursor);
        b->installEventFilter(this);
        connect(b, &QToolButton::clicked, this, [this, b, i] {
            if (OnClick)
                OnClick(b, i);
        });
        buttons.emplace_back(b);
    }
    // New buttons start fully out, at frame Step.
    ComputeButtonPos(Step);
}

void TCustomMoveButton::FreeButtons()
{
    if (count <= 0)
        return;
    // A button without a parent would be nobody's: those with a parent go with the parent too.
    for (QPointer<QToolButton>& b : buttons)
        delete b.data();
    buttons.clear();
    // Zeroing count lets SetCount store the new count before CreateButtons.
    count = 0;
}

void TCustomMoveButton::SetCount(int n)
{
    if (n == count)
        return;
    timer.stop();
    FreeButtons();
    count = n;
    CreateButtons();
}

void TCustomMoveButton::SetParent(QWidget* p)
{
    if (p == parent)
        return;
    parent = p;
    for (QPointer<QToolButton>& b : buttons)
        if (b) {
            b->setParent(p);
            // Visibility is re-evaluated because the new parent may be null.
            b->setVisible(visible && p);
        }
}

void TCustomMoveButton::SetBounds(const QRect& r)
{
    bounds = r;
    Resize();
}

#define KARVEL_FOR_BUTTONS(body)                 \
    for (QPointer<QToolButton>& b : buttons)     \
        if (b) {                                  \
            body;                                 \
        }

void TCustomMoveButton::SetButtonWidth(int w)
{
    buttonWidth = w;
    KARVEL_FOR_BUTTONS(b->resize(w, b->height()))
}
void TCustomMoveButton::SetButtonHeight(int h)
{
    buttonHeight = h;
    KARVEL_FOR_BUTTONS(b->resize(b->width(), h))
}
void TCustomMoveButton::SetVisible(bool on)
{
    visible = on;
    KARVEL_FOR_BUTTONS(b->setVisible(on && b->parentWidget()))
}
void TCustomMoveButton::SetAllowAllUp(bool on)
{
    allowAllUp = on;
    KARVEL_FOR_BUTTONS(b->setAutoExclusive(groupIndex != 0 && !on))
}
void TCustomMoveButton::SetGroupIndex(int index)
{
    groupIndex = index;
    KARVEL_FOR_BUTTONS(b->setCheckable(index != 0); b->setAutoExclusive(index != 0 && !allowAllUp))
}
void TCustomMoveButton::SetFlat(bool on)
{
    flat = on;
    KARVEL_FOR_BUTTONS(b->setAutoRaise(on))
}
void TCustomMoveButton::SetTransparent(bool on)
{
    transparent = on;
    KARVEL_FOR_BUTTONS(b->setAutoFillBackground(!on))
}
void TCustomMoveButton::SetCursor(Qt::CursorShape c)
{
    cursor = c;
    KARVEL_FOR_BUTTONS(b->setCursor(c))
}
void TCustomMoveButton::SetShowHint(bool on)
{
    showHint = on;
}

#undef KARVEL_FOR_BUTTONS

void TCustomMoveButton::ExecPos(int x, int y)
{
    bounds.moveTo(x, y);
    Animate();
}

void TCustomMoveButton::Animate()
{
    ComputeButtonPos(0);
    // This also sets the stored visible flag, so later created buttons show as well.
    SetVisible(true);
    frame = 0;
    // Frame 0 is drawn at once, and frame becomes 1. With Step 10 and Wait 20, frames 1 to 10
    // follow one every 20 ms. A negative Wait counts as 0.
    Frame();
    if (frame <= Step)
        timer.start(std::max(Wait, 0));
}

// One animation frame; the timer stops after the last.
void TCustomMoveButton::Frame()
{
    if (frame > Step) {
        timer.stop();
        return;
    }
    ComputeButtonPos(frame++);
    // The timer stops as soon as frame Step is drawn, so no idle tick follows.
    if (frame > Step)
        timer.stop();
}

bool TCustomMoveButton::eventFilter(QObject* watched, QEvent* event)
{
    auto* b = qobject_cast<QToolButton*>(watched);
    if (!b)
        return QObject::eventFilter(watched, event);
    const int no = b->property("No").toInt();
    switch (event->type()) {
    case QEvent::ToolTip:
        // While hints are off, returning true swallows the tool tip event before the button sees
        // it.
        if (!showHint)
            return true;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        auto& handler = event->type() == QEvent::MouseButtonPress ? OnMouseDown : OnMouseUp;
        // Coordinates are local to the button, as QMouseEvent::position gives them.
        if (handler)
            handler(b, e->button(), e->modifiers(), e->position().toPoint().x(), e->position().toPoint().y(), no);
        break;
    }
    case QEvent::MouseMove:
        if (OnMouseMove) {
            auto* e = static_cast<QMouseEvent*>(event);
            OnMouseMove(b, e->modifiers(), e->position().toPoint().x(), e->position().toPoint().y(), no);
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// ---- TLoopButton --------------------------------------------------------------------------

TLoopButton::TLoopButton(QObject* owner) : TCustomMoveButton(owner)
{
    // CreateButtons ends in the virtual ComputeButtonPos, which dispatches to this class only once
    // the TLoopButton part exists.
    CreateButtons();
}

TLoopButton::~TLoopButton() = default;

void TLoopButton::ExecPos(int x, int y)
{
    bounds.moveTo(x - bounds.width() / 2, y - bounds.height() / 2);
    Animate();
}

void TLoopButton::ComputeButtonPos(int step)
{
    // Step 0 or no buttons would divide by zero below.
    if (Step <= 0 || Count() <= 0)
        return;
    const int cx = bounds.left() + bounds.width() / 2;
    const int cy = bounds.top() + bounds.height() / 2;
    // f runs from 0 to 1. At step 5 of 10 with 100×100 bounds, f is 0.5 and both radii are 25.
    const double f = static_cast<double>(step) / Step;
    const double rx = bounds.width() * 0.5 * f;
    const double ry = bounds.height() * 0.5 * f;
    // At full out with TurnAngle 0.5, the first button stands at pi/2, straight below the centre
    // since y grows downward. With Count 8, the buttons stand pi/4 apart.
    double a = TurnAngle * std::numbers::pi * f;
    const double turn = 2 * std::numbers::pi / Count();
    for (QPointer<QToolButton>& b : buttons) {
        if (b) {
            const int dx = static_cast<int>(std::floor(std::cos(a) * rx));
            const int dy = static_cast<int>(std::floor(std::sin(a) * ry));
            b->move(cx + dx - b->width() / 2, cy + dy - b->height() / 2);
        }
        // The angle advances even past a deleted button, so the others keep their slots.
        a += turn;
    }
}

void TLoopButton::SetRadius(int r)
{
    // Example: bounds (100, 100, 100, 100) have centre (150, 150), so r 30 gives (120, 120, 60,
    // 60).
    bounds = QRect(bounds.left() + bounds.width() / 2 - r, bounds.top() + bounds.height() / 2 - r, 2 * r, 2 * r);
    ComputeButtonPos(Step);
}

void TLoopButton::SetCenter(int x, int y)
{
    bounds.moveTo(x - bounds.width() / 2, y - bounds.height() / 2);
    ComputeButtonPos(Step);
}
