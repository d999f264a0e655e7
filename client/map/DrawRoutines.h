// Small drawing routines of the map window's painters: outlined text, right-aligned text
// boxes, three kinds of 3-D frame, and fonts sized the way the settings give them. Right and
// bottom are exclusive; a line from p to q covers p but not q.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

#include <string>

class QPainter;

namespace Qor::DrawRoutines {

inline const QColor Gray{0x80, 0x80, 0x80};
inline const QColor Silver{0xC0, 0xC0, 0xC0};

// A font by height: negative is a pixel size, positive the cell height (ascent + descent).
QFont MakeFont(const QString& family, int height, bool bold);
// The text of a code page 932 string.
QString Text(const std::string& cp932);
// The name with every "/*...*/" markup tag removed.
std::string StripMarkup(const std::string& text);

// The text with its top-left at (x, y), clipped to `clip`.
void TextRect(QPainter& canvas, const QRect& clip, int x, int y, const QString& text);
void DrawOutlinedText(QPainter& canvas, int x, int y, const QRect& clip, const QString& text, const QColor& textColour,
                      const QColor& outlineColour);
// The box filled with the brush, the text right-aligned in it (left-aligned when too wide).
void DrawRightAlignedText(QPainter& canvas, int left, int top, int right, int bottom, const QString& text);
void DrawSunkenFrame(QPainter& canvas, int L, int T, int R, int B);
void DrawRaisedFrame(QPainter& canvas, int L, int T, int R, int B);
void DrawInsetFrame(QPainter& canvas, int L, int T, int R, int B);

} // namespace Qor::DrawRoutines
