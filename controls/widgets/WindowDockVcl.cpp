#include "controls/widgets/WindowDockVcl.h"

#include "platform/qt/QtRawWindows.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

using namespace WindowDock;

namespace {

tagRECT ToRect(const QRect& r)
{
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

QRect ToQRect(const tagRECT& r)
{
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// A new drag starts when the previous report of a held button lies this far back.
constexpr auto DragGap = std::chrono::milliseconds(500);
// For so long after the window appears, the window manager is placing it.
constexpr auto PlacingTime = std::chrono::milliseconds(500);

} // namespace

// The desktop as Qt sees it.
class TWindowDockVcl::TQtDesktop : public TWindowDockDesktop {
public:
    explicit TQtDesktop(QWidget* owner) : owner(owner) {}

    std::vector<TMonitorRects> Monitors() override
    {
        std::vector<TMonitorRects> result;
        for (QScreen* s : QGuiApplication::screens())
            result.push_back({ToRect(s->geometry()), ToRect(s->availableGeometry())});
        return result;
    }
    tagRECT WindowRect(Platform::WindowHandle) override { return ToRect(frame.isValid() ? frame : owner->frameGeometry()); }
    bool IsIconic(Platform::WindowHandle) override { return owner->isMinimized(); }
    bool IsZoomed(Platform::WindowHandle) override { return owner->isMaximized() || owner->isFullScreen(); }
    bool CtrlDown() override { return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier; }
    bool ShiftDown() override { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }
    tagPOINT CursorPos() override { return {pointer.x(), pointer.y()}; }
    Platform::RawWindowProvider* Windows() override { return nullptr; }

    QWidget* owner;
    QRect frame;     // the frame the window system reported last
    QPoint pointer;  // where the pointer was at that report
};

TWindowDockVcl::TWindowDockVcl(QWidget* owner)
    : QObject(owner), owner(owner), desktop(new TQtDesktop(owner)), engine(new TWindowDock(*desktop))
{
    engine->DockMonitorEdge = true;
    engine->DockAwayMonitor = false;
    engine->DockOtherWindow = false;
    engine->DockAwayWindow = false;
    engine->DockUnderWindow = false;
    engine->DockCtrlOn = false;
    engine->DockDistance = DefaultDockDistance;
    hook.reset(new TWndProcOverride(owner, [this](QEvent* e) { return WndProc(e); }));
    UpdateHook();
}

TWindowDockVcl::~TWindowDockVcl()
{
    SetDockEnabled(false);
    hook.reset();
    engine.reset();
}

void TWindowDockVcl::SetUseGlobalDock(bool on)
{
    if (on == useGlobalDock)
        return;
    useGlobalDock = on;
    UpdateHook();
}

void TWindowDockVcl::SetDockEnabled(bool on)
{
    if (on == dockEnabled)
        return;
    dockEnabled = on;
    UpdateHook();
}

void TWindowDockVcl::UpdateHook()
{
    if (hook)
        hook->SetActive(!useGlobalDock && dockEnabled);
}

Platform::WindowHandle TWindowDockVcl::Handle() const
{
    return Platform::QtWindowHandle(owner->windowHandle());
}

bool TWindowDockVcl::WndProc(QEvent* event)
{
    if (event->type() == QEvent::Show) {
        shownAt = std::chrono::steady_clock::now();
        return false;
    }
    if (event->type() != QEvent::Move && event->type() != QEvent::Resize)
        return false;
    if (!owner->isWindow() || !Platform::QtGlobalPositions())
        return false;
    // Qt marks the changes that come from the window system as spontaneous; those right after
    // the window appears are the window manager placing it.
    const bool placing = std::chrono::steady_clock::now() - shownAt < PlacingTime;
    const TChange change = !event->spontaneous() || placing ? TChange::Program
                           : Platform::QtMouseButtonHeld()  ? TChange::Dragging
                                                            : TChange::Dropped;
    GeometryChanged(owner->frameGeometry(), change, QCursor::pos());
    return false;  // the form still sees its move and resize
}

void TWindowDockVcl::Apply(const tagRECT& frame)
{
    const QRect target = ToQRect(frame);
    pendingApplied = true;
    applied = target;
    SetFrame(target);
}

void TWindowDockVcl::GeometryChanged(const QRect& frame, TChange change, const QPoint& pointer)
{
    if (pendingApplied && frame == applied) {
        // Our own adjustment arriving (possibly after the window manager's next report).
        pendingApplied = false;
        lastReported = frame;
        desktop->frame = frame;
        return;
    }
    if (frame == lastReported)
        return;  // the same change reported twice (a move and a resize event)
    if (change != TChange::Dragging)
        pendingApplied = false;
    const QRect previous = lastReported;
    lastReported = frame;
    desktop->frame = frame;
    desktop->pointer = pointer;
    const Platform::WindowHandle window = Handle();
    const bool sized = previous.isValid() && frame.size() != previous.size();

    if (change == TChange::Program) {
        inDrag = false;
        lastHanded = ToRect(frame);
        engine->HandleMessage(window, sized ? WM_SIZE : WM_MOVE, 0, nullptr);
        return;
    }

    const auto now = std::chrono::steady_clock::now();
    const bool continuing = inDrag && now - lastDragEvent < DragGap;
    inDrag = change == TChange::Dragging;
    lastDragEvent = now;

    // Each side moves from where the engine left it by as much as the user moved it: by the
    // pointer's movement within a drag, else by the window's own change since the last report.
    const tagRECT f = ToRect(frame);
    tagRECT moved{0, 0, 0, 0};
    if (continuing) {
        const QPoint d = pointer - lastPointer;
        moved = {d.x(), d.y(), d.x(), d.y()};
    } else if (previous.isValid()) {
        const tagRECT p = ToRect(previous);
        moved = {f.left - p.left, f.top - p.top, f.right - p.right, f.bottom - p.bottom};
    }
    const bool left = frame.left() != previous.left();
    const bool right = frame.right() != previous.right();
    const bool top = frame.top() != previous.top();
    const bool bottom = frame.bottom() != previous.bottom();
    tagRECT proposed = f;
    unsigned edge = 0;
    if (sized) {
        if (top)
            edge = left ? WMSZ_TOPLEFT : right ? WMSZ_TOPRIGHT : WMSZ_TOP;
        else if (bottom)
            edge = left ? WMSZ_BOTTOMLEFT : right ? WMSZ_BOTTOMRIGHT : WMSZ_BOTTOM;
        else
            edge = left ? WMSZ_LEFT : WMSZ_RIGHT;
    }
    if (previous.isValid()) {
        proposed = lastHanded;
        if (sized) {
            if (left)
                proposed.left += moved.left;
            if (right)
                proposed.right += moved.right;
            if (top)
                proposed.top += moved.top;
            if (bottom)
                proposed.bottom += moved.bottom;
        } else {
            // A move keeps the size the engine left.
            proposed = {proposed.left + moved.left, proposed.top + moved.top, proposed.right + moved.left,
                        proposed.bottom + moved.top};
        }
    }
    lastPointer = pointer;
    engine->HandleMessage(window, sized ? WM_SIZING : WM_MOVING, edge, &proposed);
    lastHanded = proposed;
    // The window now stands where the answer put it.
    engine->HandleMessage(window, sized ? WM_SIZE : WM_MOVE, 0, nullptr);
    if (proposed != ToRect(owner->frameGeometry()))
        Apply(proposed);
}

// Puts the owner's frame at `frame` in one step (its client area inside the same decorations).
void TWindowDockVcl::SetFrame(const QRect& frame)
{
    const QRect client = owner->geometry();
    const QRect outer = owner->frameGeometry();
    owner->setGeometry(frame.x() + (client.x() - outer.x()), frame.y() + (client.y() - outer.y()),
                       frame.width() - (outer.width() - client.width()),
                       frame.height() - (outer.height() - client.height()));
}

void TWindowDockVcl::SetWidth(int width)
{
    QRect frame = owner->frameGeometry();
    const tagRECT& snap = engine->Snap();
    if (snap.left == Free && snap.right != Free)
        frame.moveLeft(frame.left() - (width - frame.width()));
    frame.setWidth(width);
    SetFrame(frame);
}

void TWindowDockVcl::SetHeight(int height)
{
    QRect frame = owner->frameGeometry();
    const tagRECT& snap = engine->Snap();
    if (snap.top == Free && snap.bottom != Free)
        frame.moveTop(frame.top() - (height - frame.height()));
    frame.setHeight(height);
    SetFrame(frame);
}

void TWindowDockVcl::SetClientWidth(int width)
{
    SetWidth(width + owner->frameGeometry().width() - owner->width());
}

void TWindowDockVcl::SetClientHeight(int height)
{
    SetHeight(height + owner->frameGeometry().height() - owner->height());
}
