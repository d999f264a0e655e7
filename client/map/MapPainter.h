// The map window's pictures and their painting, without widgets: the stretched map picture
// with names and guide lines, the side panel's compass and name list, and the back buffers
// of the status panel and the condition icons. The window owns one painter, installs it
// (MapWindows::InstallMapPainter) and shows the pictures in its paint events; the window side
// comes in through classMapPainterHost. UI thread only, except the two picture sizes, which
// the connection thread's name-list rebuild reads.
#pragma once

#include "client/map/CharacterNameList.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <string>

namespace Qor {

class classConfigEx;

class classMapPainterHost {
public:
    virtual ~classMapPainterHost() = default;
    // Repaint the picture now.
    virtual void RepaintMap() = 0;
    virtual void RepaintSide() = 0;
    virtual void RepaintStatusBar() = 0;
    // Copy the status back buffer onto the status panel; its hint is "Exp:" + exp.
    virtual void ShowStatusPanel(const std::string& exp) = 0;
    // The map window's caption (code page 932).
    virtual void SetMapCaption(const std::string& text) = 0;
    // Shift held while this application is active (the names flip).
    virtual bool ShiftFlipsNames() const = 0;
    // The left button held while the map window is active (the guide lines show).
    virtual bool GuideLinesHeld() const = 0;
};

class classMapPainter : public QObject {
public:
    classMapPainter(classConfigEx* config, classMapPainterHost* host);
    ~classMapPainter() override;

    QImage ImageMap;          // the map picture, at the map control's size
    QImage ImageMapSide;      // the side panel
    QImage StatusBackBitmap;  // the status panel's back buffer
    QImage ConditionBitmap;   // the condition icons, 90 x 18
    classCharacterNameList NameList;
    // ImageMap's size, for the connection thread.
    std::atomic<int> MapWidth{0};
    std::atomic<int> MapHeight{0};

    void Resize(QSize map, QSize side, QSize status);
    // Black map, empty status panel, plain side panel.
    void ClearMap();
    // The map bitmap (224 x 240) stretched into ImageMap, with names and guide lines.
    void PaintToWindow(const QImage& bitmap, bool last7x7);
    // A spell-effect frame: the same, but always a plain stretch and without guide lines.
    void PaintMagicFrame(const QImage& bitmap, bool last7x7);
    // The name list on the side panel; with `clearFirst` the compass square and frame first.
    void PaintSidePanel(bool clearFirst);
    // Compass cell `index`; unless forced, nothing when the same as the last drawing since the
    // side panel was last cleared.
    void DrawCompass(int index, bool northFixed, bool force);
    // A turn: the cell between the two facings now, the facing's cell 50 ms later (a newer
    // compass draw cancels the pending one).
    void DrawCompassTurn(int between, int index, bool northFixed);
    bool CompassPending() const { return compassTimer_.isActive(); }
    int LastCompass() const;
    // The status panel's two buttons: pressed (cell 1) or normal (cell 0) look.
    void DrawStatusButton(int button, bool pressed);

    QColor FormColour() const;
    QColor StatusBarColour() const { return FormColour(); }
    QColor WindowTextBackground() const;
    QColor WindowTextColour() const;
    classCharacterNameList::TStyle NameStyle() const;
    classConfigEx* Config() const { return config_; }
    classMapPainterHost* Host() const { return host_; }

private:
    void Paint(const QImage& bitmap, bool last7x7, bool magicFrame);
    classConfigEx* config_;
    classMapPainterHost* host_;
    QTimer compassTimer_;
    int pendingIndex_ = 0;
    bool pendingNorthFixed_ = false;
    // The compass in the side panel now; -1 while the square is empty.
    int lastCompass_ = -1;
    bool lastNorthFixed_ = false;
};

namespace MapWindows {
inline std::atomic<classMapPainter*> mapPainter{nullptr};
inline classMapPainter* MapPainter() noexcept { return mapPainter.load(); }
inline void InstallMapPainter(classMapPainter* painter) noexcept { mapPainter.store(painter); }
} // namespace MapWindows

// Settings colours as Qt colours, by the rule of every window (DesktopColour, with the
// application's palette); clNone and clDefault give the desktop's window colour.
QColor ToQColor(std::int32_t colour);

} // namespace Qor
