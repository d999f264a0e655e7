/*
 * Implements the markup list boxes and the window that hosts them. A delegate paints each row by
 * passing the item's code page 932 bytes to the list's TMarkupDrawer, which splits them into font
 * runs, then places, measures and draws those runs. Each item keeps its measured size together
 * with the measuring generation it was made in, so layout passes reuse the size until a font or
 * KnownTagsOnly change raises the generation. PrepareItem fills a bounded cache that AppendItem
 * and ReplaceItem take from, and the outermost EndUpdate empties it. The check list box toggles
 * items on mouse clicks, and the host window lays out its list above a button row and follows its
 * parent's resizes through an event filter.
 */
#include "controls/widgets/QorListBox.h"

#include "platform/Cp932.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace Qor {

namespace {

// Item data roles placed above Qt::UserRole. Drawing and measuring read the raw bytes from
// TextRole; the item's ordinary text only holds the converted string.
constexpr int TextRole = Qt::UserRole + 1;      // the item's code page 932 bytes
constexpr int CheckedRole = Qt::UserRole + 2;   // bool
constexpr int SizeRole = Qt::UserRole + 3;      // QSize, the item's measured size
// A stored SizeRole counts only while this equals the list's measureGeneration. Remeasure raises
// the generation, so every older size is ignored without touching the items.
constexpr int SizeGenerationRole = Qt::UserRole + 4;  // int, the measuring it belongs to
// Items measured ahead and not yet added are kept up to this many.
constexpr std::size_t kMaxPrepared = 4096;

// Code page 932 bytes to a QString, through Platform::Cp932::ToDisplay.
QString Display(const std::string& cp932)
{
    return QString::fromStdString(Platform::Cp932::ToDisplay(cp932));
}

// Qt text to code page 932 bytes. Text that does not convert as a whole gives an empty string.
std::string FromQt(const QString& text)
{
    return Platform::Cp932::FromUtf8(text.toStdString()).value_or(std::string());
}

// Packs a colour as 0xRRGGBB and drops the alpha byte that QColor::rgb keeps in the top 8 bits:
// opaque red 0xFFFF0000 gives 0xFF0000.
std::uint32_t Rgb(const QColor& c)
{
    return static_cast<std::uint32_t>(c.rgb()) & 0xFFFFFF;
}

// The inverse of Rgb: 0x336699 gives red 0x33, green 0x66 and blue 0x99.
QColor ColourOf(std::uint32_t rgb)
{
    return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

} // namespace

// Draws an item's background, its check box when the list has one, and its markup.
class TMarkupDelegate : public QStyledItemDelegate {
public:
    // Parented to the list, so it is deleted with the list. It reads the palette, style, drawer
    // and stored sizes through the reference.
    explicit TMarkupDelegate(TMarkupListBase& list) : QStyledItemDelegate(&list), list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& palette = list.palette();
        // The background comes from the list's palette (Highlight when selected, else Base), not
        // from option.palette.
        painter->fillRect(option.rect, selected ? palette.brush(QPalette::Highlight) : palette.brush(QPalette::Base));
        const int textLeft = list.TextLeft();
        // A positive TextLeft means the list has a check box column. The 13-pixel indicator sits 1
        // pixel in and is centred vertically: in a 17-pixel row its top is (17 - 13) / 2 = 2.
        if (textLeft > 0) {
            QStyleOptionButton box;
            box.rect = QRect(option.rect.left() + 1, option.rect.top() + (option.rect.height() - 13) / 2, 13, 13);
            box.state = QStyle::State_Enabled |
                        (index.data(CheckedRole).toBool() ? QStyle::State_On : QStyle::State_Off);
            list.style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, &list);
        }
        const QRect textRect = option.rect.adjusted(textLeft, 0, 0, 0);
        list.Drawer.Draw(*painter, textRect, index.data(TextRole).toByteArray().toStdString(), selected);
        // The focus frame goes only on the current item, only while the list itself has focus, and
        // surrounds the text but not the check box.
        if (option.state & QStyle::State_HasFocus && list.hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.rect = textRect;
            focus.state = option.state;
            list.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, &list);
        }
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // Measured when the item was added (a layout asks for every item, more than once).
        if (index.data(SizeGenerationRole).toInt() == list.measureGeneration) {
            const QVariant size = index.data(SizeRole);
            if (size.isValid())
                return size.toSize();
        }
        // A stale or missing size is measured again on every call and is not stored back, so it
        // costs a full segmenting each time a layout asks.
        return list.MeasureSize(index.data(TextRole).toByteArray().toStdString());
    }

private:
    TMarkupListBase& list;
};

bool FontInstalled(const std::string& name)
{
    // The family list is read once, on the first call, and kept for the process; fonts installed
    // after that are not seen.
    static const QSet<QString> families = [] {
        const QStringList list = QFontDatabase::families();
        return QSet<QString>(list.begin(), list.end());
    }();
    // The name is converted from code page 932 first, and the lookup is an exact, case-sensitive
    // match.
    return families.contains(Display(name));
}

// ---- drawing ------------------------------------------------------------------------------

TMarkupDrawer::TMarkupDrawer(QWidget& control) : Regexp(new classBRegexp), Control(control) {}

// Untagged text takes the control's current font, size, style and colour, so the options are
// rebuilt from the font and palette on every call before SegmentMarkup runs with the shared
// regexp.
std::vector<Controls::TMarkupSegment> TMarkupDrawer::Segments(const std::string& text, bool selected)
{
    Controls::TMarkupOptions options;
    options.knownTagsOnly = KnownTagsOnly;
    const QFont& f = Control.font();
    options.controlFont.name = FromQt(f.family());
    // The pixel size when the font was set in pixels (pixelSize() > 0), else the point size.
    // FontOf applies the size back in the same unit.
    options.controlFont.size = f.pixelSize() > 0 ? f.pixelSize() : f.pointSize();
    options.controlFont.style = (f.bold() ? Controls::msBold : 0) | (f.italic() ? Controls::msItalic : 0) |
                                (f.underline() ? Controls::msUnderline : 0) |
                                (f.strikeOut() ? Controls::msStrikeOut : 0);
    options.controlFont.colour = Rgb(Control.palette().color(QPalette::Text));
    options.highlightText = Rgb(Control.palette().color(QPalette::HighlightedText));
    options.selected = selected;
    options.fontInstalled = FontInstalled;
    return Controls::SegmentMarkup(*Regexp, text, options);
}

QFont TMarkupDrawer::FontOf(const Controls::TMarkupFont& font) const
{
    QFont f = Control.font();
    // The control's face keeps its whole list of families (the configured face, then the
    // installed one that stands for it). Setting the one name would drop the stand-in, and
    // each script of a row would then fall back on a face of its own: a row of katakana alone
    // would be drawn in another face than a row with kanji. A tag's face goes first, before
    // the control's list.
    const QString family = Display(font.name);
    if (!family.isEmpty() && family != f.family()) {
        QStringList families = f.families();
        families.prepend(family);
        f.setFamilies(families);
    }
    // The segment's size goes back in the unit the control's font uses, matching how Segments read
    // it.
    if (Control.font().pixelSize() > 0)
        f.setPixelSize(font.size);
    else
        f.setPointSize(font.size);
    // The segment's style bits replace the control's. Untagged text still keeps the control's
    // style because Segments put it into controlFont.
    f.setBold(font.style & Controls::msBold);
    f.setItalic(font.style & Controls::msItalic);
    f.setUnderline(font.style & Controls::msUnderline);
    f.setStrikeOut(font.style & Controls::msStrikeOut);
    return f;
}

std::pair<int, int> TMarkupDrawer::MeasureSegment(const Controls::TMarkupSegment& segment) const
{
    // Drawing and measuring both go through this advance and height, so a row's measured size
    // matches what Draw lays out.
    const QFontMetrics metrics(FontOf(segment.font));
    return {metrics.horizontalAdvance(Display(segment.text)), metrics.height()};
}

void TMarkupDrawer::Draw(QPainter& painter, const QRect& rect, const std::string& text, bool selected)
{
    const auto segments = Segments(text, selected);
    const auto measure = [this](const Controls::TMarkupSegment& s) { return MeasureSegment(s); };
    const tagRECT r{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    // PlaceSegments gives each segment its x, top and width inside the row.
    const auto places = Controls::PlaceSegments(segments, r, measure);
    // Save and restore keep this font, pen and clip from reaching the delegate's later focus frame
    // drawing.
    painter.save();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& p = places[i];
        // Each segment is clipped to its own column, from its top down to the row's bottom, and
        // intersected with the row so no run paints outside it.
        const QRect clip(p.x, p.top, p.width, r.bottom - p.top);
        painter.setFont(FontOf(segments[i].font));
        painter.setPen(ColourOf(segments[i].font.colour));
        painter.setClipRect(clip.intersected(rect));
        // Each run's baseline is its top plus the ascent of its own font.
        painter.drawText(QPoint(p.x, p.top + QFontMetrics(painter.font()).ascent()), Display(segments[i].text));
    }
    painter.restore();
}

int TMarkupDrawer::Measure(const std::string& text)
{
    const auto measure = [this](const Controls::TMarkupSegment& s) { return MeasureSegment(s); };
    return Controls::MeasureSegments(Segments(text, false), measure);
}

int TMarkupDrawer::PlainWidth(const std::string& text)
{
    // Tags are removed and the rest is measured in the control's font alone, so tag fonts and
    // sizes do not count.
    return QFontMetrics(Control.font()).horizontalAdvance(Display(Controls::StripMarkup(*Regexp, text)));
}

// ---- the list boxes -----------------------------------------------------------------------

TMarkupListBase::TMarkupListBase(QWidget* parent, int textLeft)
    : QListWidget(parent), Drawer(*this), textLeft(textLeft)
{
    setItemDelegate(new TMarkupDelegate(*this));
    // Rows differ in height with their tags' sizes, so Qt must ask the delegate for each row's
    // size.
    setUniformItemSizes(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

TMarkupListBase::~TMarkupListBase() = default;

void TMarkupListBase::SetKnownTagsOnly(bool on)
{
    if (Drawer.KnownTagsOnly == on)
        return;
    Drawer.KnownTagsOnly = on;
    // KnownTagsOnly changes how text is split into segments, so every stored size is dropped, the
    // layout redone and the rows repainted.
    Remeasure();
    doItemsLayout();
    viewport()->update();
}

void TMarkupListBase::changeEvent(QEvent* event)
{
    // A font change makes every stored size stale. The base handler still runs afterwards.
    if (event->type() == QEvent::FontChange)
        Remeasure();
    QListWidget::changeEvent(event);
}

void TMarkupListBase::Remeasure()
{
    // The new generation makes every stored item size stale. Prepared measurements are dropped too
    // because they were made under the old settings.
    ++measureGeneration;
    prepared.clear();
}

QSize TMarkupListBase::MeasureSize(const std::string& text)
{
    // The count is static, shared by every list and not synchronised.
    ++measureCount;
    // One segmenting for the width and the height.
    const auto segments = Drawer.Segments(text, false);
    // Each segment measured once, for the width and the height.
    int width = textLeft + 2;
    // The width is textLeft + 2 plus each segment's advance, added as MeasureSegments calls the
    // lambda: with textLeft 15 and segments 40 and 25 wide it is 82. The height is what
    // MeasureSegments returns.
    const auto measure = [this, &width](const Controls::TMarkupSegment& s) {
        const std::pair<int, int> size = Drawer.MeasureSegment(s);
        width += size.first;
        return size;
    };
    const int height = Controls::MeasureSegments(segments, measure);
    return QSize(width, height);
}

TMarkupListBase::TMeasured TMarkupListBase::Measure(const std::string& text)
{
    TMeasured out;
    out.display = Display(text);
    out.size = MeasureSize(text);
    // Only the check list box turns this on, for WidestItem.
    if (measuresPlainWidth)
        out.plainWidth = Drawer.PlainWidth(text);
    return out;
}

void TMarkupListBase::PrepareItem(const std::string& text)
{
    // Once 4096 texts are held, nothing more is prepared and later texts are measured when they
    // are added. A text already held is not measured again.
    if (prepared.size() < kMaxPrepared && prepared.find(text) == prepared.end())
        prepared.emplace(text, Measure(text));
}

TMarkupListBase::TMeasured TMarkupListBase::Take(const std::string& text)
{
    // Kept until the bracket ends: rows of the same text take the same measurements.
    const auto it = prepared.find(text);
    // A copy is returned and the entry stays, so rows of the same text reuse it.
    return it == prepared.end() ? Measure(text) : it->second;
}

void TMarkupListBase::Store(QListWidgetItem& item, const std::string& text, const TMeasured& measured)
{
    item.setData(TextRole, QByteArray::fromStdString(text));
    item.setData(SizeRole, measured.size);
    // The current generation goes with the size, so sizeHint trusts the size until the next
    // Remeasure.
    item.setData(SizeGenerationRole, measureGeneration);
    item.setText(measured.display);
}

std::string TMarkupListBase::ItemText(int index) const
{
    const QListWidgetItem* it = item(index);
    // An index out of range gives an empty string.
    return it ? it->data(TextRole).toByteArray().toStdString() : std::string();
}

void TMarkupListBase::ReplaceItem(int index, const std::string& text)
{
    // An index out of range changes nothing.
    if (QListWidgetItem* it = item(index))
        Store(*it, text, Take(text));
}

void TMarkupListBase::AppendItem(const std::string& text)
{
    AppendItem(text, Take(text));
}

void TMarkupListBase::AppendItem(const std::string& text, const TMeasured& measured)
{
    auto* it = new QListWidgetItem;
    Store(*it, text, measured);
    addItem(it);
}

void TMarkupListBase::SetTopIndex(int index)
{
    // An index out of range does nothing; otherwise the item is scrolled to the top of the view.
    if (QListWidgetItem* it = item(index))
        scrollToItem(it, QAbstractItemView::PositionAtTop);
}

void TMarkupListBase::BeginUpdate()
{
    // Only the outermost BeginUpdate turns painting off.
    if (updateDepth++ == 0)
        setUpdatesEnabled(false);
}

void TMarkupListBase::EndUpdate()
{
    // An unmatched EndUpdate at depth 0 is ignored. The outermost one turns painting back on and
    // drops everything prepared.
    if (updateDepth > 0 && --updateDepth == 0) {
        setUpdatesEnabled(true);
        prepared.clear();
    }
}

classQorListBox::classQorListBox(QWidget* parent) : TMarkupListBase(parent, 0)
{
    // textLeft 0 gives no check box column.
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void classQorListBox::mousePressEvent(QMouseEvent* event)
{
    // Middle-button presses, releases and double clicks are accepted and not passed on, so they
    // neither select nor activate items.
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    TMarkupListBase::mousePressEvent(event);
}

void classQorListBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    TMarkupListBase::mouseReleaseEvent(event);
}

void classQorListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    TMarkupListBase::mouseDoubleClickEvent(event);
}

// The markup starts after the 15-pixel check column. Extended selection lets a Shift click select
// a range, which the release handler then toggles.
classQorCheckListBox::classQorCheckListBox(QWidget* parent) : TMarkupListBase(parent, CheckWidth)
{
    measuresPlainWidth = true;
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void classQorCheckListBox::AddItem(const std::string& text)
{
    const TMeasured measured = Take(text);
    // WidestItem only grows until Clear: a plain width of 120 raises it to at least 140. Items
    // added through the base AppendItem or ReplaceItem do not update it.
    WidestItem = std::max(WidestItem, measured.plainWidth + 20);
    AppendItem(text, measured);
}

void classQorCheckListBox::Clear()
{
    clear();
    WidestItem = 0;
}

bool classQorCheckListBox::Checked(int index) const
{
    const QListWidgetItem* it = item(index);
    return it && it->data(CheckedRole).toBool();
}

void classQorCheckListBox::SetChecked(int index, bool checked)
{
    if (QListWidgetItem* it = item(index))
        it->setData(CheckedRole, checked);
}

void classQorCheckListBox::Toggle(QListWidgetItem* it)
{
    it->setData(CheckedRole, !it->data(CheckedRole).toBool());
    // Emits the item's row after its stored state has flipped.
    emit ItemToggled(row(it));
}

void classQorCheckListBox::mousePressEvent(QMouseEvent* event)
{
    // A click on the check box toggles its item.
    if (event->button() == Qt::LeftButton && event->position().x() < CheckWidth)
        if (QListWidgetItem* it = itemAt(event->position().toPoint()))
            Toggle(it);
    // The press still reaches the base class, so it may also select the item; the release handler
    // clears that selection.
    TMarkupListBase::mousePressEvent(event);
}

void classQorCheckListBox::mouseReleaseEvent(QMouseEvent* event)
{
    // On a left release every selected item is deselected. Over the text column each one is also
    // toggled, so a plain click toggles one item and a Shift range toggles them all. Over the
    // check column the press has already toggled the item, so only the selection is cleared.
    if (event->button() == Qt::LeftButton) {
        const bool onText = event->position().x() >= CheckWidth;
        for (QListWidgetItem* it : selectedItems()) {
            it->setSelected(false);
            if (onText)
                Toggle(it);
        }
    }
    TMarkupListBase::mouseReleaseEvent(event);
}

// ---- the host window ----------------------------------------------------------------------

classCustomListBoxWindow::classCustomListBoxWindow(QWidget* parent)
    : QWidget(parent), Buttons(new TLinkedList<TSpeedButton>(true))
{
    // Watching the parent lets the window follow its resizes for the anchors and pass on the
    // parent's tooltips.
    if (parent)
        parent->installEventFilter(this);
}

classCustomListBoxWindow::~classCustomListBoxWindow()
{
    Buttons->Clear();
}

void classCustomListBoxWindow::SetButtonWidth(int width)
{
    if (width == buttonWidth)
        return;
    // Buttons are resized in place and are only moved to their new positions by the next Resize.
    buttonWidth = width;
    for (int i = 0; i < Buttons->Count; ++i) {
        TSpeedButton* b = Buttons->Get(i);
        b->resize(width, b->height());
    }
}

void classCustomListBoxWindow::SetMinWidth(int width)
{
    // Grows the window when it is narrower and raises the maximum when it is below, keeping min <=
    // max. With both at 300, SetMinWidth(400) makes the maximum 400.
    minWidth = width;
    if (this->width() < width)
        resize(width, height());
    if (maxWidth < width)
        maxWidth = width;
}

void classCustomListBoxWindow::SetMaxWidth(int width)
{
    // Shrinks the window when it is wider and lowers the minimum when it is above, keeping min <=
    // max.
    maxWidth = width;
    if (this->width() > width)
        resize(width, height());
    if (minWidth > width)
        minWidth = width;
}

void classCustomListBoxWindow::SetAnchorAlign(TAlign side)
{
    if (side == dockedSide)
        return;
    dockedSide = side;
    Invalidate();
}

TSpeedButton* classCustomListBoxWindow::AddButton()
{
    auto* b = new TSpeedButton(this);
    // The new button's left edge is the sum of the existing buttons' widths, on the bottom strip
    // of height buttonHeight.
    int left = 0;
    for (int i = 0; i < Buttons->Count; ++i)
        left += Buttons->Get(i)->width();
    Buttons->Add(b);
    // Flat, Transparent and ShowHints are read when the button is added; changing them later
    // leaves existing buttons as they are.
    b->setAutoRaise(Flat);
    b->setAutoFillBackground(!Transparent);
    b->setProperty("ShowHint", ShowHints);
    // The filter lets eventFilter swallow this button's tooltips when its ShowHint property is
    // false.
    b->installEventFilter(this);
    b->setGeometry(left, height() - buttonHeight, buttonWidth, buttonHeight);
    b->setVisible(true);
    return b;
}

void classCustomListBoxWindow::FitWidth(int width)
{
    // The width is clamped between the limits: with min 300 and max 500, FitWidth(800) gives 500
    // and FitWidth(100) gives 300.
    resize(std::min(std::max(width, minWidth), maxWidth), height());
}

void classCustomListBoxWindow::Invalidate()
{
    QWidget* p = parentWidget();
    // Needs both a docked side and a parent; otherwise it only repaints.
    if (dockedSide != alNone && p) {
        ++AlignCount;
        const int pw = p->width(), ph = p->height();
        switch (dockedSide) {
        case alTop: setGeometry(0, 0, pw, height()); break;
        case alBottom: setGeometry(0, ph - height(), pw, height()); break;
        case alLeft: setGeometry(0, 0, width(), ph); break;
        case alRight: setGeometry(pw - width(), 0, width(), ph); break;
        case alClient: setGeometry(0, 0, pw, ph); break;
        default: break;
        }
        // Every side is anchored except the one opposite the docked side. With alRight, the top,
        // bottom and right are anchored, so a wider parent moves the window and a taller one
        // stretches it. alClient anchors all four sides.
        anchorLeft = dockedSide != alRight;
        anchorTop = dockedSide != alBottom;
        anchorRight = dockedSide != alLeft;
        anchorBottom = dockedSide != alTop;
    }
    update();
}

void classCustomListBoxWindow::Resize()
{
    // The list takes everything above the bottom buttonHeight strip, and its height never goes
    // below 0. The buttons are packed from the left in the order they were added.
    if (ListControl)
        ListControl->setGeometry(0, 0, width(), std::max(0, height() - buttonHeight));
    int left = 0;
    for (int i = 0; i < Buttons->Count; ++i) {
        TSpeedButton* b = Buttons->Get(i);
        b->move(left, height() - buttonHeight);
        left += b->width();
    }
}

void classCustomListBoxWindow::resizeEvent(QResizeEvent*)
{
    Resize();
}

bool classCustomListBoxWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Tooltips of the watched buttons are swallowed while their ShowHint property is false. The
    // parent's own tooltips always pass through.
    if (event->type() == QEvent::ToolTip && watched != parentWidget() && !watched->property("ShowHint").toBool())
        return true;
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // The anchors: an anchored side keeps its distance to the parent's same side.
        const auto* e = static_cast<QResizeEvent*>(event);
        // The first resize, whose old size is invalid, moves nothing. After that, if the parent
        // grows by 50, a window anchored on both sides widens by 50, and one anchored on the right
        // only moves 50.
        if (e->oldSize().isValid()) {
            const int dw = e->size().width() - e->oldSize().width();
            const int dh = e->size().height() - e->oldSize().height();
            QRect g = geometry();
            if (anchorRight) {
                if (anchorLeft)
                    g.setWidth(g.width() + dw);
                else
                    g.moveLeft(g.left() + dw);
            }
            if (anchorBottom) {
                if (anchorTop)
                    g.setHeight(g.height() + dh);
                else
                    g.moveTop(g.top() + dh);
            }
            if (g != geometry())
                setGeometry(g);
        }
    }
    // Every event still goes on to the base filter, so nothing but the swallowed tooltips is
    // stopped here.
    return QWidget::eventFilter(watched, event);
}

} // namespace Qor
