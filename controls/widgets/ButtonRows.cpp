/*
 * Lays the panel's shown child widgets out left to right, and while wrapping is on breaks them
 * into rows at the panel's width. Places works out one rectangle per shown item for a given width,
 * along with the total height. Arrange applies those rectangles at the current width, and
 * RowsHeight runs the same pass only to measure. AddItem, SetWrapping and every resize re-run
 * Arrange. Rows reads the items' current geometry, so it reflects the last Arrange.
 */
#include "controls/widgets/ButtonRows.h"

#include <QResizeEvent>

#include <algorithm>

namespace {

bool FixedWidth(const QWidget* item)
{
    // A width fixed by equal minimum and maximum (for example both 2) marks a line item such as a
    // separator.
    return item->minimumWidth() == item->maximumWidth();
}

QSize ItemSize(const QWidget* item)
{
    const QSize hint = item->sizeHint();
    // A fixed-width item takes its fixed width; other items take their hint. Invalid hints of -1
    // are clamped to 0.
    return {FixedWidth(item) ? item->minimumWidth() : std::max(hint.width(), 0), std::max(hint.height(), 0)};
}

} // namespace

TButtonRows::TButtonRows(QWidget* parent) : QWidget(parent) {}

void TButtonRows::AddItem(QWidget* item)
{
    if (item->parentWidget() != this)
        item->setParent(this);
    items_.push_back(item);
    Arrange();
}

void TButtonRows::ClearItems()
{
    items_.clear();
}

void TButtonRows::SetWrapping(bool wrap)
{
    if (wrap == wrap_)
        return;
    wrap_ = wrap;
    Arrange();
}

QSize TButtonRows::NaturalSize() const
{
    int width = 0, height = 0;
    for (QWidget* item : items_) {
        if (item->isHidden())
            continue;
        const QSize s = ItemSize(item);
        width += s.width();
        height = std::max(height, s.height());
    }
    return {width, height};
}

std::vector<TButtonRows::Place> TButtonRows::Places(int width, int* height) const
{
    std::vector<Place> places;
    int x = 0, y = 0, row = 0;
    for (QWidget* item : items_) {
        if (item->isHidden())
            continue;
        const QSize s = ItemSize(item);
        // A row breaks only after at least one item. Example at width 100 with items 60 and 50
        // wide: the second starts at x 0 on the next row, because 60 + 50 = 110 exceeds 100.
        if (wrap_ && x > 0 && x + s.width() > width) {
            x = 0;
            y += row;
            row = 0;
        }
        const int drawn = FixedWidth(item) ? std::max(s.height(), MinimumLineHeight) : s.height();
        places.push_back({item, QRect(x, y, s.width(), drawn)});
        x += s.width();
        row = std::max(row, s.height());
    }
    if (height)
        *height = y + row;
    return places;
}

int TButtonRows::RowsHeight(int width) const
{
    int height = 0;
    Places(width, &height);
    return height;
}

void TButtonRows::Arrange()
{
    for (const Place& p : Places(width(), nullptr))
        p.item->setGeometry(p.rect);
}

int TButtonRows::Rows() const
{
    std::vector<int> tops;
    for (QWidget* item : items_)
        if (!item->isHidden())
            tops.push_back(item->y());
    std::sort(tops.begin(), tops.end());
    // The number of distinct top edges is the number of rows.
    return static_cast<int>(std::unique(tops.begin(), tops.end()) - tops.begin());
}

void TButtonRows::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Arrange();
}
