/*
 * Implements the drawing routines on QPainter: fonts, code page 932 text, markup stripping,
 * clipped and outlined text, and 3-D frames built from one-pixel lines. Each routine that changes
 * pen, clip or render hints saves and restores the painter, so the caller's settings survive. The
 * frames are series of axis-parallel polylines drawn by Lines, each segment ending one pixel
 * short.
 */
#include "client/map/DrawRoutines.h"

#include "platform/Cp932.h"

#include <QFontMetrics>
#include <QPainter>

#include <initializer_list>

namespace Qor::DrawRoutines {

namespace {

// Axis-parallel lines through the points; each segment leaves out its end point.
void Lines(QPainter& canvas, const QColor& colour, std::initializer_list<QPoint> points)
{
    canvas.save();
    // Pen width 0 is a one-pixel cosmetic pen; no antialiasing so the lines fall on whole pixels.
    canvas.setPen(QPen(colour, 0));
    canvas.setRenderHint(QPainter::Antialiasing, false);
    const QPoint* previous = nullptr;
    for (const QPoint& p : points) {
        if (previous) {
            const QPoint d = p - *previous;
            // The segment stops one pixel before p: (0, 9) to (0, 0) draws (0, 9) to (0, 1). A
            // zero-length segment is skipped.
            const QPoint step(d.x() > 0 ? 1 : d.x() < 0 ? -1 : 0, d.y() > 0 ? 1 : d.y() < 0 ? -1 : 0);
            if (step != QPoint(0, 0))
                canvas.drawLine(*previous, p - step);
        }
        previous = &p;
    }
    canvas.restore();
}

} // namespace

QFont MakeFont(const QString& family, int height, bool bold)
{
    QFont font(family);
    font.setBold(bold);
    // A positive height is rescaled by the measured height: 10 measured as 12 becomes 10 * 10 / 12
    // = 8 pixels. Zero keeps the family's default size.
    if (height < 0) {
        font.setPixelSize(-height);
    } else if (height > 0) {
        font.setPixelSize(height);
        const int cell = QFontMetrics(font).height();
        if (cell > 0 && cell != height)
            font.setPixelSize(std::max(1, height * height / cell));
    }
    return font;
}

QString Text(const std::string& cp932)
{
    const auto utf8 = Platform::Cp932::ToUtf8(cp932);
    // When the conversion fails the raw bytes are used as they are.
    return QString::fromStdString(utf8.value_or(cp932));
}

std::string StripMarkup(const std::string& text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find("/*", i);
        if (open == std::string::npos)
            break;
        const std::size_t close = text.find("*/", open + 2);
        if (close == std::string::npos)
            break;
        out.append(text, i, open - i);
        i = close + 2;
    }
    out.append(text, i, std::string::npos);
    return out;
}

void TextRect(QPainter& canvas, const QRect& clip, int x, int y, const QString& text)
{
    canvas.save();
    canvas.setClipRect(clip);
    // drawText takes a baseline, so the ascent turns y into the text's top.
    canvas.drawText(x, y + QFontMetrics(canvas.font()).ascent(), text);
    canvas.restore();
}

void DrawOutlinedText(QPainter& canvas, int x, int y, const QRect& clip, const QString& text, const QColor& textColour,
                      const QColor& outlineColour)
{
    canvas.save();
    // The outline is the text drawn shifted one pixel left, right, down and up with its clip
    // shifted alike, then the text itself on top.
    canvas.setPen(outlineColour);
    TextRect(canvas, clip.translated(-1, 0), x - 1, y, text);
    TextRect(canvas, clip.translated(1, 0), x + 1, y, text);
    TextRect(canvas, clip.translated(0, 1), x, y + 1, text);
    TextRect(canvas, clip.translated(0, -1), x, y - 1, text);
    canvas.setPen(textColour);
    TextRect(canvas, clip, x, y, text);
    canvas.restore();
}

void DrawRightAlignedText(QPainter& canvas, int left, int top, int right, int bottom, const QString& text)
{
    const QRect box(QPoint(left, top), QPoint(right - 1, bottom - 1));
    // The box is filled even when the text is empty.
    canvas.fillRect(box, canvas.brush());
    if (text.isEmpty())
        return;
    const int width = QFontMetrics(canvas.font()).horizontalAdvance(text);
    // Text wider than the box starts at left and is clipped on the right.
    TextRect(canvas, box, std::max(right - width, left), top + 1, text);
}

void DrawSunkenFrame(QPainter& canvas, int L, int T, int R, int B)
{
    // Grey outside and black inside on the top and left, white outside and silver inside on the
    // bottom and right.
    Lines(canvas, Gray, {{L, B - 1}, {L, T}, {R - 1, T}});
    Lines(canvas, Qt::black, {{L + 1, B - 2}, {L + 1, T + 1}, {R - 2, T + 1}});
    Lines(canvas, Qt::white, {{L, B - 1}, {R - 1, B - 1}, {R - 1, T - 1}});
    Lines(canvas, Silver, {{L + 1, B - 2}, {R - 2, B - 2}, {R - 2, T}});
}

void DrawRaisedFrame(QPainter& canvas, int L, int T, int R, int B)
{
    // Raised: white on the top and left, grey inside and black outside on the bottom and right.
    Lines(canvas, Qt::white, {{L, B - 2}, {L, T}, {R - 1, T}});
    Lines(canvas, Gray, {{L + 1, B - 2}, {R - 2, B - 2}, {R - 2, T}});
    Lines(canvas, Qt::black, {{L, B - 1}, {R - 1, B - 1}, {R - 1, T - 1}});
}

void DrawInsetFrame(QPainter& canvas, int L, int T, int R, int B)
{
    Lines(canvas, Gray, {{L, B - 1}, {L, T}, {R, T}});
    Lines(canvas, Qt::black, {{L + 1, B - 2}, {L + 1, T + 1}, {R - 1, T + 1}});
    Lines(canvas, Qt::white, {{L + 1, B - 1}, {R - 1, B - 1}, {R - 1, T}});
}

} // namespace Qor::DrawRoutines
