// The bounds on what music and effect files may ask of the client. Files in the program
// folder can come with an update, so none of them is trusted to be small or sane; past a
// bound a file is refused (a song then falls to the next player, as a file it cannot read)
// and the refusal is written once to the error output.
#pragma once

#include <cstdint>
#include <string>

namespace Qor::Sound::Limits {

// A Standard MIDI File is read whole into memory: larger ones are refused.
constexpr std::uint64_t kMidiFileBytes = 4u * 1024 * 1024;
// Tracks in one song (the header's count).
constexpr int kMidiTracks = 1024;
// Events in one song, all tracks together (each costs about 100 bytes while the song is
// built into blocks).
constexpr int kMidiEvents = 500000;

// Sample rates the output converts sanely: it interpolates linearly, so a higher rate costs
// the callback one source frame per step (384 kHz: under nine per output frame).
constexpr std::uint32_t kMinSampleRate = 1000;
constexpr std::uint32_t kMaxSampleRate = 384000;
inline bool SampleRateAccepted(std::int64_t rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }

// A sound effect is decoded whole, at the output's rate: longer ones are cut here.
constexpr int kEffectSeconds = 60;

// Writes "Karvel: <what>" to the error output, once per `kind` for the process.
void ReportOnce(const char* kind, const std::string& what);

} // namespace Qor::Sound::Limits
