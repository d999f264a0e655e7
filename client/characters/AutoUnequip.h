// Taking the weapon off before a system spell.
//
// With Automation/AutoUnequipSystemMagic on, the main window's system-spell commands do not
// cast at once: they Remember the spell and send "unequip", and the server lists the
// equipment that can be taken off. The connection thread then answers that list here
// (FilterLine): when item 1 is a weapon ("[Wpn]") the answer is "1" (take it off), the spell
// and, with Automation/AutoEquipSystemMagic on, "equip" and the weapon's name; for any other
// item 1 the list is cancelled with "." and the spell cast; when nothing can be taken off the
// spell is cast at once. The lines of this exchange never reach the log.
//
// A request lives 5000 ms from its last Remember (several quick ones count up but keep only
// the last spell text); the re-equip confirmation is awaited 5000 ms.
//
// Threads: Remember runs on the main thread, everything else on the connection thread. The
// fields sit behind one mutex, which is never held while a text is sent.
#pragma once

#include "client/characters/CharacterBase.h"

#include <atomic>
#include <mutex>
#include <string>

class classBRegexp;

namespace Qor {

class classCharacterServices;

class classAutoUnequip : public classCharacterBase {
public:
    static constexpr int LapseMs = 5000;

    // What FilterLine makes of a received line.
    enum class TVerdict {
        Pass,          // not part of the exchange: the line goes on through the other rules
        Drop,          // consumed: neither logged nor handled further
        DropWithNext,  // consumed, and so is the next line of the batch (the server's prompt
                       // after the list): the caller traces it and skips it
    };

    explicit classAutoUnequip(classCommonData* common, classCharacterServices* services = nullptr);
    ~classAutoUnequip() override;

    // Where the answers are sent; null for nowhere.
    void SetServices(classCharacterServices* services) noexcept { services_.store(services); }

    // Main thread: a spell command ("cast\nwizard eye", without the final line end) that
    // waits for the equipment list; the caller sends "unequip" next.
    void Remember(const std::string& command, bool reequip);

    // The rules of the batch processing for one received line, applied before every other
    // rule: `plainText` is the line without its markup, `nextLine` the batch's next line (null
    // at the end of the batch). `regexp` is the connection thread's own matcher.
    TVerdict FilterLine(classBRegexp& regexp, const std::string& plainText, const std::string* nextLine);

    // A remembered spell waits for its answer (lapses after 5000 ms).
    bool IsPending();
    // The re-equip was sent and its confirmation is awaited (lapses after 5000 ms).
    bool IsWaitingEquip();
    // The server's equipment list is being received.
    bool IsListOpen() const noexcept { return listOpen_.load(); }

    // The answers; each uses up one request.
    void AnswerList(const std::string& item);  // item 1 is the weapon `item`
    void AnswerNothingToUnequip();             // item 1 is no weapon
    void AnswerNoList();                       // nothing can be taken off

private:
    void Send(const std::string& text);
    void UseRequest();
    static long long Now();

    std::atomic<classCharacterServices*> services_;
    std::mutex lock_;
    int count_ = 0;
    long long countUntil_ = 0;
    bool waitEquip_ = false;
    long long waitUntil_ = 0;
    std::string command_;
    bool reequip_ = false;
    std::atomic<bool> listOpen_{false};
};

} // namespace Qor
