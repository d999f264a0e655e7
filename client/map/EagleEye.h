// The eagle-eye grid of one connection: up to 15 x 15 map cells that the server sends as a
// block of "#ex-eagleeye" lines, drawn with the current map sets into a 480 x 496 picture that
// the eagle-eye window shows.
#pragma once

#include "client/characters/ThreadNeighbours.h"

#include <QImage>

#include <array>
#include <string>

namespace Qor {

class classEagleEye : public classEagleEyeLink {
public:
    static constexpr int kSize = 15;
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 496;

    // Connection thread: one line of the block; only "M" rows change the grid.
    void Parse(const std::string& line) override;
    // UI thread: takes the map lock, then GraCacheLock, selects the chip sets of the map and
    // draws, then gives the picture to the eagle-eye window (when there is one).
    void Draw(classLockObject<classMakeMapLink>& map) override;
    // The picture, drawn under both locks (Draw without the window).
    QImage Picture(classLockObject<classMakeMapLink>& map) const;

    int Rows() const { return rows_; }
    int CellsPerRow() const { return cells_; }
    char CellChar(int row, int cell) const { return grid_[static_cast<std::size_t>(row)][static_cast<std::size_t>(2 * cell)]; }
    char CellAttribute(int row, int cell) const
    {
        return grid_[static_cast<std::size_t>(row)][static_cast<std::size_t>(2 * cell + 1)];
    }

private:
    std::array<std::array<char, 2 * kSize>, kSize> grid_{};
    int cells_ = -1;
    int rows_ = -1;
};

} // namespace Qor
