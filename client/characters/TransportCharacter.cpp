/*
 * Carries a character from its current world server to the one named by a "#ch-srv" line, and
 * reports each step in the character's log. Run parses the line, then chains ConnectGate, Reserve
 * and Transfer, each running only while the one before answered Done. Reserve and Transfer wait
 * for their answer through WaitVerdict, which reads in turns of classServerWait::WaitTurn. All
 * steps test one shared stop token. The object holds source, taken from the site at construction,
 * and destination, a fresh connection that becomes the site's connection only after every step
 * succeeded.
 */
#include "client/characters/TransportCharacter.h"

#include "client/characters/CommonData.h"
#include "client/config/Config.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <vector>

namespace Qor {

namespace {

using Platform::Cp932::Text;

// The progress lines, converted once.
struct TransportMessages {
    const std::string connectStart = Text("転送先世界へゲート接続開始...");
    const std::string done = Text("完了");
    const std::string notFound = Text("転送先の世界が見つかりません");
    const std::string reserveStart = Text("転送先世界に転送準備要求...");
    const std::string reserveFailed = Text("転送準備失敗");
    const std::string refused = Text("転送先の世界に接続を拒否されました。");
    const std::string overCount = Text("転送先の世界で同時接続数をオーバーしている可能性があります。");
    const std::string transferStart = Text("転送元世界に転送要求...");
    const std::string transferred = Text("転送完了");
    const std::string transferFailed = Text("転送失敗");
    const std::string idSaved = Text("ID ファイルを更新しました");
    const std::string idNotSaved = Text("ID ファイルの保存に失敗しました");
    const std::string nowAt = Text("現在キャラは ");
    const std::string nowAtTail = Text("のサーバーに移動しています");
    const std::string editByHand = Text("ID ファイルを手動で書き換える必要があります");
    const std::string diskTrouble = Text("また、HDD に空き容量がないなどのトラブルがある可能性があります");
};

const TransportMessages& Says()
{
    // Never destroyed: a connection thread may still use it while exit() runs the static
    // destructors, before the exit hook has stopped the threads.
    static const TransportMessages& messages = *new TransportMessages;
    return messages;
}

} // namespace

// ---- classServerWait ------------------------------------------------------------------------

classServerWait::Turn classServerWait::WaitTurn(classConnection& connection, const std::stop_token& stop)
{
    Platform::Clock& clock = Platform::Clock::Current();
    // The turn's deadline on the process clock; with TurnMs 1000 and SliceMs 20, a quiet turn
    // polls the connection about 50 times before it answers Nothing.
    const long long end = clock.NowMs() + TurnMs;
    for (;;) {
        if (stop.stop_requested())
            return Turn::Stopped;
        if (!connection.Active())
            return Turn::Lost;
        // A zero timeout only polls, so the sleep below paces the loop and the stop test runs
        // every slice.
        if (connection.WaitForData(0))
            break;
        const long long left = end - clock.NowMs();
        if (left <= 0)
            return Turn::Nothing;
        // Never sleeps past the deadline: with 7 ms left, the last sleep is 7 ms, not 20.
        clock.SleepMs(std::min<long long>(left, SliceMs));
    }
    const int count = connection.Receive();
    if (stop.stop_requested())
        return Turn::Stopped;
    // A read that ends the stream (0 lines, nothing carried) is a lost connection as well.
    if (count < 0 || (count == 0 && !connection.HasCarry()))
        return Turn::Lost;
    return Turn::Lines;
}

// ---- classTransportCharacter ----------------------------------------------------------------

classTransportCharacter::classTransportCharacter(classCommonData* common, classProtocolSite& site)
    : common(common), site(site), source(site.Connection()), destination(site.NewConnection())
{
}

// After a move destination holds the replaced connection; after a failure it holds the unused new
// one. Either is closed here.
classTransportCharacter::~classTransportCharacter()
{
    if (destination)
        destination->Close();
}

// Splits at every single blank, so two blanks in a row make an empty piece: "#ch-srv  a" has an
// empty piece 1 and fails. For "#ch-srv a 20018" the answer is host a, port 20018; with "20x" as
// the third piece the port stays the default. Pieces after the third are ignored.
bool classTransportCharacter::ParseLine(const std::string& line, std::string& host, int& port)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = line.find(' ', start);
        pieces.push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    host.clear();
    // Outputs are reset first, so on a false answer host is empty and port is the default.
    port = TIpPort::DefaultPort;
    if (pieces.size() < 2 || pieces[1].empty())
        return false;
    host = pieces[1];
    if (pieces.size() >= 3) {
        const std::string& text = pieces[2];
        int value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Only a number that fills the whole piece counts: "20x" parses up to the x and is
        // rejected by the end test, and "abc" or an out-of-range value sets error.
        if (error == std::errc() && end == text.data() + text.size() && !text.empty())
            port = value;
    }
    return true;
}

classTransportCharacter::Result classTransportCharacter::Run(const std::string& line, std::stop_token stopToken)
{
    // The token is kept in a member so that every step tests the same one. The callback below
    // captures its own copy of destination, so it still closes that connection after the swap puts
    // another pointer in the member. It also runs at once if the stop was already requested before
    // Run.
    stop = std::move(stopToken);
    // A stop closes the new connection at once: a connect or a wait on it returns.
    std::stop_callback closeOnStop(stop, [next = destination] { next->Close(); });

    std::string host;
    int port = TIpPort::DefaultPort;
    // A line without a host fails at the connect, as an unreachable world does.
    ParseLine(line, host, port);

    // The first Failed or Stopped answer skips the remaining steps and decides the result.
    Step step = ConnectGate(host, port);
    if (step == Step::Done)
        step = Reserve();
    if (step == Step::Done)
        step = Transfer(host, port);
    if (step != Step::Done)
        return step == Step::Stopped ? Result::Stopped : Result::Failed;

    UpdateIdFile(host, port);
    // From here on the move has happened: the recorded music name is cleared and, when music play
    // is on, the player is stopped.
    common->flags->SetBgmName("");
    if (common->config.Sound->PlayBgm.load())
        site.StopBgm();
    // The switches go out before the connection is handed to the site, so they precede anything
    // another thread sends on it.
    destination->SendLoginSwitches();
    site.ClearSpriteSizes();
    // Off until the new world confirms the switch just sent.
    site.ClearExMoveRecv();
    // After this line destination holds the old connection, which the destructor closes.
    destination = site.ReplaceConnection(destination);
    return Result::Moved;
}

// The stop is tested before and after Open, so a stop that closed the connection during the
// connect answers Stopped rather than sending a failure to the source.
classTransportCharacter::Step classTransportCharacter::ConnectGate(const std::string& host, int port)
{
    if (stop.stop_requested())
        return Step::Stopped;
    Log(2, Says().connectStart);
    // An empty host skips Open entirely and takes the failure path below, which sends "#no-srv" to
    // the source.
    const bool opened = !host.empty() && !stop.stop_requested() && destination->Open(host, port);
    if (stop.stop_requested())
        return Step::Stopped;
    if (opened) {
        Log(3, Says().done);
        return Step::Done;
    }
    Log(4, Says().notFound);
    source->Send("#no-srv\n");
    return Step::Failed;
}

classTransportCharacter::Step classTransportCharacter::Reserve()
{
    Log(2, Says().reserveStart);
    std::string id;
    {
        // Only the ID is copied under the save-data lock; the scope ends the lock before the send.
        classLockObjectKey<classSaveData> data(common->saveData);
        id = data->id;
    }
    // Sent after the save-data lock is gone: a failed send writes to the log.
    destination->Send("#reserve " + id + "\n");
    // A Stopped verdict matches neither branch, so nothing is logged or sent to either world.
    const Step verdict = WaitVerdict(*destination, {"#rsv-ok"}, {"#rsv-no", "#x"});
    if (verdict == Step::Done) {
        Log(3, Says().done);
    } else if (verdict == Step::Failed) {
        source->Send("#no-srv\n");
        Log(4, Says().reserveFailed);
        Log(1, Says().refused);
        Log(1, Says().overCount);
    }
    return verdict;
}

classTransportCharacter::Step classTransportCharacter::Transfer(const std::string& host, int port)
{
    Log(2, Says().transferStart);
    // The source is told the target only here, after the target has reserved the place.
    source->Send("#trans " + host + " " + std::to_string(port) + "\n");
    const Step verdict = WaitVerdict(*source, {"#trs-ok"}, {"#trs-no"});
    if (verdict == Step::Done) {
        Log(3, Says().transferred);
        // Success is confirmed to the target. On failure the source is told, and the new
        // connection stays unused until the destructor closes it.
        destination->Send("#ch-srv-ok\n");
    } else if (verdict == Step::Failed) {
        Log(4, Says().transferFailed);
        source->Send("#ch-srv-no\n");
    }
    return verdict;
}

classTransportCharacter::Step classTransportCharacter::WaitVerdict(classConnection& connection,
                                                                   std::initializer_list<std::string_view> yes,
                                                                   std::initializer_list<std::string_view> no)
{
    // With 300 turns of up to one second, a silent server ends the wait as Failed after about five
    // minutes.
    for (int turn = 0; turn < WaitTurns; ++turn) {
        switch (classServerWait::WaitTurn(connection, stop)) {
        case classServerWait::Turn::Stopped:
            return Step::Stopped;
        case classServerWait::Turn::Lost:
            return Step::Failed;
        case classServerWait::Turn::Nothing:
            // A quiet turn only uses up one turn.
            continue;
        case classServerWait::Turn::Lines:
            break;
        }
        // Every line of the read reaches the trace before any is matched, so lines after a verdict
        // are traced too.
        const std::vector<std::string>& lines = connection.Lines();
        site.TraceRecvBlockStart();
        for (const std::string& line : lines)
            site.TraceRecvLine(line);
        // Lines are tested in arrival order, each against yes before no. The first line matching
        // either list decides, and lines matching neither are not acted on.
        for (const std::string& line : lines) {
            if (std::find(yes.begin(), yes.end(), line) != yes.end())
                return Step::Done;
            if (std::find(no.begin(), no.end(), line) != no.end())
                return Step::Failed;
        }
    }
    return Step::Failed;
}

void classTransportCharacter::UpdateIdFile(const std::string& host, int port)
{
    bool saved;
    {
        classLockObjectKey<classSaveData> data(common->saveData);
        data->AppendTransLog(classSaveData::EventTransfer);  // names the server that was left
        // SetServer's answer is taken inside the lock and acted on after it is released.
        saved = data->SetServer(host, port);
    }
    // Unknown until the new world reports them.
    common->flags->SetLocation("???", "???");
    if (saved) {
        Log(0, Says().idSaved);
        return;
    }
    Log(1, Says().idNotSaved);
    Log(1, Says().nowAt + host + " " + std::to_string(port) + Says().nowAtTail);
    Log(1, Says().editByHand);
    Log(1, Says().diskTrouble);
}

// The kinds map to AddSystemMessage flags: 1 and 4 mark the line as not ok, 2 leaves the line open
// for its result, and 3 and 4 drop the time stamp. Log(2, start) followed by Log(3, done) gives
// one stamped line that ends with the result.
void classTransportCharacter::Log(int kind, const std::string& text)
{
    // With LogNotDispWorldTrans on, no progress line is written at all, error lines included.
    if (common->config.Log->LogNotDispWorldTrans.load())
        return;
    bool ok = true;
    bool lineBreak = true;
    bool timeStamp = true;
    switch (kind) {
    case 1:
        ok = false;
        break;
    case 2:
        lineBreak = false;
        break;
    case 3:
        timeStamp = false;
        break;
    case 4:
        ok = false;
        timeStamp = false;
        break;
    default:
        break;
    }
    std::lock_guard lock(*common->flags->activationLock);
    site.AddSystemMessage(text, ok, lineBreak, timeStamp);
}

} // namespace Qor
