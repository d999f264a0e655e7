/*
 * Implements classStatusBars, which writes the status panels through the attached TStatusPanels
 * and shares one clear timer between both bars. Untimed setters stop the timer and timed setters
 * restart it. The constructor binds the timer's onTimer to ClearTexts, which empties both message
 * panels. When no timer is given, TIdleTimer takes its place and never fires.
 */
#include "client/mainwindow/StatusBars.h"

#include "client/characters/Neighbours.h"
#include "platform/Cp932.h"

namespace Qor {

boost::scoped_ptr<classStatusBars> StatusBars;

namespace {

// A timer that is never due: the status texts then simply stay.
class TIdleTimer final : public TStatusTimer {
public:
    // Only records the enabled flag; nothing here ever calls onTimer, so Enabled can be true while
    // no clear ever comes.
    void Start(int) override { enabled_ = true; }
    void Stop() override { enabled_ = false; }
    bool Enabled() const override { return enabled_; }

private:
    bool enabled_ = false;
};

constexpr int MainModePanel = 1;
constexpr int MainTextPanel = 2;
constexpr int MapTextPanel = 0;

} // namespace

const std::string& classStatusBars::MoveText()
{
    // A function-local static is converted on the first call only; if the conversion throws, the
    // exception reaches the caller and the next call tries again.
    static const std::string text = Platform::Cp932::FromUtf8OrThrow("移動");
    return text;
}

const std::string& classStatusBars::SpeakText()
{
    static const std::string text = Platform::Cp932::FromUtf8OrThrow("発言");
    return text;
}

classStatusBars::classStatusBars(TStatusPanels* mainBar, TStatusPanels* mapBar,
                                 std::unique_ptr<TStatusTimer> timer)
    : mainBar_(mainBar), mapBar_(mapBar), timer_(timer ? std::move(timer) : std::make_unique<TIdleTimer>())
{
    timer_->Stop();
    // The lambda captures this; the destructor stops the timer and clears the handler before the
    // members go.
    timer_->onTimer = [this] { ClearTexts(); };
}

classStatusBars::~classStatusBars()
{
    timer_->Stop();
    timer_->onTimer = nullptr;
    mainBar_ = nullptr;
    mapBar_ = nullptr;
}

void classStatusBars::StartClearTimer(int milliseconds)
{
    // Stop before Start restarts the count: timed texts at 0 ms and at 1000 ms, each for 3000 ms,
    // clear at 4000 ms.
    timer_->Stop();
    timer_->Start(milliseconds);
}

void classStatusBars::SetMainText(const std::string& text)
{
    if (!mainBar_)
        return;
    // An untimed text cancels a pending clear, even one started by a timed text on the other bar,
    // so it is not wiped.
    timer_->Stop();
    mainBar_->SetPanelText(MainTextPanel, text);
}

void classStatusBars::SetMapText(const std::string& text)
{
    if (!mapBar_)
        return;
    timer_->Stop();
    mapBar_->SetPanelText(MapTextPanel, text);
}

void classStatusBars::SetMainTextTimed(const std::string& text, int milliseconds)
{
    if (!mainBar_)
        return;
    mainBar_->SetPanelText(MainTextPanel, text);
    StartClearTimer(milliseconds);
}

void classStatusBars::SetMapTextTimed(const std::string& text, int milliseconds)
{
    if (!mapBar_)
        return;
    mapBar_->SetPanelText(MapTextPanel, text);
    StartClearTimer(milliseconds);
}

bool classStatusBars::SetMoveMode(bool moving)
{
    if (mainBar_)
        mainBar_->SetPanelText(MainModePanel, moving ? MoveText() : SpeakText());
    // MoveMode is stored even when no main bar is attached.
    MoveMode.store(moving);
    return moving;
}

void classStatusBars::ShowHint(const std::string& hint)
{
    // The timer is left alone, so a pending clear still empties the hint.
    if (mainBar_)
        mainBar_->SetPanelText(MainTextPanel, hint);
    if (mapBar_)
        mapBar_->SetPanelText(MapTextPanel, hint);
}

void classStatusBars::ClearTexts()
{
    // Stopping first makes the repeating timer a one-shot, and a direct call also cancels a
    // pending clear.
    timer_->Stop();
    if (mainBar_)
        mainBar_->SetPanelText(MainTextPanel, std::string());
    if (mapBar_)
        mapBar_->SetPanelText(MapTextPanel, std::string());
}

} // namespace Qor
