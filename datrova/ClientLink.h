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

// The two things Datrova needs of the client: one attempt to hand it a macro, and starting it.
class TClientLink {
public:
    virtual ~TClientLink() = default;
    // One attempt: true when a client took the macro (code page 932 lines).
    virtual bool TrySend(const std::vector<std::string>& lines) = 0;
    // Starts the client program (code page 932 path), detached, with no arguments.
    virtual bool StartClient(const std::string& program) = 0;
};

// Hands the macro to the client. When no client answers, the client program is started and the
// macro offered again every 100 ms for up to 60 s (on the process's clock), with `wait` called
// between the attempts (the window repaints there). True when a client took it.
bool SendMacro(TClientLink& link, const std::vector<std::string>& lines, const std::string& clientProgram,
               const std::function<void()>& wait = {});

// The link over the client's user-private macro socket; starts the client with an argument
// list, never through a shell.
std::unique_ptr<TClientLink> MakeSocketLink();

}  // namespace Datrova
