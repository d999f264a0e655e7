#include "client/characters/Connection.h"

#include "client/characters/CommonData.h"
#include "client/config/Config.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "platform/Exception.h"

#include <algorithm>
#include <array>

namespace Qor {

namespace {

// "送信エラー"
const std::string kSendError = "\x91\x97\x90\x4D\x83\x47\x83\x89\x81\x5B";

// "受信した行が長すぎるため、1048576 バイトで区切りました。"
std::string OverlongLineMessage()
{
    // Never destroyed: a connection thread may still use it while exit() runs the static
    // destructors, before the exit hook has stopped the threads.
    static const std::string& text = *new std::string(Platform::Cp932::FromUtf8OrThrow(
        "受信した行が長すぎるため、" + std::to_string(classLineFramer::MaxCarry) + " バイトで区切りました。"));
    return text;
}

// The bytes that end a run of plain bytes: NUL, LF and CR.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> special{};
    special[0x00] = special[0x0A] = special[0x0D] = true;
    return special;
}();

bool ClosedHere(const Platform::ESocketError& error)
{
    using Reason = Platform::ESocketError::Reason;
    return error.Why() == Reason::Closed || error.Why() == Reason::NotConnected;
}

} // namespace

// ---- classLineFramer ------------------------------------------------------------------------

void classLineFramer::Clear() noexcept
{
    carry_.clear();
    afterCr_ = false;
}

void classLineFramer::AppendToCarry(const char* data, std::size_t size, std::vector<std::string>& lines,
                                    Result& result)
{
    while (size > 0) {
        // carry_ never holds more than MaxCarry bytes between calls; take at most one byte
        // beyond that, so that a cut never moves more than two bytes.
        const std::size_t take = std::min(size, MaxCarry + 1 - carry_.size());
        carry_.append(data, take);
        data += take;
        size -= take;
        if (carry_.size() > MaxCarry) {
            std::size_t cut = Platform::Cp932::SafeCut(carry_, MaxCarry);
            if (cut == 0)
                cut = MaxCarry;
            lines.push_back(carry_.substr(0, cut));
            carry_.erase(0, cut);
            ++result.lines;
            ++result.forced;
        }
    }
}

classLineFramer::Result classLineFramer::Feed(std::string_view bytes, std::vector<std::string>& lines)
{
    Result result;
    if (bytes.empty()) {
        // The end of the stream: what was carried is the last line.
        afterCr_ = false;
        if (!carry_.empty()) {
            lines.push_back(std::move(carry_));
            carry_.clear();
            ++result.lines;
        }
        return result;
    }

    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* run = p;
        while (p < end && !kSpecial[static_cast<unsigned char>(*p)])
            ++p;
        if (p > run) {
            AppendToCarry(run, static_cast<std::size_t>(p - run), lines, result);
            afterCr_ = false;
        }
        if (p == end)
            break;
        const char c = *p++;
        if (c == '\0')
            continue;  // dropped; a CR before it still pairs with an LF after it
        if (c == '\n' && afterCr_) {
            afterCr_ = false;  // the second half of a CR LF pair
            continue;
        }
        afterCr_ = (c == '\r');
        lines.push_back(std::move(carry_));
        carry_.clear();
        ++result.lines;
    }
    return result;
}

// ---- settings of the log-in block ---------------------------------------------------------

TLoginSwitchSettings TLoginSwitchSettings::From(const classConfig& config)
{
    TLoginSwitchSettings settings;
    settings.mapUpdateTime = config.Map->MapUpdateTime.load();
    settings.statusUpdateTime = config.Status->StatusUpdateTime.load();
    settings.autoBoardAfterTrans = config.Automation->AutoBoardAfterTrans.load();
    settings.autoFloorItemAfterTrans = config.Automation->AutoFloorItemAfterTrans.load();
    settings.dispMagicClientSide = config.Map->DispMagicClientSide.load();
    return settings;
}

// ---- classConnection ----------------------------------------------------------------------

classConnection::classConnection(classCommonData* common)
    : classCharacterBase(common), buffer_(new char[BufferSize])
{
}

classConnection::~classConnection()
{
    if (socket_.Active())
        Close();
}

bool classConnection::Open(const std::string& host, int port)
{
    if (socket_.Active())
        return true;
    opening_.store(true);
    try {
        socket_.Connect(host, port);
    } catch (const Exception&) {
        opening_.store(false);
        return false;
    }
    opening_.store(false);
    // Nothing of an earlier connection is put in front of this one's first bytes.
    framer_.Clear();
    lines_.clear();
    lastReadHadBytes_ = false;
    return true;
}

bool classConnection::Close()
{
    return socket_.Close();
}

int classConnection::Send(const std::string& text)
{
    return SendText(text, false);
}

int classConnection::SendSecret(const std::string& text)
{
    return SendText(text, true);
}

int classConnection::SendText(const std::string& text, bool secret)
{
    if (!socket_.Active())
        return -1;
    if (classSendTrace* trace = trace_.load()) {
        if (secret)
            trace->TraceSendSecret(text);
        else
            trace->TraceSend(text);
    }
    int result;
    {
        std::lock_guard lock(sendLock_);
        result = WriteAll(text.data(), text.size());
    }
    // After the send lock is gone: adding a log line may wait for the main thread, which
    // may itself be waiting for the send lock.
    if (result < 0 && result != -1)
        AddSystemMessage(kSendError, false);
    return result;
}

int classConnection::WriteAll(const char* data, std::size_t length)
{
    std::size_t written = 0;
    if (length == 0)
        return 0;
    for (int attempt = 0; attempt < SendAttempts; ++attempt) {
        try {
            written += socket_.Write(data + written, length - written);
        } catch (const Platform::ESocketError& error) {
            // Closed by us (another thread) while writing: not a write failure.
            return ClosedHere(error) ? -1 : -2;
        } catch (const Exception&) {
            return -2;
        }
        if (written >= length)
            return 0;
        Platform::Clock::Current().SleepMs(SendPauseMs);
    }
    return static_cast<int>(static_cast<long long>(written) - static_cast<long long>(length));
}

int classConnection::Receive()
{
    lines_.clear();
    lastReadHadBytes_ = false;
    if (!socket_.Active())
        return -1;
    std::size_t count = 0;
    try {
        count = socket_.Read(buffer_.get(), BufferSize);
    } catch (const Platform::ESocketError& error) {
        return ClosedHere(error) || !socket_.Active() ? -1 : -2;
    } catch (const Exception&) {
        return -2;
    }
    if (count == 0)
        Platform::Clock::Current().SleepMs(100);
    lastReadHadBytes_ = count > 0;
    const classLineFramer::Result result = framer_.Feed(std::string_view(buffer_.get(), count), lines_);
    if (result.forced > 0)
        AddSystemMessage(OverlongLineMessage(), false);
    return static_cast<int>(lines_.size());
}

bool classConnection::HasCarry() const noexcept
{
    return framer_.HasCarry() || (lastReadHadBytes_ && lines_.empty());
}

bool classConnection::WaitForData(int ms)
{
    return socket_.WaitForData(ms);
}

void classConnection::AddSystemMessage(const std::string& text, bool ok)
{
    if (classSystemMessageTarget* log = log_.load())
        log->AddSystemMessage(text, ok, true, true);
}

// ---- the log-in switch block ----------------------------------------------------------------

void classConnection::SendLoginSwitches()
{
    TLoginSwitchSettings settings;
    TLoginSwitchFlags flags;
    classCharacterFlags* characterFlags = common ? common->flags.get() : nullptr;
    if (common)
        settings = TLoginSwitchSettings::From(common->config);
    if (characterFlags) {
        flags.boarded = characterFlags->boarded.load();
        flags.floorItem = characterFlags->floorItem.load();
        flags.exMapSize57 = characterFlags->exMapSize57.load();
        flags.exMapStyleTurn = characterFlags->exMapStyleTurn.load();
    }
    const std::string block = LoginSwitches(settings, flags);
    if (characterFlags) {
        // Only a switched-off setting clears its flag (a flag that was clear stays as the
        // main thread may have set it meanwhile).
        if (!settings.autoBoardAfterTrans)
            characterFlags->boarded.store(false);
        if (!settings.autoFloorItemAfterTrans)
            characterFlags->floorItem.store(false);
    }
    Send(block);
}

std::string classConnection::LoginSwitches(const TLoginSwitchSettings& settings, TLoginSwitchFlags& flags)
{
    std::string text;
    text += "#version-cli 05107100\n";
    text += "#map-iv " + std::to_string(settings.mapUpdateTime) + "\n";
    text += "#status-iv " + std::to_string(settings.statusUpdateTime) + "\n";
    if (settings.autoBoardAfterTrans && flags.boarded)
        text += "board\n";
    else
        flags.boarded = false;
    if (settings.autoFloorItemAfterTrans && flags.floorItem)
        text += "floor item\n";
    else
        flags.floorItem = false;
    text += "#ex-switch eagleeye=form\n";
    if (flags.exMapSize57)
        text += "#ex-map size=57\n";
    text += flags.exMapStyleTurn ? "#ex-map style=turn\n" : "#ex-map style=solid\n";
    text += "#ex-switch ex-move-recv=true\n";
    text += "#ex-switch ex-list-mode-end=true\n";
    text += settings.dispMagicClientSide ? "#ex-switch ex-disp-magic=true\n" : "#ex-switch ex-disp-magic=false\n";
    text += "\n";
    return text;
}

} // namespace Qor
