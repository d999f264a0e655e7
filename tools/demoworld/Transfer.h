// Moving a character between two demo worlds.
//
// The client drives the move; the worlds only answer:
//
//   source -> client  "#ch-srv HOST PORT"   go to that world (a test pushes it: ChangeServerLine)
//   client -> target  "#reserve ID"         answered "#rsv-ok", "#rsv-no", "#x" or not at all
//   client -> source  "#trans HOST PORT"    answered "#trs-ok", "#trs-no", "#x" or not at all
//   client -> target  "#ch-srv-ok"          the reserved character is taken; the client's log-in
//                                           switch block then logs it in as after "#open ID"
//   client -> either  "#no-srv", "#ch-srv-no"   the client gave up; only recorded
//
// A target accepts only an ID that its scenario lets log in. "#x" is the world's log-out line;
// the world leaves the connection open after it, so a client that does not take "#x" for a
// refusal goes on waiting. Install the handlers before the test talks to the world; they
// replace nothing of the log-in.
#pragma once

#include "tools/demoworld/Server.h"

#include <string>
#include <vector>

namespace DemoWorld {

// How a world answers a request of the move.
enum class Verdict {
    Accept,  // "#rsv-ok" / "#trs-ok"
    Refuse,  // "#rsv-no" / "#trs-no"
    LogOut,  // "#x"
    Silent,  // no answer at all
};

struct TransferRules {
    Verdict verdict = Verdict::Accept;
    // Lines sent just before the answer (chatter that the client must not take for one).
    std::vector<std::string> beforeVerdict;
};

// The target side: "#reserve" and "#ch-srv-ok".
void InstallTransferTarget(Server& server, TransferRules rules = {});
// The source side: "#trans".
void InstallTransferSource(Server& server, TransferRules rules = {});

// "#ch-srv HOST PORT"; without a port (port 0) "#ch-srv HOST".
std::string ChangeServerLine(int port, const std::string& host = "127.0.0.1");

} // namespace DemoWorld
