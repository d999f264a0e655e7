#include "client/log/widgets/IeViewWidgetLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Qor {

namespace {

constexpr int kFrameMs = 16;
// A block longer than this is laid out in pieces of kPiece characters.
constexpr int kLongBlock = 65536;
constexpr int kPiece = 4096;

QTextFrameFormat RootFormat(const QTextDocument* d)
{
    return d->rootFrame()->frameFormat();
}

} // namespace

TWrapLines::TWrapLines(QTextLayout& layout, const QString& text, const QList<QTextLayout::FormatRange>& formats,
                       qreal width)
    : layout_(layout), width_(width), ordinary_(layout.textOption())
{
    split_ = ordinary_.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere && text.size() > kLongRun;
    // A row is made breaking anywhere first only inside a stretch of more than kLongRun
    // printable ASCII letters without a blank (see below): a text without one is laid out the
    // ordinary way, without looking for places to break.
    int run = 0, longest = 0;
    for (qsizetype i = 0; split_ && i < text.size() && longest <= kLongRun; ++i) {
        const char16_t c = text.at(i).unicode();
        run = c > 0x20 && c <= 0x7E ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    split_ = split_ && longest > kLongRun;
    if (!split_)
        return;
    anywhereOption_ = ordinary_;
    anywhereOption_.setWrapMode(QTextOption::WrapAnywhere);
    const int n = static_cast<int>(text.size());
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    // Places where a line may end at a word boundary: the line breaking rules' breaks, and
    // (more than Qt needs) both sides of every blank, control character and object. A place
    // too many only makes a line be laid out the ordinary way.
    std::vector<char> breaks(at(n) + 1, 0);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    for (qsizetype b = finder.toNextBoundary(); b > 0 && b <= n; b = finder.toNextBoundary())
        breaks[at(static_cast<int>(b))] = 1;
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::ObjectReplacementCharacter || c == QChar::LineSeparator || c == QChar::Nbsp) {
            breaks[at(i)] = 1;
            breaks[at(i) + 1] = 1;
        }
    }
    breaks[at(n)] = 1;
    // Qt's ordinary line also takes the height of the letters it looked at beyond the line's
    // end (the rest of the word and the blanks after it): a line is made breaking anywhere
    // first only where all of those are in one format and one font, which printable ASCII
    // in one format is. Where each stretch of it ends:
    std::vector<char> formatStarts(at(n) + 1, 0);
    for (const QTextLayout::FormatRange& range : formats) {
        if (range.start > 0 && range.start < n)
            formatStarts[at(range.start)] = 1;
        if (range.start + range.length > 0 && range.start + range.length < n)
            formatStarts[at(range.start + range.length)] = 1;
    }
    std::vector<int> plainEnd(at(n) + 1, n);
    for (int i = n - 1; i >= 0; --i) {
        const char16_t c = text.at(i).unicode();
        plainEnd[at(i)] = c < 0x20 || c > 0x7E ? i : formatStarts[at(i) + 1] ? i + 1 : plainEnd[at(i) + 1];
    }
    nextBreak_.assign(at(n) + 1, n);
    fast_.assign(at(n) + 1, 0);
    std::vector<int> afterBlanks(at(n) + 1, n);  // the end of the blanks from i on
    for (int i = n - 1; i >= 0; --i)
        afterBlanks[at(i)] = text.at(i) == QChar(' ') ? afterBlanks[at(i) + 1] : i;
    int next = n;
    int space = n;  // the first blank at or after i
    for (int i = n; i >= 0; --i) {
        nextBreak_[at(i)] = next;
        if (breaks[at(i)])
            next = i;
        if (i < n && text.at(i) == QChar(' '))
            space = i;
        // The word from i and the blanks after it in one stretch.
        fast_[at(i)] = plainEnd[at(i)] >= afterBlanks[at(space)];
    }
}

TWrapLines::~TWrapLines()
{
    if (split_)
        layout_.setTextOption(ordinary_);
}

QTextLine TWrapLines::Next()
{
    QTextLine line = layout_.createLine();
    if (!line.isValid())
        return line;
    const int start = line.textStart();
    if (!split_ || start < 0 || start >= static_cast<int>(nextBreak_.size()) || !fast_[static_cast<std::size_t>(start)] ||
        nextBreak_[static_cast<std::size_t>(start)] - start <= kLongRun) {
        line.setLineWidth(width_);
        return line;
    }
    layout_.setTextOption(anywhereOption_);
    line.setLineWidth(width_);
    layout_.setTextOption(ordinary_);
    const int end = start + line.textLength();
    if (nextBreak_[static_cast<std::size_t>(start)] <= end) {
        // A word boundary falls inside: Qt may break there.
        line.setLineWidth(width_);
    } else {
        ++anywhere_;
    }
    return line;
}

// The pieces of a long block, kept with the block (and so dropped with it).
struct TIeViewWidgetLayout::Pieces : QTextBlockUserData {
    struct Piece {
        int start = 0;
        int length = 0;
        std::unique_ptr<QTextLayout> layout;
        qreal width = 0;  // the width it was laid out or estimated at
        bool laidOut = false;
        qreal height = 0;
    };
    QString text;  // the block's text, without its paragraph mark
    QList<QTextLayout::FormatRange> formats;
    std::vector<Piece> pieces;

    qreal Height() const
    {
        qreal h = 0;
        for (const Piece& p : pieces)
            h += p.height;
        return h;
    }
};

TIeViewWidgetLayout::TIeViewWidgetLayout(QTextDocument* document) : QAbstractTextDocumentLayout(document)
{
    frame_.setSingleShot(true);
    QObject::connect(&frame_, &QTimer::timeout, this, [this] {
        const QRectF rect = dirty_;
        dirty_ = QRectF();
        if (!rect.isEmpty())
            emit update(rect);
    });
    documentChanged(0, 0, document->characterCount());
}

std::uint64_t& TIeViewWidgetLayout::LaidOutBlocks()
{
    static thread_local std::uint64_t count = 0;
    return count;
}

qreal TIeViewWidgetLayout::Width() const
{
    const QTextDocument* d = document();
    const qreal page = d->pageSize().width();
    const QTextFrameFormat f = RootFormat(d);
    const qreal margin = 2 * d->documentMargin() + f.leftMargin() + f.rightMargin();
    return std::max<qreal>(1, (page > 0 ? page : d->textWidth()) - margin);
}

qreal TIeViewWidgetLayout::Left() const
{
    return document()->documentMargin() + RootFormat(document()).leftMargin();
}

qreal TIeViewWidgetLayout::Top() const
{
    return document()->documentMargin() + RootFormat(document()).topMargin();
}

qreal TIeViewWidgetLayout::Estimate() const
{
    if (fixedLine_)
        return *fixedLine_;
    return QFontMetricsF(document()->defaultFont()).height();
}

void TIeViewWidgetLayout::SetFixedLineHeight(std::optional<double> px)
{
    if (fixedLine_ == px)
        return;
    fixedLine_ = px;
    documentChanged(0, 0, document()->characterCount());
}

void TIeViewWidgetLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    const QTextDocument* d = document();
    const int count = d->blockCount();
    const int old = static_cast<int>(heights_.size());
    const QTextBlock first = d->findBlock(from);
    const QTextBlock last = d->findBlock(from + charsAdded);
    const int b0 = first.isValid() ? first.blockNumber() : 0;
    const int b1 = std::max(b0, last.isValid() ? last.blockNumber() : count - 1);
    // A new page width or default font (Qt reports the whole document added, nothing
    // removed) or the whole content marked dirty: the same blocks, laid out again when they
    // are looked at. Their last heights stand until then: they are better guesses than one
    // line, and a width that comes and goes with the scroll bar moves nothing by itself.
    const bool whole = from == 0 && charsAdded >= d->characterCount() - 1 &&
                       (charsRemoved == charsAdded || charsRemoved == 0);
    if (whole && old == count) {
        std::fill(widths_.begin(), widths_.end(), 0);
    } else {
        // (Overhangs follow their blocks as the widths do.)
        std::vector<qreal> overhangs;
        std::vector<char> raised;
        overhangs.reserve(count);
        raised.reserve(count);
        // Blocks before b0 are unchanged, b0..b1 are new or changed, the rest moved by
        // count - old.
        const int delta = count - old;
        const int keepTailFrom = std::clamp(b1 + 1 - delta, 0, old);
        std::vector<qreal> heights, widths;
        heights.reserve(count);
        widths.reserve(count);
        const int head = std::min(b0, old);
        heights.insert(heights.end(), heights_.begin(), heights_.begin() + head);
        widths.insert(widths.end(), widths_.begin(), widths_.begin() + head);
        overhangs.insert(overhangs.end(), overhangs_.begin(), overhangs_.begin() + head);
        raised.insert(raised.end(), raised_.begin(), raised_.begin() + head);
        const int fresh = count - head - (old - keepTailFrom);
        heights.insert(heights.end(), std::max(0, fresh), Estimate());
        widths.insert(widths.end(), std::max(0, fresh), 0);
        overhangs.insert(overhangs.end(), std::max(0, fresh), 0);
        raised.insert(raised.end(), std::max(0, fresh), 0);
        heights.insert(heights.end(), heights_.begin() + keepTailFrom, heights_.end());
        widths.insert(widths.end(), widths_.begin() + keepTailFrom, widths_.end());
        overhangs.insert(overhangs.end(), overhangs_.begin() + keepTailFrom, overhangs_.end());
        raised.insert(raised.end(), raised_.begin() + keepTailFrom, raised_.end());
        heights.resize(count, Estimate());
        widths.resize(count, 0);
        heights_.swap(heights);
        widths_.swap(widths);
        overhangs.resize(count, 0);
        overhangs_.swap(overhangs);
        raised.resize(count, 0);
        raised_.swap(raised);
        widest_.reset();
        if (b0 == 0 && whole)
            std::fill(heights_.begin(), heights_.end(), Estimate());
    }
    // A changed block cuts its pieces anew when it is next looked at.
    for (QTextBlock b = d->findBlockByNumber(b0); b.isValid() && b.blockNumber() <= b1; b = b.next())
        if (b.userData())
            b.setUserData(nullptr);
    validTops_ = std::min(validTops_, b0 - 1);
    tops_.resize(count);
    SizeMaybeChanged();
    RequestUpdate(QRectF(0, TopOf(std::min(b0, count - 1)), 1e9, 1e9));
}

void TIeViewWidgetLayout::ValidateTops(int index) const
{
    index = std::min(index, static_cast<int>(heights_.size()) - 1);
    for (int i = validTops_ + 1; i <= index; ++i)
        tops_[i] = i == 0 ? 0 : tops_[i - 1] + heights_[i - 1];
    validTops_ = std::max(validTops_, index);
}

qreal TIeViewWidgetLayout::TopOf(int index) const
{
    if (index < 0 || heights_.empty())
        return Top();
    ValidateTops(index);
    return Top() + tops_[index];
}

qreal TIeViewWidgetLayout::HeightAbove(int index) const
{
    if (index <= 0 || heights_.empty())
        return 0;
    if (index >= static_cast<int>(heights_.size()))
        return TotalHeight();
    return TopOf(index) - Top();
}

qreal TIeViewWidgetLayout::TotalHeight() const
{
    if (heights_.empty())
        return 0;
    const int last = static_cast<int>(heights_.size()) - 1;
    ValidateTops(last);
    return tops_[last] + heights_[last];
}

std::pair<int, int> TIeViewWidgetLayout::BlocksBetween(qreal top, qreal bottom) const
{
    if (heights_.empty())
        return {-1, -1};
    return {BlockAt(top), BlockAt(bottom)};
}

int TIeViewWidgetLayout::BlockAt(qreal y) const
{
    if (heights_.empty())
        return -1;
    const int last = static_cast<int>(heights_.size()) - 1;
    ValidateTops(last);
    const qreal local = y - Top();
    const auto it = std::upper_bound(tops_.begin(), tops_.begin() + last + 1, local);
    return std::clamp(static_cast<int>(it - tops_.begin()) - 1, 0, last);
}

void TIeViewWidgetLayout::SetOption(QTextLayout& layout, const QTextBlock& block) const
{
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(block.textDirection());
    // Looking for word boundaries costs Qt time that grows with the square of a word's
    // length: a very long line (a megabyte without a blank) wraps anywhere instead.
    if (block.length() > kLongBlock)
        option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
}

void TIeViewWidgetLayout::SetOverhang(int index, qreal overhang) const
{
    overhang = std::max<qreal>(0, overhang);
    if (overhangs_[index] == overhang)
        return;
    overhangs_[index] = overhang;
    widest_.reset();
    // (The document's new width is told with the heights learnt.)
    movedFrom_ = std::min(movedFrom_, index);
}

qreal TIeViewWidgetLayout::Widest() const
{
    if (!widest_)
        widest_ = overhangs_.empty() ? 0 : *std::max_element(overhangs_.begin(), overhangs_.end());
    return *widest_;
}

bool TIeViewWidgetLayout::SetHeight(int index, qreal height) const
{
    if (height == heights_[index])
        return false;
    heights_[index] = height;
    validTops_ = std::min(validTops_, index);
    movedFrom_ = std::min(movedFrom_, index);
    return true;
}

TIeViewWidgetLayout::Pieces* TIeViewWidgetLayout::PiecesOf(const QTextBlock& block) const
{
    if (block.length() <= kLongBlock)
        return nullptr;
    if (auto* pieces = dynamic_cast<Pieces*>(block.userData()))
        return pieces;
    // A block with pictures is laid out whole: its pictures are the document's objects.
    QString text = block.text();
    if (text.contains(QChar::ObjectReplacementCharacter))
        return nullptr;
    auto made = std::make_unique<Pieces>();
    made->formats = block.textFormats();
    for (int start = 0; start < text.size();) {
        int length = std::min<int>(kPiece, static_cast<int>(text.size()) - start);
        // A piece never ends between the halves of a surrogate pair.
        if (start + length < text.size() && text.at(start + length - 1).isHighSurrogate())
            --length;
        Pieces::Piece piece;
        piece.start = start;
        piece.length = length;
        made->pieces.push_back(std::move(piece));
        start += length;
    }
    if (made->pieces.empty())
        made->pieces.push_back({});
    made->text = std::move(text);
    Pieces* pieces = made.get();
    QTextBlock(block).setUserData(made.release());
    return pieces;
}

qreal TIeViewWidgetLayout::EstimatePiece(int length) const
{
    const QFontMetricsF metrics(document()->defaultFont());
    const qreal perLine = std::max<qreal>(1, std::floor(Width() / std::max<qreal>(1, metrics.averageCharWidth())));
    const qreal lines = std::max<qreal>(1, std::ceil(length / perLine));
    return lines * Estimate();
}

bool TIeViewWidgetLayout::EnsurePiece(const QTextBlock& block, int index, Pieces& pieces, std::size_t i) const
{
    Pieces::Piece& piece = pieces.pieces[i];
    const qreal width = Width();
    if (piece.laidOut && piece.width == width)
        return false;
    if (!piece.layout) {
        piece.layout = std::make_unique<QTextLayout>(pieces.text.mid(piece.start, piece.length), document()->defaultFont());
        QList<QTextLayout::FormatRange> ranges;
        for (const QTextLayout::FormatRange& f : pieces.formats) {
            const int from = std::max(f.start, piece.start);
            const int to = std::min(f.start + f.length, piece.start + piece.length);
            if (to > from)
                ranges.append({from - piece.start, to - from, f.format});
        }
        piece.layout->setFormats(ranges);
    }
    QTextLayout& layout = *piece.layout;
    SetOption(layout, block);
    layout.beginLayout();
    qreal y = 0;
    const QTextBlockFormat format = block.blockFormat();
    const bool fixed = format.lineHeightType() == QTextBlockFormat::FixedHeight;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += fixed ? format.lineHeight() : line.height();
    }
    layout.endLayout();
    layout.setPosition(QPointF(Left(), 0));
    ++LaidOutBlocks();
    piece.width = width;
    piece.laidOut = true;
    piece.height = std::max<qreal>(y, fixed ? format.lineHeight() : Estimate());
    return SetHeight(index, pieces.Height());
}

namespace {

// A picture too wide for the rest of a row goes to the next row, but Qt makes the row it left
// as tall as the picture, with the row's text in the middle. The row's own ascent and height
// (its text laid out alone) for such a row; nothing for any other.
std::optional<std::pair<qreal, qreal>> RowBeforePicture(const QTextLine& line, const QString& text,
                                                         const QList<QTextLayout::FormatRange>& formats,
                                                         const QFont& font)
{
    const int start = line.textStart(), length = line.textLength(), end = start + length;
    if (end >= text.size() || text.at(end) != QChar::ObjectReplacementCharacter ||
        QStringView(text).mid(start, length).contains(QChar::ObjectReplacementCharacter))
        return std::nullopt;
    QTextLayout alone(text.mid(start, length), font);
    QList<QTextLayout::FormatRange> ranges;
    for (const QTextLayout::FormatRange& f : formats) {
        const int from = std::max(f.start, start), to = std::min(f.start + f.length, end);
        if (to > from)
            ranges.append({from - start, to - from, f.format});
    }
    alone.setFormats(ranges);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    alone.setTextOption(option);
    alone.beginLayout();
    QTextLine row = alone.createLine();
    if (row.isValid())
        row.setLineWidth(std::max<qreal>(1, line.naturalTextWidth() * 2 + 1));
    alone.endLayout();
    if (!row.isValid() || row.height() >= line.height())
        return std::nullopt;
    return std::pair{row.ascent(), row.height()};
}

} // namespace

bool TIeViewWidgetLayout::Ensure(const QTextBlock& block, int index) const
{
    const qreal width = Width();
    if (index < 0 || index >= static_cast<int>(widths_.size()) || widths_[index] == width)
        return false;
    if (Pieces* pieces = PiecesOf(block)) {
        // Only the block's height is wanted here: the pieces not laid out at this width are
        // estimated, and laid out when they are drawn or hit.
        for (Pieces::Piece& piece : pieces->pieces)
            if (!piece.laidOut || piece.width != width) {
                piece.laidOut = false;
                piece.width = width;
                piece.height = EstimatePiece(piece.length);
            }
        widths_[index] = width;
        return SetHeight(index, pieces->Height());
    }
    QTextLayout* layout = block.layout();
    SetOption(*layout, block);
    layout->beginLayout();
    qreal y = 0;
    const QTextBlockFormat format = block.blockFormat();
    const bool fixed = format.lineHeightType() == QTextBlockFormat::FixedHeight;
    const QString text = block.text();
    const bool pictures = text.contains(QChar::ObjectReplacementCharacter);
    qreal overhang = 0;
    bool raised = false;
    TWrapLines lines(*layout, text, block.textFormats(), width);
    for (;;) {
        QTextLine line = lines.Next();
        if (!line.isValid())
            break;
        line.setPosition(QPointF(0, y));
        qreal advance = fixed ? format.lineHeight() : line.height();
        if (pictures) {
            // The row before a picture that went to the next row: its text stands on its own
            // baseline, and the picture's row follows right under it.
            if (const auto own = RowBeforePicture(line, text, block.textFormats(), document()->defaultFont())) {
                line.setPosition(QPointF(0, y - (line.ascent() - own->first)));
                raised = true;
                if (!fixed)
                    advance = own->second;
            }
            overhang = std::max(overhang, line.naturalTextWidth() - width);
        }
        // A picture makes its row as tall as it is, whatever the line height: the rows
        // below it start under it.
        if (fixed && pictures &&
            QStringView(text).mid(line.textStart(), line.textLength()).contains(QChar::ObjectReplacementCharacter))
            advance = std::max(advance, line.height());
        y += advance;
    }
    layout->endLayout();
    layout->setPosition(QPointF(Left(), 0));
    ++LaidOutBlocks();
    widths_[index] = width;
    SetOverhang(index, overhang);
    raised_[index] = raised;
    return SetHeight(index, std::max<qreal>(y, fixed ? format.lineHeight() : Estimate()));
}

void TIeViewWidgetLayout::HeightsLearnt() const
{
    if (movedFrom_ == kNothingMoved)
        return;
    // Everything from the first block whose height changed down to the end moved: redraw
    // exactly that (a redraw of the clip alone would leave pixels of the old places above
    // and below it, as after a scroll that copied the rest of the viewport).
    const int from = std::min(movedFrom_, static_cast<int>(heights_.size()) - 1);
    movedFrom_ = kNothingMoved;
    SizeMaybeChanged();
    RequestUpdate(QRectF(0, TopOf(from), 1e9, 1e9));
}

void TIeViewWidgetLayout::SizeMaybeChanged() const
{
    const QSizeF size = documentSize();
    if (size != lastSize_) {
        lastSize_ = size;
        emit const_cast<TIeViewWidgetLayout*>(this)->documentSizeChanged(size);
    }
}

void TIeViewWidgetLayout::RequestUpdate(const QRectF& rect) const
{
    dirty_ = dirty_.united(rect);
    if (!frame_.isActive())
        frame_.start(kFrameMs);
}

QSizeF TIeViewWidgetLayout::documentSize() const
{
    const QTextDocument* d = document();
    const QTextFrameFormat f = RootFormat(d);
    const qreal page = d->pageSize().width();
    // A picture wider than the rows widens the document: the view scrolls to its right edge.
    return QSizeF((page > 0 ? page : Width() + Left() + f.rightMargin() + d->documentMargin()) + Widest(),
                  Top() + TotalHeight() + f.bottomMargin() + d->documentMargin());
}

QRectF TIeViewWidgetLayout::frameBoundingRect(QTextFrame*) const
{
    return QRectF(QPointF(0, 0), documentSize());
}

QRectF TIeViewWidgetLayout::blockBoundingRect(const QTextBlock& block) const
{
    if (!block.isValid())
        return {};
    const int index = block.blockNumber();
    Ensure(block, index);
    HeightsLearnt();
    return QRectF(Left(), TopOf(index), Width(), heights_[index]);
}

std::optional<QRectF> TIeViewWidgetLayout::LaidOutRect(const QTextBlock& block) const
{
    const int index = block.isValid() ? block.blockNumber() : -1;
    if (index < 0 || index >= static_cast<int>(widths_.size()) || widths_[index] != Width())
        return std::nullopt;
    return QRectF(Left(), TopOf(index), Width(), heights_[index]);
}

void TIeViewWidgetLayout::LayOutBottom(qreal height)
{
    const QTextDocument* d = document();
    qreal filled = 0;
    int index = static_cast<int>(heights_.size()) - 1;
    for (QTextBlock b = d->lastBlock(); b.isValid() && index >= 0 && filled < height; b = b.previous(), --index) {
        Ensure(b, index);
        if (Pieces* pieces = PiecesOf(b)) {
            // The last pieces of a long line, as many as fill what is left.
            qreal left = height - filled;
            for (std::size_t i = pieces->pieces.size(); i-- > 0 && left > 0;) {
                EnsurePiece(b, index, *pieces, i);
                left -= pieces->pieces[i].height;
            }
        }
        filled += heights_[index];
    }
    HeightsLearnt();
}

namespace {

// The position in `layout` under `local` (relative to the layout's top), -1 for none.
int HitInLayout(const QTextLayout& layout, QPointF local, qreal left, bool exact)
{
    local.rx() -= left;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // (A row ends where the next one starts: the row before a picture is taller to Qt.)
        if (i + 1 < layout.lineCount() && local.y() >= layout.lineAt(i + 1).y())
            continue;
        if (exact && (local.x() < line.x() || local.x() > line.x() + line.naturalTextWidth()))
            return -1;
        return line.xToCursor(local.x(), exact ? QTextLine::CursorOnCharacter : QTextLine::CursorBetweenCharacters);
    }
    return exact ? -1 : 0;
}

} // namespace

int TIeViewWidgetLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const
{
    const QTextDocument* d = document();
    const bool exact = accuracy == Qt::ExactHit;
    const int index = BlockAt(point.y());
    if (index < 0)
        return exact ? -1 : 0;
    if (point.y() < Top())
        return exact ? -1 : 0;
    if (point.y() >= Top() + TotalHeight())
        return exact ? -1 : d->characterCount() - 1;
    const QTextBlock block = d->findBlockByNumber(index);
    Ensure(block, index);
    const qreal top = TopOf(index);
    int at = -1;
    if (Pieces* pieces = PiecesOf(block)) {
        // The piece whose rows hold the point (the last one below them all).
        qreal pieceTop = top;
        std::size_t i = 0;
        for (; i + 1 < pieces->pieces.size() && point.y() >= pieceTop + pieces->pieces[i].height; ++i)
            pieceTop += pieces->pieces[i].height;
        EnsurePiece(block, index, *pieces, i);
        const Pieces::Piece& piece = pieces->pieces[i];
        const int in = HitInLayout(*piece.layout, point - QPointF(0, pieceTop), Left(), exact);
        at = in < 0 ? -1 : piece.start + in;
    } else {
        at = HitInLayout(*block.layout(), point - QPointF(0, top), Left(), exact);
    }
    HeightsLearnt();
    if (at < 0)
        return exact ? -1 : block.position();
    return block.position() + at;
}

QList<QTextLayout::FormatRange> TIeViewWidgetLayout::SelectionRanges(const PaintContext& context, int begin,
                                                                     int end) const
{
    QList<QTextLayout::FormatRange> ranges;
    for (const Selection& s : context.selections) {
        const int from = std::max(s.cursor.selectionStart(), begin);
        const int to = std::min(s.cursor.selectionEnd(), end);
        if (to > from)
            ranges.append({from - begin, to - from, s.format});
    }
    return ranges;
}

void TIeViewWidgetLayout::draw(QPainter* painter, const PaintContext& context)
{
    const QTextDocument* d = document();
    if (heights_.empty())
        return;
    const QRectF clip = context.clip.isValid() ? context.clip : QRectF(QPointF(0, 0), documentSize());
    int index = BlockAt(clip.top());
    painter->save();
    painter->setPen(context.palette.color(QPalette::Text));
    for (QTextBlock block = d->findBlockByNumber(index); block.isValid(); block = block.next(), ++index) {
        const qreal top = TopOf(index);
        if (top > clip.bottom())
            break;
        Ensure(block, index);
        const int begin = block.position();
        if (Pieces* pieces = PiecesOf(block)) {
            // Only the pieces in the clip are laid out and drawn.
            qreal pieceTop = top;
            for (std::size_t i = 0; i < pieces->pieces.size() && pieceTop <= clip.bottom(); ++i) {
                if (pieceTop + pieces->pieces[i].height >= clip.top()) {
                    EnsurePiece(block, index, *pieces, i);
                    const Pieces::Piece& piece = pieces->pieces[i];
                    const int from = begin + piece.start;
                    const QPointF at(0, pieceTop);
                    piece.layout->draw(painter, at, SelectionRanges(context, from, from + piece.length), clip);
                    if (context.cursorPosition >= from && context.cursorPosition < from + piece.length)
                        piece.layout->drawCursor(painter, at, context.cursorPosition - from);
                }
                pieceTop += pieces->pieces[i].height;
            }
            continue;
        }
        const int end = begin + block.length();
        QTextLayout* layout = block.layout();
        const QPointF at(0, top);
        // A row raised onto its text's baseline is still as tall as its picture to Qt, which
        // paints its text's background that tall: the block paints inside its own rows.
        if (raised_[index]) {
            painter->save();
            painter->setClipRect(QRectF(clip.left(), top, clip.width(), heights_[index]), Qt::IntersectClip);
        }
        layout->draw(painter, at, SelectionRanges(context, begin, end), clip);
        if (raised_[index])
            painter->restore();
        if (context.cursorPosition >= begin && context.cursorPosition < end)
            layout->drawCursor(painter, at, context.cursorPosition - begin);
    }
    painter->restore();
    // Heights learnt while drawing move what lies below: one more frame draws it.
    HeightsLearnt();
}

// ---- pictures --------------------------------------------------------------------------------

namespace {

// The picture of an image format, through the document's resources (and so through the
// widget's loadResource for anything not put in them yet), and its size: a picture that gave
// its room leaves its size there in its place.
struct TDrawnPicture {
    QImage image;
    QSize size;
};
TDrawnPicture PictureOf(const QTextDocument* d, const QTextImageFormat& format)
{
    const QVariant data = d->resource(QTextDocument::ImageResource, QUrl(format.name()));
    QImage image;
    if (data.userType() == QMetaType::QSize)
        return {QImage(), data.toSize()};
    if (data.userType() == QMetaType::QImage)
        image = data.value<QImage>();
    else if (data.userType() == QMetaType::QPixmap)
        image = data.value<QPixmap>().toImage();
    else if (data.userType() == QMetaType::QByteArray)
        image = QImage::fromData(data.toByteArray());
    return {image, image.size()};
}

QSizeF PictureSize(const QTextImageFormat& format, const TDrawnPicture& picture)
{
    const bool w = format.hasProperty(QTextFormat::ImageWidth), h = format.hasProperty(QTextFormat::ImageHeight);
    const QSizeF natural = picture.size.isEmpty() ? QSizeF(16, 16) : QSizeF(picture.size);
    if (w && h)
        return {format.width(), format.height()};
    if (w)
        return {format.width(), natural.width() > 0 ? natural.height() * format.width() / natural.width() : natural.height()};
    if (h)
        return {natural.height() > 0 ? natural.width() * format.height() / natural.height() : natural.width(), format.height()};
    return natural;
}

} // namespace

void TIeViewWidgetLayout::resizeInlineObject(QTextInlineObject item, int, const QTextFormat& format)
{
    if (!format.isImageFormat())
        return;
    const QTextImageFormat image = format.toImageFormat();
    const QSizeF size = PictureSize(image, PictureOf(document(), image));
    item.setWidth(size.width());
    item.setAscent(size.height());
    item.setDescent(0);
}

void TIeViewWidgetLayout::positionInlineObject(QTextInlineObject, int, const QTextFormat&)
{
    // Pictures stand in the line where they are: nothing floats.
}

void TIeViewWidgetLayout::drawInlineObject(QPainter* painter, const QRectF& rect, QTextInlineObject, int,
                                           const QTextFormat& format)
{
    if (!format.isImageFormat())
        return;
    const QTextImageFormat image = format.toImageFormat();
    const QImage picture = PictureOf(document(), image).image;
    if (!picture.isNull())
        painter->drawImage(rect, picture);
    if (pictureDrawn_)
        pictureDrawn_(image.name());
}

} // namespace Qor
