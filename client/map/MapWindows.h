// What the map model needs of the windows that show it: the map window (its picture, the
// spell-effect frames, the side panel) and the eagle-eye window. The windows install
// themselves when they exist; without them the map is drawn and nothing is shown.
//
// The map window's calls come from a character's connection thread with no lock held (the
// spell frames) or from the UI thread; the window hands its own work to the UI thread. The
// eagle-eye window's call comes from the UI thread.
#pragma once

#include <QImage>

#include <atomic>

namespace Qor {

// The map picture side of the map window (its cursor and list box are classMapWindowLink).
class classMapViewLink {
public:
    virtual ~classMapViewLink() = default;
    // The map picture to show: the whole 224 x 240 picture when `size7x7`, else its top-left
    // 160 x 176. After a spell effect's frames (ShowMagicFrame) the plain map comes this way.
    virtual void ShowMapFrame(const QImage& picture, bool size7x7) = 0;
    // A frame of a spell effect, drawn as a plain stretch without guide lines.
    virtual void ShowMagicFrame(const QImage& picture, bool size7x7) { ShowMapFrame(picture, size7x7); }
    // UI thread: the side panel (name list, compass, caption) of the active character.
    virtual void PaintSidePanel(bool clearFirst) = 0;
};

class classEagleEyeWindowLink {
public:
    virtual ~classEagleEyeWindowLink() = default;
    // UI thread: the 480 x 496 eagle-eye picture.
    virtual void ShowEagleEye(const QImage& picture) = 0;
};

namespace MapWindows {

inline std::atomic<classMapViewLink*> mapView{nullptr};
inline std::atomic<classEagleEyeWindowLink*> eagleEyeWindow{nullptr};

inline classMapViewLink* MapView() noexcept { return mapView.load(); }
inline classEagleEyeWindowLink* EagleEyeWindow() noexcept { return eagleEyeWindow.load(); }
inline void InstallMapView(classMapViewLink* view) noexcept { mapView.store(view); }
inline void InstallEagleEyeWindow(classEagleEyeWindowLink* window) noexcept { eagleEyeWindow.store(window); }

} // namespace MapWindows

} // namespace Qor
