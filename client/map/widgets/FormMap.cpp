#include "client/map/widgets/FormMap.h"

#include "client/characters/Character.h"
#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/characters/KeyState.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/map/DrawRoutines.h"
#include "client/map/MapWindowRules.h"
#include "client/map/Status.h"
#include "controls/widgets/OwnedWindow.h"
#include "controls/widgets/QorListBox.h"
#include "controls/widgets/WhenFramed.h"
#include "controls/widgets/WindowDockVcl.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/qt/QtRawWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include <cstring>
#include <utility>

namespace Qor {

namespace {

std::atomic<int> g_lastTurnFacing{-1};

QString PlainHint(const std::string& cp932)
{
    // A name that looks like markup must show as it stands.
    const QString text = DrawRoutines::Text(cp932);
    return text.isEmpty() ? text : QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

// classNameListBox over the window's list box.
class TNameListAdapter : public classNameListBox {
public:
    explicit TNameListAdapter(classQorListBox* box) : box_(box) {}
    void BeginUpdate() override { box_->BeginUpdate(); }
    void EndUpdate() override { box_->EndUpdate(); }
    int Count() const override { return box_->Count(); }
    void Clear() override { box_->Clear(); }
    void ReplaceItem(int index, const std::string& text) override { box_->ReplaceItem(index, text); }
    void AddItem(const std::string& text) override { box_->AddItem(text); }
    void PrepareItem(const std::string& text) override { box_->PrepareItem(text); }
    void SetTag(int tag) override { box_->Tag = tag; }
    void SetTopIndex(int index) override { box_->SetTopIndex(index); }
    void Show() override { box_->show(); }
    void Hide() override { box_->hide(); }
    void Redraw() override { box_->Redraw(); }

private:
    classQorListBox* box_;
};

} // namespace

int LastTurnFacing()
{
    return g_lastTurnFacing.load();
}

void ResetLastTurnFacing()
{
    g_lastTurnFacing.store(-1);
}

// ---- TPictureView ------------------------------------------------------------------------------

TPictureView::TPictureView(const QImage* picture, QWidget* parent) : QWidget(parent), picture_(picture)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPictureView::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    p.drawImage(0, 0, *picture_);
    // What the picture does not cover (a panel wider than its picture, a view that grew before
    // its picture follows) is the window's colour, not what stood there before.
    const QRegion rest = e->region() - QRect(QPoint(0, 0), picture_->size());
    for (const QRect& r : rest)
        p.fillRect(r, palette().color(QPalette::Window));
}

void TPictureView::mousePressEvent(QMouseEvent* e)
{
    if (onPress)
        onPress(e);
}

void TPictureView::mouseReleaseEvent(QMouseEvent* e)
{
    if (onRelease)
        onRelease(e);
}

void TPictureView::mouseMoveEvent(QMouseEvent* e)
{
    if (onMove)
        onMove(e);
}

void TPictureView::resizeEvent(QResizeEvent*)
{
    if (onResize)
        onResize();
}

void TPictureView::leaveEvent(QEvent*)
{
    if (onLeave)
        onLeave();
}

// ---- TFormMap ----------------------------------------------------------------------------------

const std::array<const char*, 10> TFormMap::CursorFiles{
    "MouseDown.cur",     "MouseLeft.cur",      "MouseRight.cur",   "MouseUp.cur",        "MouseDownLeft.cur",
    "MouseDownRight.cur", "MouseUpLeft.cur",   "MouseUpRight.cur", "MouseTurnRight.cur", "MouseTurnLeft.cur"};

std::optional<QCursor> TFormMap::LoadCursor(const std::string& cp932Path)
{
    const auto bytes = Platform::Fs::ReadFile(cp932Path);
    // The header (reserved 0, type 2) and the first entry with its hot spot.
    if (!bytes || bytes->size() < 22)
        return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
    const auto word = [b](std::size_t at) { return static_cast<int>(b[at] | (b[at + 1] << 8)); };
    if (word(0) != 0 || word(2) != 2 || word(4) < 1)
        return std::nullopt;
    const int hotX = word(10), hotY = word(12);
    QImage image = QImage::fromData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())), "CUR");
    if (image.isNull()) {
        // A reader without the cursor format: the same file as an icon.
        std::string icon = *bytes;
        icon[2] = 1;
        image = QImage::fromData(QByteArray(icon.data(), static_cast<qsizetype>(icon.size())), "ICO");
    }
    if (image.isNull())
        return std::nullopt;
    return QCursor(QPixmap::fromImage(image), std::min(hotX, image.width() - 1), std::min(hotY, image.height() - 1));
}

TFormMap::TFormMap(classConfigEx& config, classPosMemory* positions, QWidget* owner)
    : QWidget(nullptr, Qt::Window), config_(config), positions_(positions), owner_(owner)
{
    setObjectName(QStringLiteral("FormMap"));
    setWindowTitle(DrawRoutines::Text(Platform::Cp932::FromUtf8OrThrow("Area Name （World Name）")));
    // The frame as the settings will have it, so that applying them makes no new native window.
    OwnedWindow::SetOwner(this, config.Disp->MapOverlapMain.load() ? owner : nullptr, FrameButtons());
    setAttribute(Qt::WA_InputMethodEnabled, false);
    painter_ = std::make_unique<classMapPainter>(&config_, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("Splitter"));
    splitter_->setChildrenCollapsible(true);
    splitter_->setHandleWidth(3);
    mapView_ = new TPictureView(&painter_->ImageMap, splitter_);
    mapView_->setObjectName(QStringLiteral("ImageMap"));
    mapView_->setMinimumSize(20, 20);
    mapView_->setMouseTracking(true);
    sideView_ = new TPictureView(&painter_->ImageMapSide, splitter_);
    sideView_->setObjectName(QStringLiteral("ImageMapSide"));
    splitter_->addWidget(mapView_);
    splitter_->addWidget(sideView_);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    statusView_ = new TPictureView(&painter_->StatusBackBitmap, this);
    statusView_->setObjectName(QStringLiteral("ImageStatus"));
    statusView_->setFixedHeight(50);
    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(QStringLiteral("StatusBar"));
    statusBar_->setSizeGripEnabled(false);
    statusText_ = new QLabel(statusBar_);
    statusText_->setTextFormat(Qt::PlainText);  // the location comes from the server
    // A long text (a menu item's hint) is cut at the bar's end; it never widens the window.
    statusText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar_->addWidget(statusText_, 1);
    conditionView_ = new TPictureView(&painter_->ConditionBitmap, statusBar_);
    conditionView_->setObjectName(QStringLiteral("Condition"));
    conditionView_->setFixedSize(94, 18);
    statusBar_->addPermanentWidget(conditionView_);
    layout->addWidget(splitter_, 1);
    // (the fourth tool-bar dock of the main window goes here, above the status panel)
    layout->addWidget(statusView_);
    layout->addWidget(statusBar_);

    mapView_->onMove = [this](QMouseEvent* e) { MapMouseMove(e); };
    mapView_->onPress = [this](QMouseEvent* e) { MapMousePress(e); };
    mapView_->onRelease = [this](QMouseEvent* e) { MapMouseRelease(e); };
    mapView_->onLeave = [this] { ResetCursor(); };
    sideView_->onPress = [this](QMouseEvent* e) { SideMousePress(e); };
    statusView_->onPress = [this](QMouseEvent* e) { StatusMousePress(e); };
    statusView_->onRelease = [this](QMouseEvent* e) { StatusMouseRelease(e); };
    for (TPictureView* view : {mapView_, sideView_, statusView_})
        view->onResize = [this] {
            if (formResizePending_)
                return;
            formResizePending_ = true;
            QTimer::singleShot(0, this, [this] { FormResize(); });
        };
    connect(splitter_, &QSplitter::splitterMoved, this, [this](int, int) {
        const bool right = splitter_->widget(1) == sideView_;
        int side = sideView_->width();
        const int wanted = MapWindowRules::SplitterSize(side, splitter_->width(), splitter_->handleWidth(),
                                                        classKeyState::Global().IsDown(TKey::Shift));
        if (wanted != side) {
            const int total = splitter_->width() - splitter_->handleWidth();
            splitter_->setSizes(right ? QList<int>{total - wanted, wanted} : QList<int>{wanted, total - wanted});
        }
        ShowStatusText(std::to_string(wanted), 10000);
        // The map keeps its proportions: the window's height follows the map's new width.
        const int h = static_cast<int>(std::floor(mapView_->width() * 15.0 / 14.0 + 0.5));
        if (h != mapView_->height())
            ResizeTo(QSize(width(), height() + h - mapView_->height()));
        SetNameListVisible(config_.ListMode->ListInMap.load() && sideView_->width() > 0);
    });

    frameDragWatch_ = new QTimer(this);
    frameDragWatch_->setInterval(20);
    connect(frameDragWatch_, &QTimer::timeout, this, [this] {
        if (!Platform::QtMouseButtonHeld())
            FrameDragEnded();
    });

    // Edge snapping to the screen and the client's other windows.
    windowDock_ = new ::TWindowDockVcl(this);
    windowDock_->setObjectName(QStringLiteral("WindowDockVcl1"));
    windowDock_->SetDockOtherWindow(true);

    // The direction cursors of the skin; a missing or broken file shows the arrow.
    const std::string folder = config_.GetSkinFolder() + "Cursor\\";
    for (std::size_t i = 0; i < CursorFiles.size(); ++i)
        cursors_[i] = LoadCursor(folder + CursorFiles[i]);

    // Place and size, the side panel's width.
    int left = 0, top = 0, w = 417, h = 459, side = 70;
    if (positions_) {
        left = positions_->FormMap->Left;
        top = positions_->FormMap->Top;
        w = positions_->FormMap->Width;
        h = positions_->FormMap->Height;
        side = positions_->FormEtc->FormMapSplitter;
    }
    ResizeTo(QSize(std::max(w, 132), std::max(h, 200)));
    move(left, top);
    unframedPlace_ = QPoint(left, top);
    splitter_->setSizes({std::max(width() - side - splitter_->handleWidth(), 20), side});
    if (QScreen* screen = Screen())
        setMaximumSize(screen->geometry().size());
    ClampToMonitor();
    MapWindows::InstallMapPainter(painter_.get());
    MapWindows::InstallMapView(this);
    Neighbours::InstallMapWindow(this);
    ClearMap();
}

TFormMap::~TFormMap()
{
    if (Neighbours::MapWindow() == this)
        Neighbours::InstallMapWindow(nullptr);
    if (MapWindows::MapView() == this)
        MapWindows::InstallMapView(nullptr);
    if (MapWindows::MapPainter() == painter_.get())
        MapWindows::InstallMapPainter(nullptr);
}

QScreen* TFormMap::Screen() const
{
    QScreen* s = screen();
    return s ? s : QGuiApplication::primaryScreen();
}

void TFormMap::ClampToMonitor()
{
    QRect frame = FrameToHave();
    // A window without a frame of its own is to have its frame at its unframed place (the
    // frame the window manager may have given it already stands around the client area's).
    const bool unframed = Unframed();
    if (unframed)
        frame.moveTopLeft(unframedPlace_);
    QScreen* s = QGuiApplication::screenAt(frame.center());
    if (!s)
        s = Screen();
    if (!s)
        return;
    const QRect r = MapWindowRules::ClampToMonitor(frame, s->geometry());
    if (r.topLeft() == frame.topLeft())
        return;
    if (unframed) {
        unframedPlace_ = r.topLeft();
        move(r.topLeft());
    } else {
        // Moved by the difference from where the frame stands now: Qt places by the frame when
        // it knows it, else by the client area.
        move(pos() + (r.topLeft() - TWhenFramed::FrameOf(this).topLeft()));
    }
}

QRect TFormMap::FrameToHave() const
{
    QRect frame = TWhenFramed::FrameOf(this);
    // A busy window manager's late answer to an older request (the place the window was first
    // mapped at, before its frame was put where the player left it) is no place of the window's:
    // keeping that frame on its monitor, or storing it, would move the window off its place.
    const QPoint place = geometry().topLeft();
    if (placesAsked_.Late(place))
        frame.translate(placesAsked_.Newest() - place);
    return frame;
}

void TFormMap::PlaceFrameAt(QPoint place)
{
    const QRect frame = TWhenFramed::FrameOf(this);
    // Moved by the difference, as ClampToMonitor moves it.
    if (frame.topLeft() != place)
        move(pos() + (place - frame.topLeft()));
}

Qt::WindowFlags TFormMap::FrameButtons() const
{
    // The close button only when the settings allow closing.
    Qt::WindowFlags buttons =
        Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint;
    if (config_.Advanced->MapWindowsCloseable.load())
        buttons |= Qt::WindowCloseButtonHint;
    return buttons;
}

bool TFormMap::TitleBarOnAScreen() const
{
    // The title bar: the frame above the client area (a line without a frame).
    const QRect frame = FrameToHave();
    const QRect titleBar(frame.left(), frame.top(), frame.width(),
                         std::max(geometry().top() - TWhenFramed::FrameOf(this).top(), 1));
    for (QScreen* s : QGuiApplication::screens())
        if (s->geometry().intersects(titleBar))
            return true;
    return false;
}

QPoint TFormMap::PlaceToStore() const
{
    // Hidden, the window manager no longer frames it: the client area's place is no place the
    // player gave it.
    return Unframed() ? unframedPlace_ : FramePlace();
}

bool TFormMap::Unframed() const
{
    return !isVisible() || AwaitingFrame();
}

QPoint TFormMap::FramePlace() const
{
    const QRect frame = FrameToHave();
    if (TitleBarOnAScreen())
        return frame.topLeft();
    // Off every screen: the place on the nearest screen.
    QScreen* nearest = QGuiApplication::screenAt(frame.center());
    if (!nearest)
        nearest = Screen();
    return nearest ? MapWindowRules::ClampToMonitor(frame, nearest->geometry()).topLeft() : frame.topLeft();
}

void TFormMap::ApplyConfig()
{
    QFont font = DrawRoutines::MakeFont(DrawRoutines::Text(config_.Font->GetBaseFontName()),
                                        -config_.Font->BaseFontSize.load(), false);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, painter_->FormColour());
    palette.setColor(QPalette::WindowText, ToQColor(config_.BaseFontColorValue.load()));
    setPalette(palette);
    statusBar_->setFont(DrawRoutines::MakeFont(DrawRoutines::Text(config_.Font->GetStatusBarFontName()),
                                               -config_.Font->StatusBarFontSize.load(), false));
    painter_->ConditionBitmap.fill(painter_->StatusBarColour());
    SetAlpha(config_.Advanced->MapTransmissivity.load());
    // The side panel on the left or the right.
    const bool left = config_.Map->CharacterNameAreaLeft.load();
    if ((splitter_->widget(0) == sideView_) != left) {
        const QList<int> sizes = splitter_->sizes();
        splitter_->insertWidget(left ? 0 : 1, sideView_);
        splitter_->setStretchFactor(splitter_->indexOf(mapView_), 1);
        splitter_->setStretchFactor(splitter_->indexOf(sideView_), 0);
        splitter_->setSizes({sizes.value(1), sizes.value(0)});
    }
    SetNameListVisible(config_.ListMode->ListInMap.load() && sideView_->width() > 0);
    // Kept above the main window (its owner) while [Disp] MapOverlapMain is on, else a window of
    // its own.
    OwnedWindow::SetOwner(this, config_.Disp->MapOverlapMain.load() ? owner_.data() : nullptr, FrameButtons());
    FormResize();
}

void TFormMap::SetAlpha(int alpha)
{
    setWindowOpacity(std::clamp(alpha, 0, 255) / 255.0);
}

void TFormMap::ClearMap()
{
    painter_->NameList.Rebuild({}, 1, 1);  // no names to hit on an empty map
    painter_->Resize(mapView_->size(), sideView_->size(), statusView_->size());
    painter_->ClearMap();
    classStatus::DrawEmptyStatusPanel(painter_->StatusBackBitmap);
    ShowStatusPanel({});
}

void TFormMap::FormResize()
{
    formResizePending_ = false;
    painter_->Resize(mapView_->size(), sideView_->size(), statusView_->size());
    classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
    if (active) {
        active->RedrawMapWindow();
    } else {
        classStatus::DrawEmptyStatusPanel(painter_->StatusBackBitmap);
        ShowStatusPanel({});
    }
    SetNameListVisible(config_.ListMode->ListInMap.load() && sideView_->width() > 0);
    update();
}

QSize TFormMap::Extras() const
{
    // Everything around the map picture: the side panel with the splitter's handle, the
    // status panel and the status bar. These keep their sizes when the window is resized.
    const int side = splitter_->sizes().value(splitter_->indexOf(sideView_));
    return {side + (side > 0 ? splitter_->handleWidth() : 0),
            statusView_->height() + std::max(statusBar_->height(), statusBar_->sizeHint().height()) +
                (barDock_ ? barDock_->height() : 0)};
}

void TFormMap::SetBarDock(QWidget* dock)
{
    barDock_ = dock;
    if (auto* box = qobject_cast<QVBoxLayout*>(layout()); box && dock) {
        box->insertWidget(box->indexOf(splitter_) + 1, dock);
        dock->installEventFilter(this);
    }
}

QSize TFormMap::FormCanResize(QSize asked, QPoint cursor, bool shift)
{
    const int extraW = Extras().width();
    const int extraH = Extras().height();
    QScreen* s = Screen();
    const QSize screenSize = s ? s->geometry().size() : QSize(100000, 100000);
    const auto r = MapWindowRules::MapResize(width(), height(), asked.width(), asked.height(), extraW, extraH,
                                             cursor.x(), cursor.y(), shift, screenSize.width(), screenSize.height());
    if (!r.cellText.empty())
        ShowStatusText(r.cellText, 10000);
    return {r.width, r.height};
}

void TFormMap::ResizeTo(QSize size)
{
    asked_.Asked(size);
    if (size == this->size())
        return;
    ResizeOnMonitor(size);
}

void TFormMap::ResizeOnMonitor(QSize size)
{
    resizing_ = true;
    resize(size);
    resizing_ = false;
    // Qt asks for the size at the place the window system reported last. A late answer of the
    // window manager's to an older request can have put that elsewhere without a move of the
    // window's (Qt took it as no change): that place is no place of the window's.
    if (QWindow* native = windowHandle(); native && native->position() != geometry().topLeft())
        PlaceReported(native->position());
    // A framed window the program grows (the dock's bars can be answered after the frame came,
    // on a busy machine) stays on its monitor, as it was brought there when its frame came.
    if (isVisible() && TWhenFramed::FrameOf(this) != geometry())
        ClampToMonitor();
}

void TFormMap::moveEvent(QMoveEvent* e)
{
    QWidget::moveEvent(e);
    // The program's place for a window without a frame of its own is the frame's place it is
    // to have (Qt takes it for the client area's until the window manager has framed it).
    if (!e->spontaneous() && Unframed())
        unframedPlace_ = pos();
    // A place the program set, or the player's drag (the window follows it): the newest asked.
    if (!e->spontaneous() || Platform::QtMouseButtonHeld())
        placesAsked_.Asked(geometry().topLeft());
    else
        PlaceReported(geometry().topLeft());
}

void TFormMap::PlaceReported(QPoint place)
{
    // The window manager's answer to a request from before the frame's place was set (the
    // dock's bars grew the window while it was being framed) puts the window back where it
    // was: the newest place is asked again, once the answers in the queue are read.
    if (placesAsked_.Reported(place) != MapWindowRules::TAskedPlaces::TReport::LateAnswer || askPlaceAgainPending_)
        return;
    askPlaceAgainPending_ = true;
    QTimer::singleShot(0, this, [this] {
        askPlaceAgainPending_ = false;
        QWindow* native = windowHandle();
        if (!native || !isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
            return;
        // (The native window's place: Qt may have taken the late answer's place for it without
        // telling the window, which still stands at the newest place.)
        if (const auto newest = placesAsked_.AskAgain(native->position()))
            native->setPosition(*newest);
    });
}

void TFormMap::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (resizing_)
        return;
    // A size the program set (a layout's) is the newest asked.
    if (!e->spontaneous()) {
        asked_.Asked(size());
        return;
    }
    // The size rule is the player's: it answers a frame dragged with the mouse, not a size the
    // window manager set, which it would turn by wherever the pointer is. While the button is
    // held the window manager sizes the window by the pointer and sets its own size again over
    // any other: a size asked then would be undone by the next motion, and the drag would end
    // with a window of another size than the one the window lays out and stores. So the window
    // follows the drag, and the rule answers once the button is released.
    if (e->oldSize().isValid() && mapView_->isVisible() && Platform::QtMouseButtonHeld()) {
        if (!frameDragFrom_)
            frameDragFrom_ = e->oldSize();
        // Where the pointer drags the frame, from the corner of this size: the edge it drags
        // leads at the drag's end, not wherever the pointer has gone by the time the loop sees
        // the release (nor a place of the pointer's paired with an older size).
        const QPoint pointer = mapFromGlobal(QCursor::pos());
        frameDragPointer_ = pointer - QPoint(width(), height());
        // A report of a size of the drag that comes after the answer is an older one's.
        asked_.Asked(size());
        const auto r = RuleFor(*frameDragFrom_, pointer);
        if (!r.cellText.empty())
            ShowStatusText(r.cellText, 10000);
        frameDragWatch_->start();
        return;
    }
    if (frameDragFrom_) {
        // The report that ends the drag (a window manager that reports once the button is up).
        FrameDragEnded();
        return;
    }
    // The window manager's answers to the program's requests can come late and out of order
    // (the dock's bars grow the window twice while the window is being framed): an older
    // request's size is asked again, once the answers in the queue are read.
    if (asked_.Reported(size()) == MapWindowRules::TAskedSizes::TReport::LateAnswer && !askAgainPending_) {
        askAgainPending_ = true;
        QTimer::singleShot(0, this, [this] {
            askAgainPending_ = false;
            if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
                return;
            if (const auto newest = asked_.AskAgain(size()))
                ResizeOnMonitor(*newest);
        });
    }
}

MapWindowRules::TResize TFormMap::RuleFor(QSize from, QPoint cursor) const
{
    QScreen* s = Screen();
    const QSize screenSize = s ? s->geometry().size() : QSize(100000, 100000);
    return MapWindowRules::MapResize(from.width(), from.height(), width(), height(), Extras().width(),
                                     Extras().height(), cursor.x(), cursor.y(),
                                     classKeyState::Global().IsDown(TKey::Shift), screenSize.width(),
                                     screenSize.height());
}

void TFormMap::FrameDragEnded()
{
    frameDragWatch_->stop();
    const std::optional<QSize> from = std::exchange(frameDragFrom_, std::nullopt);
    if (!from || !isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return;
    // The window manager has let go of the window (the release reaches it before this
    // request): the size asked now is the window's.
    const auto r = RuleFor(*from, QPoint(width(), height()) + frameDragPointer_);
    if (!r.cellText.empty())
        ShowStatusText(r.cellText, 10000);
    ResizeTo(QSize(r.width, r.height));
}

void TFormMap::StoreAndAllowClose()
{
    if (positions_) {
        const QPoint place = PlaceToStore();
        positions_->FormMap->Left = place.x();
        positions_->FormMap->Top = place.y();
        // The size the window should have: an answer of the window manager's to an older
        // request that came in the exit (the dock's bars taken out) is not its size.
        // Without the dock's share: bars taken out of a hidden window leave it at its size.
        const QSize size = asked_.Newest().isValid() ? asked_.Newest() : this->size();
        positions_->FormMap->Width = size.width();
        positions_->FormMap->Height = size.height() - dockShare_;
        positions_->FormEtc->FormMapSplitter = sideView_->width();
    }
    closing_ = true;
}

void TFormMap::closeEvent(QCloseEvent* e)
{
    if (closing_) {
        e->accept();
        return;
    }
    // A player's close hides the window through the map toggle. A hidden window is closed
    // only by the program (the exit closes every window before the places are stored): the
    // toggle would show it again.
    e->ignore();
    if (!isVisible())
        return;
    if (dispMapAction)
        dispMapAction();
    else
        hide();
}

void TFormMap::setVisible(bool visible)
{
    // Hidden, the window manager takes its frame away, and may have forgotten the frame's
    // extents by the time the hide event comes (the window is unmapped before it): the frame's
    // place is kept while the frame still stands. A window hidden before its frame was placed
    // keeps the place it was to have (its frame may stand elsewhere already: the window
    // manager framed it around the client area's place).
    if (!visible && isVisible() && !AwaitingFrame() && TWhenFramed::FrameOf(this) != geometry())
        unframedPlace_ = FramePlace();
    QWidget::setVisible(visible);
}

bool TFormMap::event(QEvent* e)
{
    // The frame is known only once the window manager has framed the shown window, which a
    // busy machine or a manager that starts late may take long to do: the window is brought
    // onto its monitor whenever the frame comes. A new native window (new settings of the
    // frame or the owner) is framed anew.
    if (e->type() == QEvent::Show) {
        delete frameWatch_.data();
        // The frame goes where it stood when the window was hidden (the stored place at the
        // first show), or where the program put the window since. Until the window manager
        // frames the window, the place it is given can only be the client area's: the frame
        // would come one border and one title bar above and to the left of it, and the next
        // exit would store that.
        frameWatch_ = new TWhenFramed(this, [this] {
            PlaceFrameAt(unframedPlace_);
            ClampToMonitor();
        });
        // Afterwards, a frame that the window system put with its title bar off every screen
        // (not the player, who holds a button while dragging) comes back onto its monitor.
        if (!titleBarWatch_)
            titleBarWatch_ = new TWhenFramed(
                this,
                [this] {
                    if (!TitleBarOnAScreen() && !Platform::QtMouseButtonHeld())
                        ClampToMonitor();
                },
                TWhenFramed::TWatch::EveryChange);
    }
    return QWidget::event(e);
}

void TFormMap::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && !isActiveWindow() && SelectCharacters)
        SelectCharacters->MoveStop();
}

QString TFormMap::MapStatusText() const
{
    return statusText_->text();
}

void TFormMap::SetPanelText(int panel, const std::string& text)
{
    if (panel == 0)
        statusText_->setText(DrawRoutines::Text(text));
}

void TFormMap::ShowStatusText(const std::string& text, int ms)
{
    if (mapTextTimed) {
        mapTextTimed(text, ms);
        return;
    }
    statusText_->setText(QString::fromStdString(text));
    QTimer::singleShot(ms, statusText_, [label = statusText_, text = statusText_->text()] {
        if (label->text() == text)
            label->clear();
    });
}

// ---- painter host ------------------------------------------------------------------------------

void TFormMap::RepaintMap()
{
    mapView_->repaint();
}

void TFormMap::RepaintSide()
{
    sideView_->repaint();
}

void TFormMap::RepaintStatusBar()
{
    conditionView_->repaint();
}

void TFormMap::ShowStatusPanel(const std::string& exp)
{
    statusView_->setToolTip(QStringLiteral("Exp:") + QString::fromStdString(exp));
    statusView_->repaint();
}

void TFormMap::SetMapCaption(const std::string& text)
{
    const QString caption = DrawRoutines::Text(text);
    if (windowTitle() != caption)
        setWindowTitle(caption);
}

bool TFormMap::ShiftFlipsNames() const
{
    return classKeyState::Global().IsDown(TKey::Shift) && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool TFormMap::GuideLinesHeld() const
{
    return classKeyState::Global().IsDown(TKey::LeftButton) && isActiveWindow();
}

void TFormMap::ShowMapFrame(const QImage& picture, bool size7x7)
{
    // Spell frames come from the connection thread: the painting is the UI thread's.
    QMetaObject::invokeMethod(this, [this, picture, size7x7] { painter_->PaintToWindow(picture, size7x7); },
                              Qt::AutoConnection);
}

void TFormMap::ShowMagicFrame(const QImage& picture, bool size7x7)
{
    QMetaObject::invokeMethod(this, [this, picture, size7x7] { painter_->PaintMagicFrame(picture, size7x7); },
                              Qt::AutoConnection);
}

void TFormMap::PaintSidePanel(bool clearFirst)
{
    painter_->PaintSidePanel(clearFirst);
}

classNameListBox* TFormMap::NameListBox()
{
    return nameListAdapter_.get();
}

// ---- mouse over the map ------------------------------------------------------------------------

bool TFormMap::FixedMap() const
{
    classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
    return active && active->common->flags->exMapSize57.load() && !active->common->flags->exMapStyleTurn.load();
}

void TFormMap::SetCursorId(int id)
{
    cursorId_.store(id);
    if (id >= 100 && id <= 109 && cursors_[static_cast<std::size_t>(id - 100)])
        mapView_->setCursor(*cursors_[static_cast<std::size_t>(id - 100)]);
    else
        mapView_->unsetCursor();
}

void TFormMap::ResetCursor()
{
    cursorId_.store(0);
    mapView_->unsetCursor();
}

void TFormMap::SendTurn(int facing, const char* text)
{
    classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
    if (!active || facing == active->common->flags->facing.load() || facing == g_lastTurnFacing.load())
        return;
    SelectCharacters->SendToActive(std::string(text) + "\n");
    g_lastTurnFacing.store(facing);
}

void TFormMap::MapMouseMove(QMouseEvent* e)
{
    QPoint p = e->position().toPoint();
    const int W = mapView_->width(), H = mapView_->height();
    if (clipping_ && (e->buttons() & Qt::LeftButton)) {
        // The pointer stays inside the picture while the left button is held.
        const QPoint clamped(std::clamp(p.x(), 0, W - 1), std::clamp(p.y(), 0, H - 1));
        if (clamped != p) {
            QCursor::setPos(mapView_->mapToGlobal(clamped));
            p = clamped;
        }
    }
    lastMouse_ = p;
    const bool shiftOrCtrl = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    const bool fixed = FixedMap();
    const auto id = MapWindowRules::CursorIdAt(p.x(), p.y(), W, H, fixed, shiftOrCtrl);
    if (!id) {
        ResetCursor();
        return;
    }
    if (fixed && shiftOrCtrl) {
        classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
        const MainWindowHooks* main = MainWindowHooks::Installed();
        MapWindowRules::TTurnGestureState state;
        state.fixedMap = fixed;
        state.shiftOrCtrl = shiftOrCtrl;
        state.leftButton = e->buttons() & Qt::LeftButton;
        state.mapWindowActive = isActiveWindow();
        state.applicationActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
        state.applicationMinimized = main && main->ApplicationMinimized();
        state.mainWindowVisible = main && main->MainWindowVisible();
        state.characterActive = active && active->common->flags->active.load();
        if (MapWindowRules::TurnGestureAllowed(state))
            if (const auto turn = MapWindowRules::TurnAt(p.x(), p.y(), W, H))
                SendTurn(turn->facing, turn->text);
    }
    SetCursorId(*id);
    std::string hint;
    if (config_.Map->CharacterNameHint.load() && painter_->NameList.HitTest(hint, p.x(), p.y())) {
        mapView_->setToolTip(PlainHint(hint));
        mapView_->unsetCursor();
    } else {
        mapView_->setToolTip({});
    }
}

void TFormMap::MapMousePress(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        activateWindow();
        if (p.x() >= 0 && p.x() <= mapView_->width() && p.y() >= 0 && p.y() <= mapView_->height()) {
            if (SelectCharacters)
                SelectCharacters->StepOrCancelList();
            clipping_ = true;
        }
    } else if (e->button() == Qt::RightButton) {
        activateWindow();
        if (SelectCharacters)
            SelectCharacters->SendToActive("hit\n");
    } else if (e->button() == Qt::MiddleButton) {
        if (ssMapAction)
            ssMapAction();
    }
}

void TFormMap::MapMouseRelease(QMouseEvent*)
{
    clipping_ = false;
}

void TFormMap::SideMousePress(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
    if (!active || p.x() < 0 || p.x() >= 53 || p.y() < 0 || p.y() >= 53)
        return;
    const auto& flags = *active->common->flags;
    if (!flags.exMapSize57.load() || flags.exMapStyleTurn.load())
        SelectCharacters->SendToActive("#ex-map style=solid\n");
    else
        SelectCharacters->SendToActive("#ex-map style=turn\n");
}

void TFormMap::StatusMousePress(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint p = e->position().toPoint();
    const int button = MapWindowRules::StatusButtonAt(p.x(), p.y(), statusView_->width());
    if (button == 0)
        return;
    painter_->DrawStatusButton(button, true);
    statusPressed_[static_cast<std::size_t>(button - 1)] = true;
    statusView_->repaint();
}

void TFormMap::StatusMouseRelease(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    const int under = MapWindowRules::StatusButtonAt(p.x(), p.y(), statusView_->width());
    for (int button = 1; button <= 2; ++button) {
        if (!statusPressed_[static_cast<std::size_t>(button - 1)])
            continue;
        painter_->DrawStatusButton(button, false);
        statusPressed_[static_cast<std::size_t>(button - 1)] = false;
        if (under == button) {
            // The main window's Check (status view) or Skills (skill view).
            const QString name = button == 1 ? QStringLiteral("Check") : QStringLiteral("Skills");
            for (QWidget* top : QApplication::topLevelWidgets())
                if (QAction* action = top->findChild<QAction*>(name)) {
                    action->trigger();
                    break;
                }
        }
    }
    statusView_->repaint();
}

// ---- the list box over the side panel ----------------------------------------------------------

void TFormMap::SetNameListVisible(bool show)
{
    if (show != (nameListBox_ != nullptr)) {
        if (show) {
            nameListBox_ = new classQorListBox(this);
            nameListBox_->setObjectName(QStringLiteral("NameListBox"));
            nameListBox_->SetKnownTagsOnly(!config_.NotInterpretedTagDisp.load());
            nameListBox_->setSelectionMode(QAbstractItemView::ExtendedSelection);
            nameListBox_->setMouseTracking(true);
            nameListBox_->viewport()->installEventFilter(this);
            nameListBox_->hide();
            nameListAdapter_ = std::make_unique<TNameListAdapter>(nameListBox_);
        } else {
            nameListAdapter_.reset();
            delete nameListBox_;
            nameListBox_ = nullptr;
        }
    }
    if (nameListBox_) {
        nameListBox_->setGeometry(QRect(sideView_->mapTo(this, QPoint(0, 0)), sideView_->size()));
        QPalette palette = nameListBox_->palette();
        palette.setColor(QPalette::Base, painter_->WindowTextBackground());
        palette.setColor(QPalette::Text, painter_->WindowTextColour());
        nameListBox_->setPalette(palette);
        nameListBox_->setFont(DrawRoutines::MakeFont(DrawRoutines::Text(config_.Font->GetWindowTextFontName()),
                                                     -config_.Font->WindowTextFontSize.load(), false));
        nameListBox_->raise();
        nameListBox_->update();
    }
}

bool TFormMap::eventFilter(QObject* watched, QEvent* event)
{
    // The window grows and shrinks with the tool-bar dock, so that the map keeps its size.
    if (barDock_ && watched == barDock_ && event->type() == QEvent::Resize) {
        auto* e = static_cast<QResizeEvent*>(event);
        const int change = e->size().height() - e->oldSize().height();
        if (e->oldSize().isValid() && change != 0) {
            // From the size the window should have: an answer of the window manager's that is
            // still on its way changes nothing here.
            const QSize base = asked_.Newest().isValid() ? asked_.Newest() : size();
            ResizeTo(QSize(base.width(), base.height() + change));
            dockShare_ += change;
        }
        return false;
    }
    if (nameListBox_ && watched == nameListBox_->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            NameListMouseUp(static_cast<QMouseEvent*>(event));
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress)
            return static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;  // the release toggles
        if (event->type() == QEvent::MouseMove)
            NameListMouseMove(static_cast<QMouseEvent*>(event));
    }
    return QWidget::eventFilter(watched, event);
}

void TFormMap::NameListMouseMove(QMouseEvent* e)
{
    QListWidgetItem* item = nameListBox_->itemAt(e->position().toPoint());
    const int i = item ? nameListBox_->row(item) : -1;
    const bool same = i == lastHovered_;
    lastHovered_ = i;
    nameListBox_->setToolTip(same && i >= 0 ? PlainHint(nameListBox_->ItemText(i)) : QString());
}

void TFormMap::NameListMouseUp(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        SendSelectedNames();
    } else if (e->button() == Qt::RightButton) {
        if (QListWidgetItem* item = nameListBox_->itemAt(e->position().toPoint()))
            item->setSelected(!item->isSelected());
        else
            SendSelectedNames();
    } else if (e->button() == Qt::MiddleButton) {
        if (nameListBox_->selectedItems().isEmpty()) {
            if (SelectCharacters)
                SelectCharacters->SendToActive("-\n");
        } else {
            SendSelectedNames();
        }
    }
}

void TFormMap::SendSelectedNames()
{
    std::vector<bool> selected(static_cast<std::size_t>(nameListBox_->count()));
    for (int i = 0; i < nameListBox_->count(); ++i)
        selected[static_cast<std::size_t>(i)] = nameListBox_->item(i)->isSelected();
    nameListBox_->clearSelection();
    nameListBox_->setCurrentRow(-1);
    const std::string text = MapWindowRules::SelectedNamesText(selected, nameListBox_->Tag);
    if (SelectCharacters)
        SelectCharacters->SendToActive(text + "\n");
}

} // namespace Qor
