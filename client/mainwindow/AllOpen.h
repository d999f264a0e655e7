// Connecting every open character, one after the other.
//
// classAllOpen walks the tabs from the first to the last: a character that is connected (or
// whose connection is being opened) is skipped at once; any other is connected, and the next
// step waits 500 ms. The tab count and each character's state are read again at every step,
// on the UI thread, so tabs that change meanwhile are never read stale. While a run goes on
// the main window refuses to close, drag or pop up its tabs (it asks AllOpenRunning); the
// window's shut-down stops a run before it stops the connections, and nothing is connected
// after that.
//
// The characters and the step timer are narrow interfaces: the main window gives the open
// characters and a Qt timer, tests give fakes. UI thread only.
#pragma once

#include <functional>
#include <memory>

#include <boost/noncopyable.hpp>

namespace Qor {

class classSelectCharacters;

// The characters as the run reads and connects them.
class TAllOpenTargets {
public:
    virtual ~TAllOpenTargets() = default;
    virtual int Count() const = 0;
    // The character at `index` is to be connected (neither connected nor being connected).
    virtual bool NeedsConnect(int index) const = 0;
    virtual void Connect(int index) = 0;
};

// The open characters of the main window as targets.
std::unique_ptr<TAllOpenTargets> SelectCharactersTargets(classSelectCharacters& characters);

// The pause between two connections: fires `onTimer` once, `milliseconds` after Start.
class TAllOpenTimer {
public:
    virtual ~TAllOpenTimer() = default;
    virtual void Start(int milliseconds) = 0;
    virtual void Stop() = 0;
    std::function<void()> onTimer;
};

class classAllOpen : boost::noncopyable {
public:
    static constexpr int StepMs = 500;

    classAllOpen(std::unique_ptr<TAllOpenTargets> targets, std::unique_ptr<TAllOpenTimer> timer);
    ~classAllOpen();

    // Starts a run (nothing while one runs): running, then the first step at once.
    void AllOpenExecute();
    // Ends a run at once; the step that was waiting never comes. Nothing when idle.
    void Stop();
    bool AllOpenRunning() const { return running_; }
    // The tab that the next step looks at first.
    int NextIndex() const { return next_; }

    // Called with true when a run starts and with false when it ends (however it ends): the
    // main window refuses its tab changes and greys the tool bars meanwhile.
    std::function<void(bool running)> OnRunningChanged;

private:
    void Step();
    void AllOpenTerminate();

    std::unique_ptr<TAllOpenTargets> targets_;
    std::unique_ptr<TAllOpenTimer> timer_;
    bool running_ = false;
    int next_ = 0;
};

} // namespace Qor
