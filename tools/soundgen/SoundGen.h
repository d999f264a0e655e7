// Our own sample sounds for the program folder: the demo world's town music (a Standard MIDI
// File) and a short effect (a WAV file).
#pragma once

#include <string>

namespace SoundGen {

// "town.mid": a format-1 song of four tracks (tempo, melody, bass and chords, drums), 16 bars
// at 120 beats a minute, made to loop.
std::string TownMidi();
// "ding.wav": a bell-like ping of 0.35 s, 16-bit mono at 22,050 Hz.
std::string DingWav();
// Writes sound/bgm/town.mid and sound/s.e/ding.wav under `folder` (a native path); false
// when a file cannot be written.
bool WriteAll(const std::string& folder);

} // namespace SoundGen
