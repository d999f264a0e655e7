// The demo world as karvel-demoworld runs it: the play world (Play.h) with its music and
// status, the new-character dialogue (NewCharacterDialog.h), and a second world beside it, so
// that a character can travel between the two (Transfer.h): the gate in the south-east corner
// of either world sends it to the other one.
#pragma once

#include "tools/demoworld/Server.h"

#include <functional>
#include <memory>
#include <string>

namespace DemoWorld {

class DemoWorlds {
public:
    // The first world speaks the scenario; the second one the same, in another land.
    explicit DemoWorlds(const Scenario& scenario);
    // Starts the first world on 127.0.0.1:port (0: any free port) and the second one on any
    // free port. `trace` sees the events of both (the world's number, 1 or 2, beside each).
    void Start(int port, std::function<void(int world, const TraceEvent&)> trace = {});
    void Stop();

    Server& First() { return *first_; }
    Server& Second() { return *second_; }

    // The land of the second world (code page 932).
    static std::string SecondLand();

private:
    std::unique_ptr<Server> first_;
    std::unique_ptr<Server> second_;
};

} // namespace DemoWorld
