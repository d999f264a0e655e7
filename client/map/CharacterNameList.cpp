/*
 * Builds the list of figure names from rows of figure records and draws, hit-tests and copies it,
 * each under the list's mutex. Rebuild computes every rectangle into a local vector and only swaps
 * it in under the lock, so readers see either the whole old list or the whole new one. DrawOnMap
 * derives the cell size from the picture it draws on, DrawOnSide stacks the names in 17-pixel rows
 * on the side panel, and HitTest reports the first rectangle that contains the point.
 */
#include "client/map/CharacterNameList.h"

#include "client/map/DrawRoutines.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

namespace Qor {

using namespace DrawRoutines;

void classCharacterNameList::Rebuild(const TRows& rows, double cellWidth, double cellHeight)
{
    std::vector<TNameItem> items;
    for (const auto& row : rows) {
        for (const auto& object : row) {
            if (!object)
                continue;
            const double col = object->Column, r = object->Row;
            // The rectangle is one cell wide and sits 0.3 cell below the figure's row: column 2,
            // row 1 with 32 x 32 cells gives left 64, top 41, right 96, bottom 73.
            TNameItem item{object->Name, static_cast<int>(col * cellWidth), static_cast<int>((r + 0.3) * cellHeight),
                           static_cast<int>((col + 1) * cellWidth), static_cast<int>((r + 1.3) * cellHeight)};
            const bool wide = object->SpriteKind == '*';
            // A figure shifted left keeps only the left half of its cell, and a '*' figure also
            // reaches a quarter cell into the column before. A right shift mirrors this: column 2,
            // width 32 gives left 80, and right 104 for '*'.
            if (object->ShiftX < 0) {
                item.Right = static_cast<int>((col + 0.5) * cellWidth);
                if (wide)
                    item.Left = static_cast<int>((col - 0.25) * cellWidth);
            } else if (object->ShiftX > 0) {
                item.Left = static_cast<int>((col + 0.5) * cellWidth);
                if (wide)
                    item.Right = static_cast<int>((col + 1.25) * cellWidth);
            }
            items.push_back(std::move(item));
        }
    }
    // Only the swap is locked; null records were skipped above.
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
}

QFont classCharacterNameList::MapFont(const TStyle& style, int cellWidth)
{
    // A set name size always wins; otherwise the cell width picks the font, and below 20 pixels
    // the positive 10 is a cell height, not a pixel size.
    if (style.nameSize != 0)
        return MakeFont(style.fontName, -style.nameSize, style.nameBold);
    if (cellWidth < 20)
        return MakeFont(style.fontName, 10, false);
    if (cellWidth < 28)
        return MakeFont(style.fontName, -10, false);
    if (cellWidth < 35)
        return MakeFont(style.fontName, -10, true);
    return MakeFont(style.fontName, -13, true);
}

void classCharacterNameList::DrawOnMap(QImage& picture, bool sevenBySeven, const TStyle& style) const
{
    // The picture holds 7 (or 5) columns but half a row more: 224 x 240 for 7 x 7 gives cellWidth
    // 32 and cellHeight 32.
    const int cellWidth = picture.width() / (sevenBySeven ? 7 : 5);
    const double cellHeight = picture.height() / (sevenBySeven ? 7.5 : 5.5);
    std::lock_guard lock(mutex_);
    QPainter canvas(&picture);
    const QFont font = MapFont(style, cellWidth);
    canvas.setFont(font);
    // The font's height as the settings give it: negative pixel sizes.
    const int height = style.nameSize != 0 ? -style.nameSize : cellWidth < 20 ? 10 : cellWidth < 35 ? -10 : -13;
    for (const TNameItem& item : items_) {
        // With height -13, Bottom 73 and cellHeight 32 the text's top lands at -13 + 73 - 10.67,
        // cut to 49.
        const int y = static_cast<int>(height + item.Bottom - cellHeight / 3);
        // The exclusive right and bottom become the inclusive corner of the clip rectangle.
        DrawOutlinedText(canvas, item.Left, y, QRect(QPoint(item.Left, item.Top), QPoint(item.Right - 1, item.Bottom - 1)),
                         Text(StripMarkup(item.Name)), Qt::white, Qt::black);
    }
}

void classCharacterNameList::DrawOnSide(QImage& panel, const TStyle& style) const
{
    std::lock_guard lock(mutex_);
    const int W = panel.width(), H = panel.height();
    QPainter canvas(&panel);
    // The frame starts at y 53; the fill stays two pixels inside it.
    DrawSunkenFrame(canvas, 0, 53, W, H);
    canvas.fillRect(QRect(QPoint(2, 55), QPoint(W - 3, H - 3)), style.sideBackground);
    canvas.setFont(MakeFont(style.fontName, -14, true));
    canvas.setPen(style.sideText);
    // Rows are clamped to H - 2, so a name that starts below the panel gets an empty row and is
    // not drawn.
    const int s = 3 + 14;
    int y = 57;
    for (const TNameItem& item : items_) {
        const int top = std::min(H - 2, y), bottom = std::min(H - 2, y + s);
        if (bottom > top)
            TextRect(canvas, QRect(QPoint(5, top), QPoint(W - 6, bottom - 1)), 5, top + 3, Text(item.Name));
        y += s;
    }
}

bool classCharacterNameList::HitTest(std::string& hint, int x, int y) const
{
    std::lock_guard lock(mutex_);
    for (const TNameItem& item : items_) {
        // Strict comparisons: a point on an edge is outside, and the first matching item wins.
        if (item.Left < x && x < item.Right && item.Top < y && y < item.Bottom) {
            hint = item.Name;
            return true;
        }
    }
    return false;
}

std::vector<classCharacterNameList::TNameItem> classCharacterNameList::Items() const
{
    std::lock_guard lock(mutex_);
    // A copy taken under the lock.
    return items_;
}

} // namespace Qor
