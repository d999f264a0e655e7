// Strips of equal picture cells, drawn by block transfers.
//
// classBitBltList is one strip (a Format_RGB32 QImage) of CellCount cells. A transparent list
// is twice a cell high: the pictures in the upper row, their masks under them. A mask is white
// where the picture is opaque and black where it is transparent, and the picture is white
// where it is transparent; a draw first ORs the mask onto the destination, then ANDs the
// picture, so transparent pixels keep what was there. A list that is not transparent copies.
//
// classBitBltListFix is a growing series of such strips (pages) of PerPage cells each, one
// global cell index over all of them: cell i lives in page i / PerPage, slot i % PerPage.
//
// No lock inside: the owner serialises changes. Drawing only reads the strip, so several
// threads may draw from a list that nobody changes. The draw calls take the destination's
// painter; the caller holds whatever lock guards the destination.
#pragma once

#include <QImage>
#include <QRgb>

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QPainter;

class classBitBltList : boost::noncopyable {
public:
    classBitBltList(int cellWidth, int cellHeight, bool transparent, int initialCount, int growBy);
    virtual ~classBitBltList();

    // Changes the number of cells; pixels and flags of the cells that remain stay, new cells
    // are free. UsedCount is not changed.
    void Resize(int count);
    int FirstFree() const;
    // Widens a full list by GrowBy cells first (when it grows); then FirstFree.
    int FindFree();

    // A list that is not transparent: the picture's top-left cell into a free cell. The cell,
    // or -1 (a null or too small picture, no free cell, a transparent list).
    int Add(const QImage* picture);
    // A transparent list: picture and mask (each at least a cell) into a free cell.
    int AddWithMask(const QImage* picture, const QImage* mask);
    // A transparent list: the picture, `colour` being transparent.
    int AddTransparent(const QImage* picture, QRgb colour);

    // Loads the whole strip from a bitmap file (a transparent list's file holds the masks below
    // the pictures): width / CellWidth cells, all used. 0, or -1 when the file is smaller than
    // one cell (nothing changes). Throws Exception when the file is missing or broken.
    int LoadFromFile(const std::string& cp932Path);
    // Loads a transparent list from a bitmap file whose `colour` is transparent.
    int LoadTransparent(const std::string& cp932Path, QRgb colour);

    // Frees a used cell (its pixels stay); false for a cell out of range or free.
    bool Remove(int cell);
    bool IsUsed(int cell) const;

    // The whole cell at (x, y); false (and nothing drawn) for a free cell.
    bool Draw(QImage& destination, int x, int y, int cell) const;
    bool DrawToCanvas(QPainter& canvas, int x, int y, int cell) const;
    // The part (sourceX, sourceY, width, height) of the cell at (x, y).
    bool DrawPart(QImage& destination, int x, int y, int width, int height, int cell, int sourceX,
                  int sourceY) const;
    bool DrawPartToCanvas(QPainter& canvas, int x, int y, int width, int height, int cell, int sourceX,
                          int sourceY) const;
    // The part (sourceX, sourceY, sourceWidth, sourceHeight) of the cell stretched to
    // width x height at (x, y): unsmoothed, or smoothed when `halftone`.
    bool DrawStretched(QImage& destination, int x, int y, int sourceWidth, int sourceHeight, int cell,
                       int sourceX, int sourceY, int width, int height, bool halftone) const;
    bool DrawStretchedToCanvas(QPainter& canvas, int x, int y, int sourceWidth, int sourceHeight, int cell,
                               int sourceX, int sourceY, int width, int height, bool halftone) const;

    const QImage& Strip() const { return strip_; }
    int CellWidth() const { return cellWidth_; }
    int CellHeight() const { return cellHeight_; }
    bool Transparent() const { return transparent_; }
    int GrowBy() const { return growBy_; }
    int CellCount() const { return cellCount_; }
    int UsedCount() const { return usedCount_; }
    // Bytes of pixels the strip holds.
    std::size_t PixelBytes() const { return static_cast<std::size_t>(strip_.sizeInBytes()); }

    // Picture and mask of a picture whose `colour` is transparent: the mask white where the
    // picture is opaque, the picture white where it is transparent. Both Format_RGB32.
    static void MakeMask(const QImage& picture, QRgb colour, QImage& pictureOut, QImage& maskOut);

private:
    int StripHeight() const { return transparent_ ? 2 * cellHeight_ : cellHeight_; }
    void Place(const QImage& source, int sourceY, int cell, int destinationY);
    int LoadStrip(const QImage& picture, const QImage* mask);

    QImage strip_;
    int cellWidth_;
    int cellHeight_;
    bool transparent_;
    int growBy_;
    int cellCount_ = 0;
    int usedCount_ = 0;
    std::vector<std::uint8_t> used_;
};

class classBitBltListFix : boost::noncopyable {
public:
    classBitBltListFix(int cellWidth, int cellHeight, bool transparent, int perPage);
    virtual ~classBitBltListFix();

    int AddPage();
    // The last page, searching backwards, with a free cell; a new page when none has room.
    int PageWithRoom();
    int AddWithMask(const QImage* picture, const QImage* mask);
    int AddTransparent(const QImage* picture, QRgb colour);
    bool Remove(int cell);
    // Deletes every page and starts again with one empty page.
    void Clear();
    bool Split(int cell, int& page, int& slot) const;
    bool IsUsed(int cell) const;

    bool DrawPart(QPainter& canvas, int x, int y, int width, int height, int cell, int sourceX,
                  int sourceY) const;
    bool DrawStretched(QPainter& canvas, int x, int y, int sourceWidth, int sourceHeight, int cell, int sourceX,
                       int sourceY, int width, int height, bool halftone) const;

    int PageCount() const { return static_cast<int>(pages_.size()); }
    int TotalCells() const { return PageCount() * perPage_; }
    int UsedCount() const { return usedCount_; }
    int PerPage() const { return perPage_; }
    const classBitBltList& Page(int index) const { return *pages_[static_cast<std::size_t>(index)]; }
    std::size_t PixelBytes() const;

private:
    int cellWidth_;
    int cellHeight_;
    bool transparent_;
    int perPage_;
    int usedCount_ = 0;
    std::vector<std::unique_ptr<classBitBltList>> pages_;
};
