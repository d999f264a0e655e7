/*
 * Holds the bar's motion as tick counts: head_ counts steps of the right edge, tail_ counts steps
 * of the left edge once the bar has reached full length, and reverse_ runs both backwards. The
 * setters clamp their input, Tick advances the counts, and Bar turns them into pixels inside the
 * client rectangle.
 */
#include "installer/core/ProgressBar.h"

#include <algorithm>

namespace Installer {

void ProgressBarModel::SetInterval(int ms)
{
    interval_ = std::clamp(ms, 10, 2000);
    reverse_ = false;
    head_ = tail_ = 0;
}

void ProgressBarModel::SetBlockCount(int count, Rect client)
{
    blockCount_ = std::clamp(count, 1, 30);
    rect_ = client;
    // Blocks are three quarters of the height inside a 2-pixel border: height 24 gives 20*3/4 =
    // 15, so 10 blocks give a bar 150 pixels long.
    blockSize_ = std::max(0, (client.bottom - client.top - 4) * 3 / 4);
    barLength_ = blockCount_ * blockSize_;
}

void ProgressBarModel::SetStep(int pixels)
{
    step_ = std::clamp(pixels, 1, 50);
}

void ProgressBarModel::SetRunning(bool running)
{
    running_ = running;
    if (!running) {
        reverse_ = false;
        head_ = tail_ = 0;
    }
}

int ProgressBarModel::LeftEdge() const
{
    // The left edge stays at rect.left+1 while the bar grows; with step 5 and length 150 it starts
    // to follow tail_ from head_ 30 on.
    return step_ * head_ >= barLength_ ? step_ * tail_ + rect_.left : rect_.left + 1;
}

void ProgressBarModel::Tick()
{
    if (reverse_) {
        --head_;
        // Once the way back has brought head_ below 1, the bar starts over forwards with tail_
        // reset.
        if (head_ < 1) {
            reverse_ = false;
            tail_ = 0;
        }
    } else {
        ++head_;
    }
    int left = rect_.left + 1;
    if (step_ * head_ >= barLength_) {
        tail_ += reverse_ ? -1 : 1;
        left = step_ * tail_ + rect_.left;
    }
    // The turn happens when a block at the left edge would reach the right border.
    if (left + blockSize_ >= rect_.right - 2)
        reverse_ = true;
}

std::optional<ProgressBarModel::Span> ProgressBarModel::Bar() const
{
    if (!running_)
        return std::nullopt;
    const int left = LeftEdge();
    const int right = std::min(step_ * head_ + rect_.left, rect_.right - 2);
    // A left edge outside the rectangle hides the bar for this tick.
    if (left < rect_.left || left > rect_.right - 2)
        return std::nullopt;
    return Span{left, right, rect_.top + 2, rect_.bottom - 2};
}

} // namespace Installer
