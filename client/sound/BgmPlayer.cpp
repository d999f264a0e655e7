/*
 * Callers on any thread build a heap TCommand and Push it, which counts it in pushed_, queues it
 * and releases wake_. The music thread in Execute waits on wake_, turns posted done marks into
 * buffer-done commands, then pops and carries commands in order, counting each in carried_. Drain
 * waits on those counters. requests_ and loading_ form the load cancel: DoPlay records the play's
 * ticket, and any later Play, Stop or the destructor raises requests_ past it, so the MIDI file's
 * cancel callback starts answering true.
 */
#include "client/sound/BgmPlayer.h"

#include <chrono>
#include <memory>

namespace Qor::BgmPlayer {

namespace {

// The extension from the last "." on, compared without regard to ASCII case.
bool HasExtension(const std::string& name, const char* extension)
{
    // rfind takes the last dot, so "a.b.wav" is checked as ".wav".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string tail = name.substr(dot);
    std::size_t i = 0;
    // Only the name's side is folded to lower case, so `extension` must be given in lower case.
    for (; i < tail.size() && extension[i]; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != extension[i])
            return false;
    }
    // Both strings must end together: ".wave" and ".wa" fail against ".wav", while "SONG.MID"
    // folds to ".mid" and matches.
    return i == tail.size() && extension[i] == 0;
}

} // namespace

classBgmPlayer::classBgmPlayer(Sound::classAudioOutput& output, MidiPlayer::TMidiSynthMaker synthMaker)
    : output_(output),
      midi_(output, std::move(synthMaker)),
      mci_(output, midi_, kWavBufferSize),
      wav_(output, kWavBufferSize)
{
    // Marks posted before this player existed count as already collected, so Drain does not wait
    // for them.
    collected_.store(output_.Marks().Posted());
    output_.Marks().SetWake(&wake_);
    // Runs on the music thread during a MIDI load. Example: Play takes ticket 1 (requests_ 0→1)
    // and DoPlay sets loading_ to 1; a Stop raises requests_ to 2, the values differ, and the load
    // is cut.
    midi_.File().SetCancel([this] { return requests_.load(std::memory_order_relaxed) != loading_; });
    // The thread starts last, once every member it uses is built.
    thread_ = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

classBgmPlayer::~classBgmPlayer()
{
    // Raising requests_ cuts a load still in progress. Clearing the queue drops commands not yet
    // carried.
    requests_.fetch_add(1);
    queue_.Clear();
    thread_.request_stop();
    // Release wakes a thread blocked in acquire so it sees the stop request.
    wake_.release();
    if (thread_.joinable())
        thread_.join();
    // The wake target is removed only after the thread has ended.
    output_.Marks().SetWake(nullptr);
}

void classBgmPlayer::Push(TCommand* command)
{
    // pushed_ is raised before the command is queued, so carried_ can never catch up with pushed_
    // while a command is still waiting.
    pushed_.fetch_add(1);
    queue_.Push(command);
    wake_.release();
}

void classBgmPlayer::Play(const std::string& fileName, int startPosition, bool loop, int speedPercent)
{
    if (fileName.empty())
        return;
    auto* command = new TCommand;
    command->Kind = KindPlay;
    command->FileName = fileName;
    command->Loop = loop;
    command->StartPosition = startPosition;
    command->SpeedPercent = speedPercent;
    // The ticket is the value of requests_ after this play's own increment.
    command->Ticket = requests_.fetch_add(1) + 1;
    Push(command);
}

int classBgmPlayer::Stop()
{
    // The position is read on the caller's thread before the stop is queued.
    const int position = GetPosition();
    // Counts as a request, so a play still loading is cut.
    requests_.fetch_add(1);
    auto* command = new TCommand;
    command->Kind = KindStop;
    Push(command);
    return position;
}

void classBgmPlayer::Pause()
{
    auto* command = new TCommand;
    command->Kind = KindPause;
    Push(command);
}

void classBgmPlayer::Resume()
{
    auto* command = new TCommand;
    command->Kind = KindResume;
    Push(command);
}

void classBgmPlayer::SetSpeed(int percent)
{
    auto* command = new TCommand;
    command->Kind = KindSetSpeed;
    command->SpeedPercent = percent;
    Push(command);
}

int classBgmPlayer::GetSpeed() const
{
    return CurrentKind() == PlayerMidi ? midi_.Speed() : 100;
}

int classBgmPlayer::GetPosition() const
{
    switch (CurrentKind()) {
    case PlayerWav:
        return wav_.Position();
    case PlayerMidi:
        return midi_.Position();
    case PlayerMci:
        return 0;
    }
    return 0;
}

void classBgmPlayer::Drain()
{
    // Polls every millisecond until every pushed command has been carried and every posted mark
    // collected.
    while (carried_.load() < pushed_.load() || collected_.load() != output_.Marks().Posted())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

long long classBgmPlayer::StarvedFrames() const
{
    return CurrentKind() == PlayerMidi ? midi_.StarvedFrames() : wav_.StarvedFrames();
}

void classBgmPlayer::CollectMarks()
{
    Sound::TDoneMarks::TMark mark;
    // Takes every waiting mark; each becomes one buffer-done command carrying the buffer, its
    // owner and its serial.
    while (output_.Marks().Take(mark)) {
        auto* command = new TCommand;
        command->Kind = KindBufferDone;
        command->Header = mark.buffer;
        command->Owner = mark.owner;
        command->Serial = mark.serial;
        pushed_.fetch_add(1);
        queue_.Push(command);
        collected_.fetch_add(1);
    }
}

void classBgmPlayer::Execute(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        // The semaphore may count more releases than queued commands, because the inner loop
        // empties the queue at once; a spare wake-up only finds the queue empty.
        wake_.acquire();
        if (stop.stop_requested())
            break;
        CollectMarks();
        // Carries every queued command before waiting again.
        while (!stop.stop_requested()) {
            std::unique_ptr<TCommand> command(queue_.Pop());
            if (!command)
                break;
            try {
                Carry(*command);
            } catch (...) {
                // A player that fails never ends the music thread; the next command runs.
            }
            carried_.fetch_add(1);
            // Marks posted while a command ran are queued straight away instead of waiting for the
            // next wake-up.
            CollectMarks();
        }
    }
    try {
        // Players are stopped on the music thread after the loop, whatever the current kind.
        StopAll();
    } catch (...) {
    }
    // The counters are made equal so a Drain running at the end never waits forever.
    carried_.store(pushed_.load());
    collected_.store(output_.Marks().Posted());
}

void classBgmPlayer::Carry(TCommand& command)
{
    switch (command.Kind) {
    case KindPlay:
        DoPlay(command);
        break;
    case KindStop:
        // Stop reaches only the player of the current kind.
        switch (CurrentKind()) {
        case PlayerWav:
            wav_.Stop();
            break;
        case PlayerMidi:
            midi_.Stop();
            break;
        case PlayerMci:
            mci_.Close();
            break;
        }
        break;
    case KindPause:
    case KindResume: {
        const bool pause = command.Kind == KindPause;
        switch (CurrentKind()) {
        case PlayerWav:
            pause ? wav_.Pause() : wav_.Resume();
            break;
        case PlayerMidi:
            pause ? midi_.Pause() : midi_.Resume();
            break;
        case PlayerMci:
            pause ? mci_.Pause() : mci_.Resume();
            break;
        }
        break;
    }
    case KindBufferDone:
        DoBufferDone(command);
        break;
    case KindSetSpeed:
        // Speed always goes to the MIDI player, whichever kind is current.
        midi_.SetSpeed(command.SpeedPercent);
        break;
    default:
        break;  // an unknown kind does nothing
    }
}

void classBgmPlayer::StopAll()
{
    // All three players are stopped, not only the current one.
    mci_.Close();
    wav_.Stop();
    midi_.Stop();
}

void classBgmPlayer::DoPlay(const TCommand& command)
{
    // The previous song stops before anything about the new one is read.
    StopAll();
    loop_ = command.Loop;
    // From here on, the cancel callback compares requests_ with this ticket.
    loading_ = command.Ticket;
    auto cut = [this] {
        if (!midi_.File().WasCancelled())
            return false;
        loadsCut_.fetch_add(1);
        return true;
    };
    try {
        if (HasExtension(command.FileName, ".wav")) {
            currentKind_.store(PlayerWav);
            if (wav_.Play(command.FileName, command.StartPosition, command.Loop))
                return;
        } else if (HasExtension(command.FileName, ".mid")) {
            currentKind_.store(PlayerMidi);
            // A MIDI play that failed because its load was cut returns without falling back to the
            // media player, and is counted in loadsCut_.
            if (midi_.Play(command.FileName, command.StartPosition, command.Loop, command.SpeedPercent) || cut())
                return;
        }
    } catch (...) {
        // The song goes to the media player, like a file the players refuse.
        try {
            StopAll();
        } catch (...) {
        }
    }
    // Reached when the WAV or MIDI player refuses the file, when either throws, or when the name
    // has neither extension.
    currentKind_.store(PlayerMci);
    mci_.Play(command.FileName, static_cast<unsigned>(command.StartPosition), command.Loop);
}

void classBgmPlayer::DoBufferDone(const TCommand& command)
{
    switch (CurrentKind()) {
    case PlayerWav:
        wav_.BufferDone(command.Header, command.Serial);
        break;
    case PlayerMidi:
        midi_.BufferDone(command.Header, command.Serial);
        break;
    case PlayerMci:
        // In media mode, buffers owned by the MIDI player still go to it, because MIDI content
        // opened as media plays through midi_.
        if (command.Owner == &midi_) {
            midi_.BufferDone(command.Header, command.Serial);
        } else if (!command.Header) {
            mci_.Restart();
        } else if (mci_.BufferDone(command.Header, command.Serial) && loop_) {
            // A looping song has ended: it starts again.
            auto* restart = new TCommand;
            // Queued without Push because this runs on the music thread, whose inner loop pops it
            // without a wake-up.
            restart->Kind = KindBufferDone;
            pushed_.fetch_add(1);
            queue_.Push(restart);
        }
        break;
    }
}

} // namespace Qor::BgmPlayer
