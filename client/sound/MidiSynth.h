// What the MIDI sequencer plays through: FluidSynth with a General MIDI soundfont, or a test's
// recording synth. Every call but the maker's comes from inside the audio callback, or from
// the music thread while the output is locked.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace Qor::MidiPlayer {

class TMidiSynth {
public:
    virtual ~TMidiSynth() = default;
    virtual void ShortMessage(unsigned char status, unsigned char data1, unsigned char data2) = 0;
    // A system-exclusive message: the status byte (0xF0 or 0xF7) and its data.
    virtual void LongMessage(const unsigned char* bytes, int length) = 0;
    // Adds `frames` stereo frames of what sounds to `out`.
    virtual void Render(float* out, int frames) = 0;
    // Every note and controller back to its start (a new song, a stop).
    virtual void Reset() = 0;
};

// Makes the synth for an output rate on the music thread; null when none can be made.
using TMidiSynthMaker = std::function<std::unique_ptr<TMidiSynth>(int sampleRate)>;

// The soundfont: the system's default-GM.sf2, else TimGM6mb.sf2; empty when neither exists.
std::string FindSoundFont();
// FluidSynth with the soundfont; null without one.
std::unique_ptr<TMidiSynth> MakeFluidSynth(int sampleRate);

} // namespace Qor::MidiPlayer
