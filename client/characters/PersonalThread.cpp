#include "client/characters/PersonalThread.h"

#include "client/characters/OwnMatch.h"
#include "client/characters/PatternLiteral.h"

#include "client/characters/CharacterSite.h"
#include "client/characters/CommonData.h"
#include "client/characters/KeyState.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/SafeName.h"
#include "client/characters/ServerBounds.h"
#include "client/characters/SharedMemory.h"
#include "client/config/ConfigEx.h"
#include "client/log/Debug.h"
#include "client/log/HtmlLog.h"
#include "client/log/MarkupScan.h"
#include "foundation/Constants.h"
#include "foundation/LockedAppend.h"
#include "foundation/TextUtils.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "platform/Dispatcher.h"
#include "platform/Fs.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace Qor {

namespace {

std::string Sjis(const char* utf8)
{
    return Platform::Cp932::FromUtf8OrThrow(utf8);
}

// The texts of the thread, in code page 932.
struct TTexts {
    std::string connecting = Sjis("サーバーに接続します...");
    std::string noAnswer = Sjis("サーバーからの応答がありません。");
    std::string disconnected = Sjis("サーバーから切断されました。");
    std::string commError = Sjis("通信エラーが発生しました。");
    std::string cutting = Sjis("切断します。");
    std::string idleError = Sjis("受信待ちで例外が発生しました。");
    std::string restart = Sjis("動作がおかしい場合は再起動してください。");
    std::string silence = Sjis("DM から一定時間送信がありませんでした。");
    std::string maybeCut = Sjis("切断されている可能性があります。");
    std::string ended = Sjis("--- 切断しました ---");
    std::string analysis = Sjis("テキストを分析中に例外が発生しました。");
    std::string tellAuthors = Sjis("以下の情報を制作者に伝えてください。");
    std::string version = Sjis("バージョン：");
    std::string message = Sjis("例外メッセージ：");
    std::string analysed = Sjis("解析中の行：");
    // A pattern of the player's lists that cannot be applied to a received line.
    std::string patternFailed1 = Sjis(" の正規表現「");
    std::string patternFailed2 = Sjis("」を受信した行に使えませんでした（");
    std::string patternFailed3 = Sjis("）。この正規表現は一致しなかったものとして扱います。");
    std::string received = Sjis("受信データ");
    std::string position = Sjis("例外位置：");
    std::vector<std::string> mapError = {
        Sjis("マップ描画時に例外が発生しました。"),
        Sjis("グラキャッシュに異常があるかもしれないので、初期化します。"),
        Sjis("このメッセージが出続ける場合は、Karvel を再起動してください。"),
        "",
        Sjis("このエラーが何度も出る場合は、HDD にエラーがある可能性もあります。"),
        Sjis("スキャンディスク、あるいは HDD のエラーチェックを試して下さい。"),
    };
    std::string hintPrefix = Sjis("現在地 ： ");
    std::string hintSeparator = Sjis(" ： ");
    std::string conflict = Sjis("キャラクターが３重状態で消えています。");
    std::string cannotHear = Sjis("この状態では周囲の人の会話を聞くことができません。");
    std::string pleaseMove = Sjis("移動してください。");
    std::string cannotGo = Sjis("DM > 進めません.");
    std::string cannotGoEnglish = "DM > Can not go.";
    std::string arrow = Sjis(" →");
    std::string wideSolidus = Sjis("／");
    std::string wideSpace = Sjis("　");
    // Patterns that hold Japanese text.
    std::string sentTo1 = Sjis("/^DM.*?> (.*?) ?へメッセージを送りました/");
    std::string sentTo2 = Sjis("/^DM.*?> メッセージを ?(.*?) ?に送信しました\\./");
    std::string sentTo3 = R"(/^DM.*?> Your message sent to (.*?)\./)";
};

const TTexts& Texts()
{
    // Never destroyed: a connection thread may still use it while exit() runs the static
    // destructors, before the exit hook has stopped the threads.
    static const TTexts& texts = *new TTexts;
    return texts;
}

const std::string kRuler(28, '-');

using Platform::Cp932::Contains;

// The text from its byte `from` (0-based) on; empty when it is shorter.
std::string From(const std::string& text, std::size_t from)
{
    return text.size() > from ? text.substr(from) : std::string();
}

// A decimal number made of digits only (no sign, no blanks); nullopt when it is none or
// does not fit an int.
std::optional<int> Digits(const std::string& text)
{
    int value = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The first entry of a configured list (from its second on) that matches the text; 0 when
// none does. The list is read under its read key. A pattern of the player's that cannot be
// applied to the text (one the matcher refuses, a search that fails, as one past the match
// limit) counts as not matching: the line goes on as if the pattern were not there, and the
// pattern and the matcher's message are added to `failed`, to be told with the key released.
std::size_t FirstMatch(classBRegexp& regexp, classConfig::ConfigList& list, const std::string& text,
                       std::vector<std::pair<std::string, std::string>>& failed)
{
    classMultiLockReadKey<classConfig::TStringList> key(list);
    for (std::size_t i = 1; i < key->size(); ++i) {
        const std::string& pattern = (*key)[i];
        if (pattern.empty())
            continue;
        try {
            if (MayMatch(regexp, text, pattern) && regexp.IsMatch(text, pattern))
                return i;
        } catch (const Exception& error) {
            if (IsSearchStopped(error))
                return 0;  // the thread is ending: the other patterns would end so too
            failed.emplace_back(pattern, error.Message());
        } catch (const std::exception& error) {
            failed.emplace_back(pattern, error.what());
        }
    }
    return 0;
}

// The land or area of an "#ex-notice" line (after its 16 bytes of head), cut to the longest
// name kept.
std::string PlaceName(const std::string& text)
{
    const std::string name = From(text, 16);
    return name.substr(0, Platform::Cp932::SafeCut(name, ServerBounds::kMaxPlaceNameBytes));
}

std::mutex g_eagleEyeMutex;
ThreadNeighbours::EagleEyeMaker g_eagleEyeMaker;

} // namespace

namespace ThreadNeighbours {

void SetEagleEyeMaker(EagleEyeMaker maker)
{
    std::lock_guard lock(g_eagleEyeMutex);
    g_eagleEyeMaker = std::move(maker);
}

std::unique_ptr<classEagleEyeLink> MakeEagleEye()
{
    EagleEyeMaker maker;
    {
        std::lock_guard lock(g_eagleEyeMutex);
        maker = g_eagleEyeMaker;
    }
    return maker ? maker() : nullptr;
}


} // namespace ThreadNeighbours

// ---- life of the thread -----------------------------------------------------------------------

classPersonalThread::classPersonalThread(classCommonData* common)
    : common(common), eagleEye(ThreadNeighbours::MakeEagleEye())
{
    if (Platform::Dispatcher* dispatcher = Platform::Dispatcher::Installed()) {
        common->synchronize->SetForwarder(classSynchronize::ForwarderOf(*dispatcher));
        common->synchronize->SetPoster(classSynchronize::PosterOf(*dispatcher));
    }
    classCharacterSite::Install(*common);
    thread_ = std::thread([this] { Execute(); });
}

classPersonalThread::~classPersonalThread()
{
    Stop();
    WaitForEnd();
    self_->store(nullptr);  // a drawing still queued for the main thread finds nothing
}

void classPersonalThread::Stop()
{
    // The request first: a transfer that is running closes its own connection on it.
    stop_.request_stop();
    std::atomic_ref<int>(searchStop_).store(1, std::memory_order_relaxed);
    if (const std::shared_ptr<classConnection> connection = common->connection.Get())
        connection->Close();
}

void classPersonalThread::StopAndWait()
{
    Stop();
    WaitForEnd();
}

bool classPersonalThread::StopAndWaitUntil(std::chrono::steady_clock::time_point deadline)
{
    Stop();
    if (!thread_.joinable())
        return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    Platform::Dispatcher* dispatcher = Platform::Dispatcher::Installed();
    const bool ended = dispatcher && dispatcher->IsUiThread()
        ? dispatcher->ServeWhileWaitingFor([this] { return finished_.load(); },
                                           std::max(left, std::chrono::milliseconds{0}))
        : finished_.load();
    if (!ended)
        return false;
    thread_.join();
    return true;
}

void classPersonalThread::WaitForEnd()
{
    if (!thread_.joinable())
        return;
    // The thread may be waiting for the main thread: serve it until the thread is through.
    Platform::Dispatcher* dispatcher = Platform::Dispatcher::Installed();
    if (dispatcher && dispatcher->IsUiThread())
        dispatcher->ServeWhileWaiting([this] { return finished_.load(); });
    thread_.join();
}

void classPersonalThread::Execute()
{
    // A stop ends a pattern search under way (a long line can hold one for a while).
    regexp.SetThreadStop(&searchStop_);
    try {
        if (Login())
            ReceiveLoop();
    } catch (...) {
        // Nothing may leave the thread; what could be reported has been.
    }
    regexp.SetThreadStop(nullptr);
    finished_.store(true);
    if (Platform::Dispatcher* dispatcher = Platform::Dispatcher::Installed())
        dispatcher->Notify();
}

// ---- log-in -----------------------------------------------------------------------------------

bool classPersonalThread::Login()
{
    conflictPending = false;
    moreMode = false;
    reportedKinds_.clear();  // a new connection reports each kind again
    const std::shared_ptr<classConnection> connection = common->connection.Get();
    if (!connection)
        return false;
    TCriticalSection& activation = *common->flags->activationLock;

    if (connection->Active()) {
        // A connection that the new-character dialogue opened: its first lines wait.
        std::vector<std::string> lines;
        lines.swap(connection->Lines());
        activation.Acquire();
        if (!lines.empty())
            RunBatch(lines);  // releases the lock
        else
            activation.Release();
    } else {
        std::string host;
        int port = 0;
        std::string id;
        std::string failure;
        {
            classLockObjectKey<classSaveData> data(common->saveData);
            if (data.Get()) {
                data->Load(&failure);
                host = data->server[0].host;
                port = data->server[0].port;
                id = data->id;
            }
        }
        if (!failure.empty()) {
            classAutoCriticalSection lock(activation);
            AddSystemMessage(failure, false);
            return false;
        }
        {
            classAutoCriticalSection lock(activation);
            AddSystemMessage(Texts().connecting, true);
        }
        if (StopRequested() || !connection->Open(host, port)) {
            classAutoCriticalSection lock(activation);
            AddSystemMessage(Texts().noAnswer, false);
            return false;
        }
        SendText("#open " + id + "\n");
    }

    connection->SendLoginSwitches();
    {
        classLockObjectKey<classMakeMapLink> map(common->makeMap);
        if (map.Get())
            map->ClearObjectSizes();
    }
    if (common->moveCommand)
        common->moveCommand->SetExMoveRecv(false);
    Synchronize([this] { SyncRefreshTabCaptions(); });
    return true;
}

// ---- the receive loop -------------------------------------------------------------------------

void classPersonalThread::ReceiveLoop()
{
    constexpr long long Slice = 100;
    if (SharedMemory)
        SharedMemory->Increment();
    unsigned ticks = 0;
    TCriticalSection& activation = *common->flags->activationLock;
    std::shared_ptr<classConnection> connection = common->connection.Get();
    long long nextTick = Platform::Clock::Current().NowMs() + Slice;

    try {
        for (;;) {
            // A world transfer may have put another connection in place.
            connection = common->connection.Get();
            if (StopRequested() || !connection || !connection->Active())
                break;
            const long long wait = std::clamp(nextTick - Platform::Clock::Current().NowMs(), 0LL, Slice);
            if (!connection->WaitForData(static_cast<int>(wait))) {
                if (Platform::Clock::Current().NowMs() < nextTick)
                    continue;  // woken early (a close), or the slice is not over yet
                nextTick += Slice;
                IdleTick(ticks);
                continue;
            }

            ticks = 0;
            const int result = connection->Receive();
            if (result == -2) {
                AddSystemMessage(Texts().disconnected, false);
                break;
            }
            if (result == 0 && !connection->HasCarry()) {
                AddSystemMessage(Texts().commError, false);
                AddSystemMessage(Texts().cutting, false);
                break;
            }
            if (result > 0) {
                std::vector<std::string> lines;
                lines.swap(connection->Lines());
                activation.Acquire();
                RunBatch(lines);  // releases the lock
            }
            nextTick = Platform::Clock::Current().NowMs() + Slice;
        }
    } catch (...) {
        // A fault that is not ours to answer: the connection ends in order all the same.
    }
    EndConnection(common->connection.Get());
}

void classPersonalThread::IdleTick(unsigned& ticks)
{
    classAutoCriticalSection lock(*common->flags->activationLock);
    try {
        ++ticks;
        if (ticks % 5 == 0)
            RedrawMap();
        if (classMoveCommand* move = common->moveCommand.get()) {
            if (common->listMode && common->listMode->IsActive())
                move->Stop();
            else if (move->RepeatTick())
                ticks = 1;
            else if (ticks % 5 == 0)
                move->StepTick();
        }
        if (ticks == 1200)
            SendText("#code-sjis\n");
        if (ticks == 1800) {
            AddSystemMessage(Texts().silence, false);
            AddSystemMessage(Texts().maybeCut, false);
            if (common->sendToUI)
                common->sendToUI->NotifyNewText();
        }
        if (conflictPending)
            WarnCharacterConflict();
        const MainWindowHooks* main = MainWindowHooks::Installed();
        if (main && main->ApplicationActive() && !main->ApplicationMinimized() && main->MainWindowVisible() &&
            TabActive() && common->sendToUI)
            common->sendToUI->RefreshTab();
    } catch (const std::exception&) {
        AddSystemMessage(Texts().idleError, false);
        AddSystemMessage(Texts().restart, false);
        AddSystemMessage("", false);
    }
    idleTicks_.fetch_add(1);
}

void classPersonalThread::EndConnection(const std::shared_ptr<classConnection>& connection)
{
    // Each step on its own: a failing one must not keep the others from running.
    auto step = [](auto&& body) {
        try {
            body();
        } catch (...) {
        }
    };
    step([&] {
        if (connection)
            connection->Close();
    });
    step([&] {
        if (SharedMemory)
            SharedMemory->Decrement();
    });
    step([&] {
        classLockObjectKey<classSaveData> data(common->saveData);
        if (data.Get())
            data->AppendTransLog(classSaveData::EventLoggedOut);
    });
    step([&] { SynchronizeText(common->flags->GetArea(), &classPersonalThread::SyncSetCharacterMenuHint); });
    step([&] {
        if (common->listMode)
            common->listMode->ConnectionEnded();
    });
    step([&] { AddSystemMessage(Texts().ended, true); });
    step([&] {
        if (common->medit)
            common->medit->ConnectionEnded();
    });
    step([&] { Synchronize([this] { SyncRefreshTabCaptions(); }); });
    step([&] { common->flags->SetBgmName(""); });
    step([&] {
        classBgmPlayerLink* player = ThreadNeighbours::BgmPlayer();
        if (common->config.Sound->PlayBgm.load() && TabActive() && player)
            player->Stop();
    });
    step([&] {
        classLockObjectKey<classMakeMapLink> map(common->makeMap);
        if (map.Get())
            map->ClearObjects();
    });
    step([&] {
        if (common->htmlLog)
            common->htmlLog->CloseLogFiles();
    });
}

// ---- batches and the analysis-error report ----------------------------------------------------

void classPersonalThread::RunBatch(const std::vector<std::string>& lines)
{
    TCriticalSection& activation = *common->flags->activationLock;
    std::string message;
    bool failed = false;
    batches_.fetch_add(1);
    try {
        ProcessBatch(lines);
    } catch (const Exception& error) {
        message = error.Message();
        failed = true;
    } catch (const std::exception& error) {
        // A failure of the standard library (a range, an allocation) is reported the same
        // way: nothing a server sends may end the thread.
        message = error.what();
        failed = true;
    }
    activation.Release();
    if (failed && !stop_.stop_requested())  // a failure of a stopped search is no fault of the line
        ReportAnalysisError(lines, message);
    else
        // The pause after a batch, with the lock released (a tab switch need not wait for
        // it); a stop cuts it.
        Platform::Clock::Current().WaitMs(PauseAfterBatchMs, stop_.get_token());
}

void classPersonalThread::ReportAnalysisError(const std::vector<std::string>& lines, const std::string& message)
{
    const TTexts& t = Texts();
    AddSystemMessage(t.analysis, false);
    AddSystemMessage(t.tellAuthors, false);
    AddSystemMessage(t.version + common->config.VersionText, false);
    AddSystemMessage(t.message + message, false);
    AddSystemMessage(t.analysed + line, false);
    DumpBatch(lines);
    if (line == "#m57 ." || line == "#map .")
        RecoverMapError();
}

std::string classPersonalThread::DumpLine(const std::string& source)
{
    std::string text = source;
    if (text.find("#m57 M") != std::string::npos)
        text = classDebug::FormatMap57Line(text);
    else if (text.find("#map M") != std::string::npos)
        text = classDebug::FormatMapLine(text);
    const std::string& solidus = Texts().wideSolidus;
    const std::string& space = Texts().wideSpace;
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = Platform::Cp932::CharLength(text, pos);
        if (length == 1 && text[pos] == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
            out += solidus;
            ++pos;  // the "*" follows as it is
        } else if (length == 1 && text[pos] == ' ' && pos + 1 < text.size() && text[pos + 1] == ' ') {
            out += space;
            pos += 2;
        } else {
            out.append(text, pos, length);
            pos += length;
        }
    }
    if (!out.empty() && out[0] == '#')
        out.insert(out.begin(), ' ');
    return out;
}

void classPersonalThread::DumpBatch(const std::vector<std::string>& lines)
{
    AddSystemMessage(Texts().received, false);
    AddSystemMessage(kRuler, false);
    for (const std::string& text : lines)
        AddSystemMessage(DumpLine(text), false);
    AddSystemMessage(kRuler, false);
}

void classPersonalThread::RecoverMapError()
{
    int progress = 0;
    {
        classLockObjectKey<classMakeMapLink> map(common->makeMap);
        if (map.Get())
            progress = map->Progress();
    }
    AddSystemMessage(Texts().position + std::to_string(progress), false);
    if (!common->config.Advanced->GraCacheClearAtMapError.load())
        return;
    for (const std::string& text : Texts().mapError)
        AddSystemMessage(text, false);
    AddSystemMessage(kRuler, false);
    std::string failure;
    {
        classLockObjectKey<classMakeMapLink> map(common->makeMap);
        if (classPictureCachesLink* caches = ThreadNeighbours::PictureCaches())
            failure = caches->Reset();
    }
    // A skin default that could not be reloaded: the caches kept the old one, the player is
    // told, and the thread goes on.
    for (const std::string& text : SplitLines(failure))
        AddSystemMessage(text, false);
}

// ---- received lines ---------------------------------------------------------------------------

std::string classPersonalThread::RemoveMarkup(const std::string& text)
{
    if (text.find("/*") == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = Platform::Cp932::CharLength(text, pos);
        if (length == 1 && text[pos] == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
            // The nearest "*/" after the opening, at a character boundary.
            std::size_t end = pos + 2;
            bool closed = false;
            while (end < text.size()) {
                const std::size_t n = Platform::Cp932::CharLength(text, end);
                if (n == 1 && text[end] == '*' && end + 1 < text.size() && text[end + 1] == '/') {
                    closed = true;
                    break;
                }
                end += n;
            }
            if (!closed)
                break;  // no tag closes after this one: the rest stays as it is
            pos = end + 2;
            continue;
        }
        out.append(text, pos, length);
        pos += length;
    }
    if (pos < text.size())
        out.append(text, pos, std::string::npos);
    return out;
}

bool classPersonalThread::IsGridRecord(const std::string& text)
{
    return text.starts_with("#m57 M") || text.starts_with("#ex-eagleeye M");
}

bool classPersonalThread::IsControlLine(const std::string& text)
{
    return text.size() >= 2 && text[0] == '#' && text[1] != '#' && text[1] != ' ';
}

void classPersonalThread::ProcessBatch(const std::vector<std::string>& lines)
{
    classDebug* trace = common->debug.get();
    if (trace)
        trace->TraceRecvBlockStart();
    remapPending = listEndPending = cannotGoPending = redrawPending = magicPending = false;
    landHintPending = captionPending = false;
    // The batch's notices of new text reach the main thread once, after its lines.
    struct NoticeBatch {
        classSendToUI* notify;
        explicit NoticeBatch(classSendToUI* n) : notify(n) { if (notify) notify->BeginNoticeBatch(); }
        ~NoticeBatch()
        {
            try {
                if (notify)
                    notify->EndNoticeBatch();
            } catch (...) {  // the main thread no longer serves: nothing to notify
            }
        }
    } noticeBatch(common->sendToUI.get());

    classMoveCommand* move = common->moveCommand.get();
    if (move && move->IsRepeatMode() && std::find(lines.begin(), lines.end(), "#list") != lines.end())
        move->Stop();

    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A thread asked to end leaves the rest of the batch: its connection is closing, and
        // each line may wait for the main thread, which is shutting down (an editor opened
        // and closed for every pair of a flood would hold the shut-down for seconds).
        if (stop_.stop_requested())
            break;
        // A line that cannot be handled is reported (once per kind and connection) and
        // skipped: the lines after it in the batch are still handled.
        std::string message;
        try {
            moreInBatch_ = i + 1 < lines.size();
        if (ProcessLine(lines, i, trace))
                break;  // the rest of the batch belonged to the old connection
            continue;
        } catch (const Exception& error) {
            message = error.Message();
        } catch (const std::exception& error) {
            message = error.what();
        }
        if (stop_.stop_requested())
            break;  // the stop ended a search of the line: nothing to report
        if (!reportedKinds_.insert(FailureKind(line)).second)
            continue;  // this kind was reported on this connection already
        // The report goes out with the activation lock released, as after a whole batch.
        TCriticalSection& activation = *common->flags->activationLock;
        activation.Release();
        try {
            ReportAnalysisError(lines, message);
        } catch (...) {
            activation.Acquire();
            throw;
        }
        activation.Acquire();
    }

    // Records the map dropped at its bounds are told once, with the map lock released.
    std::string dropped;
    {
        classLockObjectKey<classMakeMapLink> map(common->makeMap);
        if (map.Get())
            dropped = map->TakeBoundNotice();
    }
    for (const std::string& text : SplitLines(dropped))
        AddSystemMessage(text, false);

    if (common->htmlLog)
        common->htmlLog->FlushBatch();
    {
        classLockObjectKey<classSaveData> data(common->saveData);
        if (data.Get())
            data->FlushTransLog();
    }
    if (landHintPending)
        SynchronizeText(classSaveData::EventLoggedIn, &classPersonalThread::SyncSetCharacterMenuHint);
    if (captionPending && TabActive())
        Synchronize([this] { SyncSetCaption(); });
    if (common->privMessage)
        common->privMessage->UserListDone();
    if (remapPending)
        SendText("#map\n");
    if (listEndPending && common->listMode)
        common->listMode->Reset();
    if (cannotGoPending && move)
        move->OnCannotGo();
    if (redrawPending)
        RedrawMap();
    ShowMagicClientSide();
}

bool classPersonalThread::ProcessLine(const std::vector<std::string>& lines, std::size_t& i, classDebug* trace)
{
    line = lines[i];
    if (trace)
        trace->TraceRecvLine(line);
    if (line.empty())
        return false;
    // A lead byte that the line ends with has lost its second byte. Not so in the grid
    // records of the map and the eagle eye, whose last byte is a cell's attribute.
    if (!IsGridRecord(line) && Platform::Cp932::IsLeadByte(static_cast<unsigned char>(line.back())) &&
        Platform::Cp932::KindAt(line, line.size() - 1) != Platform::Cp932::ByteKind::Trail) {
        line.pop_back();
        if (line.empty())
            return false;
    }
    std::string plainText = RemoveMarkup(line);

    if (moreMode) {
        if (line.starts_with("#end-more"))
            moreMode = false;
        else
            HandleTextLine(line, plainText);
        return false;
    }

    if (line.starts_with("#ch-srv") && TransferWorld(line))
        return true;

    if (classAutoUnequip* unequip = common->autoUnequip.get()) {
        const std::string* next = i + 1 < lines.size() ? &lines[i + 1] : nullptr;
        const classAutoUnequip::TVerdict verdict = unequip->FilterLine(regexp, plainText, next);
        if (verdict == classAutoUnequip::TVerdict::Drop)
            return false;
        if (verdict == classAutoUnequip::TVerdict::DropWithNext) {
            if (next) {
                if (trace)
                    trace->TraceRecvLine(*next);
                ++i;
            }
            return false;
        }
    }

    if (IsControlLine(line)) {
        DispatchTag(line);
        return false;
    }
    ApplyTextRules(lines, i, std::move(plainText));
    return false;
}

int classPersonalThread::FailureKind(const std::string& text)
{
    // Control lines by their tag (records of the map, the status...), text lines as one kind.
    return IsControlLine(text) ? static_cast<int>(ClassifyTag(text)) : -1;
}

bool classPersonalThread::TransferWorld(const std::string& text)
{
    classCharacterFlags& flags = *common->flags;
    flags.blocked.store(true);
    flags.activationLock->Release();
    SetPriority(TPriority::Higher);
    auto restore = [&] {
        flags.activationLock->Acquire();
        flags.blocked.store(false);
        if (!TabActive())
            SetPriority(TPriority::Lower);
    };
    classTransportCharacter::Result result = classTransportCharacter::Result::Failed;
    try {
        classTransportCharacter transport(common, classCharacterSite::Install(*common));
        result = transport.Run(text, stop_.get_token());
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return result == classTransportCharacter::Result::Moved;
}

void classPersonalThread::ApplyTextRules(const std::vector<std::string>& lines, std::size_t index,
                                         std::string plainText)
{
    classConfig& config = common->config;
    const TTexts& t = Texts();

    // 1. The items of a list.
    if (common->listMode && common->listMode->InList()) {
        common->listMode->AddLine(line);
        return;
    }

    // 2. A refused step.
    if (Contains(line, t.cannotGo) || Contains(line, t.cannotGoEnglish)) {
        cannotGoPending = true;
        redrawPending = true;
        if (common->sendToUI)
            common->sendToUI->SendStatusBarMap(t.cannotGo);
        if (!config.Log->LogCannotMove.load())
            return;
    }

    // 3. Sounds.
    PlaySoundFor(line);

    // 4. Private messages.
    if (!line.empty() && line[0] == '[' && OwnMatch(regexp, plainText, R"(/^\[(.{0,31}?)\] \>/)")) {
        const std::string name = regexp.FirstGroup();
        const std::size_t digits = name.find_first_not_of(' ');
        const std::optional<int> number =
            !name.empty() && name[0] == ' ' && digits != std::string::npos ? Digits(name.substr(digits)) : std::nullopt;
        const bool listItem = number && *number >= 1 && *number <= 9;
        if (!listItem) {
            if (common->privMessage)
                common->privMessage->AddPrivLog(line, name);
            const std::string displayName = common->flags->GetDisplayName();
            if (name == displayName) {
                const std::vector<std::string> tags = MarkupScan::RecipientTags(line);
                if (!tags.empty()) {
                    std::string recipients;
                    for (const std::string& tag : tags)
                        recipients += t.arrow + tag;
                    const std::size_t inLine = Platform::Cp932::FindChar(line, ']');
                    if (inLine != std::string::npos)
                        line.insert(inLine, recipients);
                    const std::size_t inPlain = Platform::Cp932::FindChar(plainText, ']');
                    if (inPlain != std::string::npos)
                        plainText.insert(inPlain, recipients);
                }
            } else if (common->sendToUI) {
                common->sendToUI->NotifyPriv();
            }
            if (!config.Priv->DispPrivToLog.load() && config.Priv->PopupPrivForm.load()) {
                if (common->htmlLog)
                    common->htmlLog->AddFileOnly(line);
                return;
            }
        }
    }

    // 5. The server's confirmation of a sent message (the first pattern that matches).
    for (const std::string* pattern : {&t.sentTo1, &t.sentTo2, &t.sentTo3}) {
        if (OwnMatch(regexp, plainText, *pattern)) {
            if (common->privMessage)
                common->privMessage->RecvSendLog(plainText, regexp.FirstGroup());
            break;
        }
    }

    // 6. Red and blue words into the input editor.
    if (TabActive() && config.Log->RedBlueWordCopyToInputEdit.load()) {
        for (const std::string& word : MarkupScan::MarkedWords(line))
            SynchronizeText(word, &classPersonalThread::SyncAddInputLine);
    }

    // 7. Spell records.
    if (config.Database->AnalyzeMagicToDatabase.load() && OwnMatch(regexp, line, R"(/Spell *: *(.+?) *$/)"))
        RecordSpell(regexp.FirstGroup(), lines, index);

    HandleTextLine(line, plainText);
}

std::string classPersonalThread::SpellRecord(const std::vector<std::string>& fields)
{
    // Every value is one quoted field, read back as one field whatever bytes it holds: a double
    // quote is never the trail byte of a double-byte character, so every one is doubled, and a
    // lead byte before the closing quote stays a byte of its own. A NUL would end the line for
    // the reader and is left out. The last field is empty: every record ends with a comma.
    std::string record;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        if (i + 1 < fields.size() || !field.empty()) {
            record += '"';
            for (const char c : field) {
                if (c == '"')
                    record += '"';
                if (c != '\0')
                    record += c;
            }
            record += '"';
        }
        if (i + 1 < fields.size())
            record += ',';
    }
    return record + "\r\n";
}

void classPersonalThread::RecordSpell(const std::string& spell, const std::vector<std::string>& lines,
                                      std::size_t index)
{
    if (index + 3 >= lines.size())
        return;
    static const char* const patterns[] = {R"(/Power *: *([0-9]+)/)", R"(/Fn *: *(.*?) *$/)", R"(/Effect *: *(.*?) *$/)"};
    std::vector<std::string> fields{spell};
    for (int k = 0; k < 3; ++k) {
        if (!OwnMatch(regexp, lines[index + 1 + k], patterns[k]))
            return;
        fields.push_back(regexp.FirstGroup());
    }
    fields.push_back(common->flags->GetLand());
    fields.push_back(common->flags->GetArea());
    const std::time_t now = Platform::Clock::Current().WallNow();
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y/%m/%d", &local);
    fields.push_back(date);
    fields.push_back("");
    const std::string record = SpellRecord(fields);

    // One write per record, under the lock that Datrova's merge takes: records of several
    // threads or processes never mix within a line, and none is lost to a merge.
    std::string path;
    try {
        path = Platform::Fs::Native(common->config.ProgramFolder + BinFolder + DataFolder + MagicListName + UdtExt);
    } catch (const std::exception&) {
        return;
    }
    LockedAppend::Append(path, record);
}

void classPersonalThread::TellFailedPatterns(const char* listName,
                                             const std::vector<std::pair<std::string, std::string>>& failed)
{
    // A search that the thread's stop ended says nothing of the pattern.
    if (stop_.stop_requested())
        return;
    const TTexts& t = Texts();
    const std::string file = ::ConfigFolder + listName + ".ini";
    for (const auto& [pattern, message] : failed)
        if (reportedPatterns_.insert(file + '\n' + pattern).second)
            AddSystemMessage(file + t.patternFailed1 + pattern + t.patternFailed2 + message + t.patternFailed3, false);
}

void classPersonalThread::PlaySoundFor(const std::string& text)
{
    classConfig& config = common->config;
    if (!config.Sound->SoundPlay.load())
        return;
    std::vector<std::pair<std::string, std::string>> failed;
    const std::size_t k = FirstMatch(regexp, config.Sound->SoundRegexp, text, failed);
    TellFailedPatterns("SoundRegexp", failed);
    if (k == 0)
        return;
    std::string file;
    {
        classMultiLockReadKey<classConfig::TStringList> files(config.Sound->SoundFile);
        if (k < files->size())
            file = (*files)[k];
    }
    if (file.empty()) {
        if (common->sendToUI)
            common->sendToUI->FlashNow();
    } else if (classSoundEffectLink* sounds = ThreadNeighbours::SoundEffects()) {
        sounds->PlayFile(file);
    }
}

void classPersonalThread::HandleTextLine(const std::string& text, const std::string& plainText)
{
    classConfig& config = common->config;
    if (const std::optional<std::string> picture = MarkupScan::PictureWindowTag(text))
        ShowPicture(*picture);

    std::vector<std::pair<std::string, std::string>> failed;
    const std::size_t deleted = FirstMatch(regexp, config.Log->LogDeleteRegexp, text, failed);
    TellFailedPatterns("LogDeleteRegexp", failed);
    if (deleted != 0) {
        if (config.Log->LogDeleteToStatusBar.load() && common->sendToUI)
            common->sendToUI->SendStatusBarMainTimer(plainText, 3000);
        return;
    }

    if (common->htmlLog)
        common->htmlLog->AddReceivedLine(text);

    classSendToUI* notify = common->sendToUI.get();
    if (!text.empty() && text[0] == '(' && OwnMatch(regexp, plainText, R"(/^\((.{0,31}?)\) \>/)") &&
        !config.TaskBarFlash->Loud.load())
        return;
    if (!text.empty() && text[0] == '/' && OwnMatch(regexp, text, R"(/\/\*act*\*\//)")) {
        if (!config.TaskBarFlash->Fakeaction.load())
            return;
        if (notify)
            notify->NotifyNewText();
    }
    if (config.TaskBarFlash->GtOnly.load() && text.find("> ") == std::string::npos)
        return;
    failed.clear();
    const std::size_t quiet = FirstMatch(regexp, config.TaskBarFlash->NotFlashRegexp, text, failed);
    TellFailedPatterns("NotFlashRegexp", failed);
    if (quiet != 0)
        return;
    if (notify)
        notify->NotifyNewText();
}

void classPersonalThread::ShowPicture(const std::string& arguments)
{
    syncText.clear();
    syncValue1 = -1;
    syncValue2 = -1;
    if (OwnMatch(regexp, arguments, R"(/^([^ "]+)/)"))
        syncText = regexp.FirstGroup();
    if (OwnMatch(regexp, arguments, R"(/width=(\d+)/i)"))
        syncValue1 = Digits(regexp.FirstGroup()).value_or(100);
    if (OwnMatch(regexp, arguments, R"(/height=(\d+)/i)"))
        syncValue2 = Digits(regexp.FirstGroup()).value_or(100);
    Synchronize([this] { SyncShowPicture(); });
}

// ---- control tags -----------------------------------------------------------------------------

namespace {

struct TTagRow {
    std::string_view prefix;
    classPersonalThread::TTag tag;
};

using Tag = classPersonalThread::TTag;

// Tested in this order; the first prefix a line begins with wins.
constexpr TTagRow kTags[] = {
    {"#name", Tag::Name},
    {"#lag", Tag::Lag},
    {"#map .", Tag::MapSize40},
    {"#map ", Tag::MapLine},
    {"#status", Tag::Status},
    {"#cond ", Tag::Cond},
    {"#x", Tag::CloseX},
    {"#close", Tag::Close},
    {"#s-edit", Tag::SEdit},
    {"#m-edit", Tag::MEdit},
    {"#.", Tag::MEditEnd},
    {"#more", Tag::More},
    {"#attack", Tag::Attack},
    {"#end-at", Tag::EndAttack},
    {"#magic", Tag::Magic},
    {"#end-mg", Tag::EndMagic},
    {"#list", Tag::List},
    {"#end-list", Tag::EndList},
    {"#user", Tag::User},
    {"#priv", Tag::Priv},
    {"#remap", Tag::Remap},
    {"#mapset-define", Tag::MapsetDefine},
    {"#mapset", Tag::Mapset},
    {"#bgm", Tag::Bgm},
    {"#ex-chr-conflict", Tag::CharacterConflict},
    {"#m57 .", Tag::MapSize57},
    {"#m57", Tag::Map57Line},
    {"#ex-notice", Tag::Notice},
    {"#ex-map", Tag::ExMap},
    {"#ex-switch", Tag::ExSwitch},
    {"#ex-eagleeye end", Tag::EagleEyeEnd},
    {"#ex-eagleeye", Tag::EagleEye},
    {"#ex-obj", Tag::Object},
    {"#ex-move-recv", Tag::MoveReceived},
    {"#ex-list-mode-end", Tag::ListModeEnd},
    {"#ex-bgm-speed", Tag::BgmSpeed},
    {"#ex-disp-magic", Tag::DispMagic},
};

} // namespace

classPersonalThread::TTag classPersonalThread::ClassifyTag(const std::string& text)
{
    for (const TTagRow& row : kTags)
        if (text.starts_with(row.prefix))
            return row.tag;
    return TTag::None;
}

void classPersonalThread::DispatchTag(const std::string& text)
{
    classCharacterFlags& flags = *common->flags;
    switch (ClassifyTag(text)) {
    case TTag::None:
        break;
    case TTag::Name:
        HandleName(text);
        break;
    case TTag::Lag:
        SendText("#end-lag\n");
        break;
    case TTag::MapSize40:
        flags.exMapSize57.store(false);
        cannotGoPending = redrawPending = false;
        MapComplete();
        break;
    case TTag::MapLine:
        HandleMapLine(text);
        break;
    case TTag::Status:
        HandleStatus(text, false);
        break;
    case TTag::Cond:
        HandleStatus(text, true);
        break;
    case TTag::CloseX:
    case TTag::Close:
        if (const std::shared_ptr<classConnection> connection = common->connection.Get())
            connection->Close();
        break;
    case TTag::SEdit:
        break;
    case TTag::MEdit:
        if (common->medit)
            common->medit->Open();
        break;
    case TTag::MEditEnd:
        if (common->medit) {
            // The editor gets up to 100 ms before it closes, unless more lines are at hand:
            // the wait ends at once on new data or on the connection's close (a shut-down),
            // so a flood of "#." lines never holds the thread.
            if (!moreInBatch_)
                if (const std::shared_ptr<classConnection> connection = common->connection.Get())
                    connection->WaitForData(MEditClosePauseMs);
            common->medit->Close();
        }
        break;
    case TTag::More:
        moreMode = true;
        break;
    case TTag::Attack:
        flags.attacking.store(true);
        break;
    case TTag::EndAttack:
        HandleEndAttack();
        break;
    case TTag::Magic:
        flags.casting.store(true);
        break;
    case TTag::EndMagic:
        HandleEndMagic();
        break;
    case TTag::List:
        if (common->listMode)
            common->listMode->Begin();
        listEndPending = false;
        break;
    case TTag::EndList:
        if (common->listMode)
            common->listMode->End();
        break;
    case TTag::User:
        if (common->privMessage)
            common->privMessage->AddUser(text);
        break;
    case TTag::Priv:
        if (common->htmlLog)
            common->htmlLog->AddReceivedLine(text);
        break;
    case TTag::Remap:
        remapPending = true;
        break;
    case TTag::MapsetDefine:
        HandleMapsetDefine(text);
        break;
    case TTag::Mapset:
        HandleMapset(text);
        break;
    case TTag::Bgm:
        HandleBgm(text);
        break;
    case TTag::CharacterConflict:
        conflictPending = true;
        break;
    case TTag::MapSize57:
        ShowMagicClientSide();
        flags.exMapSize57.store(true);
        cannotGoPending = redrawPending = false;
        MapComplete();
        break;
    case TTag::Map57Line: {
        classLockObjectKey<classMakeMapLink> map(common->makeMap);
        if (map.Get())
            map->ParseMapLine(text);
        break;
    }
    case TTag::Notice:
        HandleNotice(text);
        break;
    case TTag::ExMap:
        HandleExMap(text);
        break;
    case TTag::ExSwitch:
        HandleExSwitch(text);
        break;
    case TTag::EagleEyeEnd:
        Synchronize([this] { SyncDrawEagleEye(); });
        break;
    case TTag::EagleEye:
        if (eagleEye)
            eagleEye->Parse(text);
        break;
    case TTag::Object: {
        classLockObjectKey<classMakeMapLink> map(common->makeMap);
        if (map.Get())
            map->ParseExObj(text);
        break;
    }
    case TTag::MoveReceived:
        if (common->moveCommand)
            common->moveCommand->OnMoveReply(text);
        redrawPending = true;
        break;
    case TTag::ListModeEnd:
        listEndPending = true;
        break;
    case TTag::BgmSpeed:
        HandleBgmSpeed(text);
        break;
    case TTag::DispMagic:
        HandleDispMagic(text);
        break;
    }
}

void classPersonalThread::HandleName(const std::string& text)
{
    common->flags->SetDisplayName(From(text, 6));
    if (TabActive())
        Synchronize([this] { SyncSetCaption(); });
}

void classPersonalThread::HandleMapLine(const std::string& text)
{
    std::string self;
    if (text.size() > 5 && text[5] == 'M') {
        // The grid record: the character itself stands in the middle of the 5x5 map.
        // The name fills fixed fields of 31 and 15 bytes: cut at a character boundary, then
        // padded, so that a long name does not shift the fields after it.
        const std::string name = common->flags->GetDisplayName();
        std::string padded31 = name.substr(0, Platform::Cp932::SafeCut(name, 31));
        padded31.append(31 - padded31.size(), ' ');
        std::string padded15 = name.substr(0, Platform::Cp932::SafeCut(name, 15));
        padded15.append(15 - padded15.size(), ' ');
        self = "#map 000:2 3 B " + padded31 + " 00 " + padded15 + " # 00 ";
    }
    classLockObjectKey<classMakeMapLink> map(common->makeMap);
    if (!map.Get())
        return;
    map->ParseOldMapLine(text);
    if (!self.empty())
        map->ParseOldMapLine(self);
}

void classPersonalThread::HandleStatus(const std::string& text, bool states)
{
    bool damaged = false;
    {
        classLockObjectKey<classStatusLink> status(common->status);
        if (status.Get()) {
            if (states)
                status->ParseStates(text);
            else
                status->ParseStatus(text);
            damaged = status->TakeDamage();
        }
    }
    // The damage report waits for the main thread: only with the status lock released, as a
    // queued drawing of the panel on the main thread takes that lock.
    if (damaged && common->sendToUI)
        common->sendToUI->NotifyDamage();
    if (!TabActive())
        return;
    // Posted, not waited for: the drawing reads the status as it stands when the main thread
    // gets to it, so a run of status lines is drawn once, with the latest values.
    statusRedraw_.fetch_or(states ? RedrawPanel | RedrawConditions : RedrawPanel);
    if (statusPosted_.exchange(true))
        return;  // a drawing is on its way and takes this change too
    const std::shared_ptr<std::atomic<classPersonalThread*>> thread = self_;
    bool posted = false;
    try {
        posted = common->synchronize->HasPoster() && common->synchronize->Post([thread] {
            if (classPersonalThread* alive = thread->load())
                alive->SyncRedrawPostedStatus();
        });
    } catch (const std::exception&) {
        posted = false;
    }
    if (!posted)
        Synchronize([this] { SyncRedrawPostedStatus(); });
}

void classPersonalThread::SyncRedrawPostedStatus()
{
    statusPosted_.store(false);
    const int what = statusRedraw_.exchange(0);
    if (what == 0)
        return;
    SyncRedrawStatus();
    if (what & RedrawConditions)
        SyncRedrawCondition();
}

void classPersonalThread::HandleEndAttack()
{
    common->flags->attacking.store(false);
    if (common->config.FullAutoAttackBySpace.load() && classKeyState::Global().IsDown(TKey::Space))
        SendText("hit\n");
}

void classPersonalThread::HandleEndMagic()
{
    common->flags->casting.store(false);
    const MainWindowHooks* main = MainWindowHooks::Installed();
    if (!common->config.FullAutoMagicByFnKey.load() || !TabActive() || !main || !main->ApplicationActive())
        return;
    static const TKey keys[] = {TKey::F1, TKey::F2, TKey::F3, TKey::F4, TKey::F5, TKey::F6, TKey::F7};
    const auto& shortcut = *common->config.Shortcut;
    const std::string spells[] = {shortcut.GetMagicF01(), shortcut.GetMagicF02(), shortcut.GetMagicF03(),
                                  shortcut.GetMagicF04(), shortcut.GetMagicF05(), shortcut.GetMagicF06(),
                                  shortcut.GetMagicF07()};
    for (int k = 0; k < 7; ++k) {
        if (classKeyState::Global().IsDown(keys[k])) {
            CastByFunctionKey(spells[k], k + 1);
            return;
        }
    }
}

void classPersonalThread::CastByFunctionKey(const std::string& spell, int number)
{
    if (common->config.Shortcut->FuncKeyMagicFix.load()) {
        if (spell.empty())
            return;
        SendText("cast\n" + spell + "\n");
    } else {
        SendText("cast\n" + std::to_string(number) + "\n");
    }
    if (common->listMode)
        common->listMode->SetCancelCount(1);
}

void classPersonalThread::HandleMapsetDefine(const std::string& text)
{
    const std::vector<std::string> pieces = MarkupScan::SplitAtBlanks(text, 3);
    if (pieces.size() < 3)
        return;
    const int index = Digits(pieces[1]).value_or(0);
    const std::string& name = pieces[2];
    classLockObjectKey<classMakeMapLink> map(common->makeMap);
    if (map.Get())
        map->DefineMapSet(index, name);
}

void classPersonalThread::HandleMapset(const std::string& text)
{
    const std::vector<std::string> pieces = MarkupScan::SplitAtBlanks(text, 2);
    if (pieces.size() < 2)
        return;
    const std::string& name = pieces[1];
    classLockObjectKey<classMakeMapLink> map(common->makeMap);
    if (map.Get())
        map->SetMapSet(name);
}

void classPersonalThread::HandleBgm(const std::string& text)
{
    const std::vector<std::string> pieces = MarkupScan::SplitAtBlanks(text, 2);
    if (pieces.size() < 2)
        return;
    std::string name = pieces[1];
    if (!IsSafeServerName(name))
        return;  // a name from the server never reaches outside the music folder
    if (name.find('.') == std::string::npos)
        name += ".mid";
    const std::string path = common->config.ProgramFolder + BgmFolder + name;
    if (path == common->flags->GetBgmName())
        return;
    common->flags->SetBgmName(path);
    common->flags->bgmSpeed.store(100);  // new music starts at its own speed
    classBgmPlayerLink* player = ThreadNeighbours::BgmPlayer();
    if (common->config.Sound->PlayBgm.load() && TabActive() && player)
        player->Play(path, 0, true, 100);
}

void classPersonalThread::HandleNotice(const std::string& text)
{
    if (text.starts_with("#ex-notice land=")) {
        common->flags->SetLand(PlaceName(text));
        landHintPending = true;
        // Noted now, written once at the end of the batch.
        classLockObjectKey<classSaveData> data(common->saveData);
        if (data.Get())
            data->NoteTransLog(classSaveData::EventLoggedIn);
    } else if (text.starts_with("#ex-notice area=")) {
        common->flags->SetArea(PlaceName(text));
    }
    // The menu hint and the caption show the place as it stands at the end of the batch.
    captionPending = true;
}

void classPersonalThread::HandleExMap(const std::string& text)
{
    classCharacterFlags& flags = *common->flags;
    if (text == "#ex-map size=40")
        flags.exMapSize57.store(false);
    else if (text == "#ex-map size=57")
        flags.exMapSize57.store(true);
    else if (text == "#ex-map style=turn")
        flags.exMapStyleTurn.store(true);
    else if (text == "#ex-map style=solid")
        flags.exMapStyleTurn.store(false);
}

void classPersonalThread::HandleExSwitch(const std::string& text)
{
    if (!common->moveCommand)
        return;
    if (text == "#ex-switch ex-move-recv=true")
        common->moveCommand->SetExMoveRecv(true);
    else if (text == "#ex-switch ex-move-recv=false")
        common->moveCommand->SetExMoveRecv(false);
}

void classPersonalThread::HandleBgmSpeed(const std::string& text)
{
    if (!OwnMatch(regexp, text, R"(/\#ex\-bgm\-speed (\d+)/)"))
        return;
    const int percent = Digits(regexp.FirstGroup()).value_or(100);
    // The music heard is the active tab's: another character only keeps the speed for later.
    if (!TabActive()) {
        common->flags->bgmSpeed.store(percent);
        return;
    }
    if (classBgmPlayerLink* player = ThreadNeighbours::BgmPlayer())
        player->SetSpeed(percent);
}

void classPersonalThread::HandleDispMagic(const std::string& text)
{
    if (!common->config.Map->DispMagicClientSide.load() || !TabActive())
        return;
    classLockObjectKey<classMakeMapLink> map(common->makeMap);
    if (!map.Get())
        return;
    map->AddMagic(text);
    magicPending = true;
}

void classPersonalThread::ShowMagicClientSide()
{
    if (!common->config.Map->DispMagicClientSide.load() || !magicPending || !TabActive())
        return;
    std::unique_ptr<classMagicFramesLink> frames;
    {
        classLockObjectKey<classMakeMapLink> map(common->makeMap);
        if (map.Get())
            frames = map->PlayMagic();
    }
    magicPending = false;
    // The frames go to the map window with the map lock released: its waits hold no lock.
    if (frames)
        frames->Show(stop_.get_token());
}

void classPersonalThread::MapComplete()
{
    if (TabActive()) {
        if (common->moveCommand)
            common->moveCommand->OnMapComplete();
        {
            classLockObjectKey<classMakeMapLink> map(common->makeMap);
            if (map.Get())
                map->EndBlock();
        }
        syncValue1 = 1;
        Synchronize([this] { SyncRedrawMap(); });
    }
    classLockObjectKey<classMakeMapLink> map(common->makeMap);
    if (map.Get())
        map->SetClearPending();
}

void classPersonalThread::RedrawMap()
{
    if (!TabActive())
        return;
    {
        classLockObjectKey<classMakeMapLink> map(common->makeMap);
        if (map.Get())
            map->Render();
    }
    syncValue1 = 0;
    Synchronize([this] { SyncRedrawMap(); });
}

void classPersonalThread::WarnCharacterConflict()
{
    const TTexts& t = Texts();
    AddSystemMessage(t.conflict, false);
    AddSystemMessage(t.cannotHear, false);
    AddSystemMessage(t.pleaseMove, false);
    if (common->sendToUI)
        common->sendToUI->SendStatusBarMap(t.conflict + t.pleaseMove);
    conflictPending = false;
}

// ---- sending and the main thread --------------------------------------------------------------

int classPersonalThread::SendText(const std::string& text)
{
    const std::shared_ptr<classConnection> connection = common->connection.Get();
    if (!connection)
        return -1;
    const int result = connection->Send(text);
    if (result == -2) {
        AddSystemMessage(Texts().disconnected, false);
        connection->Close();
    }
    return result;
}

void classPersonalThread::AddSystemMessage(const std::string& text, bool ok)
{
    if (common->htmlLog)
        common->htmlLog->AddSystemMessage(text, ok, true, true);
}

bool classPersonalThread::TabActive() const
{
    return common->flags->active.load();
}

void classPersonalThread::Synchronize(const std::function<void()>& method)
{
    try {
        common->synchronize->Synchronize(method);
    } catch (const Platform::EDispatcherStopped&) {
        // The program is going down: there is no main thread to show anything any more.
    }
}

void classPersonalThread::SynchronizeText(const std::string& text, void (classPersonalThread::*callback)())
{
    syncText = text;
    Synchronize([this, callback] { (this->*callback)(); });
}

void classPersonalThread::SyncRedrawMap()
{
    classLockObjectKey<classMakeMapLink> map(common->makeMap);
    if (!map.Get())
        return;
    map->PaintToWindow();
    if (syncValue1 != 0)
        map->PaintSidePanel(false);
}

void classPersonalThread::SyncSetCaption()
{
    if (classThreadWindowLink* windows = ThreadNeighbours::Windows())
        windows->SetCaption(common->flags->GetDisplayName());
}

void classPersonalThread::SyncRedrawStatus()
{
    int fifth = 0;
    {
        classLockObjectKey<classStatusLink> status(common->status);
        if (status.Get()) {
            status->DrawStatusPanel();
            fifth = status->CurrentValue(4);
        }
    }
    const bool visible = fifth == 99999999 || common->config.MasterMagicMenu.load();
    if (classThreadWindowLink* windows = ThreadNeighbours::Windows())
        windows->SetMasterMagicMenuVisible(visible);
}

void classPersonalThread::SyncRedrawCondition()
{
    classLockObjectKey<classStatusLink> status(common->status);
    if (status.Get())
        status->DrawConditionIcons();
}

void classPersonalThread::SyncSetCharacterMenuHint()
{
    if (classThreadWindowLink* windows = ThreadNeighbours::Windows())
        windows->SetCharacterMenuHint(common->flags->name, Texts().hintPrefix + common->flags->GetLand() +
                                                                Texts().hintSeparator + syncText);
}

void classPersonalThread::SyncRefreshTabCaptions()
{
    MainWindowHooks* main = MainWindowHooks::Installed();
    if (!main)
        return;
    for (int i = 0; i < main->TabCount(); ++i)
        if (main->TabText(i) == common->flags->name)
            main->RedrawTab(i);
}

void classPersonalThread::SyncAddInputLine()
{
    if (classThreadWindowLink* windows = ThreadNeighbours::Windows())
        windows->AddInputLine(syncText);
}

void classPersonalThread::SyncDrawEagleEye()
{
    if (eagleEye)
        eagleEye->Draw(common->makeMap);
}

void classPersonalThread::SyncShowPicture()
{
    if (classThreadWindowLink* windows = ThreadNeighbours::Windows())
        windows->ShowPicture(syncText, syncValue1, syncValue2);
}

} // namespace Qor
