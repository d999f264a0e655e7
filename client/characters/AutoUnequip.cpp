/*
 * Intercepts the server's unequip exchange before a remembered system spell is cast and answers it
 * on the connection thread. Remember opens a request on the main thread. FilterLine sees each
 * received line, marks the list open on "#list", matches item 1 with kItemOnePattern and calls one
 * of the Answer methods, each of which sends a reply and uses up one request. Requests and the
 * re-equip wait lapse LapseMs after they were set. Shared fields sit under lock_, and listOpen_
 * and services_ are atomics.
 */
#include "client/characters/AutoUnequip.h"

#include "client/characters/CommonData.h"
#include "client/characters/Neighbours.h"
#include "client/characters/OwnMatch.h"
#include "client/config/Config.h"
#include "foundation/BRegexp.h"
#include "foundation/TextUtils.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"

namespace Qor {

namespace {

// Item 1 of the equipment list: group 1 its name, group 2 its kind.
constexpr const char* kItemOnePattern = R"(/\[ 1\] (.{0,32})Wp.*?\[(Wpn|Arm|Acr)\]/)";

// The server's texts that the exchange looks for, in code page 932.
struct TUnequipTexts {
    std::string cannotUnequip;   // nothing can be taken off
    std::string nothingEquipped; // nothing is equipped
    std::string choosePrompt;    // the prompt after the list
    std::string equipped;        // the confirmation of the re-equip
};

// The texts are converted once, on first use; FromUtf8OrThrow lets a failed conversion escape from
// that first call.
const TUnequipTexts& UnequipTexts()
{
    // Never destroyed: a connection thread may still use it while exit() runs the static
    // destructors, before the exit hook has stopped the threads.
    static const TUnequipTexts& texts = *new TUnequipTexts{
        Platform::Cp932::FromUtf8OrThrow("装備を外せません"),
        Platform::Cp932::FromUtf8OrThrow("なにも装備していません"),
        Platform::Cp932::FromUtf8OrThrow("外す装備を選択して下さい"),
        Platform::Cp932::FromUtf8OrThrow("を装備した"),
    };
    return texts;
}

using Platform::Cp932::Contains;

} // namespace

classAutoUnequip::classAutoUnequip(classCommonData* common, classCharacterServices* services)
    : classCharacterBase(common), services_(services)
{
}

classAutoUnequip::~classAutoUnequip() = default;

long long classAutoUnequip::Now()
{
    return Platform::Clock::Current().NowMs();
}

// A lapsed count starts again from zero. With Remember at 0 ms, count_ is 1 until 5000; again at
// 3000 gives 2 until 8000; a call at 9000 resets it and gives 1 until 14000.
void classAutoUnequip::Remember(const std::string& command, bool reequip)
{
    std::lock_guard key(lock_);
    const long long now = Now();
    if (now > countUntil_)
        count_ = 0;
    command_ = command;
    reequip_ = reequip;
    ++count_;
    countUntil_ = now + LapseMs;
    // A list left open by an earlier exchange is closed, so its lines are not taken for this
    // request.
    listOpen_.store(false);
}

bool classAutoUnequip::IsPending()
{
    std::lock_guard key(lock_);
    if (count_ == 0)
        return false;
    // Checks the lapse only when a request is counted, and clears it once lapsed, so later calls
    // return at the first test.
    if (Now() > countUntil_)
        count_ = 0;
    return count_ != 0;
}

bool classAutoUnequip::IsWaitingEquip()
{
    std::lock_guard key(lock_);
    if (!waitEquip_)
        return false;
    if (Now() > waitUntil_)
        waitEquip_ = false;
    return waitEquip_;
}

void classAutoUnequip::UseRequest()
{
    std::lock_guard key(lock_);
    // Stops at zero, so an answer sent after the request lapsed does not drive the count negative.
    if (count_ > 0)
        --count_;
}

void classAutoUnequip::Send(const std::string& text)
{
    if (classCharacterServices* services = services_.load())
        services->Send(text);  // the result does not change the exchange
}

void classAutoUnequip::AnswerList(const std::string& item)
{
    std::string text;
    {
        std::lock_guard key(lock_);
        // With command_ "cast\nwizard eye" and item "Sword", the reply is "1\ncast\nwizard
        // eye\nequip Sword\n", and the confirmation wait starts.
        if (reequip_ && common->config.Automation->AutoEquipSystemMagic.load()) {
            text = "1\n" + command_ + "\nequip " + item + "\n";
            waitEquip_ = true;
            waitUntil_ = Now() + LapseMs;
        } else {
            text = "1\n" + command_ + "\n";
        }
    }
    // Sent after the lock is released, so the lock is never held across the send.
    Send(text);
    UseRequest();
}

void classAutoUnequip::AnswerNothingToUnequip()
{
    std::string command;
    {
        std::lock_guard key(lock_);
        command = command_;
    }
    // The leading "." cancels the list, and then the spell is cast.
    Send(".\n" + command + "\n");
    UseRequest();
}

void classAutoUnequip::AnswerNoList()
{
    std::string command;
    {
        std::lock_guard key(lock_);
        command = command_;
    }
    Send(command + "\n");
    UseRequest();
}

classAutoUnequip::TVerdict classAutoUnequip::FilterLine(classBRegexp& regexp, const std::string& plainText,
                                                        const std::string* nextLine)
{
    if (IsPending()) {
        // "#list" counts only while a request is pending; otherwise it falls through and passes.
        if (plainText == "#list") {
            listOpen_.store(true);
            return TVerdict::Drop;
        }
        if (Contains(plainText, UnequipTexts().cannotUnequip) || Contains(plainText, UnequipTexts().nothingEquipped) ||
            Contains(plainText, "Can not unequip.")) {
            AnswerNoList();
            return TVerdict::Drop;
        }
    }

    if (listOpen_.load()) {
        // Get(0) and Get(1) hold the pattern's groups 1 and 2. The name group is padded up to the
        // "Wp", so its trailing blanks are trimmed before it is sent.
        if (IsPending() && OwnMatch(regexp, plainText, kItemOnePattern) && regexp.Groups->Count >= 2) {
            const std::string kind = regexp.Groups->Get(1)->Text;
            if (kind == "Wpn")
                AnswerList(TrimBlanksRight(regexp.Groups->Get(0)->Text));
            else
                AnswerNothingToUnequip();
        } else if (plainText == "#end-list") {
            listOpen_.store(false);
            // The prompt line after "#end-list" is consumed along with it only when it matches
            // either text; otherwise the next line is judged on its own.
            if (nextLine && (Contains(*nextLine, UnequipTexts().choosePrompt) ||
                             Contains(*nextLine, "Input item number to unequip.")))
                return TVerdict::DropWithNext;
        }
        // While the list is open, every line is dropped, even one that matches nothing.
        return TVerdict::Drop;
    }

    // The wait is cleared on the first matching confirmation, so a later one passes to the log.
    if (IsWaitingEquip() && Contains(plainText, UnequipTexts().equipped)) {
        std::lock_guard key(lock_);
        waitEquip_ = false;
        return TVerdict::Drop;
    }
    return TVerdict::Pass;
}

} // namespace Qor
