// Spell effects played over a character's map: the records of one map block, shown as up to
// three frames (the caster, the trail to the target, the burst) and then the plain map.
//
// The frames are composed under the character's map lock and handed to the map window after
// it was released, one a phase, 20 ms on the process clock after each.
#pragma once

#include "client/characters/ThreadNeighbours.h"

#include <QImage>

#include <memory>
#include <string>
#include <stop_token>
#include <vector>

class QPainter;

namespace Qor {

class classDispMagic {
public:
    struct TDispMagicData {
        int Number1 = 0, Number2 = 0, Number3 = 0;
        int SourceColumn = 0, SourceRow = 0;
        char SourceKind = 0;
        int SourceNumber = 0;
        int TargetColumn = 0, TargetRow = 0;
        char TargetKind = 0;
        int BurstMask = 0;
    };

    // The frames of one play: the effect frames in phase order, then the plain map.
    struct TFrames {
        std::vector<QImage> effects;
        QImage plain;
        bool size7x7 = true;
    };

    // Cells of a record must lie within these columns and rows (a few cells off the map).
    static constexpr int kMinCell = -7;
    static constexpr int kMaxCell = 13;

    classDispMagic();

    // One "#ex-disp-magic" record; kept only when all eleven fields were read and its cells
    // lie within kMinCell..kMaxCell.
    void AddMagic(const std::string& line);
    // Composes the frames over `map` and empties the records.
    TFrames Play(const QImage& map, bool size7x7);
    const std::vector<TDispMagicData>& Records() const { return records_; }

    // Hands the frames to the installed map window: each effect frame followed by a 20 ms
    // wait on the process clock, then the plain map. A stop cuts the waits: the effect frames
    // left are dropped and the plain map is shown at once. Without a window nothing is shown.
    static void Show(const TFrames& frames, std::stop_token stop);

private:
    bool SourceStep(QPainter& canvas, const TDispMagicData& record) const;
    bool TargetStep(QPainter& canvas, const TDispMagicData& record) const;
    bool BurstStep(QPainter& canvas, const TDispMagicData& record) const;
    void Trail(QPainter& canvas, const TDispMagicData& record, bool firstHalf, bool all) const;
    void IconAtCell(QPainter& canvas, int column, int row, int icon) const;
    void Burst(QPainter& canvas, const TDispMagicData& record) const;

    std::vector<TDispMagicData> records_;
};

// The frames of a play as the connection thread shows them.
class classMagicFrames : public classMagicFramesLink {
public:
    explicit classMagicFrames(classDispMagic::TFrames frames) : frames_(std::move(frames)) {}
    void Show(std::stop_token stop) override { classDispMagic::Show(frames_, stop); }
    const classDispMagic::TFrames& Frames() const { return frames_; }

private:
    classDispMagic::TFrames frames_;
};

} // namespace Qor
