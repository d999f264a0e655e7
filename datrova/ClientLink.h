// How Datrova hands a macro to the client: the "Get" macro of an item, and the link that
// carries it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Datrova {

// The macro that asks the client to pick an item up: "Command=Get" and the item name. None
// for a name that holds a byte below 0x20 (a multi-line field would send one command a line).
std::optional<std::vector<std::string>> GetMacro(const std::string& itemName);

enum class TSendAnswer {
    Taken,        // a client took the macro
    NoClient,     // nobody listens (yet)
    StartFailed,  // the client program could not be started
    Refused,      // a client was reached but did not take it, or may not be trusted
};

// One attempt to hand the client a macro (code page 932 lines). With a client program (code
// page 932 path), a link that finds no client starts it (detached, no arguments) and answers
// NoClient without waiting for it.
class TClientLink {
public:
    virtual ~TClientLink() = default;
    virtual TSendAnswer Send(const std::vector<std::string>& lines, const std::string& clientProgram) = 0;
};

// Hands the macro to the client. When no client answers, the client program is started and the
// macro offered again every 100 ms for up to 60 s (on the process's clock), with `wait` called
// between the attempts (the window repaints there). True when a client took it.
bool SendMacro(TClientLink& link, const std::vector<std::string>& lines, const std::string& clientProgram,
               const std::function<void()>& wait = {});

// The link over the macro socket of the client whose program folder is `clientFolder` (code
// page 932), through the shared sender of the platform layer.
std::unique_ptr<TClientLink> MakeSocketLink(const std::string& clientFolder);

}  // namespace Datrova
