// What the client does when the computer suspends and resumes.
//
// The system announces a suspend, and the end of one, through a source of power signals
// (logind's PrepareForSleep on the system bus; tests give a fake). A program that must act
// before the suspend takes an inhibitor: a delay inhibitor holds the suspend back until the
// program lets go of it (or the system's short limit passes), a block inhibitor refuses it
// while held.
//
// [Other] PowerSuspend: 0 nothing; 1 a delay inhibitor is held, and on the announcement every
// tab is force-disconnected before the inhibitor is let go (it is taken again after the
// resume); 2 a block inhibitor is held while the setting stays 2. [Other] PowerResume 1
// connects every tab after the resume. Without a system bus nothing happens. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

namespace Qor {

// The system's power signals and inhibitors.
class TPowerSource {
public:
    enum class TInhibit { None, Delay, Block };

    virtual ~TPowerSource() = default;
    // The source reaches the system (a system bus is there).
    virtual bool Available() const = 0;
    // Holds an inhibitor of this kind in place of the one held before (None lets go of it);
    // false when the system refused it (nothing is held then).
    virtual bool Inhibit(TInhibit kind, const std::string& why) = 0;

    // The announcement: true before the suspend, false after the resume.
    std::function<void(bool suspending)> onPrepareForSleep;
};

class classPowerPolicy : boost::noncopyable {
public:
    struct TActions {
        std::function<int()> powerSuspend;  // [Other] PowerSuspend now
        std::function<int()> powerResume;   // [Other] PowerResume now
        std::function<void()> forceCloseAll;
        std::function<void()> connectAll;
    };

    // Takes the source; nothing is held until Apply.
    classPowerPolicy(std::unique_ptr<TPowerSource> source, TActions actions);
    ~classPowerPolicy();

    // Holds the inhibitor that PowerSuspend asks for now (after every apply of the settings).
    void Apply();
    // The signal's handler.
    void PrepareForSleep(bool suspending);

    TPowerSource::TInhibit Held() const { return held_; }
    TPowerSource& Source() { return *source_; }

    // The texts that the inhibitors show in the system's list ("why").
    static const std::string& DelayReason();
    static const std::string& BlockReason();

private:
    void Hold(TPowerSource::TInhibit kind);

    std::unique_ptr<TPowerSource> source_;
    TActions actions_;
    TPowerSource::TInhibit held_ = TPowerSource::TInhibit::None;
};

} // namespace Qor
