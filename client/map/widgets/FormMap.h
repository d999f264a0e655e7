// The map window: the map picture, the side panel with the compass and the names, the
// status panel and a status bar with the condition icons. Made once at start-up after the
// main window; closing it hides it through the map toggle (DispMap). The painting is the
// painter's (client/map/MapPainter.h); this window shows its pictures and turns the mouse
// into steps, turns and commands.
#pragma once

#include "client/characters/Neighbours.h"
#include "client/map/MapPainter.h"
#include "client/map/MapWindowRules.h"
#include "client/map/MapWindows.h"
#include "client/mainwindow/StatusBars.h"
#include "controls/widgets/WhenFramed.h"

#include <QCursor>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QSplitter;
class QStatusBar;
class QTimer;
class TWindowDockVcl;

namespace Qor {

class classConfigEx;
class classPosMemory;
class classQorListBox;


// A widget that shows a picture at its top-left corner and hands its mouse to a handler.
class TPictureView : public QWidget {
public:
    TPictureView(const QImage* picture, QWidget* parent);
    std::function<void(QMouseEvent*)> onPress, onRelease, onMove;
    std::function<void()> onResize, onLeave;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    const QImage* picture_;
};

class TFormMap : public QWidget,
                 public classMapPainterHost,
                 public classMapViewLink,
                 public classMapWindowLink,
                 public TStatusPanels {
public:
    // `owner`: the main window, the owner while [Disp] MapOverlapMain is on (the window stays
    // above it); ApplyConfig follows the setting.
    TFormMap(classConfigEx& config, classPosMemory* positions, QWidget* owner);
    ~TFormMap() override;
    // Hiding keeps the frame's place (see PlaceToStore).
    void setVisible(bool visible) override;

    // What closing the window runs: the main window's DispMap (unchecks and hides).
    std::function<void()> dispMapAction;
    // What a middle click runs: the main window's SSMap.
    std::function<void()> ssMapAction;
    // Where timed texts of the status bar go (the status texts' service); without it the
    // window shows them itself.
    std::function<void(const std::string&, int)> mapTextTimed;

    classMapPainter& Painter() { return *painter_; }
    void ApplyConfig();
    void ClearMap();
    void SetAlpha(int alpha);
    void ClampToMonitor();
    void ShowStatusText(const std::string& text, int ms);
    void SetNameListVisible(bool show);
    classQorListBox* NameListWidget() const { return nameListBox_; }
    // The aspect rule for a size asked for (cursor in client coordinates).
    QSize FormCanResize(QSize asked, QPoint cursor, bool shift);
    // The width and height around the map picture.
    QSize Extras() const;
    // Stores the place (FormCloseQuery); the window then closes for good on close().
    void StoreAndAllowClose();
    // The frame's place, or, when its title bar is off every screen, that place brought onto
    // the nearest screen. A hidden window has no frame: its place is the one it had when it was
    // last shown and framed (the stored one until then); so is a window shown and not framed
    // yet (or the place the program gave it since).
    QPoint PlaceToStore() const;
    bool TitleBarOnAScreen() const;
    // The window manager has not framed the shown window yet.
    bool AwaitingFrame() const { return frameWatch_ && frameWatch_->Waiting(); }
    // Hidden, or shown and not framed yet.
    bool Unframed() const;
    // Statuses for tests and the movement service.
    int CursorIdValue() const { return cursorId_.load(); }
    QWidget* MapView() const { return mapView_; }
    QWidget* SideView() const { return sideView_; }
    QWidget* StatusView() const { return statusView_; }
    QSplitter* Splitter() const { return splitter_; }
    // The main window's fourth tool-bar dock: placed between the map and the status panel; the
    // window's height follows the dock's.
    void SetBarDock(QWidget* dock);
    QString MapStatusText() const;
    bool StatusButtonPressed(int button) const { return statusPressed_[static_cast<std::size_t>(button - 1)]; }

    // ---- classMapPainterHost ----
    void RepaintMap() override;
    void RepaintSide() override;
    void RepaintStatusBar() override;
    void ShowStatusPanel(const std::string& exp) override;
    void SetMapCaption(const std::string& text) override;
    bool ShiftFlipsNames() const override;
    bool GuideLinesHeld() const override;
    // ---- classMapViewLink ----
    void ShowMapFrame(const QImage& picture, bool size7x7) override;
    void ShowMagicFrame(const QImage& picture, bool size7x7) override;
    void PaintSidePanel(bool clearFirst) override;
    // ---- TStatusPanels: panel 0 of the status bar ----
    void SetPanelText(int panel, const std::string& text) override;
    // ---- classMapWindowLink ----
    int CursorId() const override { return cursorId_.load(); }
    classNameListBox* NameListBox() override;

    static const std::array<const char*, 10> CursorFiles;
    // A cursor file's picture and hot spot; nullopt for a missing or broken file.
    static std::optional<QCursor> LoadCursor(const std::string& cp932Path);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormResize();
    // The frame's place as PlaceToStore gives it for a shown window.
    QPoint FramePlace() const;
    // The frame where the window is to stand: where it stands, or, while the window system's
    // report of an older request's place is the window's (the newest place is being asked
    // again), where the newest puts it.
    QRect FrameToHave() const;
    // The program's own resize: the newest size asked of the window system.
    void ResizeTo(QSize size);
    // Resizes without the size rule and keeps a framed window on its monitor.
    void ResizeOnMonitor(QSize size);
    // The frame at `place` (the window manager put the client area there).
    void PlaceFrameAt(QPoint place);
    // The window system reported the client area at `place` (not the player's drag).
    void PlaceReported(QPoint place);
    // The player let go of the frame: the size rule answers the size the drag left.
    void FrameDragEnded();
    // The size rule for the window's size now, dragged from `from` with the pointer at `cursor`
    // (the window's coordinates).
    MapWindowRules::TResize RuleFor(QSize from, QPoint cursor) const;
    void MapMouseMove(QMouseEvent* e);
    void MapMousePress(QMouseEvent* e);
    void MapMouseRelease(QMouseEvent* e);
    void SideMousePress(QMouseEvent* e);
    void StatusMousePress(QMouseEvent* e);
    void StatusMouseRelease(QMouseEvent* e);
    void ResetCursor();
    void SetCursorId(int id);
    void SendTurn(int facing, const char* text);
    void SendSelectedNames();
    void NameListMouseUp(QMouseEvent* e);
    void NameListMouseMove(QMouseEvent* e);
    bool FixedMap() const;
    // The buttons of the window's frame, as the settings have them.
    Qt::WindowFlags FrameButtons() const;
    QScreen* Screen() const;

    classConfigEx& config_;
    classPosMemory* positions_;
    QPointer<QWidget> owner_;  // the main window
    std::unique_ptr<classMapPainter> painter_;
    TPictureView* mapView_ = nullptr;
    TPictureView* sideView_ = nullptr;
    TPictureView* statusView_ = nullptr;
    TPictureView* conditionView_ = nullptr;
    QSplitter* splitter_ = nullptr;
    // While the player drags the frame: the size before the drag, and the watch for the button's
    // release (the window manager holds the pointer, so the window hears of no release).
    std::optional<QSize> frameDragFrom_;
    QPoint frameDragPointer_;  // the pointer from the lower right corner at the drag's last size
    QTimer* frameDragWatch_ = nullptr;
    // The frame's place while the window has no frame (hidden, or shown and not framed yet):
    // where it stood when the window was last hidden, or where the program put the window.
    QPoint unframedPlace_;
    MapWindowRules::TAskedSizes asked_;  // the sizes this window asked the window system for
    bool askAgainPending_ = false;
    MapWindowRules::TAskedPlaces placesAsked_;  // and the places of its client area
    bool askPlaceAgainPending_ = false;
    QPointer<QWidget> barDock_;
    int dockShare_ = 0;  // the height the window grew by for the dock's bars
    QStatusBar* statusBar_ = nullptr;
    QLabel* statusText_ = nullptr;
    ::TWindowDockVcl* windowDock_ = nullptr;
    classQorListBox* nameListBox_ = nullptr;
    std::unique_ptr<classNameListBox> nameListAdapter_;
    std::array<std::optional<QCursor>, 10> cursors_;
    std::atomic<int> cursorId_{0};
    std::array<bool, 2> statusPressed_{};
    bool clipping_ = false;
    // The watch for the frame the window manager gives the window after a show, and the watch
    // of its later places.
    QPointer<TWhenFramed> frameWatch_;
    QPointer<TWhenFramed> titleBarWatch_;
    bool resizing_ = false;
    bool formResizePending_ = false;
    bool closing_ = false;
    QPoint lastMouse_;
    int lastHovered_ = -10;
};

// The last facing a turn gesture sent (-1 none), once for the process.
int LastTurnFacing();
void ResetLastTurnFacing();

} // namespace Qor
