// The list boxes that draw the server's markup (a plain one and one with a check box in front
// of every item) and the host window that holds a list box above a row of buttons.
//
// Items are code page 932 texts; tags change the colour, font, style and size of the text after
// them and are not drawn (controls/MarkupSegments.h).
#pragma once

#include "controls/MarkupSegments.h"
#include "foundation/BRegexp.h"
#include "foundation/LinkedList.h"

#include <QListWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QWidget>

#include <boost/scoped_ptr.hpp>

#include <string>
#include <unordered_map>

class QPainter;

namespace Qor {

// The drawing rules both list boxes share.
class TMarkupDrawer {
public:
    explicit TMarkupDrawer(QWidget& control);

    // The item's segments on this control (its font and colours).
    std::vector<Controls::TMarkupSegment> Segments(const std::string& text, bool selected);
    // Draws the item's segments into rect (the background is the caller's).
    void Draw(QPainter& painter, const QRect& rect, const std::string& text, bool selected);
    // The item's height: its tallest segment.
    int Measure(const std::string& text);
    // The drawn width of the text with every tag removed.
    int PlainWidth(const std::string& text);
    // The Qt font of a segment.
    QFont FontOf(const Controls::TMarkupFont& font) const;
    std::pair<int, int> MeasureSegment(const Controls::TMarkupSegment& segment) const;

    bool KnownTagsOnly = false;
    boost::scoped_ptr<classBRegexp> Regexp;

private:
    QWidget& Control;
};

// Whether a font family (code page 932 name) is installed.
bool FontInstalled(const std::string& name);

// The two list boxes' common item API (texts are code page 932).
class TMarkupListBase : public QListWidget {
    Q_OBJECT
public:
    explicit TMarkupListBase(QWidget* parent, int textLeft);
    ~TMarkupListBase() override;

    bool GetKnownTagsOnly() const { return Drawer.KnownTagsOnly; }
    void SetKnownTagsOnly(bool on);

    int Count() const { return count(); }
    std::string ItemText(int index) const;
    void ReplaceItem(int index, const std::string& text);
    void AppendItem(const std::string& text);
    // Measures an item text ahead of ReplaceItem or AppendItem, which then find its size (and
    // its drawn width) ready instead of measuring it themselves: a caller can spread the
    // measuring of many items over several turns of the event loop. What is measured ahead
    // is dropped at the end of the next update bracket.
    void PrepareItem(const std::string& text);
    // The items' measurements made in the process (an item is measured once, ahead or when it
    // is added, and again after a change of font or of KnownTagsOnly). Main thread.
    static long MeasureCount() { return measureCount; }
    void SetTopIndex(int index);
    // Nested update bracket.
    void BeginUpdate();
    void EndUpdate();
    void Redraw() { viewport()->update(); }
    // Where an item's markup starts (after the check box, if any).
    int TextLeft() const { return textLeft; }

    TMarkupDrawer Drawer;

protected:
    void changeEvent(QEvent* event) override;

    // An item's measurements: its size in the list and its drawn width with tags removed.
    struct TMeasured {
        QString display;
        QSize size;
        int plainWidth = 0;
    };
    TMeasured Measure(const std::string& text);
    QSize MeasureSize(const std::string& text);
    // The measurements of a text added now: the prepared ones when there are, else made now.
    TMeasured Take(const std::string& text);
    void Store(QListWidgetItem& item, const std::string& text, const TMeasured& measured);
    // Adds an item with measurements taken already.
    void AppendItem(const std::string& text, const TMeasured& measured);
    // Forgets every size measured (a change of font or of KnownTagsOnly).
    void Remeasure();

    int updateDepth = 0;
    // Items are measured for WidestItem too.
    bool measuresPlainWidth = false;

private:
    friend class TMarkupDelegate;
    int textLeft;
    // Item sizes are kept with their items while this matches.
    int measureGeneration = 0;
    std::unordered_map<std::string, TMeasured> prepared;
    static inline long measureCount = 0;
};

// The plain list box; a middle click does nothing.
class classQorListBox : public TMarkupListBase {
    Q_OBJECT
public:
    explicit classQorListBox(QWidget* parent = nullptr);
    void AddItem(const std::string& text) { AppendItem(text); }
    void Clear() { clear(); }
    int Tag = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// The list box with a check box in front of every item. A left click on an item's text toggles
// it like a click on its check box and leaves no item selected; a Shift range toggles each.
class classQorCheckListBox : public TMarkupListBase {
    Q_OBJECT
public:
    // The check box's part of a row.
    static constexpr int CheckWidth = 15;

    explicit classQorCheckListBox(QWidget* parent = nullptr);

    // Appends the item and widens WidestItem to its drawn width (tags removed) + 20.
    void AddItem(const std::string& text);
    void PrepareItem(const std::string& text) { TMarkupListBase::PrepareItem(text); }
    // Removes every item and forgets the widest width.
    void Clear();
    bool Checked(int index) const;
    void SetChecked(int index, bool checked);

    int WidestItem = 0;

signals:
    void ItemToggled(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Toggle(QListWidgetItem* item);
};

using TSpeedButton = QToolButton;

// A child window: a list control over its upper part, a row of buttons along its bottom.
class classCustomListBoxWindow : public QWidget {
    Q_OBJECT
public:
    // The sides the window can stick to (the one-off alignment of SetAnchorAlign).
    enum TAlign { alNone = 0, alTop = 1, alBottom = 2, alLeft = 3, alRight = 4, alClient = 5 };

    explicit classCustomListBoxWindow(QWidget* parent);
    ~classCustomListBoxWindow() override;

    void SetButtonWidth(int width);
    int GetButtonWidth() const { return buttonWidth; }
    int GetButtonHeight() const { return buttonHeight; }
    void SetMinWidth(int width);
    void SetMaxWidth(int width);
    int GetMinWidth() const { return minWidth; }
    int GetMaxWidth() const { return maxWidth; }
    void SetAnchorAlign(TAlign side);
    TAlign GetAnchorAlign() const { return dockedSide; }
    // A new button on the right of the row; the caller sets its caption, hint and handler.
    TSpeedButton* AddButton();
    // The width, within [minimum, maximum].
    void FitWidth(int width);
    // Puts the window against its docked side and anchors it there; then repaints.
    virtual void Invalidate();

    boost::scoped_ptr<TLinkedList<TSpeedButton>> Buttons;
    bool Flat = false;
    bool Transparent = false;
    bool ShowHints = true;
    // How many times the docked side was applied (each Invalidate with a side).
    int AlignCount = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void Resize();

    QWidget* ListControl = nullptr;

private:
    int buttonWidth = 100;
    int buttonHeight = 22;
    int minWidth = 300;
    int maxWidth = 300;
    TAlign dockedSide = alNone;
    bool anchorLeft = true, anchorTop = true, anchorRight = false, anchorBottom = false;
};

// The host window with a list control of type T.
template <class T>
class classListBoxWindow : public classCustomListBoxWindow {
public:
    explicit classListBoxWindow(QWidget* parent) : classCustomListBoxWindow(parent)
    {
        List = new T(this);
        ListControl = List;
        List->setGeometry(0, 0, width(), std::max(0, height() - GetButtonHeight()));
    }
    T* List;
};

} // namespace Qor
