/*
 * A strip that holds QToolBar bands in numbered rows, each band at a left position. Row numbers
 * need not be consecutive: RowHeights, Relayout and RowAtY each rebuild the sorted distinct list
 * of used rows. Relayout stacks those rows top first, each as tall as its tallest band, and fixes
 * the strip's height to their sum. An event filter on each band drives dragging: a press within
 * HandleWidth starts a drag, and moves set the band's row and left, then relayout. A release ends
 * it and fires OnBandMoveEnd, and also OnBandDragOut when let go beyond DragOutMargin.
 */
#include "controls/widgets/NewControlBar.h"

#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>

TNewControlBar::TNewControlBar(QWidget* parent) : QWidget(parent)
{
    // The strip takes no room until a band arrives.
    setFixedHeight(0);
}

TNewControlBar::Band* TNewControlBar::Find(QToolBar* bar)
{
    for (Band& b : bands)
        if (b.bar == bar)
            return &b;
    return nullptr;
}

void TNewControlBar::AddBand(QToolBar* band, int row, int left)
{
    // A null band, or one already held, is ignored.
    if (!band || Find(band))
        return;
    band->setParent(this);
    // The strip's own drag takes the place of the tool bar's movable handle.
    band->setMovable(false);
    band->installEventFilter(this);
    bands.push_back({band, row, std::max(left, 0)});
    band->show();
    Relayout();
}

void TNewControlBar::RemoveBand(QToolBar* band)
{
    // Entries whose bar has become null are removed too.
    bands.erase(std::remove_if(bands.begin(), bands.end(), [band](const Band& b) { return b.bar == band || !b.bar; }),
                bands.end());
    if (band)
        band->removeEventFilter(this);
    Relayout();
}

int TNewControlBar::RowOf(QToolBar* band) const
{
    for (const Band& b : bands)
        if (b.bar == band)
            return b.row;
    return -1;
}

int TNewControlBar::RowCount() const
{
    return static_cast<int>(RowHeights().size());
}

QSize TNewControlBar::BandSize(const QToolBar* bar) const
{
    const QSize hint = bar->sizeHint();
    // A band wider than the strip gets the strip's width and the height it needs at that width, if
    // it supports height-for-width. Before the strip has a width, the hint is used.
    if (width() > 0 && hint.width() > width() && bar->hasHeightForWidth())
        return {width(), bar->heightForWidth(width())};
    return hint;
}

// The heights of the rows that hold a band, top first (empty rows close up).
std::vector<int> TNewControlBar::RowHeights() const
{
    std::vector<int> rows;
    for (const Band& b : bands)
        if (b.bar)
            rows.push_back(b.row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<int> heights;
    for (int row : rows) {
        int h = 0;
        for (const Band& b : bands)
            if (b.bar && b.row == row)
                h = std::max(h, BandSize(b.bar).height());
        heights.push_back(h);
    }
    return heights;
}

void TNewControlBar::Relayout()
{
    std::vector<int> rows;
    for (const Band& b : bands)
        if (b.bar)
            rows.push_back(b.row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const std::vector<int> heights = RowHeights();
    int top = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Bands of a row keep their order by left position and never overlap.
        std::vector<Band*> inRow;
        for (Band& b : bands)
            if (b.bar && b.row == rows[r])
                inRow.push_back(&b);
        std::stable_sort(inRow.begin(), inRow.end(), [](const Band* a, const Band* b) { return a->left < b->left; });
        int x = 0;
        int tail = 0;  // the widths of the bands from here to the row's end
        for (Band* b : inRow) {
            // Stored positions are pushed right past the previous band. Example: a band at 0, 80
            // wide, moves the next band from left 50 to 80.
            b->left = std::max(b->left, x);
            x = b->left + BandSize(b->bar).width();
            tail += BandSize(b->bar).width();
        }
        // Shown within the strip as far as the row fits (a narrower window keeps every band in
        // sight); the places themselves stay for a wider one.
        int shownEnd = 0;
        for (Band* b : inRow) {
            const QSize size = BandSize(b->bar);
            int shown = b->left;
            if (width() > 0)
                shown = std::min(shown, width() - tail);
            // The band never starts before the previous one ends, even when the row overflows.
            shown = std::max(shown, shownEnd);
            b->bar->setGeometry(shown, top, size.width(), heights[r]);
            shownEnd = shown + size.width();
            tail -= size.width();
        }
        top += heights[r];
    }
    setFixedHeight(top);
}

bool TNewControlBar::Outside(QPoint globalPos) const
{
    const QPoint p = mapFromGlobal(globalPos);
    return !rect().adjusted(-DragOutMargin, -DragOutMargin, DragOutMargin, DragOutMargin).contains(p);
}

int TNewControlBar::RowAtY(int y) const
{
    std::vector<int> rows;
    for (const Band& b : bands)
        if (b.bar)
            rows.push_back(b.row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty())
        return 0;
    // Above the strip, the result is a row numbered before the top row, so a band there would sort
    // first.
    if (y < 0)
        return rows.front() - 1;
    const std::vector<int> heights = RowHeights();
    int top = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (y < top + heights[r])
            return rows[r];
        top += heights[r];
    }
    return rows.back() + 1;
}

void TNewControlBar::SetFixed(bool on)
{
    if (on == fixed)
        return;
    fixed = on;
    dockSite = !on;
}

void TNewControlBar::SetUnderControl(QWidget* control)
{
    underControl = control;
    // The strip's bottom edge meets the control's top edge.
    if (control)
        move(x(), control->y() - height());
}

void TNewControlBar::resizeEvent(QResizeEvent* event)
{
    // Re-anchored first, so a change of height keeps the strip above the control.
    if (underControl)
        move(x(), underControl->y() - height());
    QWidget::resizeEvent(event);
    // Only a width change relayouts, because band sizes depend on the width. The setFixedHeight
    // inside Relayout keeps the width, so it does not come back here.
    if (event->oldSize().width() != event->size().width())
        Relayout();
}

bool TNewControlBar::eventFilter(QObject* watched, QEvent* event)
{
    auto* bar = qobject_cast<QToolBar*>(watched);
    // Events of other objects, or of bands no longer held, go to the base class.
    if (!bar || !Find(bar))
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            break;
        pressed = true;
        // A drag starts only when the band is not fixed and the press lands in its leftmost
        // HandleWidth pixels. Consuming the press keeps it from the tool bar.
        if (!fixed && e->position().x() < HandleWidth) {
            dragging = bar;
            draggedOut = false;
            dragOffset = e->position().toPoint();
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (dragging == bar) {
            auto* e = static_cast<QMouseEvent*>(event);
            // Out of the strip the band waits where it was; back in, it follows again.
            draggedOut = Outside(e->globalPosition().toPoint());
            if (draggedOut)
                return true;
            // Taking off the grab offset keeps the grabbed point under the pointer.
            const QPoint p = mapFromGlobal(e->globalPosition().toPoint()) - dragOffset;
            Band* b = Find(bar);
            // The row under the pointer; below the last row a new one.
            const std::vector<int> heights = RowHeights();
            std::vector<int> rows;
            for (const Band& other : bands)
                if (other.bar)
                    rows.push_back(other.row);
            std::sort(rows.begin(), rows.end());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
            const int y = p.y() + dragOffset.y();
            int top = 0, row = rows.empty() ? 0 : rows.back() + 1;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                if (y < top + heights[r]) {
                    row = rows[r];
                    break;
                }
                top += heights[r];
            }
            // Unlike RowAtY, a pointer above the strip joins the top row instead of opening a new
            // one.
            if (y < 0 && !rows.empty())
                row = rows.front();
            b->row = row;
            // The left edge is clamped at 0.
            b->left = std::max(0, p.x());
            Relayout();
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && pressed) {
            auto* e = static_cast<QMouseEvent*>(event);
            const bool wasDragging = dragging == bar;
            const bool out = wasDragging && Outside(e->globalPosition().toPoint());
            pressed = false;
            dragging = nullptr;
            draggedOut = false;
            // This fires for every left release after a press on a band, even when no drag took
            // place.
            if (OnBandMoveEnd)
                OnBandMoveEnd(this);
            if (out && OnBandDragOut)
                OnBandDragOut(this, bar, e->globalPosition().toPoint());
            // Only the release that ends a drag is consumed.
            if (wasDragging)
                return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
