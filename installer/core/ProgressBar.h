// The moving bar of the progress dialog: a block of `block count` blocks that grows from the
// left edge, slides right, shrinks against the right edge, turns and slides back. This is its
// arithmetic; the window draws it and runs the timer.
#pragma once

#include <optional>

namespace Installer {

class ProgressBarModel {
public:
    struct Rect {
        int left = 0, top = 0, right = 0, bottom = 0;
    };
    struct Span {
        int left, right, top, bottom;
    };

    // Clamped to 10..2000 ms; the bar starts over.
    void SetInterval(int ms);
    int Interval() const { return interval_; }
    // Clamped to 1..30; takes the client rectangle and sizes the blocks from its height.
    void SetBlockCount(int count, Rect client);
    int BlockCount() const { return blockCount_; }
    // Clamped to 1..50 pixels per tick.
    void SetStep(int pixels);
    int Step() const { return step_; }

    // The timer runs while the window is enabled; stopping clears the motion.
    void SetRunning(bool running);
    bool Running() const { return running_; }

    void Tick();

    int Head() const { return head_; }
    int Tail() const { return tail_; }
    bool Reverse() const { return reverse_; }
    int BlockSize() const { return blockSize_; }
    int BarLength() const { return barLength_; }
    Rect Client() const { return rect_; }

    // The part of the rectangle the bar covers now, or none when it is not drawn.
    std::optional<Span> Bar() const;

private:
    int LeftEdge() const;

    int interval_ = 0;
    bool running_ = false;
    bool reverse_ = false;
    int step_ = 0;
    int blockCount_ = 0;
    int blockSize_ = 0;
    int barLength_ = 0;
    int head_ = 0;
    int tail_ = 0;
    Rect rect_;
};

} // namespace Installer
