#include "client/map/EagleEye.h"

#include "client/map/GraCache.h"
#include "client/map/MakeMap.h"
#include "client/map/MapWindows.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace Qor {

namespace {

// A decimal number (an optional sign and digits) at `at`, clamped to the int range so that no
// number the server writes can overflow; `at` moves past it. False when there is none.
bool ReadNumber(const std::string& line, std::size_t& at, long long& value)
{
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < line.size() && (line[at] == '-' || line[at] == '+'))
        negative = line[at++] == '-';
    const std::size_t digits = at;
    long long number = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
        number = std::min<long long>(number * 10 + (line[at] - '0'), 1LL << 40);
    if (at == digits)
        return false;
    value = negative ? -number : number;
    return true;
}

} // namespace

void classEagleEye::Parse(const std::string& line)
{
    static constexpr std::string_view kHead = "#ex-eagleeye M";
    if (line.size() < 14 || line[13] != 'M' || line.compare(0, kHead.size(), kHead) != 0)
        return;
    // The two numbers are range-checked before any arithmetic on them.
    std::size_t at = kHead.size();
    long long a = 0, b = 0;
    if (!ReadNumber(line, at, a) || !ReadNumber(line, at, b) || b < 0 || b >= kSize)
        return;
    rows_ = static_cast<int>(b) + 1;
    if (a < 0)
        return;  // no cell to copy
    const int n = static_cast<int>(std::min<long long>(a, kSize - 1)) + 1;
    cells_ = n;
    auto& row = grid_[static_cast<std::size_t>(b)];
    for (int j = 0; j < n; ++j) {
        // A short line: the cells it does not reach are unknown ground.
        const std::size_t cell = static_cast<std::size_t>(21 + 2 * j);
        const bool present = cell + 1 < line.size();
        row[static_cast<std::size_t>(2 * j)] = present ? line[cell] : '?';
        row[static_cast<std::size_t>(2 * j + 1)] = present ? line[cell + 1] : '\0';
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
