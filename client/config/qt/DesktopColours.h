// The colours of the settings as Qt colours, one rule for every window of the client.
//
// A plain colour (0x00BBGGRR) is itself. A desktop colour name ("clWindow", "clBtnFace",
// "clMenu" ...) stands for the desktop's colour of that kind: it is read from the desktop's
// palette, the one a window of that kind has before the settings touched it. Never from the
// window's own palette: that may already hold a colour of the settings (the grey of the moving
// mode, the loud colour, the base colour of the window), and the name would then keep it.
#pragma once

#include "client/config/Colors.h"

#include <QColor>
#include <QPalette>

#include <optional>

namespace Qor {

// The colour a setting stands for; desktop colours from `desktop` (QGuiApplication::palette(),
// or QApplication::palette(widget) for a kind of widget). None for clNone and clDefault.
std::optional<QColor> DesktopColour(TColor colour, const QPalette& desktop);
// The same with the application's palette.
std::optional<QColor> DesktopColour(TColor colour);

} // namespace Qor
