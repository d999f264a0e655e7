#include "client/config/qt/DesktopColours.h"

#include <QGuiApplication>

#include <cstdint>

namespace Qor {

namespace {

struct TDesktopRole {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// The desktop's colours by their index (the number after the system-colour flag), as the roles
// of a Qt palette. Indices without a role of their own take the window's colour.
TDesktopRole RoleOf(int index)
{
    constexpr auto Active = QPalette::Active;
    switch (index) {
    case 5: return {Active, QPalette::Base};                    // clWindow
    case 6: return {Active, QPalette::Shadow};                  // clWindowFrame
    case 7: return {Active, QPalette::WindowText};              // clMenuText
    case 8: return {Active, QPalette::Text};                    // clWindowText
    case 2:                                                     // clActiveCaption
    case 13:                                                    // clHighlight
    case 27:                                                    // clGradientActiveCaption
    case 29: return {Active, QPalette::Highlight};              // clMenuHighlight
    case 9:                                                     // clCaptionText
    case 14: return {Active, QPalette::HighlightedText};        // clHighlightText
    case 12: return {Active, QPalette::Mid};                    // clAppWorkSpace
    case 15: return {Active, QPalette::Button};                 // clBtnFace
    case 16: return {Active, QPalette::Dark};                   // clBtnShadow
    case 17: return {QPalette::Disabled, QPalette::Text};       // clGrayText
    case 18: return {Active, QPalette::ButtonText};             // clBtnText
    case 19: return {QPalette::Inactive, QPalette::WindowText}; // clInactiveCaptionText
    case 20: return {Active, QPalette::Light};                  // clBtnHighlight
    case 21: return {Active, QPalette::Shadow};                 // cl3DDkShadow
    case 22: return {Active, QPalette::Midlight};               // cl3DLight
    case 23: return {Active, QPalette::ToolTipText};            // clInfoText
    case 24: return {Active, QPalette::ToolTipBase};            // clInfoBk
    case 26: return {Active, QPalette::Link};                   // clHotLight
    default: return {Active, QPalette::Window};                 // clMenu, clBackground, clMenuBar ...
    }
}

} // namespace

std::optional<QColor> DesktopColour(TColor colour, const QPalette& desktop)
{
    if (IsSystemColor(colour)) {
        const TDesktopRole r = RoleOf(SystemColorIndex(colour));
        return desktop.color(r.group, r.role);
    }
    if (colour == clNone || colour == clDefault)
        return std::nullopt;
    const auto bgr = static_cast<std::uint32_t>(colour);
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

std::optional<QColor> DesktopColour(TColor colour)
{
    return DesktopColour(colour, QGuiApplication::palette());
}

} // namespace Qor
