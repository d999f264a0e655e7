/*
 * Checks how classMidiFile turns Standard MIDI File bytes into playable blocks. Records walks a
 * block's packed stream back into readable records, and Load feeds raw bytes in through a memory
 * stream; together with the shared SMF builders (Smf, Ev, Tempo, EndOfTrack) they let each test
 * build a small song, load it and compare what comes out. The tests cover track merging,
 * five-second block cuts, tempo timing, long messages, state-only streams, running status,
 * rejected input, size bounds and cancelling a load. FillHeader is also checked as it hands out
 * blocks in turn to an audio buffer.
 */
#include "client/sound/MidiFile.h"
#include "client/sound/SoundLimits.h"

#include "foundation/MemoryStreamEx.h"
#include "tests/client/sound/SoundTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Qor;
using namespace Qor::MidiPlayer;
using namespace SoundTest;

namespace {

// One record of a block stream: the delta in ticks, the event word, and the bytes that follow when
// the word marks a long message.
struct TRecord {
    std::uint32_t delta;
    std::uint32_t word;
    std::string bytes;  // long messages: status, data and padding
};

// Splits a block stream into 12-byte records (delta, a word expected to be zero, the event word),
// each read little-endian. A long record is followed by its data padded up to a multiple of four
// bytes.
std::vector<TRecord> Records(const SimpleVector<unsigned char>& stream)
{
    std::vector<TRecord> out;
    const unsigned char* p = stream.Data();
    int at = 0;
    // Casting the top byte before shifting it by 24 keeps a byte of 0x80 or more from going
    // through a signed int.
    auto le = [&](int i) { return p[i] | p[i + 1] << 8 | p[i + 2] << 16 | static_cast<std::uint32_t>(p[i + 3]) << 24; };
    while (at + 12 <= stream.Size()) {
        TRecord r{le(at), le(at + 8), {}};
        // The middle word of every record is expected to be zero; any other value fails the test
        // without stopping the walk.
        EXPECT_EQ(le(at + 4), 0u);
        at += 12;
        if (r.word & kEventLongFlag) {
            // The low 24 bits hold the message length. For example, a six-byte sysex gives (6 + 3)
            // / 4 * 4 = 8 bytes to skip.
            const int padded = static_cast<int>(((r.word & 0xFFFFFF) + 3) / 4 * 4);
            r.bytes.assign(reinterpret_cast<const char*>(p + at), static_cast<std::size_t>(padded));
            at += padded;
        }
        out.push_back(r);
    }
    // The stream must end exactly on a record boundary, with no bytes left over and none missing.
    EXPECT_EQ(at, stream.Size());
    return out;
}

// Returns what classMidiFile::Load returns: 0 or 1 for the format of a file that loaded, -1 when
// it failed.
int Load(classMidiFile& file, const std::string& bytes)
{
    TMemoryStreamEx stream;
    stream.Write(bytes.data(), static_cast<int>(bytes.size()));
    // Rewinds after the write, so that Load reads from the first byte and not from the end.
    stream.SetPosition(0);
    return file.Load(stream);
}

// Packs a short message the way the block stream stores it: status in the low byte, then the first
// and second data bytes.
std::uint32_t Short(int status, int d1, int d2) { return static_cast<std::uint32_t>(status | d1 << 8 | d2 << 16); }
constexpr std::uint32_t kOpening = 0x4107A120;

// Notes every `step` ticks for `count` steps on channel 0.
std::string Notes(int count, int step)
{
    std::string track;
    for (int i = 0; i < count; ++i)
        track += Ev(0, {0x90, 60, 100}) + Ev(static_cast<std::uint32_t>(step), {0x80, 60, 0});
    return track + EndOfTrack();
}

// Tick 0 holds the tempo from track 0, then the note-ons of tracks 1 and 2, in track order. The
// controller at tick 48 then gets delta 48, and a's note-off at tick 96 gets the remaining 48.
TEST(MidiFile, FormatOneTracksInterleaveByTickWithTrackOrderOnTies)
{
    const std::string tempo = Tempo(0, 400000) + EndOfTrack();
    const std::string a = Ev(0, {0x90, 60, 100}) + Ev(96, {0x80, 60, 0}) + EndOfTrack();
    const std::string b = Ev(0, {0x91, 64, 90}) + Ev(48, {0xB1, 7, 80}) + EndOfTrack();
    classMidiFile file(5000000);
    ASSERT_EQ(Load(file, Smf(1, 96, {tempo, a, b})), 1);
    ASSERT_EQ(file.BlockCount(), 1);
    const std::vector<TRecord> r = Records(file.Block(0)->Events);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].word, kOpening);
    EXPECT_EQ(r[1].word, kEventTempo | kEventCallbackFlag | 400000);
    EXPECT_EQ(r[2].word, Short(0x90, 60, 100));
    EXPECT_EQ(r[3].word, Short(0x91, 64, 90));
    EXPECT_EQ(r[4].word, Short(0xB1, 7, 80));
    EXPECT_EQ(r[4].delta, 48u);
    EXPECT_EQ(r[5].word, Short(0x80, 60, 0));
    EXPECT_EQ(r[5].delta, 48u);
}

// At 0.5 s a note, 8 notes take 4 s and fit one block, while 24 notes take 12 s and give blocks of
// 5, 5 and 2 seconds.
TEST(MidiFile, SongsAreCutIntoBlocksOfFiveSeconds)
{
    // 96 ticks a quarter note at 500,000 us: 0.5 s a note.
    const struct {
        int notes;
        int blocks;
    } cases[] = {{8, 1}, {24, 3}};
    for (const auto& c : cases) {
        classMidiFile file(5000000);
        ASSERT_EQ(Load(file, Smf(0, 96, {Notes(c.notes, 96)})), 0);
        EXPECT_EQ(file.BlockCount(), c.blocks) << c.notes;
        EXPECT_EQ(file.TotalMicroseconds(), c.notes * 500000ull);
    }
    classMidiFile file(5000000);
    ASSERT_EQ(Load(file, Smf(0, 96, {Notes(24, 96)})), 0);
    // The last block holds only 2 s of the song, so it carries fewer events than a full one.
    EXPECT_LT(file.Block(2)->Events.Size(), file.Block(0)->Events.Size());
}

// The 96-tick gap before the tempo event is still timed at 500,000, so 4 × 0.5 s + 8 × 0.25 s
// gives 4,000,000 us.
TEST(MidiFile, ATempoChangeCountsFromTheEventAfterIt)
{
    // 4 notes at 500,000 (2 s), then 250,000: 8 more notes of 0.25 s (2 s).
    std::string track;
    for (int i = 0; i < 4; ++i)
        track += Ev(0, {0x90, 60, 100}) + Ev(96, {0x80, 60, 0});
    track += Tempo(0, 250000);
    for (int i = 0; i < 8; ++i)
        track += Ev(0, {0x90, 60, 100}) + Ev(96, {0x80, 60, 0});
    classMidiFile file(5000000);
    ASSERT_EQ(Load(file, Smf(0, 96, {track + EndOfTrack()})), 0);
    EXPECT_EQ(file.TotalMicroseconds(), 4000000u);
}

TEST(MidiFile, LongMessagesArePaddedAndOtherMetaEventsPassTheirTimeOn)
{
    // The sysex length byte 5 counts the bytes after F0, so the stored message is six bytes long.
    // The lyric's delta of 50 and the note-off's 46 add up to 96.
    const std::string track = Ev(0, {0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7}) + Ev(0, {0x90, 60, 100}) +
                              Ev(50, {0xFF, 0x05, 0x02, 'l', 'a'}) + Ev(46, {0x80, 60, 0}) + EndOfTrack(10);
    classMidiFile file(5000000);
    ASSERT_EQ(Load(file, Smf(0, 96, {track})), 0);
    const std::vector<TRecord> r = Records(file.Block(0)->Events);
    ASSERT_EQ(r.size(), 4u);  // opening, sysex, note on, note off: no lyric, no end of track
    EXPECT_EQ(r[1].word, kEventLongFlag + 6);
    // F0 plus its five bytes, padded with two zeros to eight.
    EXPECT_EQ(r[1].bytes, std::string("\xF0\x7E\x7F\x09\x01\xF7\0\0", 8));
    EXPECT_EQ(r[3].word, Short(0x80, 60, 0));
    EXPECT_EQ(r[3].delta, 96u);  // the lyric's time is in the note off
}

// The states of every block are checked: no note-on or note-off survives among the short messages,
// and no delta exceeds one tick. The count below holds the other events that must all be kept.
TEST(MidiFile, StateOnlyStreamsHoldNoNotesAndSqueezedDeltas)
{
    std::string track = Ev(0, {0xC0, 5}) + Ev(0, {0xB0, 7, 100});
    for (int i = 0; i < 30; ++i)
        track += Ev(0, {0x90, 60, 100}) + Ev(96, {0x80, 60, 0}) + Ev(0, {0xE0, 0, static_cast<int>(64 + i % 8)});
    track += Tempo(0, 600000) + Ev(96, {0xD0, 40});
    classMidiFile file(5000000);
    ASSERT_EQ(Load(file, Smf(0, 96, {track + EndOfTrack()})), 0);
    ASSERT_GT(file.BlockCount(), 1);
    int kept = 0;
    for (int b = 0; b < file.BlockCount(); ++b)
        for (const TRecord& r : Records(file.Block(b)->States)) {
            EXPECT_LE(r.delta, 1u);
            const unsigned status = r.word & 0xF0;
            // Words with a nonzero top byte are not short messages (tempo and the like), so the
            // status check applies only to words whose top byte is zero.
            if (!(r.word & 0xFF000000u)) {
                EXPECT_TRUE(status != 0x80 && status != 0x90) << std::hex << r.word;
            }
            ++kept;
        }
    // The opening tempo, program, controller, 30 bends, the tempo change and the pressure.
    EXPECT_EQ(kept, 1 + 2 + 30 + 1 + 1);
}

TEST(MidiFile, RunningStatusCarriesOver)
{
    // The second and third events carry no status byte and take 0x90 from the first; a velocity of
    // 0 stays a 0x90 word rather than turning into 0x80.
    const std::string track = Ev(0, {0x90, 60, 100}) + Ev(10, {62, 100}) + Ev(10, {60, 0}) + EndOfTrack();
    classMidiFile file(5000000);
    ASSERT_EQ(Load(file, Smf(0, 96, {track})), 0);
    const std::vector<TRecord> r = Records(file.Block(0)->Events);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2].word, Short(0x90, 62, 100));
    EXPECT_EQ(r[3].word, Short(0x90, 60, 0));
}

TEST(MidiFile, MalformedFilesFailToLoad)
{
    const std::string good = Notes(2, 96);
    std::string longTrack = Smf(0, 96, {good});
    // Byte 21 is the low byte of the first track's length: 14 header bytes, then "MTrk" at 14 and
    // the length at 18 to 21.
    longTrack[21] = 0x7F;  // the track's length runs past the file
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not MThd", "MThx" + Smf(0, 96, {good}).substr(4)},
        {"header length 5", "MThd" + std::string("\0\0\0\5\0\0\0\1\0\x60", 10)},
        {"format 2", Smf(2, 96, {good})},
        {"SMPTE division", Smf(0, 0xE728, {good})},
        {"division 0", Smf(0, 0, {good})},
        {"track not MTrk", Smf(0, 96, {good}).replace(14, 4, "MTrx")},
        {"track past the file", longTrack},
        {"event past its track", Smf(0, 96, {Ev(0, {0x90, 60})})},
        {"sysex past its track", Smf(0, 96, {Ev(0, {0xF0, 40, 1, 2}) + good})},
        {"VLQ over four bytes", Smf(0, 96, {"\x81\x81\x81\x81\x01" + Ev(0, {0x90, 60, 1}) + good})},
        {"set-tempo of 2 bytes", Smf(0, 96, {Ev(0, {0xFF, 0x51, 0x02, 1, 2}) + good})},
        {"tempo 0", Smf(0, 96, {Tempo(0, 0) + good})},
        {"data byte before any status", Smf(0, 96, {Ev(0, {60, 100}) + good})},
        {"fewer tracks than counted", Smf(1, 96, {good}).replace(10, 2, std::string("\0\2", 2))},
        {"zero total time", Smf(0, 96, {Ev(0, {0x90, 60, 100}) + Ev(0, {0x80, 60, 0}) + EndOfTrack()})},
        {"cut in the header", Smf(0, 96, {good}).substr(0, 11)},
    };
    // Every failure must answer -1 and also leave no blocks behind.
    for (const auto& c : cases) {
        classMidiFile file(5000000);
        EXPECT_EQ(Load(file, c.bytes), -1) << c.what;
        EXPECT_EQ(file.BlockCount(), 0) << c.what;
    }
    TestSupport::TempDir dir;
    classMidiFile file(5000000);
    EXPECT_EQ(file.LoadFromFile(dir.Path() + "missing.mid"), -1);
}

// Each case gives the bytes a value uses and the value read. Four bytes that all carry the
// continuation bit fail with -1, and the value is still expected to read 0xFFFFFFFF.
TEST(MidiFile, VariableLengthQuantities)
{
    const struct {
        std::string bytes;
        int used;
        std::uint32_t value;
    } cases[] = {{std::string(1, '\0'), 1, 0},
                 {"\x7F", 1, 127},
                 {std::string("\x81\x00", 2), 2, 128},
                 {"\xFF\x7F", 2, 16383},
                 {std::string("\x81\x80\x00", 3), 3, 16384},
                 {"\xFF\xFF\xFF\x7F", 4, 0x0FFFFFFF},
                 {"\xFF\xFF\xFF\xFF", -1, 0xFFFFFFFF}};
    for (const auto& c : cases) {
        TVariableLengthValue v;
        EXPECT_EQ(v.Parse(reinterpret_cast<const unsigned char*>(c.bytes.data()), static_cast<int>(c.bytes.size())),
                  c.used);
        EXPECT_EQ(v.Value, c.value);
    }
    TVariableLengthValue cut;
    // A lone continuation byte runs out of input and fails.
    EXPECT_EQ(cut.Parse(reinterpret_cast<const unsigned char*>("\x81"), 1), -1);
}

// Twenty-four notes give three blocks. With StateOnlyCount set to 1, the first buffer gets block
// 0's state-only stream and user 1.
TEST(MidiFile, FillHeaderWalksTheBlocksAndStartsWithStateOnlyStreams)
{
    classMidiFile file(5000000);
    ASSERT_EQ(Load(file, Smf(0, 96, {Notes(24, 96)})), 0);
    ASSERT_EQ(file.BlockCount(), 3);
    file.StateOnlyCount = 1;
    Sound::TAudioBuffer buffer;
    EXPECT_TRUE(file.FillHeader(buffer));
    EXPECT_EQ(buffer.data, file.Block(0)->States.Data());
    EXPECT_EQ(buffer.user, 1);
    EXPECT_TRUE(file.FillHeader(buffer));
    EXPECT_EQ(buffer.data, file.Block(1)->Events.Data());
    // Block 2 is the last one, so FillHeader answers false and user reads 0. The call after that
    // starts again at block 0, this time with its full events.
    EXPECT_FALSE(file.FillHeader(buffer));  // the last block
    EXPECT_EQ(buffer.user, 0);
    EXPECT_TRUE(file.FillHeader(buffer));
    EXPECT_EQ(buffer.data, file.Block(0)->Events.Data());
}

} // namespace

namespace {

// A song of one note, padded with one system-exclusive message to exactly `bytes` bytes.
std::string PaddedSong(std::size_t bytes)
{
    // Because the sysex length is written as a VLQ, the file shrinks by one byte for each byte of
    // data removed until the length field itself loses a byte. At that step the size drops by two,
    // and a size can be skipped; 128 data bytes, for example, become 127.
    const std::string note = Ev(0, {0x90, 60, 100}) + Ev(96, {0x80, 60, 0});
    // The search starts from 40 bytes below the target, which leaves room for the header, the note
    // and the end of track.
    for (std::size_t data = bytes - 40;; --data) {
        std::string sysex = Vlq(0) + std::string(1, '\xF0') + Vlq(static_cast<std::uint32_t>(data + 1)) +
                            std::string(data, '\x11') + std::string(1, '\xF7');
        const std::string file = Smf(0, 96, {note + sysex + EndOfTrack()});
        if (file.size() == bytes)
            return file;
        // An empty answer means the target size cannot be reached; the bounds test asserts against
        // this.
        if (file.size() < bytes)
            return {};  // the length of the length field jumped over it
    }
}

// `tracks` tracks of one note each.
std::string ManyTracks(int tracks)
{
    // Format 1 with a track count of `tracks`. 65,535 is the largest value the 16-bit count field
    // can hold.
    return Smf(1, 96, std::vector<std::string>(static_cast<std::size_t>(tracks),
                                               Ev(0, {0x90, 60, 100}) + Ev(96, {0x80, 60, 0}) + EndOfTrack()));
}

// One track of `events` events (notes on and off in turn, a tick apart, running status).
std::string ManyEvents(int events)
{
    std::string track = Ev(0, {0x90, 60, 100});
    // With running status, odd i gives velocity 0 and even i gives 100. That makes `events` events
    // in all, not counting the end of track.
    for (int i = 1; i < events; ++i)
        track += Ev(1, {60, i % 2 ? 0 : 100});
    return Smf(0, 96, {track + EndOfTrack()});
}

} // namespace

// Each bound is tried at its limit and one past it. A load that fails must leave no blocks, and
// one that works must leave at least one.
TEST(MidiFile, BoundsOnFileSizeTracksAndEventsHoldAtTheirLimits)
{
    const struct {
        const char* what;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"a file of the largest size", PaddedSong(Sound::Limits::kMidiFileBytes), true},
        {"a byte more", PaddedSong(Sound::Limits::kMidiFileBytes + 1), false},
        {"the most tracks", ManyTracks(Sound::Limits::kMidiTracks), true},
        {"a track more", ManyTracks(Sound::Limits::kMidiTracks + 1), false},
        {"65,535 tracks", ManyTracks(65535), false},
        {"the most events", ManyEvents(Sound::Limits::kMidiEvents), true},
        {"an event more", ManyEvents(Sound::Limits::kMidiEvents + 1), false},
    };
    TestSupport::TempDir dir;
    for (const auto& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.what;
        // Every case writes over the same file, so each load reads only that case's bytes.
        dir.Write("bound.mid", c.bytes);
        classMidiFile file(5000000);
        EXPECT_EQ(file.LoadFromFile(dir.Path() + "bound.mid") >= 0, c.loads) << c.what;
        EXPECT_EQ(file.BlockCount() > 0, c.loads) << c.what;
    }
}

TEST(MidiFile, ACancelCutsTheLoadAndLeavesNoBlocks)
{
    TestSupport::TempDir dir;
    dir.Write("long.mid", ManyEvents(200000));
    classMidiFile file(5000000);
    int asked = 0;
    // The cancel callback answers true on its third call.
    file.SetCancel([&asked] { return ++asked >= 3; });
    EXPECT_EQ(file.LoadFromFile(dir.Path() + "long.mid"), -1);
    EXPECT_TRUE(file.WasCancelled());
    EXPECT_EQ(file.BlockCount(), 0);
    // Once the cancel callback has said true it is not asked again, and the load leaves neither
    // blocks nor a result.
    EXPECT_EQ(asked, 3);  // asked every few thousand events, and not after it said so
    // A callback that never cancels lets the same file load, and the cancelled flag clears again.
    file.SetCancel([] { return false; });
    EXPECT_EQ(file.LoadFromFile(dir.Path() + "long.mid"), 0);
    EXPECT_FALSE(file.WasCancelled());
    EXPECT_GT(file.BlockCount(), 0);
}
