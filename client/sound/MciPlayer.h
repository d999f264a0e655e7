// The media player: whatever the other players refuse, chosen by content. Standard MIDI File
// content (also inside a RIFF RMID file) goes through our reader and sequencer; anything
// libsndfile reads (any WAV, Ogg, FLAC, MP3) is decoded into three buffers refilled as they
// come back. Positions are milliseconds.
#pragma once

#include "client/sound/AudioOutput.h"
#include "client/sound/PcmVoice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct sf_private_tag;

namespace Qor::MidiPlayer {
class classMidiPlayer;
}

namespace Qor::MciPlayer {

class classMciPlayer {
public:
    classMciPlayer(Sound::classAudioOutput& output, MidiPlayer::classMidiPlayer& midi, int bufferSize);
    ~classMciPlayer();
    classMciPlayer(const classMciPlayer&) = delete;
    classMciPlayer& operator=(const classMciPlayer&) = delete;

    // Plays the file from `from` ms (outside the song, or on MIDI content: from 0). A file
    // nothing can read leaves the player closed, silently. `loop` is kept for MIDI content,
    // which loops by itself; other songs come back to the owner through BufferDone.
    void Play(const std::string& name, unsigned from, bool loop);
    // The player's stop; answers the position reached.
    unsigned Close();
    void Pause();
    void Resume();
    // Plays the song again from its start.
    void Restart();
    // A buffer came back; true when the song has just ended (every buffer has played).
    bool BufferDone(Sound::TAudioBuffer* buffer, std::uint32_t serial);

    bool IsOpen() const { return open_; }
    bool PlaysMidi() const { return midiContent_; }
    unsigned LastPosition() const { return lastPosition_.load(); }

private:
    bool Refill(Sound::TAudioBuffer& buffer);

    Sound::classAudioOutput& output_;
    MidiPlayer::classMidiPlayer& midi_;
    int bufferSize_;
    std::unique_ptr<unsigned char[]> blocks_[3];
    Sound::TAudioBuffer buffers_[3];
    Sound::TPcmVoice voice_;
    sf_private_tag* file_ = nullptr;
    int channels_ = 1;
    int rate_ = 44100;
    long long frameAt_ = 0;  // frames decoded so far
    bool endOfFile_ = false;
    bool open_ = false;
    bool midiContent_ = false;
    std::atomic<unsigned> position_{0};
    std::atomic<unsigned> lastPosition_{0};
    unsigned pausedPosition_ = 0;
    std::uint32_t serial_ = 0;
};

} // namespace Qor::MciPlayer
