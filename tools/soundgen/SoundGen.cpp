/*
 * Builds the sample music and sound effect as bytes in memory and writes them under a program
 * folder. TownMidi fills three TTrack objects with events at absolute ticks. Each track's Bytes
 * then sorts its events and turns them into Vlq delta times, and the tracks are framed as MTrk
 * chunks after an MThd header. DingWav computes a decaying two-tone sine into 16-bit samples and
 * wraps them in RIFF WAVE chunks using PutLe. WriteAll generates both files first, then writes
 * them one by one and stops at the first failure.
 */
#include "tools/soundgen/SoundGen.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace SoundGen {

namespace {

// A 4/4 bar is 384 ticks, so the 16-bar song ends at tick 6144.
constexpr int kDivision = 96;  // ticks a quarter note

void PutBe(std::string& out, std::uint32_t value, int bytes)
{
    // Most significant byte first. The char cast keeps the low 8 bits of each shifted value, so
    // PutBe(out, 6, 4) appends 00 00 00 06.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

void PutLe(std::string& out, std::uint32_t value, int bytes)
{
    // Least significant byte first: PutLe(out, 22050, 4) appends 22 56 00 00.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// Encodes a MIDI variable-length quantity: seven bits a byte, the most significant group first,
// and bit 7 set on every byte but the last. 480 becomes 0x83 0x60, and 0 becomes a single zero
// byte.
std::string Vlq(std::uint32_t value)
{
    std::string bytes(1, static_cast<char>(value & 0x7F));
    while (value >>= 7)
        bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return bytes;
}

// A track built from events at absolute ticks, kept in order.
class TTrack {
public:
    void At(std::uint32_t tick, std::initializer_list<int> bytes)
    {
        // order_ records the insertion order. Bytes uses stable_sort, so events that compare equal
        // keep that order.
        events_.push_back({tick, order_++, std::vector<int>(bytes)});
    }
    void Note(std::uint32_t tick, int channel, int key, int velocity, std::uint32_t length)
    {
        // A note-on at tick and a note-off with velocity 0 at tick + length, with the channel
        // (0–15) or-ed into each status byte.
        At(tick, {0x90 | channel, key, velocity});
        At(tick + length, {0x80 | channel, key, 0});
    }
    std::string Bytes()
    {
        // Sorts in place, so call it after all events are added. At the same tick, note-offs come
        // first, so a note that ends where another of the same key begins does not silence the new
        // one.
        std::stable_sort(events_.begin(), events_.end(), [](const TEvent& a, const TEvent& b) {
            // Note-offs before note-ons of the same tick.
            if (a.tick != b.tick)
                return a.tick < b.tick;
            return (a.bytes[0] & 0xF0) == 0x80 && (b.bytes[0] & 0xF0) != 0x80;
        });
        std::string out;
        std::uint32_t last = 0;
        for (const TEvent& e : events_) {
            // Each delta is the difference from the previous event, and the sort keeps it from
            // going negative.
            out += Vlq(e.tick - last);
            last = e.tick;
            for (int b : e.bytes)
                out.push_back(static_cast<char>(b));
        }
        // Stretches the track to end_ before the end-of-track meta event FF 2F 00. When end_ is 0
        // or not past the last event, the delta is 0.
        out += Vlq(end_ > last ? end_ - last : 0);
        out += std::string("\xFF\x2F\x00", 3);
        return out;
    }
    void End(std::uint32_t tick) { end_ = tick; }

private:
    struct TEvent {
        std::uint32_t tick;
        int order;
        std::vector<int> bytes;
    };
    std::vector<TEvent> events_;
    int order_ = 0;
    std::uint32_t end_ = 0;
};

} // namespace

std::string TownMidi()
{
    constexpr std::uint32_t kBeat = kDivision;
    constexpr std::uint32_t kBar = 4 * kBeat;
    constexpr int kBars = 16;
    const std::uint32_t end = kBars * kBar;

    TTrack conductor;
    // Meta event FF 03 gives the track name, 4 bytes long.
    conductor.At(0, {0xFF, 0x03, 4, 't', 'o', 'w', 'n'});
    // Time signature 4/4 with the denominator as the power 2, then 24 MIDI clocks a click and 8
    // thirty-second notes a quarter.
    conductor.At(0, {0xFF, 0x58, 4, 4, 2, 24, 8});
    conductor.At(0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20});  // 500,000 us: 120 a minute
    conductor.End(end);

    // C, A minor, F, G: root keys of the bass and the chords' notes.
    const int roots[4] = {48, 45, 41, 43};
    const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    // A melody of eighths in C major over two bars, varied every other phrase.
    const int phrase[2][16] = {{72, 74, 76, 79, 76, 74, 72, 0, 69, 72, 74, 76, 74, 72, 69, 0},
                               {77, 76, 74, 72, 74, 76, 77, 79, 79, 77, 76, 74, 71, 72, 74, 0}};

    TTrack tunes;
    tunes.At(0, {0xC0, 73});          // flute
    tunes.At(0, {0xC1, 32});          // acoustic bass
    tunes.At(0, {0xC2, 48});          // strings
    // Controller 7 is volume, here on channel 2.
    tunes.At(0, {0xB2, 7, 70});       // the strings a little back
    // Controller 10 is pan on the 0–127 scale with 64 at the centre: the flute goes to 80 and the
    // bass to 48.
    tunes.At(0, {0xB0, 10, 80});
    tunes.At(0, {0xB1, 10, 48});
    for (int bar = 0; bar < kBars; ++bar) {
        const std::uint32_t start = static_cast<std::uint32_t>(bar) * kBar;
        const int chord = bar % 4;
        for (int beat = 0; beat < 4; ++beat)
            tunes.Note(start + beat * kBeat, 1, roots[chord] + (beat % 2 ? 7 : 0), 96, kBeat - 8);
        for (int key : chords[chord])
            tunes.Note(start, 2, key, 64, kBar - 12);
        // Bars take the phrases in pairs: bars 0–1 play phrase 0's two halves, bars 2–3 phrase
        // 1's, and bar 4 starts phrase 0 again.
        const int* notes = phrase[(bar / 2) % 2];
        for (int i = 0; i < 8; ++i) {
            const int key = notes[(bar % 2) * 8 + i];
            // A key of 0 is a rest, and each eighth lasts 42 ticks.
            if (key)
                tunes.Note(start + i * (kBeat / 2), 0, key, 90, kBeat / 2 - 6);
        }
    }
    // The end of a track is not played, so a controller marks the song's full length: the
    // loop keeps the beat.
    tunes.At(end, {0xB0, 110, 0});
    tunes.End(end);

    TTrack drums;
    for (int bar = 0; bar < kBars; ++bar) {
        const std::uint32_t start = static_cast<std::uint32_t>(bar) * kBar;
        for (int eighth = 0; eighth < 8; ++eighth)
            drums.Note(start + eighth * (kBeat / 2), 9, 42, 50, 12);  // closed hi-hat
        drums.Note(start, 9, 36, 100, 24);                           // bass drum
        drums.Note(start + 2 * kBeat, 9, 36, 90, 24);
        drums.Note(start + kBeat, 9, 38, 80, 24);  // snare
        drums.Note(start + 3 * kBeat, 9, 38, 80, 24);
    }
    drums.End(end);

    // Header chunk: length 6, format 1, three tracks, 96 ticks a quarter.
    std::string file = "MThd";
    PutBe(file, 6, 4);
    PutBe(file, 1, 2);
    PutBe(file, 3, 2);
    PutBe(file, kDivision, 2);
    // The tracks go conductor first. Each is an MTrk tag, then its byte length big-endian, then
    // its events.
    for (TTrack* track : {&conductor, &tunes, &drums}) {
        const std::string bytes = track->Bytes();
        file += "MTrk";
        PutBe(file, static_cast<std::uint32_t>(bytes.size()), 4);
        file += bytes;
    }
    return file;
}

std::string DingWav()
{
    constexpr int kRate = 22050;
    // Integer arithmetic gives 7717 frames, about 0.35 s.
    constexpr int kFrames = kRate * 35 / 100;
    std::string data;
    for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // A 1318.5 Hz tone plus its octave at 0.4 strength, decaying as e^(-9t). The sum stays
        // within ±1.4.
        const double level = std::exp(-t * 9.0) * (std::sin(2 * M_PI * 1318.5 * t) + 0.4 * std::sin(2 * M_PI * 2637.0 * t));
        // Scaled by half of 32767, the largest magnitude is about 22937, inside the signed 16-bit
        // range. The casts through int16 and uint16 let PutLe write its two's-complement bytes.
        PutLe(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(level * 0.5 * 32767))), 2);
    }
    std::string body = "WAVEfmt ";
    // The fmt chunk: a 16-byte body, PCM format 1, one channel, 22050 frames a second, 44100 bytes
    // a second, 2-byte frames and 16 bits a sample.
    PutLe(body, 16, 4);
    PutLe(body, 1, 2);
    PutLe(body, 1, 2);
    PutLe(body, kRate, 4);
    PutLe(body, kRate * 2, 4);
    PutLe(body, 2, 2);
    PutLe(body, 16, 2);
    body += "data";
    PutLe(body, static_cast<std::uint32_t>(data.size()), 4);
    body += data;
    std::string file = "RIFF";
    // The RIFF size counts everything after itself, starting with "WAVE".
    PutLe(file, static_cast<std::uint32_t>(body.size()), 4);
    return file + body;
}

bool WriteAll(const std::string& folder)
{
    namespace fs = std::filesystem;
    const struct {
        const char* path;
        std::string bytes;
    } files[] = {{"sound/bgm/town.mid", TownMidi()}, {"sound/s.e/ding.wav", DingWav()}};
    for (const auto& file : files) {
        const fs::path target = fs::path(folder) / file.path;
        std::error_code error;
        // The error-code overload keeps create_directories from throwing, so success rests on
        // ReplaceFile's return alone.
        fs::create_directories(target.parent_path(), error);
        // Returns false at the first file not written, and the files after it are not attempted.
        if (!Platform::ReplaceFile(target.string(), file.bytes, 0644, false))
            return false;
    }
    return true;
}

} // namespace SoundGen
