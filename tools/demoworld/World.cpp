/*
 * Builds two demo worlds from one scenario, the second moved into another land, and runs them side
 * by side so that each one's gate leads to the other. Start installs the dialogue on both, starts
 * both servers, then installs play and both sides of the transfer on each; Stop stops the first,
 * then the second.
 */
#include "tools/demoworld/World.h"

#include "platform/Cp932.h"
#include "tools/demoworld/NewCharacterDialog.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Transfer.h"

namespace DemoWorld {

namespace {

// Works on a copy: the guest and every character are put into the second land and its area, and
// the welcome becomes a single line of its own, so both worlds hold the same characters in
// different places.
Scenario SecondScenario(Scenario scenario)
{
    scenario.guest.land = DemoWorlds::SecondLand();
    scenario.guest.area = Platform::Cp932::FromUtf8OrThrow("港町");
    for (Character& c : scenario.characters) {
        c.land = scenario.guest.land;
        c.area = scenario.guest.area;
    }
    scenario.welcome = {Platform::Cp932::FromUtf8OrThrow("DM > /*c=blue*/となりの国/*.*/の港町に着いた。")};
    return scenario;
}

} // namespace

DemoWorlds::DemoWorlds(const Scenario& scenario)
    : first_(std::make_unique<Server>(scenario)), second_(std::make_unique<Server>(SecondScenario(scenario)))
{
}

std::string DemoWorlds::SecondLand()
{
    return Platform::Cp932::FromUtf8OrThrow("となりの国");
}

void DemoWorlds::Start(int port, std::function<void(int world, const TraceEvent&)> trace)
{
    // The dialogue listens on the trace, so it comes before the start; the play world needs
    // the other world's port for its gate, so it comes after.
    for (int world : {1, 2}) {
        std::function<void(const TraceEvent&)> next;
        // Without a trace, next stays empty and the dialogue gets no listener.
        if (trace)
            next = [trace, world](const TraceEvent& event) { trace(world, event); };
        InstallNewCharacterDialog(world == 1 ? *first_ : *second_, {}, next);
    }
    first_->Start(port);
    second_->Start(0);
    for (int world : {1, 2}) {
        Server& here = world == 1 ? *first_ : *second_;
        PlayRules rules;
        rules.music = "town";
        rules.statusAtLogIn = true;
        // Read after both Start calls, so it is the port actually bound even when 0 was asked for.
        rules.gatePort = (world == 1 ? *second_ : *first_).Port();
        InstallPlay(here, rules);
        InstallTransferSource(here);
        InstallTransferTarget(here);
    }
}

void DemoWorlds::Stop()
{
    first_->Stop();
    second_->Stop();
}

} // namespace DemoWorld
