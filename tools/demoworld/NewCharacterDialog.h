// Creating a character on a demo world: the questions a world asks after "#open newuser".
//
//   client -> world  "#open newuser", "#version-cli V"
//   world -> client  "DM > Please enter your name (within 31 letters):"     client: the name
//                    "DM > Please enter your password (within 6 letters):"  client: the password
//                    "DM > Plese enter your E-Mail address:"                 client: the address
//                    "DM > OK ? [y/n]"                                        client: "y"; "n" asks
//                                                                             again from the name
//   world -> client  the rules' lines before the ID, "#set-user-id ID", the lines after it
//   client -> world  the log-in switch block: the new character logs in (its name, land and
//                    area come back as after "#open ID"), through whichever handler ends
//                    switch blocks on the server (the built-in one, or InstallPlay's)
//
// Control lines of the client (those that begin with "#") and empty lines are no answers.
// Every other "#open" logs in as the built-in handler does. The answers are arbitrary texts,
// which no handler keyed by command can catch, so the dialogue listens on the server's trace:
// install it before Start, and hand over a trace of your own to be called after it.
#pragma once

#include "tools/demoworld/Server.h"

#include <functional>
#include <string>
#include <vector>

namespace DemoWorld {

struct NewCharacterRules {
    std::string id = "new-0001";  // the ID handed out, as it stands after "#set-user-id "
    bool handOutId = true;        // false: after "y" the world says nothing more
    std::string promptTail;       // text that follows each prompt on its line
    std::vector<std::string> beforeId;  // sent with the ID, before it
    std::vector<std::string> afterId;   // sent with the ID, after it
    std::string land;  // where the new character starts (empty: the scenario guest's)
    std::string area;
};

// The four prompts, byte for byte.
extern const char* const NamePrompt;
extern const char* const PasswordPrompt;
extern const char* const MailPrompt;
extern const char* const ConfirmPrompt;

void InstallNewCharacterDialog(Server& server, NewCharacterRules rules = {},
                               std::function<void(const TraceEvent&)> nextTrace = {});

} // namespace DemoWorld
