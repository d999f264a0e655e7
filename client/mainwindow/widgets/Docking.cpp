/*
 * Keeps the client's menu bar and button bars either in one of four docks (above the character
 * tabs, above the input line, above the status bar, in the map window) or in small floating tool
 * windows. classDockingControl owns a collection of docks and a collection of bars. SetupBars
 * builds the right-click bar menu, creates the docks that the saved records and the fixed setting
 * call for, and then recreates the saved bars in row order. Each bar's slot holds its widget, its
 * floating window and, for a bar whose map dock is absent, the place it is parked at. StoreBar
 * writes all of this back into the position records, and the destructors call it before tearing
 * the bars down. Moving a bar always ends in DockAt, DockBar or FloatBar, whether it starts from a
 * dock's drag-out callback or from the handle of a floating window.
 */
#include "client/mainwindow/widgets/Docking.h"

#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/widgets/TextWindows.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"
#include "client/mainwindow/DockingRules.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "controls/widgets/ButtonRows.h"
#include "controls/widgets/NewControlBar.h"
#include "platform/Cp932.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Qor {

// Process-wide owner of the docking control. Only its definition is here.
std::unique_ptr<classDockingControl> DockingControl;

namespace {

using namespace DockingRules;
using TextWindows::Text;

// Width of the grip at each bar's left edge. Bar contents start to the right of it, and drop
// points are shifted by half of it so that the handle lands under the pointer.
constexpr int Handle = TNewControlBar::HandleWidth;

// Maps a bar index to its saved position record: 0 is the menu bar, 1 the command bar, 2 the
// action bar, and any other index the magic bar. The record is reached through the pointer members
// of the position memory.
classPosMemory::TToolBarPos& Record(classPosMemory& positions, int index)
{
    switch (index) {
    case 0: return *positions.BarMenu;
    case 1: return *positions.BarCommand;
    case 2: return *positions.BarAction;
    default: return *positions.BarMagic;
    }
}

// The grip of a bar's handle: two raised lines along its left edge.
void PaintHandle(QWidget* bar)
{
    // Each of the two lines is drawn Light, with a Dark line one pixel to its right, which gives a
    // raised look. They run from y 3 to height-4, so a 24 pixel bar gets lines from y 3 to y 20.
    QPainter p(bar);
    const QPalette& pal = bar->palette();
    for (int x : {3, 6}) {
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(x, 3, x, bar->height() - 4);
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(x + 1, 3, x + 1, bar->height() - 4);
    }
}

// One rectangle per screen, taken from its available geometry (the area left free of the desktop's
// panels). FloatingPlace uses these to keep a floating window on a screen.
std::vector<TRect> ScreenAreas()
{
    std::vector<TRect> areas;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->availableGeometry();
        areas.push_back({r.x(), r.y(), r.width(), r.height()});
    }
    return areas;
}

// Gives the looks of either bar kind. A null bar or a toolbar of any other class yields null.
TDockLooks* LooksOf(QToolBar* bar)
{
    if (auto* m = qobject_cast<TDockMenuBar*>(bar))
        return &m->looks;
    if (auto* b = qobject_cast<TDockButtonBar*>(bar))
        return &b->looks;
    return nullptr;
}

// A kept size counts only while auto-size is off and both of its sides are positive. A record with
// a stored size of 0x30 therefore falls back to the natural size, so the bar still gets a usable
// hint.
QSize HintFrom(const TDockLooks& looks, QSize natural)
{
    if (!looks.autoSize && looks.kept.width() > 0 && looks.kept.height() > 0)
        return looks.kept;
    return natural;
}

} // namespace

// ---- the bars -------------------------------------------------------------------------------

TDockMenuBar::TDockMenuBar(QWidget* parent) : TNewMenuBar(parent)
{
    // Leaves the handle's width free on the left, so the menu items never lie under the grip that
    // paintEvent draws afterwards.
    setContentsMargins(Handle, 0, 0, 0);
}

QSize TDockMenuBar::sizeHint() const
{
    return HintFrom(looks, NaturalSize());
}

// Layouts ask heightForWidth only when wrapping and auto-size are both on. Otherwise the hint,
// kept or natural, fixes the height.
bool TDockMenuBar::hasHeightForWidth() const
{
    return looks.wrapable && looks.autoSize;
}

int TDockMenuBar::heightForWidth(int width) const
{
    return TNewMenuBar::heightForWidth(width);
}

void TDockMenuBar::paintEvent(QPaintEvent* event)
{
    // The base bar paints first, and the grip is drawn over it.
    TNewMenuBar::paintEvent(event);
    PaintHandle(this);
}

TDockButtonBar::TDockButtonBar(QWidget* parent) : QToolBar(parent)
{
    // The panel is not put into QToolBar's layout: Arrange alone sets its geometry.
    panel_ = new TButtonRows(this);
    panel_->setObjectName(QStringLiteral("Buttons"));
}

const std::vector<QWidget*>& TDockButtonBar::Items() const
{
    return panel_->Items();
}

void TDockButtonBar::AddButton(QAction* action)
{
    auto* button = new QToolButton(panel_);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setFocusPolicy(Qt::NoFocus);
    // The flat look is auto-raise: a border shows only under the pointer. ApplyLooks updates this
    // later for the buttons that already exist.
    button->setAutoRaise(looks.flat);
    // A hidden action has no button: the bar closes up and takes its room again when the
    // action is shown.
    button->setVisible(action->isVisible());
    // QAction::changed fires on any property change (text, enabled state, icon), so the handler
    // acts only when visibility really differs. It then re-lays the buttons, announces a new size
    // hint, and lets the owner resize the dock or floating window through ButtonsChanged.
    connect(action, &QAction::changed, button, [this, button, action] {
        if (!button->isHidden() == action->isVisible())
            return;
        button->setVisible(action->isVisible());
        Arrange();
        updateGeometry();
        emit ButtonsChanged();
    });
    panel_->AddItem(button);
    // Arranged after every addition, so the panel's item positions and natural size stay current
    // while the bar is filled.
    Arrange();
}

void TDockButtonBar::AddSeparator()
{
    auto* line = new QFrame(panel_);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    // A fixed width, so that the separator's room is counted in the panel's natural width.
    line->setFixedWidth(SeparatorWidth);
    line->show();
    panel_->AddItem(line);
    Arrange();
}

QSize TDockButtonBar::NaturalSize() const
{
    const QSize s = panel_->NaturalSize();
    // Handle, plus the panel, plus a 1 pixel border on either side. The height is the panel's, at
    // least 8, plus 2. A 100x22 panel gives Handle+102 by 24, and an empty panel gives Handle+2 by
    // 10.
    return {Handle + s.width() + 2, std::max(s.height(), 8) + 2};
}

QSize TDockButtonBar::sizeHint() const
{
    return HintFrom(looks, NaturalSize());
}

bool TDockButtonBar::hasHeightForWidth() const
{
    return looks.wrapable && looks.autoSize;
}

int TDockButtonBar::heightForWidth(int width) const
{
    // Subtracts the handle and the 1 pixel right border exactly as Arrange does, so the rows are
    // counted for the width the panel will really get. A bar Handle+101 wide asks for the rows at
    // 100. The width is at least 1, and the result at least 8 plus 2.
    return std::max(panel_->RowsHeight(std::max(width - Handle - 1, 1)), 8) + 2;
}

void TDockButtonBar::Arrange()
{
    panel_->SetWrapping(looks.wrapable);
    // The panel sits right of the handle, inset by 1 pixel at the top, right and bottom. Both
    // sides are clamped to 1, so a tiny bar never gives the panel a zero or negative size.
    panel_->setGeometry(Handle, 1, std::max(width() - Handle - 1, 1), std::max(height() - 2, 1));
    panel_->Arrange();
}

int TDockButtonBar::ButtonRows() const
{
    return panel_->Rows();
}

void TDockButtonBar::resizeEvent(QResizeEvent* event)
{
    QToolBar::resizeEvent(event);
    // Re-laying on every resize lets the wrapping follow the bar's width.
    Arrange();
}

void TDockButtonBar::paintEvent(QPaintEvent* event)
{
    QToolBar::paintEvent(event);
    PaintHandle(this);
}

// ---- the floating window --------------------------------------------------------------------

TDockChildFloatingForm::TDockChildFloatingForm(classDockingControl& owner, QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Tool), owner_(owner)
{
    // No margins and no spacing, so the window is exactly the bar's size. FitToBar sizes the
    // window from the bar's hint on that basis.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

TDockChildFloatingForm::~TDockChildFloatingForm() = default;

void TDockChildFloatingForm::DoAddDockClient(QToolBar* bar)
{
    bar_ = bar;
    // The floating window takes the bar as its child and puts it into its layout. The dock that
    // held it must already have given it up.
    bar->setParent(this);
    layout()->addWidget(bar);
    bar->show();
    setWindowTitle(bar->windowTitle());
    // The floating menu bar cannot be closed while hiding it is not allowed.
    closable_ = !(bar->property("barIndex").toInt() == MenuBarIndex &&
                  !owner_.Config().Advanced->HideMenuBarEnabled.load());
    // A caption, and a close button only where closing is allowed.
    Qt::WindowFlags flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (closable_)
        flags |= Qt::WindowCloseButtonHint;
    // setWindowFlags re-creates the native window and hides the widget, so FloatBar shows the
    // window after moving it.
    setWindowFlags(flags);
    FitToBar();
}

// With auto-size on, the window is fixed to the bar's hint: the player cannot resize it, and it
// follows the contents. Otherwise it can be resized, down to Handle+8 by 8, and starts at the
// hint, which HintFrom makes the kept size.
void TDockChildFloatingForm::FitToBar()
{
    if (!bar_)
        return;
    const TDockLooks* looks = LooksOf(bar_);
    const QSize size = bar_->sizeHint();
    if (looks && looks->autoSize) {
        setFixedSize(size);
    } else {
        setMinimumSize(Handle + 8, 8);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(size);
    }
}

// A refused close leaves the window open. An accepted one hides the bar through the owner, which
// stores the bar's place and deletes both the bar and this window. It is queued so that none of
// this runs while the close event is still being delivered.
void TDockChildFloatingForm::closeEvent(QCloseEvent* event)
{
    if (!closable_) {
        event->ignore();
        return;
    }
    event->accept();
    if (bar_) {
        const int index = bar_->property("barIndex").toInt();
        // The window goes with its bar, after this event.
        QMetaObject::invokeMethod(&owner_, [index, owner = &owner_] { owner->SetBarVisible(index, false); },
                                  Qt::QueuedConnection);
    }
}

void TDockChildFloatingForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A bar that does not follow its contents keeps the size the player gave its window.
    if (TDockLooks* looks = LooksOf(bar_); looks && !looks->autoSize)
        looks->kept = event->size();
}

// ---- the docks ------------------------------------------------------------------------------

classControlBarCollection::classControlBarCollection(classDockingControl& owner) : owner_(owner) {}

classControlBarCollection::~classControlBarCollection()
{
    // RemoveDock floats any bar still in a dock before the dock is deleted.
    for (int i = 0; i < DockCount; ++i)
        RemoveDock(i);
}

TNewControlBar* classControlBarCollection::GetDock(int index) const
{
    // Null outside 0..DockCount-1, and for a dock that was never created or has been removed. The
    // stored pointer is guarded, so a deleted dock also reads as null.
    return index >= 0 && index < DockCount ? docks_[static_cast<std::size_t>(index)].data() : nullptr;
}

void classControlBarCollection::PlaceDocks()
{
    // Each bar contributes its shown flag and parent dock. DocksToCreate decides from these, the
    // fixed setting and the hide-menu-bar option which of the four docks exist from the start.
    classPosMemory& positions = owner_.Positions();
    fixed_ = positions.ToolBarEtc->ToolBarFixed;
    std::array<TBarRecord, BarCount> records;
    for (int i = 0; i < BarCount; ++i)
        records[static_cast<std::size_t>(i)] = {Record(positions, i).Disp, Record(positions, i).Parent};
    const auto wanted = DocksToCreate(fixed_, records, owner_.Config().Advanced->HideMenuBarEnabled.load());
    for (int i = 0; i < DockCount; ++i)
        if (wanted[static_cast<std::size_t>(i)])
            CreateDock(i);
    for (const auto& dock : docks_)
        if (dock)
            dock->SetFixed(fixed_);
}

void classControlBarCollection::SetFixed(bool fixed)
{
    // Fixing removes only the docks that hold no bar, and docks with bars stay. Unfixing asks for
    // all four, and CreateDock skips a dock that exists or whose window is not there.
    if (fixed == fixed_)
        return;
    fixed_ = fixed;
    if (fixed) {
        for (int i = 0; i < DockCount; ++i)
            if (TNewControlBar* dock = GetDock(i); dock && dock->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly).isEmpty())
                RemoveDock(i);
    } else {
        for (int i = 0; i < DockCount; ++i)
            CreateDock(i);
    }
    for (const auto& dock : docks_)
        if (dock)
            dock->SetFixed(fixed);
}

void classControlBarCollection::CreateDock(int index)
{
    // Out of range, or already there: nothing to do. This makes the unfixing loop in SetFixed
    // repeatable.
    if (index < 0 || index >= DockCount || docks_[static_cast<std::size_t>(index)])
        return;
    TFormMain& form = owner_.Form();
    // The host widgets are found by object name. Without the client area's vertical layout no dock
    // is made. Dock 1 also needs the splitter, and dock 3 the map window.
    auto* tabs = form.findChild<QWidget*>(QStringLiteral("SelectCharacterTab"));
    // Docks 0 and 2 stand above and below the tab control in the client area, outside the
    // layout that puts the tabs on their side.
    QWidget* area = tabs ? tabs->parentWidget() : nullptr;
    auto* areaLayout = area ? qobject_cast<QVBoxLayout*>(area->layout()) : nullptr;
    auto* splitter = tabs ? tabs->findChild<QSplitter*>(QStringLiteral("Splitter")) : nullptr;
    TFormMap* map = MapCommands::FormMap();
    if (!areaLayout || (index == 1 && !splitter) || (index == 3 && !map))
        return;  // its window is not there: the bars that name it float meanwhile
    auto* dock = new TNewControlBar;
    dock->setObjectName(QStringLiteral("ControlBar") + QString::number(index));
    dock->setProperty("dockIndex", index);
    // Fixed vertically: a dock's height comes from its rows of bars, not from the room around it.
    dock->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    switch (index) {
    case 0:  // above the tabs
        areaLayout->insertWidget(0, dock);
        break;
    case 1: {  // above the input line: between the log and the input line in the splitter
        // The input line is the splitter's last pane, and the dock goes just before it.
        const int input = splitter->count() - 1;
        // The sizes are read before the insertion, so the panes already there keep their heights.
        const QList<int> sizes = splitter->sizes();
        splitter->insertWidget(input, dock);
        // After the insertion the dock has index input, and the player cannot drag it shut.
        splitter->setCollapsible(input, false);
        // The dock keeps its own height; only the handle below it moves the input line.
        if (QSplitterHandle* above = splitter->handle(input))
            above->setEnabled(false);
        // A zero height is put in at the dock's index, so {300, 40} becomes {300, 0, 40}. When the
        // dock then takes its real height, eventFilter takes the difference from the log pane.
        QList<int> kept = sizes;
        kept.insert(input, 0);
        splitter->setSizes(kept);
        // The owner's filter watches this dock's resizes, as described above.
        dock->installEventFilter(&owner_);
        break;
    }
    case 2:  // above the status bar
        areaLayout->addWidget(dock);
        break;
    case 3:  // in the map window; the window grows and shrinks with the dock
        map->SetBarDock(dock);
        break;
    }
    // The slot is set before PrepareDock wires the dock's context menu and drag-out callback to
    // the owner.
    docks_[static_cast<std::size_t>(index)] = dock;
    dock->SetFixed(fixed_);
    owner_.PrepareDock(dock);
    dock->show();
}

void classControlBarCollection::RemoveDock(int index)
{
    TNewControlBar* dock = GetDock(index);
    if (!dock)
        return;
    // Each bar is floated at the screen rectangle it now covers, so it stays where the player saw
    // it. A child toolbar that is not its slot's current bar is deleted along with the dock.
    QList<QToolBar*> bars = dock->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly);
    for (auto it = bars.rbegin(); it != bars.rend(); ++it) {
        QToolBar* bar = *it;
        const int bi = bar->property("barIndex").toInt();
        if (owner_.ToolBars().Bar(bi) == bar)
            owner_.ToolBars().FloatBar(bi, QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size()));
    }
    // The slot is cleared before the delete, so GetDock never returns the dock while it is being
    // destroyed.
    docks_[static_cast<std::size_t>(index)] = nullptr;
    delete dock;
}

// ---- the bars' collection ---------------------------------------------------------------------

classToolBarCollection::classToolBarCollection(classDockingControl& owner) : owner_(owner) {}

classToolBarCollection::~classToolBarCollection()
{
    // Every place first: a bar taken out of its dock closes up its row, which would move the
    // bars stored after it.
    for (int i = 0; i < BarCount; ++i)
        StoreBar(i);
    // TakeOut removes each bar from its dock, deletes it, disposes of its floating window and
    // resets the slot.
    for (int i = 0; i < BarCount; ++i)
        TakeOut(i);
}

QToolBar* classToolBarCollection::Bar(int index) const
{
    // Null outside 0..BarCount-1 and for a hidden bar: a hidden bar has no widget.
    return index >= 0 && index < BarCount ? slots_[static_cast<std::size_t>(index)].bar.data() : nullptr;
}

TDockLooks* classToolBarCollection::Looks(int index) const
{
    return LooksOf(Bar(index));
}

TDockChildFloatingForm* classToolBarCollection::FloatingForm(int index) const
{
    // A bar's floating window counts only while the bar itself exists.
    return index >= 0 && index < BarCount && slots_[static_cast<std::size_t>(index)].bar
               ? slots_[static_cast<std::size_t>(index)].form.data()
               : nullptr;
}

void classToolBarCollection::SetBarVisible(int index, bool visible)
{
    // Out of range, or the bar is already in the asked state: nothing happens, so a repeated menu
    // click changes nothing.
    if (index < 0 || index >= BarCount || (Bar(index) != nullptr) == visible)
        return;
    if (visible) {
        // Created, then placed from its saved record: PlaceBar needs the bar and its looks.
        CreateBar(index);
        PlaceBar(index);
        if (index == MenuBarIndex) {
            owner_.MenuVisibleCheck();
            owner_.UpdateMenuKeys();
        }
        // A new bar starts enabled, so the connect-all disabling is applied again.
        owner_.ApplyConnectAllState();
    } else {
        // The place is stored before the bar is deleted, so showing the bar again brings it back
        // where it was.
        StoreBar(index);
        TakeOut(index);
        if (index == MenuBarIndex)
            owner_.UpdateMenuKeys();
    }
}

void classToolBarCollection::CreateBar(int index)
{
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    QToolBar* bar = nullptr;
    // The menu bar is built from the main form's top-level menu actions. Every other index gets a
    // button bar.
    if (index == MenuBarIndex) {
        auto* menu = new TDockMenuBar;
        // The desktop's menu font.
        menu->setFont(QApplication::font("QMenu"));
        std::vector<QAction*> tops = owner_.Form().TopMenus();
        menu->SetMenu(QList<QAction*>(tops.begin(), tops.end()));
        // The game keys come first: the menu bar sees only the keys they leave (a lone Alt
        // reaches it only while FocusMenuWithAlt is on). The filter installed last runs first.
        if (TCommandActions* commands = owner_.Form().Commands()) {
            qApp->removeEventFilter(commands);
            qApp->installEventFilter(commands);
        }
        // Alt acts from every window whose keys are game keys (the map and eagle-eye windows)
        // as from the main window.
        menu->AltWindows = [&form = owner_.Form()](const QWidget* window) {
            const TCommandActions* commands = form.Commands();
            return window == &form || (commands && commands->IsGameKeyWindow(window));
        };
        bar = menu;
    } else {
        auto* buttons = new TDockButtonBar;
        buttons->setIconSize(QSize(16, 16));
        TCommandActions* commands = owner_.Form().Commands();
        // An empty entry becomes a separator. An id that has no action, or any id when there are
        // no command actions, adds nothing.
        for (const std::optional<TActionId>& id : BarButtons(index)) {
            if (!id)
                buttons->AddSeparator();
            else if (QAction* action = commands ? commands->Action(*id) : nullptr)
                buttons->AddButton(action);
        }
        // Its dock or its floating window follows the bar's new size.
        QObject::connect(buttons, &TDockButtonBar::ButtonsChanged, &owner_,
                         [this, index] { ApplyLooks(index); });
        bar = buttons;
    }
    bar->setObjectName(QString::fromLatin1(BarName(index)));
    bar->setWindowTitle(Text(BarCaption(index)));
    bar->setProperty("barIndex", index);
    // QToolBar's own moving and floating are turned off: docking and floating are done entirely by
    // this file.
    bar->setMovable(false);
    bar->setFloatable(false);
    // In its floating window a bar takes the window's size (its own while auto-size is on).
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    slot.bar = bar;
    // PrepareBar installs filters on the tool buttons that exist now. Those are the menu bar's
    // buttons from SetMenu and the command buttons added above.
    owner_.PrepareBar(bar, index);
}

void classToolBarCollection::PlaceBar(int index)
{
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    const classPosMemory::TToolBarPos& r = Record(owner_.Positions(), index);
    TDockLooks* looks = Looks(index);
    // The looks come from the record, and the saved width and height become the kept size that
    // HintFrom uses while auto-size is off.
    looks->flat = r.Flat;
    looks->wrapable = r.Wrapable;
    looks->autoSize = r.AutoSize;
    looks->kept = QSize(r.Width, r.Height);
    ApplyLooks(index);
    // Cleared first, so a bar that ends up docked or floating freely is not stored as parked.
    slot.parkedParent = -1;
    if (TNewControlBar* dock = owner_.Dock(r.Parent)) {
        // The saved Top becomes a row of that dock, and Left is the place within the row.
        DockBar(index, dock, dock->RowAtY(r.Top), r.Left);
        return;
    }
    if (r.Parent >= 0 && r.Parent < DockCount) {
        // Its dock is missing (fixed and empty, or the map window is gone): it floats at its
        // place in the dock's window meanwhile.
        QWidget* window = r.Parent == 3 ? static_cast<QWidget*>(MapCommands::FormMap())
                                        : static_cast<QWidget*>(&owner_.Form());
        // Without its window, the saved point, which is relative to the dock's window, is used as
        // a screen point.
        const QPoint at = window ? window->mapToGlobal(QPoint(r.Left, r.Top)) : QPoint(r.Left, r.Top);
        const QSize size = slot.bar->sizeHint();
        FloatBar(index, QRect(at, size));
        // Only the map dock's place is parked. A bar from an absent main-window dock is stored by
        // StoreBar as floating, at its window's position.
        if (r.Parent == 3) {
            slot.parkedParent = 3;
            slot.parkedLeft = r.Left;
            slot.parkedTop = r.Top;
        }
        return;
    }
    // A floating record holds screen coordinates. With auto-size on, the size is passed as 0, so
    // FloatBar keeps the window's natural size and leaves the kept size alone.
    FloatBar(index, QRect(r.Left, r.Top, r.AutoSize ? 0 : r.Width, r.AutoSize ? 0 : r.Height));
}

void classToolBarCollection::RestoreBars()
{
    const bool hideAllowed = owner_.Config().Advanced->HideMenuBarEnabled.load();
    // Docked bars in the order of their rows and places, so that each row forms again.
    std::vector<int> order;
    // ShownAtStart decides from the shown flag, the parent dock and the hide-menu-bar option which
    // bars appear.
    for (int i = 0; i < BarCount; ++i) {
        const classPosMemory::TToolBarPos& r = Record(owner_.Positions(), i);
        if (ShownAtStart(i, {r.Disp, r.Parent}, hideAllowed))
            order.push_back(i);
    }
    // Sorting by (Top, Left) turns saved places (0,200), (0,0) and (24,0) into the order (0,0),
    // (0,200), (24,0). Each row is filled left to right before the next one. The sort is stable,
    // so bars with equal places keep their index order.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        const auto& ra = Record(owner_.Positions(), a);
        const auto& rb = Record(owner_.Positions(), b);
        return std::pair(ra.Top, ra.Left) < std::pair(rb.Top, rb.Left);
    });
    for (int i : order)
        SetBarVisible(i, true);
}

void classToolBarCollection::StoreBar(int index)
{
    if (index < 0 || index >= BarCount)
        return;
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    classPosMemory::TToolBarPos& r = Record(owner_.Positions(), index);
    // The shown flag is written even for a bar that does not exist, so a hidden bar is saved as
    // hidden. Its other fields keep their last values.
    r.Disp = slot.bar != nullptr;
    if (!slot.bar)
        return;
    const TDockLooks* looks = Looks(index);
    r.Flat = looks->flat;
    r.AutoSize = looks->autoSize;
    r.Wrapable = looks->wrapable;
    // A parked bar is saved at its map dock place, not as floating, so it returns to the map dock
    // once that window is there.
    if (slot.form && slot.parkedParent >= 0) {
        r.Parent = slot.parkedParent;
        r.Left = slot.parkedLeft;
        r.Top = slot.parkedTop;
    } else if (slot.form) {
        r.Parent = FloatingParent;
        r.Left = slot.form->x();
        r.Top = slot.form->y();
    } else {
        // Only docks carry dockIndex, set by CreateDock. A bar under any other parent is saved as
        // floating.
        const QVariant dock = slot.bar->parentWidget() ? slot.bar->parentWidget()->property("dockIndex") : QVariant();
        r.Parent = dock.isValid() ? dock.toInt() : FloatingParent;
        r.Left = slot.bar->x();
        r.Top = slot.bar->y();
    }
    // The size is taken in every case. While auto-size is off it is what PlaceBar turns back into
    // the kept size.
    r.Width = slot.bar->width();
    r.Height = slot.bar->height();
}

void classToolBarCollection::TakeOut(int index)
{
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    if (slot.bar) {
        // Leaving its band first lets the dock close up the row before the bar is deleted.
        if (auto* dock = qobject_cast<TNewControlBar*>(slot.bar->parentWidget()))
            dock->RemoveBand(slot.bar);
        delete slot.bar.data();
    }
    if (slot.form) {
        // Hidden at once and deleted by the event loop later.
        slot.form->hide();
        slot.form->deleteLater();
    }
    // The reset also clears the parked place.
    slot = Slot{};
}

void classToolBarCollection::DockBar(int index, TNewControlBar* dock, int row, int left)
{
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    if (!slot.bar || !dock)
        return;
    if (auto* from = qobject_cast<TNewControlBar*>(slot.bar->parentWidget()))
        from->RemoveBand(slot.bar);
    // The floating window, if any, leaves the slot now but is hidden and deleted only at the end.
    QPointer<TDockChildFloatingForm> form = slot.form;
    slot.form = nullptr;
    slot.parkedParent = -1;
    // Docking a bar must not push the bars already there out of place: one pushed aside moves
    // to the row below at its old left (again while that pushes another; ten times at most).
    std::vector<std::pair<QPointer<QToolBar>, int>> before;
    // Each bar already in the dock is recorded with its x. Say A sits at 0 and B at 120 in row 0,
    // and C dropped at 100 moves B to 180. Then B differs from 120, so it is put back at 120 in
    // the row under its bottom edge. Further passes handle bars that this move pushes in turn. The
    // loop stops when a pass moves nothing, or after ten passes.
    for (QToolBar* other : dock->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        if (other != slot.bar)
            before.emplace_back(other, other->x());
    dock->AddBand(slot.bar, row, left);
    for (int pass = 0; pass < 10; ++pass) {
        bool moved = false;
        for (const auto& [other, x] : before) {
            if (!other || other->x() == x)
                continue;
            const int below = other->y() + other->height();
            dock->RemoveBand(other);
            dock->AddBand(other, dock->RowAtY(below), x);
            moved = true;
        }
        if (!moved)
            break;
    }
    // A row too narrow for it: the bar takes a row of its own below, at the left it asked for.
    // (A window not shown yet has no laid-out dock: its own width stands for the dock's.)
    const int dockWidth = dock->isVisible() ? dock->width() : dock->window()->width();
    std::vector<int> rowWidths;
    // The hinted widths of every bar in the new bar's row, the new bar included. RowCannotHold
    // judges these against the dock's width.
    for (QToolBar* other : dock->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        if (dock->RowOf(other) == dock->RowOf(slot.bar))
            rowWidths.push_back(other->sizeHint().width());
    if (RowCannotHold(rowWidths, dockWidth)) {
        // below is the bottom edge of the lowest bar in the row, so RowAtY(below) names the row
        // just under it.
        int below = 0;
        for (QToolBar* other : dock->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
            if (dock->RowOf(other) == dock->RowOf(slot.bar))
                below = std::max(below, other->y() + other->height());
        dock->RemoveBand(slot.bar);
        dock->AddBand(slot.bar, dock->RowAtY(below), left);
    }
    if (form) {
        form->hide();
        form->deleteLater();
    }
}

void classToolBarCollection::FloatBar(int index, const QRect& place)
{
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    if (!slot.bar)
        return;
    if (auto* from = qobject_cast<TNewControlBar*>(slot.bar->parentWidget()))
        from->RemoveBand(slot.bar);
    slot.parkedParent = -1;
    // The floating window is made once per bar and kept while the bar floats. Moving a floating
    // bar again only moves its window.
    if (!slot.form) {
        slot.form = new TDockChildFloatingForm(owner_, &owner_.Form());
        slot.form->setObjectName(QString::fromLatin1(BarName(index)) + QStringLiteral("Floating"));
        slot.form->DoAddDockClient(slot.bar);
    }
    // The window's current size, which FitToBar gave it on creation, is the natural size that
    // FloatingPlace uses when the place has no size.
    const QSize natural = slot.form->size();
    const TRect r = FloatingPlace({place.x(), place.y(), place.width(), place.height()}, natural.width(),
                                  natural.height(), ScreenAreas());
    TDockLooks* looks = Looks(index);
    // Only a positive asked-for size on a user-sizable bar becomes the kept size. It is the size
    // FloatingPlace settled on, so FitToBar resizes the window to it.
    if (looks && !looks->autoSize && place.width() > 0 && place.height() > 0)
        looks->kept = QSize(r.width, r.height);
    slot.form->FitToBar();
    // Moved before it is shown, so the window appears in its place.
    slot.form->move(r.left, r.top);
    slot.form->show();
    slot.form->raise();
}

void classToolBarCollection::ApplyLooks(int index)
{
    QToolBar* bar = Bar(index);
    TDockLooks* looks = Looks(index);
    if (!bar || !looks)
        return;
    // The flat look reaches every tool button under the bar, including the menu bar's buttons and
    // those inside a button bar's panel.
    for (QToolButton* button : bar->findChildren<QToolButton*>())
        button->setAutoRaise(looks->flat);
    if (auto* buttons = qobject_cast<TDockButtonBar*>(bar))
        buttons->Arrange();
    else if (auto* menu = qobject_cast<TDockMenuBar*>(bar))
        menu->SetWrapable(looks->wrapable);
    // A new hint is announced, and then the dock re-lays its rows or the floating window fits
    // itself to the bar.
    bar->updateGeometry();
    if (auto* dock = qobject_cast<TNewControlBar*>(bar->parentWidget()))
        dock->Relayout();
    else if (TDockChildFloatingForm* form = FloatingForm(index))
        form->FitToBar();
}

// ---- the control ------------------------------------------------------------------------------

classDockingControl::classDockingControl(TFormMain& form, classConfigEx& config, classPosMemory& positions)
    : form_(form), config_(config), positions_(positions)
{
    // Both collections get a reference back to this control, which outlives them.
    controlBars_ = std::make_unique<classControlBarCollection>(*this);
    toolBars_ = std::make_unique<classToolBarCollection>(*this);
    barMenu_ = new QMenu(&form_);
    barMenu_->setObjectName(QStringLiteral("BarMenu"));
}

classDockingControl::~classDockingControl()
{
    // The fixed setting is saved here. The bars' places are saved by the bar collection's
    // destructor below.
    positions_.ToolBarEtc->ToolBarFixed = controlBars_->Fixed();
    for (const QPointer<QShortcut>& key : menuKeys_)
        delete key.data();
    // Bars go before docks: StoreBar reads each docked bar's dock index from its parent, and with
    // no bars left RemoveDock has nothing to float.
    toolBars_.reset();
    delete dispMenu_.data();
    delete barMenu_;
    controlBars_.reset();
    // The event filter returns at once while either collection is gone, so events that arrive
    // during this teardown do nothing.
    form_.removeEventFilter(this);
}

void classDockingControl::SetupBars()
{
    // The menu comes first, so its submenu is under the form's top menus before the menu bar
    // copies them. Docks come before bars, because PlaceBar docks into docks that already exist.
    BuildBarMenu();
    controlBars_->PlaceDocks();
    toolBars_->RestoreBars();
    // The window's popup menu is the bar menu.
    form_.installEventFilter(this);
}

TDockMenuBar* classDockingControl::MenuBar() const
{
    // Null when the menu bar is hidden.
    return qobject_cast<TDockMenuBar*>(Bar(MenuBarIndex));
}

QAction* classDockingControl::BarMenuItem(int item) const
{
    // Separators are actions too, so an item's number is its action's index. QList::value gives
    // null for an index past the end.
    return barMenu_->actions().value(item);
}

void classDockingControl::BuildBarMenu()
{
    // Builds only once: the actions persist, and a second call would duplicate them.
    if (!barMenu_->actions().isEmpty())
        return;
    for (int item = 0; item < MenuItemCount; ++item) {
        if (MenuItemCaption(item) == "-") {
            barMenu_->addSeparator();
            continue;
        }
        auto* action = new QAction(Text(MenuItemCaption(item)), barMenu_);
        action->setStatusTip(Text(MenuItemHint(item)));
        action->setCheckable(true);
        // Items below BarCount toggle bars. The remaining look items apply to the bar the menu was
        // opened on. Opened on a dock or the window, openedOn_ is -1, finds no looks and changes
        // nothing.
        connect(action, &QAction::triggered, this, [this, item](bool checked) {
            if (item < BarCount) {
                SetBarVisible(item, checked);
            } else if (item == ItemFixed) {
                SetFixed(checked);
            } else if (TDockLooks* looks = toolBars_->Looks(openedOn_)) {
                if (item == ItemFlat)
                    looks->flat = checked;
                else if (item == ItemAutoSize) {
                    // Turning auto-size off keeps the bar's current size, so it does not jump to a
                    // stale kept size.
                    if (!checked)
                        looks->kept = Bar(openedOn_)->size();
                    looks->autoSize = checked;
                } else if (item == ItemWrapable)
                    looks->wrapable = checked;
                toolBars_->ApplyLooks(openedOn_);
            }
        });
        barMenu_->addAction(action);
    }
    // Refreshes checks and enabled states just before showing, for the bar that PopupBarMenu
    // recorded.
    connect(barMenu_, &QMenu::aboutToShow, this, [this] { UpdateBarMenu(openedOn_); });
    // 表示 > ツールバー: the same items; the menu bar counts as the bar it was opened on.
    const std::vector<QAction*>& tops = form_.TopMenus();
    for (QAction* top : tops)
        if (top->menu() && top->menu()->objectName() == QLatin1String("MenuDisp")) {
            dispMenu_ = new QMenu(Text(Platform::Cp932::FromUtf8OrThrow("ツールバー")), top->menu());
            dispMenu_->setObjectName(QStringLiteral("MenuToolBar"));
            dispMenu_->menuAction()->setObjectName(QStringLiteral("MenuToolBar"));
            // The same actions are placed in both menus, so UpdateBarMenu's states and the click
            // handlers serve both.
            dispMenu_->addActions(barMenu_->actions());
            connect(dispMenu_, &QMenu::aboutToShow, this, [this] {
                openedOn_ = MenuBarIndex;
                UpdateBarMenu(MenuBarIndex);
            });
            top->menu()->addMenu(dispMenu_);
        }
}

void classDockingControl::UpdateBarMenu(int openedOn)
{
    openedOn_ = openedOn;
    TBarMenuContext context;
    context.openedOn = openedOn;
    // MenuState computes every item's enabled and checked state from which bars exist, the
    // opened-on bar's looks (left at their defaults when there is none), the hide-menu-bar option
    // and the fixed setting.
    for (int i = 0; i < BarCount; ++i)
        context.barExists[static_cast<std::size_t>(i)] = Bar(i) != nullptr;
    if (const TDockLooks* looks = toolBars_->Looks(openedOn)) {
        context.flat = looks->flat;
        context.autoSize = looks->autoSize;
        context.wrapable = looks->wrapable;
    }
    context.hideMenuBarEnabled = config_.Advanced->HideMenuBarEnabled.load();
    context.fixed = controlBars_->Fixed();
    const TBarMenuState state = MenuState(context);
    for (int item = 0; item < MenuItemCount; ++item)
        if (QAction* action = BarMenuItem(item); action && !action->isSeparator()) {
            action->setEnabled(state.enabled[static_cast<std::size_t>(item)]);
            action->setChecked(state.checked[static_cast<std::size_t>(item)]);
        }
}

void classDockingControl::PopupBarMenu(int openedOn, const QPoint& globalPos)
{
    // -1 means opened on a dock or on the main window, not on a bar.
    openedOn_ = openedOn;
    barMenu_->popup(globalPos);
}

void classDockingControl::MenuVisibleCheck()
{
    if (TDockMenuBar* bar = MenuBar()) {
        // Refreshed through the menu bar itself, then its looks are applied again, so the dock or
        // window takes its new size.
        bar->MenuVisibleCheck();
        toolBars_->ApplyLooks(MenuBarIndex);
        // The mnemonics follow the captions, which a reload of the menus may have changed.
        UpdateMenuKeys();
    }
}

void classDockingControl::UpdateMenuKeys()
{
    // The menus open by their mnemonics (Alt + letter) from the main window wherever the menu
    // bar stands: shortcuts of the window, not of the buttons (a button that changed windows
    // does not open its menu by its own).
    for (const QPointer<QShortcut>& key : menuKeys_)
        delete key.data();
    // The old shortcuts are deleted first, so a menu bar with changed captions never keeps stale
    // keys.
    menuKeys_.clear();
    TDockMenuBar* bar = MenuBar();
    if (!bar)
        return;
    for (int i = 0; i < bar->ButtonCount(); ++i) {
        QToolButton* button = bar->Button(i);
        // A caption such as "&File" gives Alt+F, and a caption without an ampersand gives an empty
        // sequence and no shortcut.
        const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
        // The button's own shortcut is cleared, so only the window's shortcut opens the menu.
        button->setShortcut(QKeySequence());
        if (mnemonic.isEmpty())
            continue;
        auto* key = new QShortcut(mnemonic, &form_);
        // The menu bar and button are looked up at activation, not captured, so a recreated menu
        // bar still gets the key.
        connect(key, &QShortcut::activated, this, [this, i] {
            if (TDockMenuBar* menuBar = MenuBar())
                menuBar->OpenMenuFromKeyboard(menuBar->Button(i));
        });
        menuKeys_.emplace_back(key);
    }
}

void classDockingControl::SetConnectAllRunning(bool running)
{
    connectAllRunning_ = running;
    ApplyConnectAllState();
}

void classDockingControl::ApplyConnectAllState()
{
    // During connect-all, the whole command bar is disabled, and on the menu bar only the File and
    // Character menu buttons.
    if (QToolBar* bar = Bar(CommandBarIndex))
        bar->setEnabled(!connectAllRunning_);
    if (TDockMenuBar* bar = MenuBar())
        for (int i = 0; i < bar->ButtonCount() && i < bar->Menu().size(); ++i) {
            QMenu* menu = bar->Menu()[i]->menu();
            const QString name = menu ? menu->objectName() : QString();
            if (name == QLatin1String("MenuFile") || name == QLatin1String("MenuCharacter"))
                bar->Button(i)->setEnabled(!connectAllRunning_);
        }
}

TNewControlBar* classDockingControl::DockAt(const QPoint& globalPos) const
{
    for (int i = 0; i < DockCount; ++i) {
        TNewControlBar* dock = Dock(i);
        // Fixed, absent and hidden docks take no drop. Docks are tried in index order, and the
        // first one hit wins.
        if (!dock || dock->GetFixed() || !dock->isVisible())
            continue;
        // An empty dock is a line: it takes a bar dropped within the margin around it (twice
        // the margin, so that a line can be hit).
        const QRect area(dock->mapToGlobal(QPoint(0, 0)), dock->size());
        // With a margin of m, a dock's area is widened by m above and below, or by 2m for an empty
        // dock. An empty dock thus takes drops in a band 4m tall. The x range stays the dock's
        // width.
        const int m = TNewControlBar::DragOutMargin * (dock->height() > 0 ? 1 : 2);
        if (area.adjusted(0, -m, 0, m).contains(globalPos))
            return dock;
    }
    return nullptr;
}

void classDockingControl::PrepareDock(TNewControlBar* dock)
{
    // A right click on a dock opens the bar menu as if on no bar.
    dock->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dock, &QWidget::customContextMenuRequested, this,
            [this, dock](const QPoint& p) { PopupBarMenu(-1, dock->mapToGlobal(p)); });
    // A band dragged out of the dock reaches DragOut with its dock and the pointer's screen
    // position.
    dock->OnBandDragOut = [this](TNewControlBar* from, QToolBar* bar, QPoint globalPos) {
        DragOut(from, bar, globalPos);
    };
}

void classDockingControl::PrepareBar(QToolBar* bar, int index)
{
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QWidget::customContextMenuRequested, this,
            [this, bar, index](const QPoint& p) { PopupBarMenu(index, bar->mapToGlobal(p)); });
    // The bar's filter drives handle dragging while the bar floats.
    bar->installEventFilter(this);
    // A greyed button takes no clicks and passes none on: its right click opens the menu here.
    for (QToolButton* button : bar->findChildren<QToolButton*>())
        button->installEventFilter(this);
}

void classDockingControl::DragOut(TNewControlBar* from, QToolBar* bar, const QPoint& globalPos)
{
    const int index = bar->property("barIndex").toInt();
    // A bar that is no longer its slot's current bar is ignored.
    if (Bar(index) != bar)
        return;
    // Over another dock the bar docks there, with its handle under the pointer and a left of at
    // least 0. Otherwise, including over the dock it came from, it floats.
    if (TNewControlBar* to = DockAt(globalPos); to && to != from) {
        const QPoint p = to->mapFromGlobal(globalPos);
        toolBars_->DockBar(index, to, to->RowAtY(p.y()), std::max(p.x() - Handle / 2, 0));
        return;
    }
    // Floats with its handle under the pointer.
    toolBars_->FloatBar(index, QRect(globalPos - QPoint(Handle / 2, bar->height() / 2), QSize(0, 0)));
}

bool classDockingControl::eventFilter(QObject* watched, QEvent* event)
{
    if (!toolBars_ || !controlBars_)
        return false;  // on the way out
    // The dock above the input line takes its height from the log: the input line keeps its.
    if (watched == Dock(1) && event->type() == QEvent::Resize) {
        auto* splitter = qobject_cast<QSplitter*>(Dock(1)->parentWidget());
        const int at = splitter ? splitter->indexOf(Dock(1)) : -1;
        // Acts only while the dock is neither the first nor the last pane, with the log before it
        // and the input line after it.
        if (at > 0 && at + 1 < splitter->count()) {
            QList<int> sizes = splitter->sizes();
            const int change = static_cast<QResizeEvent*>(event)->size().height() - sizes[at];
            sizes[at] += change;
            sizes[0] = std::max(sizes[0] - change, 1);
            splitter->setSizes(sizes);
        }
        return false;
    }
    if (watched == &form_ && event->type() == QEvent::Show) {
        // Floating windows shown before their main window was: shown again now, so that the
        // window system keeps them above it.
        QTimer::singleShot(0, this, [this] {
            for (int i = 0; i < BarCount; ++i)
                if (TDockChildFloatingForm* floating = toolBars_->FloatingForm(i); floating && floating->isVisible()) {
                    floating->hide();
                    floating->show();
                    floating->raise();
                }
        });
        return false;
    }
    // Consumed, so the form's own context menu does not also open.
    if (watched == &form_ && event->type() == QEvent::ContextMenu) {
        PopupBarMenu(-1, static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    // Only a right press on a disabled button is handled. It climbs to the nearest bar with a
    // barIndex and opens that bar's menu.
    if (auto* button = qobject_cast<QToolButton*>(watched)) {
        if (event->type() != QEvent::MouseButtonPress || button->isEnabled())
            return false;
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::RightButton)
            return false;
        for (QWidget* w = button->parentWidget(); w; w = w->parentWidget())
            if (auto* owner = qobject_cast<QToolBar*>(w); owner && owner->property("barIndex").isValid()) {
                PopupBarMenu(owner->property("barIndex").toInt(), e->globalPosition().toPoint());
                return true;
            }
        return false;
    }
    // The handle of a floating bar drags its window; dropped over a dock it docks there.
    auto* bar = qobject_cast<QToolBar*>(watched);
    if (!bar)
        return false;
    // Handle dragging applies only to a floating current bar. Docked bars are dragged by their
    // dock.
    const int index = bar->property("barIndex").toInt();
    TDockChildFloatingForm* form = toolBars_->FloatingForm(index);
    if (Bar(index) != bar || !form)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        // A press within the handle records the pointer's offset from the window's top-left, and
        // each move keeps that offset.
        if (e->button() == Qt::LeftButton && e->position().x() < Handle) {
            floatDrag_ = bar;
            floatDragOffset_ = e->globalPosition().toPoint() - form->pos();
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (floatDrag_ == bar) {
            form->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - floatDragOffset_);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        // The drag ends on the left button's release. The window stays where it was dropped unless
        // a dock lies under the pointer.
        if (floatDrag_ == bar && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            floatDrag_ = nullptr;
            form->raise();  // moved over its main window, it stays in sight
            const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            if (TNewControlBar* dock = DockAt(at)) {
                const QPoint p = dock->mapFromGlobal(at);
                // After this event: the bar changes its parent.
                QMetaObject::invokeMethod(
                    this,
                    [this, index, dock = QPointer<TNewControlBar>(dock), p] {
                        if (dock)
                            toolBars_->DockBar(index, dock, dock->RowAtY(p.y()), std::max(p.x() - Handle / 2, 0));
                    },
                    Qt::QueuedConnection);
            }
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace Qor
