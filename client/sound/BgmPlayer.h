// The background-music thread: any thread asks for music through the public operations;
// each call queues one command and wakes the thread, which carries the commands out in order
// with its three players (WAV, MIDI, media). Buffers the callback has finished come back as
// counting wake-ups and become buffer-done commands on the same queue.
#pragma once

#include "client/sound/AudioOutput.h"
#include "client/sound/MciPlayer.h"
#include "client/sound/MidiPlayer.h"
#include "client/sound/WavPlayer.h"
#include "foundation/ThreadQueue.h"

#include <atomic>
#include <cstdint>
#include <semaphore>
#include <string>
#include <thread>

namespace Qor::BgmPlayer {

class classBgmPlayer {
public:
    enum TKind : std::uint8_t { KindPlay, KindStop, KindPause, KindResume, KindBufferDone, KindSetSpeed };
    enum TPlayerKind : std::uint8_t { PlayerWav, PlayerMidi, PlayerMci };

    struct TCommand {
        std::uint8_t Kind = 0;
        std::string FileName;  // the whole path
        bool Loop = false;
        int StartPosition = 0;
        int SpeedPercent = 100;
        Sound::TAudioBuffer* Header = nullptr;  // kind 4: the buffer that came back (none: a song ended)
        const void* Owner = nullptr;
        std::uint32_t Serial = 0;
        std::uint32_t Ticket = 0;  // kind 0: the count of plays and stops asked for, this one included
    };

    static constexpr int kWavBufferSize = 1048576;
    static constexpr unsigned kMidiBlockMicroseconds = 5000000;

    explicit classBgmPlayer(Sound::classAudioOutput& output,
                            MidiPlayer::TMidiSynthMaker synthMaker = MidiPlayer::MakeFluidSynth);
    // Ends the thread (which stops every player) and returns.
    ~classBgmPlayer();
    classBgmPlayer(const classBgmPlayer&) = delete;
    classBgmPlayer& operator=(const classBgmPlayer&) = delete;

    // Any thread. An empty name does nothing.
    void Play(const std::string& fileName, int startPosition, bool loop, int speedPercent);
    // Answers the position reached (WAV bytes, MIDI block, media 0).
    int Stop();
    void Pause();
    void Resume();
    void SetSpeed(int percent);
    // MIDI: its speed; otherwise 100.
    int GetSpeed() const;
    int GetPosition() const;
    TPlayerKind CurrentKind() const { return static_cast<TPlayerKind>(currentKind_.load()); }

    // For tests: waits until every queued command and every posted mark has been carried out.
    void Drain();
    long long StarvedFrames() const;
    // Songs whose load a later play, a stop or the player's end has cut.
    int LoadsCut() const { return loadsCut_.load(); }

private:
    void Push(TCommand* command);
    void Execute(std::stop_token stop);
    void Carry(TCommand& command);
    void DoPlay(const TCommand& command);
    void DoBufferDone(const TCommand& command);
    void StopAll();
    void CollectMarks();

    Sound::classAudioOutput& output_;
    classThreadQueue<TCommand> queue_;
    std::counting_semaphore<> wake_{0};
    MidiPlayer::classMidiPlayer midi_;
    MciPlayer::classMciPlayer mci_;
    WavPlayer::classWavPlayer wav_;
    bool loop_ = false;
    std::atomic<std::uint8_t> currentKind_{PlayerWav};
    std::atomic<long long> pushed_{0};
    std::atomic<long long> carried_{0};
    std::atomic<unsigned> collected_{0};  // marks turned into commands
    // Plays, stops and the player's end asked for so far: a song that is still loading when a
    // later one is asked for is cut (its load answers at once and nothing plays).
    std::atomic<std::uint32_t> requests_{0};
    std::uint32_t loading_ = 0;  // the ticket of the song being started (music thread)
    std::atomic<int> loadsCut_{0};
    std::jthread thread_;
};

} // namespace Qor::BgmPlayer
