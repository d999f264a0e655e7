// The real client playing in the demo world: what the tests of its windows set up when a
// world's lines are to reach them (after ClientTestEnvironment has made the program folder).
#pragma once

#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"

namespace TestSupport {

// Starts `server` on a free port with the demo's play, registers the character "a" for it in
// the program folder at `root`, starts the client and opens the character. Answers the main
// window once the character is in the world (the server's client 1), or null when it never
// came there.
inline Qor::TFormMain* StartInTheDemoWorld(const TempDir& root, DemoWorld::Server& server)
{
    DemoWorld::InstallPlay(server);
    server.Start(0);
    RegisterCharacter(root, "a", server.Port());
    Qor::TFormMain* form = Qor::ClientStartUp::Start();
    if (!form)
        return nullptr;
    form->CharacterMenuClick(0);
    const bool inWorld = QtTestSupport::WaitQt([&] {
        const auto state = server.State(1);
        return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
    });
    return inWorld ? form : nullptr;
}

} // namespace TestSupport
