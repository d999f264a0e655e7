#include "client/map/EagleEye.h"

#include "client/map/GraCache.h"
#include "client/map/MakeMap.h"
#include "client/map/MapWindows.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace Qor {

void classEagleEye::Parse(const std::string& line)
{
    if (line.size() < 14 || line[13] != 'M')
        return;
    const std::string copy = line;  // NUL-terminated
    int a = 0, b = 0;
    if (std::sscanf(copy.c_str(), "#ex-eagleeye M %d %d", &a, &b) != 2 || b < 0 || b >= kSize)
        return;
    rows_ = b + 1;
    const int n = std::min(a + 1, kSize);
    if (n < 1)
        return;
    cells_ = n;
    auto& row = grid_[static_cast<std::size_t>(b)];
    for (int j = 0; j < n; ++j) {
        // A short line: the cells it does not reach are unknown ground.
        const std::size_t at = static_cast<std::size_t>(21 + 2 * j);
        const bool present = at + 1 < line.size();
        row[static_cast<std::size_t>(2 * j)] = present ? line[at] : '?';
        row[static_cast<std::size_t>(2 * j + 1)] = present ? line[at + 1] : '\0';
    }
}

QImage classEagleEye::Picture(classLockObject<classMakeMapLink>& map) const
{
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    picture.fill(Qt::black);
    // Map lock first, then the picture caches: the chip sets cannot change in between.
    classLockObjectKey<classMakeMapLink> model(map);
    auto* makeMap = dynamic_cast<classMakeMap*>(model.Get());
    classLockObjectKey<classGraCache> caches(GraCacheLock);
    if (!caches.Get())
        return picture;
    caches->MapChip->SelectSets(makeMap ? makeMap->MapSets : std::array<std::string, 4>{});
    QPainter canvas(&picture);
    classGraCacheMapChip& chips = *caches->MapChip;
    for (int i = 0; i < rows_; ++i)
        for (int j = 0; j < cells_; ++j) {
            const int x = 32 * j, y = 32 * i;
            const char c = CellChar(i, j);
            const auto a = static_cast<unsigned char>(CellAttribute(i, j));
            if (a == 'X') {
                chips.DrawCell(canvas, c, 0, x, y, 0);
                caches->CharaGra->DrawFigure(canvas, x, y + 16);
                continue;
            }
            const int set = a & 3;
            chips.DrawCell(canvas, c, set, x, y, 0);
            if (a & 0x08)
                chips.DrawOverlay(canvas, c, set, x, y);
            if (a & 0x70)
                chips.DrawChip(canvas, set, 19, x, y);
        }
    return picture;
}

void classEagleEye::Draw(classLockObject<classMakeMapLink>& map)
{
    const QImage picture = Picture(map);
    if (classEagleEyeWindowLink* window = MapWindows::EagleEyeWindow())
        window->ShowEagleEye(picture);
}

} // namespace Qor
