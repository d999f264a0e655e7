/*
 * Forwards each protocol-site and character-services call to the aggregate's part that is current
 * at that moment, doing nothing (or answering -1) when the part is null. Install makes the site at
 * most once per aggregate and runs ConnectParts so the movement, list mode and auto-unequip
 * receive it. Connection calls take a shared reference from the slot for the length of the call,
 * so a world transfer's swap never frees a connection that is still in use.
 */
#include "client/characters/CharacterSite.h"

#include "client/characters/CommonData.h"
#include "client/log/Debug.h"
#include "client/log/HtmlLog.h"

namespace Qor {

classCharacterSite::classCharacterSite(classCommonData& common) : common_(common) {}

classCharacterSite::~classCharacterSite() = default;

classCharacterSite& classCharacterSite::Install(classCommonData& common)
{
    // A second Install finds the site and returns it without reconnecting the parts.
    if (!common.site) {
        common.site.reset(new classCharacterSite(common));
        common.ConnectParts();
    }
    return *common.site;
}

std::shared_ptr<classConnection> classCharacterSite::Connection()
{
    std::shared_ptr<classConnection> current = common_.connection.Get();
    if (!current) {
        // Never null for the protocol code: a character without one gets a fresh one.
        current = NewConnection();
        // The empty previous value that Swap returns is dropped; `current` still holds the
        // reference handed to the caller.
        common_.connection.Swap(current);
    }
    return current;
}

std::shared_ptr<classConnection> classCharacterSite::NewConnection()
{
    auto next = std::make_shared<classConnection>(&common_);
    // Wired to the log and the trace before it is handed out, so its first system lines and sends
    // are already recorded.
    common_.ConnectConnection(*next);
    return next;
}

std::shared_ptr<classConnection> classCharacterSite::ReplaceConnection(std::shared_ptr<classConnection> next)
{
    // Answers the connection that was in place; it stays alive as long as any caller still holds
    // it.
    return common_.connection.Swap(std::move(next));
}

void classCharacterSite::AddSystemMessage(const std::string& text, bool ok, bool lineBreak, bool timeStamp)
{
    if (common_.htmlLog)
        common_.htmlLog->AddSystemMessage(text, ok, lineBreak, timeStamp);
}

void classCharacterSite::AddReceivedLine(const std::string& line)
{
    if (common_.htmlLog)
        common_.htmlLog->AddReceivedLine(line);
}

void classCharacterSite::FlushLog()
{
    if (common_.htmlLog)
        common_.htmlLog->Flush();
}

void classCharacterSite::TraceRecvBlockStart()
{
    if (common_.debug)
        common_.debug->TraceRecvBlockStart();
}

void classCharacterSite::TraceRecvLine(const std::string& line)
{
    if (common_.debug)
        common_.debug->TraceRecvLine(line);
}

void classCharacterSite::ClearSpriteSizes()
{
    // The key holds the map lock for the whole clear; an aggregate without a map builder skips it.
    classLockObjectKey<classMakeMapLink> map(common_.makeMap);
    if (map.Get())
        map->ClearObjectSizes();
}

void classCharacterSite::ClearExMoveRecv()
{
    if (common_.moveCommand)
        common_.moveCommand->SetExMoveRecv(false);
}

void classCharacterSite::StopBgm()
{
    // Only the active tab's music is heard; another character's music is only a name.
    if (common_.flags && !common_.flags->active.load())
        return;
    if (classBgmPlayerLink* player = ThreadNeighbours::BgmPlayer())
        player->Stop();
}

int classCharacterSite::Send(const std::string& text)
{
    // A blocked character gets the same -1 as one that is not connected.
    if (common_.flags && common_.flags->blocked.load())
        return -1;
    const std::shared_ptr<classConnection> current = common_.connection.Get();
    return current ? current->Send(text) : -1;
}

void classCharacterSite::CloseConnection()
{
    if (const std::shared_ptr<classConnection> current = common_.connection.Get())
        current->Close();
}

void classCharacterSite::SendStatusBarMap(const std::string& text)
{
    if (common_.sendToUI)
        common_.sendToUI->SendStatusBarMap(text);
}

} // namespace Qor
