// The buttons of a tool bar laid out left to right in the panel's width: on one row, or, while
// wrapping, breaking into rows where the next button would pass the right edge (a button wider
// than the whole row still stands alone on its row). Hidden items take no room. The menu bar
// and the button bars lay their buttons out through this one panel.
//
// An item with a fixed width (a separator line) has no height of its own: it is drawn at least
// MinimumLineHeight high, without making its row higher.
#pragma once

#include <QSize>
#include <QWidget>

#include <vector>

class TButtonRows : public QWidget {
    Q_OBJECT
public:
    static constexpr int MinimumLineHeight = 16;

    explicit TButtonRows(QWidget* parent = nullptr);

    // Adds an item at the end (it becomes a child of the panel).
    void AddItem(QWidget* item);
    // Forgets every item (the items themselves are the caller's to delete).
    void ClearItems();
    const std::vector<QWidget*>& Items() const { return items_; }

    bool Wrapping() const { return wrap_; }
    void SetWrapping(bool wrap);

    // Every shown item on one row.
    QSize NaturalSize() const;
    // The height of the rows at a width, wrapping or not.
    int RowsHeight(int width) const;
    // The rows the shown items stand on now.
    int Rows() const;
    // Lays the items out in the panel's width.
    void Arrange();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Place {
        QWidget* item;
        QRect rect;
    };
    // Where each shown item stands within a width, and the height of all the rows.
    std::vector<Place> Places(int width, int* height) const;

    std::vector<QWidget*> items_;
    bool wrap_ = false;
};
