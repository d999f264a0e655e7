#include "client/mainwindow/AllOpen.h"

#include "client/characters/Character.h"
#include "client/characters/SelectCharacters.h"

namespace Qor {

namespace {

class TSelectCharactersTargets final : public TAllOpenTargets {
public:
    explicit TSelectCharactersTargets(classSelectCharacters& characters) : characters_(characters) {}
    int Count() const override { return characters_.Count(); }
    bool NeedsConnect(int index) const override
    {
        const classCharacter* character = characters_.Get(index);
        // A connection being opened is left alone: connecting again would wait for it.
        return character && !character->Connected() && !character->Opening();
    }
    void Connect(int index) override { characters_.Connect(index); }

private:
    classSelectCharacters& characters_;
};

} // namespace

std::unique_ptr<TAllOpenTargets> SelectCharactersTargets(classSelectCharacters& characters)
{
    return std::make_unique<TSelectCharactersTargets>(characters);
}

classAllOpen::classAllOpen(std::unique_ptr<TAllOpenTargets> targets, std::unique_ptr<TAllOpenTimer> timer)
    : targets_(std::move(targets)), timer_(std::move(timer))
{
    timer_->onTimer = [this] { Step(); };
}

classAllOpen::~classAllOpen()
{
    timer_->Stop();
    timer_->onTimer = nullptr;
}

void classAllOpen::AllOpenExecute()
{
    if (running_)
        return;
    running_ = true;
    next_ = 0;
    if (OnRunningChanged)
        OnRunningChanged(true);
    Step();
}

void classAllOpen::Stop()
{
    if (!running_)
        return;
    timer_->Stop();
    AllOpenTerminate();
}

void classAllOpen::Step()
{
    if (!running_)
        return;
    // The count is read again at each step: tabs may have come or gone meanwhile.
    while (next_ < targets_->Count()) {
        const int index = next_++;
        if (!targets_->NeedsConnect(index))
            continue;
        targets_->Connect(index);
        // Connecting may have ended the run (a message box's loop closing the window).
        if (running_)
            timer_->Start(StepMs);
        return;
    }
    AllOpenTerminate();
}

void classAllOpen::AllOpenTerminate()
{
    running_ = false;
    if (OnRunningChanged)
        OnRunningChanged(false);
}

} // namespace Qor
