// The main window as a character's parts see it, for tests and benchmarks that
// have no real one: the application state in settable flags, a log view when
// one is given, fixed tabs, and nothing done for the rest. A test that records
// a call overrides only that call.
#pragma once

#include "client/characters/MainWindowHooks.h"

#include <atomic>
#include <string>
#include <vector>

namespace TestSupport {

class StubMainWindow : public Qor::MainWindowHooks {
public:
  // The state queries may come from a connection thread.
  std::atomic<bool> active{true}, minimized{false}, visible{true},
      foreground{true};
  bool scrollStop = false;
  Qor::classIeView *logView = nullptr;
  std::vector<std::string> tabs; // set before any character runs

  bool ApplicationActive() const override { return active; }
  bool ApplicationMinimized() const override { return minimized; }
  bool MainWindowVisible() const override { return visible; }
  bool ForegroundIsActiveWindow() const override { return foreground; }
  Qor::classIeView *LogView() override { return logView; }
  bool LogScrollStop() const override { return scrollStop; }
  int TabCount() const override { return static_cast<int>(tabs.size()); }
  std::string TabText(int index) const override { return tabs.at(index); }
  void RedrawTab(int) override {}
  void SetMapStatusText(const std::string &) override {}
  void SetMainStatusTextTimed(const std::string &, int) override {}
  void FlashTaskBar() override {}
};

} // namespace TestSupport
