/*
 * Stores many same-sized pictures side by side in one strip image and draws them by cell number.
 * classBitBltList grows the strip in whole cells and tracks which cells are in use. For a
 * transparent list, each cell's mask is placed one cell height below its picture, and drawing ORs
 * the mask in before ANDing the picture. classBitBltListFix spreads cells over pages that never
 * grow, numbering a cell as page times perPage plus slot, and adds a page when every page is full.
 */
#include "client/map/BitBltList.h"

#include "client/map/PictureFile.h"
#include "platform/Exception.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace {

// The mask pass (OR), then the picture pass (AND); or one copy for an opaque list.
void Blit(QPainter& canvas, const QImage& strip, bool transparent, const QRectF& target, const QRectF& source,
          double maskOffset, bool stretched, bool halftone)
{
    // The caller's mode and smoothing hint are restored at the end, so the shared painter comes
    // back unchanged.
    const QPainter::CompositionMode oldMode = canvas.compositionMode();
    const bool oldSmooth = canvas.testRenderHint(QPainter::SmoothPixmapTransform);
    if (stretched)
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, halftone);
    if (transparent) {
        // Where the mask is white, OR turns the destination white and AND then leaves the picture.
        // Where the mask is black (the key colour), OR keeps the destination and AND with the
        // white picture pixel keeps it again.
        canvas.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
        canvas.drawImage(target, strip, source.translated(0, maskOffset));
        canvas.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        canvas.drawImage(target, strip, source);
    } else {
        // Source mode replaces the destination pixels outright, with no blending.
        canvas.setCompositionMode(QPainter::CompositionMode_Source);
        canvas.drawImage(target, strip, source);
    }
    canvas.setCompositionMode(oldMode);
    if (stretched)
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, oldSmooth);
}

// A black strip from zeroed memory (RGB32 takes no notice of the alpha byte). calloc leaves
// the fresh pages of a large block untouched, so a page of the character pictures (about
// 10 MB) costs no resident memory until pictures are written into it.
QImage BlankStrip(int width, int height)
{
    // RGB32 uses 4 bytes per pixel: a strip 320 pixels wide takes 1280 bytes per line.
    const qsizetype bytesPerLine = static_cast<qsizetype>(width) * 4;
    void* data = std::calloc(static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(height), 1);
    if (!data)
        return QImage();
    // The image borrows the block, and the cleanup function frees it when the last shallow copy of
    // the image goes.
    return QImage(static_cast<uchar*>(data), width, height, bytesPerLine, QImage::Format_RGB32,
                  [](void* memory) { std::free(memory); }, data);
}

} // namespace

// ---- classBitBltList --------------------------------------------------------------------------

classBitBltList::classBitBltList(int cellWidth, int cellHeight, bool transparent, int initialCount, int growBy)
    : cellWidth_(std::max(1, cellWidth)), cellHeight_(std::max(1, cellHeight)), transparent_(transparent),
      growBy_(std::max(0, growBy))
{
    Resize(std::max(0, initialCount));
}

classBitBltList::~classBitBltList() = default;

void classBitBltList::Resize(int count)
{
    count = std::max(0, count);
    // The strip is rebuilt only when the count changes, or when a nonzero count has no strip yet.
    if (count == cellCount_ && !strip_.isNull())
        return;
    QImage grown;
    if (count > 0) {
        // The old strip is copied to the origin of the new one, so existing cells keep their
        // numbers. When shrinking, cells past the new count are cut off.
        grown = BlankStrip(cellWidth_ * count, StripHeight());
        if (!strip_.isNull()) {
            QPainter painter(&grown);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(0, 0, strip_);
        }
    }
    strip_ = grown;
    cellCount_ = count;
    // Cells added by growth start free; cells kept from the old strip keep their flags.
    used_.resize(static_cast<std::size_t>(count), 0);
}

int classBitBltList::FirstFree() const
{
    // A linear scan returns the lowest free index, so freed cells are reused before higher ones.
    const auto it = std::find(used_.begin(), used_.end(), 0);
    return it == used_.end() ? -1 : static_cast<int>(it - used_.begin());
}

int classBitBltList::FindFree()
{
    // The list grows only when every cell is taken and growBy is positive. With 10 cells used and
    // growBy 5, it grows to 15 and returns 10. With growBy 0, a full list yields -1.
    if (usedCount_ >= cellCount_ && growBy_ > 0)
        Resize(cellCount_ + growBy_);
    return FirstFree();
}

void classBitBltList::Place(const QImage& source, int sourceY, int cell, int destinationY)
{
    QPainter painter(&strip_);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Only a cell-sized rectangle is copied, starting at row sourceY of the source, so a larger
    // picture is cropped to its top-left cell.
    painter.drawImage(QPoint(cell * cellWidth_, destinationY), source, QRect(0, sourceY, cellWidth_, cellHeight_));
}

int classBitBltList::Add(const QImage* picture)
{
    // Add is only for opaque lists. A picture smaller than one cell is refused, and nothing
    // changes.
    if (transparent_ || !picture || picture->isNull() || picture->width() < cellWidth_ ||
        picture->height() < cellHeight_)
        return -1;
    const int cell = FindFree();
    if (cell < 0)
        return -1;
    // Converting to the strip's format lets Source mode copy the pixels unchanged.
    Place(picture->convertToFormat(QImage::Format_RGB32), 0, cell, 0);
    used_[static_cast<std::size_t>(cell)] = 1;
    ++usedCount_;
    return cell;
}

int classBitBltList::AddWithMask(const QImage* picture, const QImage* mask)
{
    if (!transparent_ || !picture || !mask || picture->isNull() || mask->isNull() ||
        picture->width() < cellWidth_ || picture->height() < cellHeight_ || mask->width() < cellWidth_ ||
        mask->height() < cellHeight_)
        return -1;
    const int cell = FindFree();
    if (cell < 0)
        return -1;
    Place(picture->convertToFormat(QImage::Format_RGB32), 0, cell, 0);
    // The mask goes one cell height down, in the row below the picture, where Blit's maskOffset
    // reads it.
    Place(mask->convertToFormat(QImage::Format_RGB32), 0, cell, cellHeight_);
    used_[static_cast<std::size_t>(cell)] = 1;
    ++usedCount_;
    return cell;
}

void classBitBltList::MakeMask(const QImage& picture, QRgb colour, QImage& pictureOut, QImage& maskOut)
{
    pictureOut = picture.convertToFormat(QImage::Format_RGB32);
    maskOut = QImage(pictureOut.size(), QImage::Format_RGB32);
    // Alpha is ignored on both sides of the comparison, so only the RGB values must match the key.
    const QRgb key = colour & 0xFFFFFFu;
    for (int y = 0; y < pictureOut.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(pictureOut.scanLine(y));
        auto* mask = reinterpret_cast<QRgb*>(maskOut.scanLine(y));
        for (int x = 0; x < pictureOut.width(); ++x) {
            if ((row[x] & 0xFFFFFFu) == key) {
                row[x] = 0xFFFFFFFFu;
                mask[x] = 0xFF000000u;
            } else {
                mask[x] = 0xFFFFFFFFu;
            }
        }
    }
}

int classBitBltList::AddTransparent(const QImage* picture, QRgb colour)
{
    if (!transparent_ || !picture || picture->isNull())
        return -1;
    QImage shown, mask;
    // Only the top-left cell-sized part is masked, since AddWithMask keeps no more than that.
    MakeMask(picture->copy(0, 0, std::min(picture->width(), cellWidth_), std::min(picture->height(), cellHeight_)),
             colour, shown, mask);
    if (picture->width() < cellWidth_ || picture->height() < cellHeight_)
        return -1;
    return AddWithMask(&shown, &mask);
}

int classBitBltList::LoadStrip(const QImage& picture, const QImage* mask)
{
    // The cell count is the whole cells across the picture: 100 pixels at a 32-pixel cell give 3
    // cells, and the last 4 columns are dropped.
    Resize(picture.width() / cellWidth_);
    QPainter painter(&strip_);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // With a mask, only the picture's top cell row is copied and the mask is drawn below it.
    // Without one, the strip's whole height comes from the file.
    const QRect part(0, 0, cellCount_ * cellWidth_, mask ? cellHeight_ : StripHeight());
    painter.drawImage(QPoint(0, 0), picture, part);
    if (mask)
        painter.drawImage(QPoint(0, cellHeight_), *mask, part);
    painter.end();
    // Loading replaces the list's contents: every cell is marked used, whatever was there before.
    std::fill(used_.begin(), used_.end(), 1);
    usedCount_ = cellCount_;
    return 0;
}

namespace {

QImage ReadOrThrow(const std::string& cp932Path)
{
    QImage picture;
    // Ok returns the picture. Missing and Broken each throw with their own message after the path.
    switch (Qor::ReadPicture(cp932Path, picture)) {
    case Qor::TPictureRead::Ok:
        return picture;
    case Qor::TPictureRead::Missing:
        throw Exception(cp932Path + " \x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1");  // "がありません"
    case Qor::TPictureRead::Broken:
        break;
    }
    throw Exception(cp932Path + " \x82\xCC\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x83\x47\x83\x89\x81\x5B\x82\xC5\x82\xB7");  // "の読み込みエラーです"
}

} // namespace

int classBitBltList::LoadFromFile(const std::string& cp932Path)
{
    const QImage picture = ReadOrThrow(cp932Path);
    // A picture too narrow for one cell, or shorter than the strip, is refused with -1 before the
    // list is touched.
    if (picture.height() < StripHeight() || picture.width() < cellWidth_)
        return -1;
    return LoadStrip(picture, nullptr);
}

int classBitBltList::LoadTransparent(const std::string& cp932Path, QRgb colour)
{
    if (!transparent_)
        return -1;
    const QImage picture = ReadOrThrow(cp932Path);
    if (picture.height() < cellHeight_ || picture.width() < cellWidth_)
        return -1;
    QImage shown, mask;
    MakeMask(picture, colour, shown, mask);
    return LoadStrip(shown, &mask);
}

bool classBitBltList::Remove(int cell)
{
    if (!IsUsed(cell))
        return false;
    // Only the flag is cleared: the pixels stay in the strip until the next Add or AddWithMask
    // writes that cell.
    used_[static_cast<std::size_t>(cell)] = 0;
    --usedCount_;
    return true;
}

bool classBitBltList::IsUsed(int cell) const
{
    return cell >= 0 && cell < cellCount_ && used_[static_cast<std::size_t>(cell)] != 0;
}

bool classBitBltList::Draw(QImage& destination, int x, int y, int cell) const
{
    return DrawPart(destination, x, y, cellWidth_, cellHeight_, cell, 0, 0);
}

bool classBitBltList::DrawToCanvas(QPainter& canvas, int x, int y, int cell) const
{
    return DrawPartToCanvas(canvas, x, y, cellWidth_, cellHeight_, cell, 0, 0);
}

bool classBitBltList::DrawPart(QImage& destination, int x, int y, int width, int height, int cell, int sourceX,
                               int sourceY) const
{
    if (!IsUsed(cell))
        return false;
    QPainter canvas(&destination);
    return DrawPartToCanvas(canvas, x, y, width, height, cell, sourceX, sourceY);
}

bool classBitBltList::DrawPartToCanvas(QPainter& canvas, int x, int y, int width, int height, int cell, int sourceX,
                                       int sourceY) const
{
    if (!IsUsed(cell))
        return false;
    // An empty rectangle draws nothing but still counts as a draw of a used cell.
    if (width <= 0 || height <= 0)
        return true;
    Blit(canvas, strip_, transparent_, QRectF(x, y, width, height),
         QRectF(cell * cellWidth_ + sourceX, sourceY, width, height), cellHeight_, false, false);
    return true;
}

bool classBitBltList::DrawStretched(QImage& destination, int x, int y, int sourceWidth, int sourceHeight, int cell,
                                    int sourceX, int sourceY, int width, int height, bool halftone) const
{
    if (!IsUsed(cell))
        return false;
    QPainter canvas(&destination);
    return DrawStretchedToCanvas(canvas, x, y, sourceWidth, sourceHeight, cell, sourceX, sourceY, width, height,
                                 halftone);
}

bool classBitBltList::DrawStretchedToCanvas(QPainter& canvas, int x, int y, int sourceWidth, int sourceHeight,
                                            int cell, int sourceX, int sourceY, int width, int height,
                                            bool halftone) const
{
    if (!IsUsed(cell))
        return false;
    if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0)
        return true;
    // Source and target sizes may differ. halftone picks smooth scaling for this draw only.
    Blit(canvas, strip_, transparent_, QRectF(x, y, width, height),
         QRectF(cell * cellWidth_ + sourceX, sourceY, sourceWidth, sourceHeight), cellHeight_, true, halftone);
    return true;
}

// ---- classBitBltListFix -----------------------------------------------------------------------

classBitBltListFix::classBitBltListFix(int cellWidth, int cellHeight, bool transparent, int perPage)
    : cellWidth_(cellWidth), cellHeight_(cellHeight), transparent_(transparent), perPage_(std::max(1, perPage))
{
    // There is always at least one page, so PageWithRoom never works on an empty list.
    AddPage();
}

classBitBltListFix::~classBitBltListFix() = default;

int classBitBltListFix::AddPage()
{
    // A growBy of 0 keeps each page at perPage cells, so cell numbers stay stable.
    pages_.push_back(std::make_unique<classBitBltList>(cellWidth_, cellHeight_, transparent_, perPage_, 0));
    return PageCount() - 1;
}

int classBitBltListFix::PageWithRoom()
{
    // The search runs from the last page back and takes the first page with a free cell. Only when
    // every page is full is a new one added.
    for (int page = PageCount() - 1; page >= 0; --page) {
        const classBitBltList& list = *pages_[static_cast<std::size_t>(page)];
        if (list.UsedCount() < list.CellCount())
            return page;
    }
    return AddPage();
}

int classBitBltListFix::AddWithMask(const QImage* picture, const QImage* mask)
{
    // Sizes are checked before a page is chosen, so a refused picture never adds a page.
    if (!transparent_ || !picture || !mask || picture->width() < cellWidth_ || picture->height() < cellHeight_ ||
        mask->width() < cellWidth_ || mask->height() < cellHeight_)
        return -1;
    const int page = PageWithRoom();
    const int slot = pages_[static_cast<std::size_t>(page)]->AddWithMask(picture, mask);
    if (slot < 0)
        return -1;
    ++usedCount_;
    // With perPage 64, slot 5 on page 2 becomes cell 133.
    return page * perPage_ + slot;
}

int classBitBltListFix::AddTransparent(const QImage* picture, QRgb colour)
{
    if (!transparent_ || !picture || picture->width() < cellWidth_ || picture->height() < cellHeight_)
        return -1;
    const int page = PageWithRoom();
    const int slot = pages_[static_cast<std::size_t>(page)]->AddTransparent(picture, colour);
    if (slot < 0)
        return -1;
    ++usedCount_;
    return page * perPage_ + slot;
}

bool classBitBltListFix::Remove(int cell)
{
    int page = 0, slot = 0;
    if (!Split(cell, page, slot) || !pages_[static_cast<std::size_t>(page)]->Remove(slot))
        return false;
    --usedCount_;
    return true;
}

void classBitBltListFix::Clear()
{
    // All pages go at once and a fresh empty page replaces them, so numbering restarts at 0.
    pages_.clear();
    usedCount_ = 0;
    AddPage();
}

bool classBitBltListFix::Split(int cell, int& page, int& slot) const
{
    // Numbers past the existing pages are refused. Otherwise cell 133 with perPage 64 splits into
    // page 2, slot 5.
    if (cell < 0 || cell >= TotalCells())
        return false;
    page = cell / perPage_;
    slot = cell % perPage_;
    return true;
}

bool classBitBltListFix::IsUsed(int cell) const
{
    int page = 0, slot = 0;
    return Split(cell, page, slot) && pages_[static_cast<std::size_t>(page)]->IsUsed(slot);
}

bool classBitBltListFix::DrawPart(QPainter& canvas, int x, int y, int width, int height, int cell, int sourceX,
                                  int sourceY) const
{
    int page = 0, slot = 0;
    if (!Split(cell, page, slot))
        return false;
    return pages_[static_cast<std::size_t>(page)]->DrawPartToCanvas(canvas, x, y, width, height, slot, sourceX,
                                                                    sourceY);
}

bool classBitBltListFix::DrawStretched(QPainter& canvas, int x, int y, int sourceWidth, int sourceHeight, int cell,
                                       int sourceX, int sourceY, int width, int height, bool halftone) const
{
    int page = 0, slot = 0;
    if (!Split(cell, page, slot))
        return false;
    return pages_[static_cast<std::size_t>(page)]->DrawStretchedToCanvas(canvas, x, y, sourceWidth, sourceHeight, slot,
                                                                         sourceX, sourceY, width, height, halftone);
}

std::size_t classBitBltListFix::PixelBytes() const
{
    // The sum covers every page, used or not, because each page's strip is allocated whole.
    std::size_t total = 0;
    for (const auto& page : pages_)
        total += page->PixelBytes();
    return total;
}
