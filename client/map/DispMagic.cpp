/*
 * Turns "#ex-disp-magic" lines into records and draws them as up to three phase frames over a map
 * picture. AddMagic reads eleven fields per line and keeps records whose four cells are in range.
 * Play draws each phase on its own copy of the map from the newest record that phase can draw,
 * keeps a frame only when something was drawn, and empties the records. Show then passes the
 * frames to the map window. Icons come from the skin's item list, drawn only when ImageStore is
 * set.
 */
#include "client/map/DispMagic.h"

#include "client/map/ImageStore.h"
#include "client/map/MapWindows.h"
#include "platform/Clock.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Qor {

namespace {

// Item icon drawn along the trail and on the target cell.
constexpr int kTrailIcon = 20;
constexpr int kCasterIcon = 9;
constexpr std::size_t kFieldStart = 15;  // after "#ex-disp-magic "

bool InRange(int value)
{
    return value >= classDispMagic::kMinCell && value <= classDispMagic::kMaxCell;
}

// Draws a whole icon of the skin's item icons (nothing without the skin images).
void MagicIcon(QPainter& canvas, int x, int y, int icon)
{
    if (ImageStore)
        ImageStore->Items().DrawToCanvas(canvas, x, y, icon);
}

} // namespace

classDispMagic::classDispMagic() = default;

void classDispMagic::AddMagic(const std::string& line)
{
    // Only the length is checked here; a line that ends at the prefix is dropped.
    if (line.size() <= kFieldStart)
        return;
    const std::string fields = line.substr(kFieldStart);  // a NUL-terminated copy
    unsigned v[9] = {};
    char sourceKind = 0, targetKind = 0;
    // Fields "1 2 3 3 4 P0 5 1 E1f" give source cell (3, 4) of kind 'P', target cell (5, 1) of
    // kind 'E' and burst mask 0x1f; a kind letter is read right before its hex number.
    const int read = std::sscanf(fields.c_str(), "%x %x %x %x %x %c%x %x %x %c%x", &v[0], &v[1], &v[2], &v[3], &v[4],
                                 &sourceKind, &v[5], &v[6], &v[7], &targetKind, &v[8]);
    // Fewer than eleven conversions means a short or malformed line, which is dropped.
    if (read != 11)
        return;
    TDispMagicData record;
    record.Number1 = static_cast<int>(v[0]);
    record.Number2 = static_cast<int>(v[1]);
    record.Number3 = static_cast<int>(v[2]);
    record.SourceColumn = static_cast<int>(v[3]);
    record.SourceRow = static_cast<int>(v[4]);
    record.SourceKind = sourceKind;
    record.SourceNumber = static_cast<int>(v[5]);
    record.TargetColumn = static_cast<int>(v[6]);
    record.TargetRow = static_cast<int>(v[7]);
    record.TargetKind = targetKind;
    record.BurstMask = static_cast<int>(v[8]);
    // Far cells would make the trail loop for ever under the map lock.
    if (!InRange(record.SourceColumn) || !InRange(record.SourceRow) || !InRange(record.TargetColumn) ||
        !InRange(record.TargetRow))
        return;
    records_.push_back(record);
}

classDispMagic::TFrames classDispMagic::Play(const QImage& map, bool size7x7)
{
    TFrames frames;
    frames.size7x7 = size7x7;
    using TStep = bool (classDispMagic::*)(QPainter&, const TDispMagicData&) const;
    // The phases run in this order on a fresh copy each, so a frame holds only its own phase.
    for (const TStep step : {&classDispMagic::SourceStep, &classDispMagic::TargetStep, &classDispMagic::BurstStep}) {
        QImage work = map.copy();
        QPainter canvas(&work);
        bool drew = false;
        // Newest record first; once one record draws, the older ones are skipped for this phase,
        // and a record whose kind the step does not handle passes the phase on to the next older
        // one.
        for (auto record = records_.rbegin(); record != records_.rend() && !drew; ++record)
            drew = (this->*step)(canvas, *record);
        // The painter must finish before the image is moved into the frames.
        canvas.end();
        if (drew)
            frames.effects.push_back(std::move(work));
    }
    frames.plain = map.copy();
    // Emptied so the next block starts with no records.
    records_.clear();
    return frames;
}

void classDispMagic::Show(const TFrames& frames, std::stop_token stop)
{
    classMapViewLink* window = MapWindows::MapView();
    if (!window)
        return;
    for (const QImage& frame : frames.effects) {
        window->ShowMagicFrame(frame, frames.size7x7);
        // A stop makes the wait return false: the remaining effect frames are skipped, but the
        // plain map below is still shown.
        if (!Platform::Clock::Current().WaitMs(20, stop))
            break;
    }
    window->ShowMapFrame(frames.plain, frames.size7x7);
}

void classDispMagic::IconAtCell(QPainter& canvas, int column, int row, int icon) const
{
    // Only cells on the 7 x 7 board get an icon; cells are 32 pixels, shifted 5 down.
    if (column >= 0 && column < 7 && row >= 0 && row < 7)
        MagicIcon(canvas, 32 * column, 32 * row + 5, icon);
}

void classDispMagic::Trail(QPainter& canvas, const TDispMagicData& r, bool firstHalf, bool all) const
{
    // m is the larger of the column and row distances, and each half of the trail covers m / 2
    // steps of 32 pixels along the longer axis. Source (0, 0), target (4, 2): stepX 32, stepY 16,
    // the first half at (0, 5), (32, 21), (64, 37), the second half from (64, 37) to (128, 69).
    const int dx = r.TargetColumn - r.SourceColumn, dy = r.TargetRow - r.SourceRow;
    const int m = std::max(std::abs(dx), std::abs(dy));
    const int steps = m / 2;
    // max(m, 1) avoids dividing by zero when source and target coincide; then steps is 0 and one
    // icon is drawn at the start.
    const double stepX = 32.0 * dx / std::max(m, 1), stepY = 32.0 * dy / std::max(m, 1);
    int startX = 0, startY = 0;
    if (firstHalf) {
        startX = 32 * r.SourceColumn;
        startY = 32 * r.SourceRow;
    } else {
        startX = static_cast<int>(32 * r.TargetColumn - steps * stepX);
        startY = static_cast<int>(32 * r.TargetRow - steps * stepY);
    }
    startY += 5;
    for (int i = 0; i <= steps; ++i) {
        // Without `all`, the caster's cell (first half) or the target's cell (second half) is left
        // for the icon drawn there.
        if (!all && ((firstHalf && i == 0) || (!firstHalf && i == steps)))
            continue;
        MagicIcon(canvas, static_cast<int>(startX + i * stepX), static_cast<int>(startY + i * stepY), kTrailIcon);
    }
}

bool classDispMagic::SourceStep(QPainter& canvas, const TDispMagicData& r) const
{
    // Any other source kind draws nothing in this phase.
    switch (r.SourceKind) {
    case '-':
        Trail(canvas, r, true, true);
        return true;
    case 'C':
        IconAtCell(canvas, r.SourceColumn, r.SourceRow, kCasterIcon);
        return true;
    case 'P':
        Trail(canvas, r, true, false);
        IconAtCell(canvas, r.SourceColumn, r.SourceRow, kCasterIcon);
        return true;
    default:
        return false;
    }
}

bool classDispMagic::TargetStep(QPainter& canvas, const TDispMagicData& r) const
{
    // 'H' and 'S' mark the target only; 'P', 'D' and 'E' draw the trail's second half too.
    switch (r.TargetKind) {
    case 'H':
    case 'S':
        IconAtCell(canvas, r.TargetColumn, r.TargetRow, kTrailIcon);
        return true;
    case '-':
        Trail(canvas, r, false, true);
        return true;
    case 'P':
    case 'D':
    case 'E':
        Trail(canvas, r, false, false);
        IconAtCell(canvas, r.TargetColumn, r.TargetRow, kTrailIcon);
        return true;
    default:
        return false;
    }
}

bool classDispMagic::BurstStep(QPainter& canvas, const TDispMagicData& r) const
{
    // 'E' and 'S' burst around the target, 'H' and 'P' mark it again, other kinds skip the phase.
    switch (r.TargetKind) {
    case 'E':
    case 'S':
        Burst(canvas, r);
        return true;
    case 'H':
    case 'P':
        IconAtCell(canvas, r.TargetColumn, r.TargetRow, kTrailIcon);
        return true;
    default:
        return false;
    }
}

void classDispMagic::Burst(QPainter& canvas, const TDispMagicData& r) const
{
    const int c = r.TargetColumn, row = r.TargetRow;
    struct TPart {
        int bit, icon, dc, dr;
    };
    // Bits 0 to 7 of BurstMask select the eight neighbours in reading order, the centre being
    // always drawn: mask 0x12 adds the cell above and the cell to the right.
    static const TPart parts[] = {{0, 21, -1, -1}, {1, 22, 0, -1}, {2, 23, 1, -1}, {3, 24, -1, 0}, {-1, 25, 0, 0},
                                  {4, 26, 1, 0},   {5, 27, -1, 1}, {6, 28, 0, 1},  {7, 29, 1, 1}};
    for (const TPart& part : parts)
        if (part.bit < 0 || (r.BurstMask >> part.bit) & 1)
            IconAtCell(canvas, c + part.dc, row + part.dr, part.icon);
}

} // namespace Qor
