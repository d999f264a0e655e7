/*
 * Lets only the characters of numbers be typed while number-only is on, and keeps the box's fixed
 * height tied to its font and border. Each setter acts only on a real change; a font change runs
 * the set handler, then recomputes the height.
 */
#include "controls/widgets/NewEdit.h"

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>

#include <cstdlib>

namespace {

bool NumberChar(QChar c)
{
    // QChar(8) is Backspace arriving as a text character.
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.') ||
           c == QChar(8);
}

} // namespace

TNewEdit::TNewEdit(QWidget* parent) : QLineEdit(parent)
{
    setFrame(true);
    ComputeHeight();
}

TNewEdit::~TNewEdit() = default;

void TNewEdit::SetNoOnly(bool on)
{
    if (on == noOnly)
        return;
    noOnly = on;
    // Input methods are switched off so composed text cannot slip past the key filter.
    setAttribute(Qt::WA_InputMethodEnabled, !on);
}

void TNewEdit::SetAutoSize(bool on)
{
    if (on == autoSize)
        return;
    autoSize = on;
    ComputeHeight();
}

void TNewEdit::SetBorderStyle(TNewBorderStyle style)
{
    if (style == borderStyle)
        return;
    borderStyle = style;
    setFrame(style == TNewBorderStyle::nbSingle);
    ComputeHeight();
}

void TNewEdit::ComputeHeight()
{
    if (!autoSize)
        return;
    // pixelSize() is -1 for a point-sized font, so the rendered size is used; a 12-pixel font with
    // a border gives 18.
    const int pixels = font().pixelSize() > 0 ? font().pixelSize() : QFontInfo(font()).pixelSize();
    const int h = std::abs(pixels) + (borderStyle == TNewBorderStyle::nbSingle ? 6 : 0);
    if (h != height() || minimumHeight() != h)
        setFixedHeight(h);
}

void TNewEdit::FontOnChange()
{
    if (fontOnChange)
        fontOnChange();
    ComputeHeight();
}

void TNewEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        FontOnChange();
}

void TNewEdit::keyPressEvent(QKeyEvent* event)
{
    if (noOnly) {
        const QString text = event->text();
        // Control characters, Delete and Ctrl/Alt/Meta combinations pass, so editing keys and
        // shortcuts still work.
        if (!text.isEmpty() && text[0] >= QChar(0x20) && text[0] != QChar(0x7F) && !NumberChar(text[0]) &&
            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            QApplication::beep();
            ++Rejected;
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TNewEdit::inputMethodEvent(QInputMethodEvent* event)
{
    if (noOnly) {
        // Accepted without being applied, so no composed text enters.
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}
