// A dock strip for tool bars: the bands (QToolBars) stand in rows, the strip is as high as its
// rows (0 when empty), and a band is dragged by its handle to another place or row. A band wider
// than the strip whose height follows its width (a tool bar whose buttons wrap) takes the
// strip's width and the height of its rows there. It can be
// fixed (no band moves, nothing docks), follow the control below it, and report the end of a
// band drag.
#pragma once

#include <QPointer>
#include <QToolBar>
#include <QWidget>

#include <functional>
#include <vector>

class TNewControlBar : public QWidget {
    Q_OBJECT
public:
    // The part of a band that drags it.
    static constexpr int HandleWidth = 10;

    explicit TNewControlBar(QWidget* parent = nullptr);

    // Puts a band (reparented to the strip) into a row at a left position.
    void AddBand(QToolBar* band, int row, int left);
    void RemoveBand(QToolBar* band);
    int RowOf(QToolBar* band) const;
    int RowCount() const;
    // Lays the bands out and sets the strip's height from its rows.
    void Relayout();

    bool GetFixed() const { return fixed; }
    void SetFixed(bool on);
    // A fixed strip is no dock site.
    bool DockSite() const { return dockSite; }

    QWidget* GetUnderControl() const { return underControl; }
    void SetUnderControl(QWidget* control);

    // After every mouse release that followed a press on a band (a drag or a plain click).
    std::function<void(TNewControlBar* sender)> OnBandMoveEnd;
    // A band's handle released outside the strip (farther than DragOutMargin from it), at a
    // screen point; the band stays where it was unless the handler takes it away. Called after
    // OnBandMoveEnd.
    static constexpr int DragOutMargin = 10;
    std::function<void(TNewControlBar* sender, QToolBar* band, QPoint globalPos)> OnBandDragOut;
    // The row a band put at a height within the strip joins: the row standing there, a new row
    // below the last one (0 in an empty strip), or a new row above the first.
    int RowAtY(int y) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Band {
        QPointer<QToolBar> bar;
        int row;
        int left;
    };
    std::vector<Band> bands;
    bool fixed = false;
    bool dockSite = true;
    QPointer<QWidget> underControl;
    QToolBar* dragging = nullptr;
    bool pressed = false;
    bool draggedOut = false;
    QPoint dragOffset;

    bool Outside(QPoint globalPos) const;

    Band* Find(QToolBar* bar);
    std::vector<int> RowHeights() const;
    // The size a band takes in the strip.
    QSize BandSize(const QToolBar* bar) const;
};
