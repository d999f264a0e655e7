// The character's siblings as its protocol code and its key-driven parts reach them.
//
// classCharacterSite implements, over the character's aggregate, both the narrow interface
// of the world transfer and the new-character dialogue (classProtocolSite) and that of the
// movement, the list mode and the auto-unequip (classCharacterServices): the current
// connection and its swap, the log, the traffic trace, the notifications, and what a change
// of world resets. Every call reaches the part that is current at that moment and does
// nothing where a part is missing.
//
// One per character, owned by the aggregate (`site`): Install makes it on the main thread
// when the character first needs it (its first connection thread, or the new-character
// dialogue) and hands it to the parts.
#pragma once

#include "client/characters/Neighbours.h"
#include "client/characters/TransportCharacter.h"

#include <memory>
#include <string>

namespace Qor {

class classCommonData;

class classCharacterSite : public classProtocolSite, public classCharacterServices {
public:
    explicit classCharacterSite(classCommonData& common);
    ~classCharacterSite() override;

    // The aggregate's site, made and handed to the parts when it has none yet. Main thread.
    static classCharacterSite& Install(classCommonData& common);

    // ---- classProtocolSite ----
    std::shared_ptr<classConnection> Connection() override;
    std::shared_ptr<classConnection> NewConnection() override;
    std::shared_ptr<classConnection> ReplaceConnection(std::shared_ptr<classConnection> next) override;
    void AddSystemMessage(const std::string& text, bool ok, bool lineBreak, bool timeStamp) override;
    void AddReceivedLine(const std::string& line) override;
    void FlushLog() override;
    void TraceRecvBlockStart() override;
    void TraceRecvLine(const std::string& line) override;
    void ClearSpriteSizes() override;
    void ClearExMoveRecv() override;
    void StopBgm() override;

    // ---- classCharacterServices ----
    // Refused (-1) while the character is blocked.
    int Send(const std::string& text) override;
    void CloseConnection() override;
    void SendStatusBarMap(const std::string& text) override;

private:
    classCommonData& common_;
};

} // namespace Qor
