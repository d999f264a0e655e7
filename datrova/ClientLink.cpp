/*
 * Builds the Get macro and hands macros to the client through a TClientLink. SendMacro makes one
 * attempt that may start the client program. It then retries without the program until the answer
 * is other than NoClient or the deadline passes. TSocketLink maps the platform sender's results
 * onto TSendAnswer.
 */
#include "datrova/ClientLink.h"

#include "foundation/MacroSocket.h"
#include "platform/Clock.h"
#include "platform/Fs.h"
#include "platform/MacroSender.h"

namespace Datrova {

std::optional<std::vector<std::string>> GetMacro(const std::string& itemName)
{
    // Any control byte, including tab, CR, LF and NUL, makes the name unusable.
    for (const char c : itemName)
        if (static_cast<unsigned char>(c) < 0x20)
            return std::nullopt;
    return std::vector<std::string>{"Command=Get", itemName};
}

bool SendMacro(TClientLink& link, const std::vector<std::string>& lines, const std::string& clientProgram,
               const std::function<void()>& wait)
{
    TSendAnswer answer = link.Send(lines, clientProgram);
    Platform::Clock& clock = Platform::Clock::Current();
    // Only NoClient keeps the loop going; Taken, StartFailed and Refused end it at once.
    const long long until = clock.NowMs() + 60'000;
    while (answer == TSendAnswer::NoClient && clock.NowMs() < until) {
        if (wait)
            wait();
        clock.SleepMs(100);
        // Retries pass no program, so the client is started at most once per SendMacro.
        answer = link.Send(lines, std::string());
    }
    return answer == TSendAnswer::Taken;
}

namespace {

class TSocketLink final : public TClientLink {
public:
    explicit TSocketLink(std::string socketPath) : socketPath_(std::move(socketPath)) {}

    TSendAnswer Send(const std::vector<std::string>& lines, const std::string& clientProgram) override
    {
        Platform::Macro::SendOptions options;
        if (!clientProgram.empty()) {
            try {
                // A path that cannot be converted ends the attempt as StartFailed without sending
                // anything.
                options.startProgram = Platform::Fs::Native(clientProgram);
            } catch (const std::exception&) {
                return TSendAnswer::StartFailed;
            }
            // Started, not waited for: the caller retries and keeps its window painted.
            options.retryForMs = 0;
        }
        switch (Platform::Macro::Send(socketPath_, lines, options)) {
        case Platform::Macro::SendResult::Delivered:
            return TSendAnswer::Taken;
        case Platform::Macro::SendResult::NoServer:
            return TSendAnswer::NoClient;
        case Platform::Macro::SendResult::StartFailed:
            return TSendAnswer::StartFailed;
        // Every other sender result counts as Refused.
        default:
            return TSendAnswer::Refused;
        }
    }

private:
    std::string socketPath_;
};

}  // namespace

std::unique_ptr<TClientLink> MakeSocketLink(const std::string& clientFolder)
{
    return std::make_unique<TSocketLink>(MacroSocket::SocketPath(clientFolder));
}

}  // namespace Datrova
