/*
 * Maps [Other] PowerSuspend and PowerResume onto power inhibitors and suspend-time actions. The
 * source's sleep signal is routed to PrepareForSleep, and Apply chooses the inhibitor from the
 * setting's current value. Hold records in held_ what the source actually granted.
 */
#include "client/mainwindow/Power.h"

namespace Qor {

using TInhibit = TPowerSource::TInhibit;

classPowerPolicy::classPowerPolicy(std::unique_ptr<TPowerSource> source, TActions actions)
    : source_(std::move(source)), actions_(std::move(actions))
{
    // The handler captures this; the destructor clears it before the object goes.
    source_->onPrepareForSleep = [this](bool suspending) { PrepareForSleep(suspending); };
}

classPowerPolicy::~classPowerPolicy()
{
    source_->onPrepareForSleep = nullptr;
    Hold(TInhibit::None);
}

const std::string& classPowerPolicy::DelayReason()
{
    static const std::string text = "Disconnects every character before the computer suspends";
    return text;
}

const std::string& classPowerPolicy::BlockReason()
{
    static const std::string text = "Keeps the characters connected ([Other] PowerSuspend=2)";
    return text;
}

void classPowerPolicy::Hold(TInhibit kind)
{
    // Asking for the kind already held does nothing. A refused inhibitor leaves held_ at None, so
    // the next Apply tries again.
    if (kind == held_ || !source_->Available())
        return;
    const std::string& why = kind == TInhibit::Block ? BlockReason() : DelayReason();
    held_ = source_->Inhibit(kind, why) ? kind : TInhibit::None;
}

void classPowerPolicy::Apply()
{
    // A missing callback counts as 0. Any value other than 1 or 2 lets go of the inhibitor.
    switch (actions_.powerSuspend ? actions_.powerSuspend() : 0) {
    case 1:
        Hold(TInhibit::Delay);
        break;
    case 2:
        Hold(TInhibit::Block);
        break;
    default:
        Hold(TInhibit::None);
        break;
    }
}

void classPowerPolicy::PrepareForSleep(bool suspending)
{
    if (!source_->Available())
        return;
    if (suspending) {
        // The setting is read now: with 2, nothing is closed and the block inhibitor stays.
        if ((actions_.powerSuspend ? actions_.powerSuspend() : 0) == 1 && actions_.forceCloseAll)
            actions_.forceCloseAll();
        // The suspend goes on once the delay inhibitor is let go; a block inhibitor stays.
        if (held_ == TInhibit::Delay)
            Hold(TInhibit::None);
        return;
    }
    // After the resume, Apply takes the inhibitor again before any tab reconnects.
    Apply();
    if ((actions_.powerResume ? actions_.powerResume() : 0) == 1 && actions_.connectAll)
        actions_.connectAll();
}

} // namespace Qor
