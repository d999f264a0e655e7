// The log view's document layout: lays out only the lines that are looked at.
//
// Qt's own document layout lays out and shapes every block of the document as it is added,
// although a log shows twenty lines of a thousand. This layout keeps one height per block:
// a block that was never drawn, hit or measured counts as one line of the body's line
// height; a block is laid out (with QTextLayout, at the current width) only when it is drawn,
// hit by the mouse, asked for its rectangle, or when the view scrolls to the bottom and it
// is among the lines that fill the viewport. Its real height then replaces the estimate, so
// the scroll range settles as lines are looked at. A change of width lays out nothing: the
// blocks are laid out again as they are drawn.
//
// Repaints are coalesced: the widget is asked to repaint at most once a frame (16 ms), for
// the region that changed since the last request.
//
// A block longer than 64 Ki characters (a megabyte line) is laid out in pieces of 4 Ki
// characters, each with a QTextLayout of its own made when it is drawn or hit, so that
// showing the end of such a line shapes only the pieces in view. Such a line wraps
// anywhere, and each piece starts a new row.
#pragma once

#include <QAbstractTextDocumentLayout>
#include <QTextLayout>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QTextBlock;
class QTextLayout;

namespace Qor {

// Makes the lines of a QTextLayout (between its beginLayout and endLayout) at `width` as
// creating each line and setting its width does, in time that grows with the length of the
// text. With its text option wrapping at word boundaries or anywhere, Qt looks for the end of
// the word that does not fit before it breaks that word anywhere: a line inside a word of
// thousands of characters costs the rest of the word, and the word the square of its length.
// A line that starts inside such a run (no place to break within the next characters) is laid
// out breaking anywhere first; when no place to break at a word boundary falls inside it, the
// word would not have fitted and Qt would have broken it there too, so the line stands;
// otherwise it is laid out again the ordinary way. Every other line is made the ordinary way.
class TWrapLines {
public:
    // `text` and `formats`: the layout's (a block's layout does not hold them until it is
    // laid out).
    TWrapLines(QTextLayout& layout, const QString& text, const QList<QTextLayout::FormatRange>& formats,
               qreal width);
    ~TWrapLines();
    TWrapLines(const TWrapLines&) = delete;
    TWrapLines& operator=(const TWrapLines&) = delete;
    // The next line, its width set; an invalid line when the text is used up.
    QTextLine Next();
    // Lines laid out breaking anywhere and kept (a test hook).
    int AnywhereLines() const { return anywhere_; }

    // Characters without a place to break from a line's start before it is laid out
    // breaking anywhere first.
    static constexpr int kLongRun = 160;

private:
    QTextLayout& layout_;
    qreal width_;
    QTextOption ordinary_;
    QTextOption anywhereOption_;
    bool split_ = false;         // the wrap mode is word boundaries or anywhere
    std::vector<int> nextBreak_; // per position: the first place to break after it
    std::vector<char> fast_;     // per position: a line starting there may break anywhere first
    int anywhere_ = 0;
};

class TIeViewWidgetLayout : public QAbstractTextDocumentLayout {
public:
    explicit TIeViewWidgetLayout(QTextDocument* document);

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

    // Every line drawn with this height (the body's line-height), or the font's own.
    void SetFixedLineHeight(std::optional<double> px);
    // Lays out the last blocks until they fill `height` pixels, so that the bottom of the
    // document is where it will be drawn.
    void LayOutBottom(qreal height);

    // The block's rectangle as it stands, without laying anything out; nothing when the
    // block is not laid out at the current width (a test hook).
    std::optional<QRectF> LaidOutRect(const QTextBlock& block) const;

    // The height of the blocks before block `index` as the layout counts them (estimates for
    // blocks never laid out); lays out nothing.
    qreal HeightAbove(int index) const;
    // The first and last block whose lines lie between `top` and `bottom` (document
    // coordinates) as the layout counts them; lays out nothing. {-1, -1} for an empty document.
    std::pair<int, int> BlocksBetween(qreal top, qreal bottom) const;
    // Called as a picture is drawn (with its name), whether its picture is there or not.
    void SetPictureDrawn(std::function<void(const QString&)> drawn) { pictureDrawn_ = std::move(drawn); }

    // How many times a block was laid out, by every layout of this thread (a test hook).
    static std::uint64_t& LaidOutBlocks();
    // A repaint is asked for and waits for the next frame (a test hook).
    bool UpdateWaiting() const { return frame_.isActive(); }

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
    void resizeInlineObject(QTextInlineObject item, int posInDocument, const QTextFormat& format) override;
    void positionInlineObject(QTextInlineObject item, int posInDocument, const QTextFormat& format) override;
    void drawInlineObject(QPainter* painter, const QRectF& rect, QTextInlineObject object, int posInDocument,
                          const QTextFormat& format) override;

private:
    struct Pieces;

    qreal Width() const;
    qreal Left() const;
    qreal Top() const;
    qreal Estimate() const;
    // Lays out block `index` when it is not laid out at the current width; answers whether
    // its height changed.
    bool Ensure(const QTextBlock& block, int index) const;
    // tops_ valid up to and including `index`.
    void ValidateTops(int index) const;
    qreal TopOf(int index) const;
    // The pieces of a long block (made on first use); nullptr for any other block.
    Pieces* PiecesOf(const QTextBlock& block) const;
    // Lays out piece `i` of a long block at the current width; answers whether the block's
    // height changed.
    bool EnsurePiece(const QTextBlock& block, int index, Pieces& pieces, std::size_t i) const;
    qreal EstimatePiece(int length) const;
    // How far the widest row of block `index` reaches past the width (a picture wider than the
    // rows), and the most of any block.
    void SetOverhang(int index, qreal overhang) const;
    qreal Widest() const;
    // The block's height becomes `height`; answers whether it changed.
    bool SetHeight(int index, qreal height) const;
    void SetOption(QTextLayout& layout, const QTextBlock& block) const;
    QList<QTextLayout::FormatRange> SelectionRanges(const PaintContext& context, int begin, int end) const;
    // The block whose span holds y (clamped to the first and last).
    int BlockAt(qreal y) const;
    qreal TotalHeight() const;
    // After blocks were laid out: when a height changed, the document's size is told and
    // everything from that block down is redrawn.
    void HeightsLearnt() const;
    void SizeMaybeChanged() const;
    void RequestUpdate(const QRectF& rect) const;

    mutable std::vector<qreal> heights_;   // per block
    mutable std::vector<qreal> widths_;    // the width each block was laid out at; 0: not laid out
    mutable std::vector<qreal> overhangs_; // per block: how far its widest row reaches past the width
    mutable std::optional<qreal> widest_;  // the most of overhangs_, while known
    mutable std::vector<char> raised_;     // per block: a row of it was raised onto its baseline
    mutable std::vector<qreal> tops_;      // prefix sums of heights_, valid up to validTops_
    mutable int validTops_ = -1;
    static constexpr int kNothingMoved = 1 << 30;
    mutable int movedFrom_ = kNothingMoved;  // the first block whose height changed since told
    mutable QSizeF lastSize_;
    std::optional<double> fixedLine_;
    mutable QRectF dirty_;
    mutable QTimer frame_;
    std::function<void(const QString&)> pictureDrawn_;
};

} // namespace Qor
