// The status texts of the main window and the map window.
//
// classStatusBars is the single writer of both status bars: the main bar's panel 1 shows the
// mode ("移動" while the keys move the character, "発言" while they type into the input line),
// its panel 2 and the map bar's panel 0 show messages and hints. One clear timer serves both:
// a timed text (re)starts it with its own interval, and when it fires both message panels
// are emptied, whichever bar the text went to; an untimed text stops it. A bar that is not
// attached is left alone; the process-wide MoveMode flag is set all the same.
//
// The bars and the timer are narrow interfaces: the windows attach their Qt status bars,
// the start-up gives a Qt timer, tests give fakes. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/scoped_ptr.hpp>

namespace Qor {

// One status bar as the status texts write it. Texts are code page 932.
class TStatusPanels {
public:
    virtual ~TStatusPanels() = default;
    virtual void SetPanelText(int panel, const std::string& text) = 0;
};

// The clear timer.
class TStatusTimer {
public:
    virtual ~TStatusTimer() = default;
    // Fires `onTimer` every `milliseconds` until stopped (restarting resets the count).
    virtual void Start(int milliseconds) = 0;
    virtual void Stop() = 0;
    virtual bool Enabled() const = 0;
    std::function<void()> onTimer;
};

class classStatusBars : boost::noncopyable {
public:
    static constexpr int DefaultInterval = 3000;

    // Attaches both bars (either may be null) and takes the clear timer (disabled; a timer
    // that never fires when none is given).
    classStatusBars(TStatusPanels* mainBar, TStatusPanels* mapBar,
                    std::unique_ptr<TStatusTimer> timer = nullptr);
    // Stops the timer and forgets both bars.
    virtual ~classStatusBars();

    void SetMainStatusBar(TStatusPanels* bar) { mainBar_ = bar; }
    void SetMapStatusBar(TStatusPanels* bar) { mapBar_ = bar; }
    TStatusPanels* MainStatusBar() const { return mainBar_; }
    TStatusPanels* MapStatusBar() const { return mapBar_; }

    void StartClearTimer(int milliseconds);
    void SetMainText(const std::string& text);
    void SetMapText(const std::string& text);
    void SetMainTextTimed(const std::string& text, int milliseconds);
    void SetMapTextTimed(const std::string& text, int milliseconds);
    // Panel 1 of the main bar shows the mode; MoveMode := moving. Answers `moving`.
    bool SetMoveMode(bool moving);
    // The application's current hint goes to both message panels.
    void ShowHint(const std::string& hint);
    // The timer's handler: stops it and empties both message panels.
    void ClearTexts();

    TStatusTimer& Timer() { return *timer_; }

    static const std::string& MoveText();   // "移動"
    static const std::string& SpeakText();  // "発言"

private:
    TStatusPanels* mainBar_ = nullptr;
    TStatusPanels* mapBar_ = nullptr;
    std::unique_ptr<TStatusTimer> timer_;
};

// The process's status bars: made by the start-up before any window, freed at exit.
extern boost::scoped_ptr<classStatusBars> StatusBars;

} // namespace Qor
