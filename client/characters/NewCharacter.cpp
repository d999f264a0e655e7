/*
 * Creates a new character on the server. classNewCharacter reads the key=value settings, connects,
 * sends "#open newuser", answers the server's prompts and waits for "#set-user-id"; on success it
 * hands the kept "#" lines to the connection and records the id in the save data.
 * classNewCharacterWorker runs that on its own jthread and reports the result through the
 * dispatcher on the main thread. Stop requests the thread's stop, which closes the connection so
 * that any wait returns at once.
 */
#include "client/characters/NewCharacter.h"

#include "client/characters/CommonData.h"
#include "foundation/TextUtils.h"
#include "platform/Cp932.h"
#include "platform/Dispatcher.h"

#include <charconv>
#include <mutex>

namespace Qor {

namespace {

using Platform::Cp932::Text;

struct Messages {
    const std::string connecting = Text("サーバーに接続します...");
    const std::string noAnswer = Text("サーバーからの応答がありません。");
    const std::string disconnected = Text("サーバーから切断されました。");
    const std::string failed = Text("--- キャラクターの作成に失敗しました ---");
};

const Messages& M()
{
    // Never destroyed: a connection thread may still use it while exit() runs the static
    // destructors, before the exit hook has stopped the threads.
    static const Messages& messages = *new Messages;
    return messages;
}

struct Prompt {
    std::string_view prompt;
    enum Answer { Name, Password, Mail, Yes } answer;
};

// Each received line is compared by prefix against these, in order; the first match decides the
// answer, and a line that matches none gets no reply.
constexpr Prompt kPrompts[] = {
    {"DM > Please enter your name (within 31 letters):", Prompt::Name},
    {"DM > Please enter your password (within 6 letters):", Prompt::Password},
    {"DM > Plese enter your E-Mail address:", Prompt::Mail},
    {"DM > OK ? [y/n]", Prompt::Yes},
};

// The id follows this 12-character prefix and one separator, so it starts at offset 13.
const std::string kSetUserId = "#set-user-id";
// How the "#set-user-id" line reaches the trace.
const std::string kSetUserIdMasked = "#set-user-id ********";

} // namespace

// ---- classNewCharacter ----------------------------------------------------------------------

classNewCharacter::classNewCharacter(classCommonData* common, classProtocolSite& site) : common(common), site(site) {}

classNewCharacter::~classNewCharacter() = default;

// Takes the first line whose text before its first '=' equals `key`, ignoring ASCII case;
// "port=4000" with key "Port" gives "4000". A missing key and an empty value both give "".
std::string classNewCharacter::ValueOf(const std::vector<std::string>& values, const std::string& key)
{
    for (const std::string& line : values) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos
            && Platform::Cp932::EqualsIgnoringAsciiCase(std::string_view(line).substr(0, equals), key))
            return line.substr(equals + 1);
    }
    return std::string();
}

void classNewCharacter::ReadValues(const std::vector<std::string>& values)
{
    name = ValueOf(values, "Name");
    mail = ValueOf(values, "Mail");
    password = ValueOf(values, "Password");
    ip = ValueOf(values, "IP");
    const std::string portText = ValueOf(values, "Port");
    // Only whole decimal text is taken: "", "4000x" and values too large for int leave port 0.
    port = 0;
    int value = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    if (!portText.empty() && error == std::errc() && end == portText.data() + portText.size())
        port = value;
    displayName = ValueOf(values, "Displayname");
    // Unlike the keys, the value is compared case-sensitively: "True" gives false.
    isNew = ValueOf(values, "New") == "true";
}

bool classNewCharacter::Run(const std::vector<std::string>& values, std::stop_token stop)
{
    ReadValues(values);
    Log(M().connecting, true);
    const std::shared_ptr<classConnection> connection = site.Connection();
    // A stop closes the connection at once: the connect or the wait on it returns.
    std::stop_callback closeOnStop(stop, [connection] { connection->Close(); });
    if (stop.stop_requested())
        return false;
    const bool opened = connection->Open(ip, port);
    // The stop may have arrived after Open succeeded, so the connection is closed again.
    if (stop.stop_requested()) {
        connection->Close();
        return false;
    }
    if (!opened) {
        Log(M().noAnswer, false);
        return false;
    }
    connection->Send("#open newuser\n");
    connection->Send("#version-cli 05107100\n");

    Outcome outcome;
    // An exception from the dialogue counts as a failure, so the connection is still closed and
    // the failure line written.
    try {
        outcome = Dialogue(*connection, stop);
    } catch (const std::exception&) {
        outcome = Outcome::Failed;
    }
    if (outcome != Outcome::Created) {
        connection->Close();
        // A stop closes silently; only a failure tells the player.
        if (outcome == Outcome::Failed)
            Log(M().failed, true);
        return false;
    }

    connection->SendLoginSwitches();
    // The connection thread takes these as its first batch.
    connection->Lines() = keptLines;
    {
        classLockObjectKey<classSaveData> data(common->saveData);
        // The save data stays locked while the character is created and its display name set.
        data->Create(id, ip, port);  // a failure to write the files does not undo the creation
        common->flags->SetDisplayName(name);
    }
    return true;
}

classNewCharacter::Outcome classNewCharacter::Dialogue(classConnection& connection, const std::stop_token& stop)
{
    // Turns that bring no lines still count, so the loop gives up after DialogueTurns - 1 waits
    // without an id.
    for (int turn = 1; turn < DialogueTurns; ++turn) {
        switch (classServerWait::WaitTurn(connection, stop)) {
        case classServerWait::Turn::Stopped:
            return Outcome::Stopped;
        case classServerWait::Turn::Lost:
            Log(M().disconnected, false);
            return Outcome::Failed;
        case classServerWait::Turn::Nothing:
            continue;
        case classServerWait::Turn::Lines:
            break;
        }
        bool gotId = false;
        {
            // As the connection thread does around a batch: no tab switch meanwhile.
            std::lock_guard lock(*common->flags->activationLock);
            site.TraceRecvBlockStart();
            for (const std::string& line : connection.Lines()) {
                // The id line reaches the trace masked.
                site.TraceRecvLine(line.starts_with(kSetUserId) ? kSetUserIdMasked : line);
                // The rest of the batch is still handled after the id, so its lines are kept or
                // answered too.
                if (HandleLine(connection, line))
                    gotId = true;
            }
            site.FlushLog();
        }
        if (gotId)
            return Outcome::Created;
    }
    return Outcome::Failed;  // the 300th turn: time-out
}

bool classNewCharacter::HandleLine(classConnection& connection, const std::string& line)
{
    if (line.starts_with(kSetUserId)) {
        // A bare "#set-user-id" gives an empty id, which still counts as created.
        id = TrimBlanks(line.size() > 13 ? std::string_view(line).substr(13) : std::string_view());
        return true;
    }
    // Other '#' lines are not shown; they are kept for the connection thread.
    if (line.starts_with("#")) {
        keptLines.push_back(line);
        return false;
    }
    if (line.empty())
        return false;
    site.AddReceivedLine(line);
    for (const Prompt& p : kPrompts) {
        if (!line.starts_with(p.prompt))
            continue;
        switch (p.answer) {
        case Prompt::Name:
            connection.Send(name + "\n");
            break;
        case Prompt::Password:
            // The password goes through SendSecret, unlike the other answers.
            connection.SendSecret(password + "\n");
            break;
        case Prompt::Mail:
            connection.Send(mail + "\n");
            break;
        case Prompt::Yes:
            connection.Send("y\n");
            break;
        }
        break;
    }
    return false;
}

void classNewCharacter::Log(const std::string& text, bool ok)
{
    // The same lock that surrounds a batch, so the message is not written during a tab switch.
    std::lock_guard lock(*common->flags->activationLock);
    site.AddSystemMessage(text, ok, true, true);
}

// ---- classNewCharacterWorker ----------------------------------------------------------------

classNewCharacterWorker::classNewCharacterWorker(classCommonData* common, classProtocolSite& site,
                                                 std::vector<std::string> values, Platform::Dispatcher& dispatcher,
                                                 Finished finished)
    : creation_(std::make_unique<classNewCharacter>(common, site)),
      values_(std::move(values)),
      dispatcher_(dispatcher),
      finished_(std::move(finished))
{
    // A forwarder that is already set is kept.
    if (common->synchronize && !common->synchronize->HasForwarder())
        common->synchronize->SetForwarder(classSynchronize::ForwarderOf(dispatcher));
    // Started last, once every member the thread uses is set.
    thread_ = std::jthread([this](std::stop_token stop) { Work(stop); });
}

classNewCharacterWorker::~classNewCharacterWorker()
{
    Stop();
    // On the UI thread, Work's Invoke needs this thread, so the dispatcher is served until Work
    // sets done_; joining straight away would block both threads.
    if (dispatcher_.IsUiThread())
        dispatcher_.ServeWhileWaiting([this] { return done_.load(); });
    if (thread_.joinable())
        thread_.join();
}

void classNewCharacterWorker::Stop()
{
    thread_.request_stop();
}

void classNewCharacterWorker::Work(std::stop_token stop)
{
    bool created = false;
    try {
        created = creation_->Run(values_, stop);
    } catch (const std::exception&) {
        created = false;
    }
    try {
        // Tested again on the main thread: a Stop made there before this call runs wins.
        dispatcher_.Invoke([this, created, stop] {
            if (!stop.stop_requested() && finished_)
                finished_(created);
        });
    } catch (const std::exception&) {
        // The dispatcher no longer serves (shutting down), or `finished` failed.
    }
    // Set after Invoke returns; Notify wakes ServeWhileWaiting to test done_ again.
    done_.store(true);
    dispatcher_.Notify();
}

} // namespace Qor
