/*
 * Tests that the MIDI player schedules synth messages at the right sample frames, through tempo
 * changes, speed changes, start blocks and looping, and that it refuses bad setups. Most tests
 * drive it through a recording synth whose sample clock tags each message. The FluidSynth tests
 * listen to the rendered audio instead. Each test pulls frames from a fake sink by hand and hands
 * finished buffers back through BufferDone, so the player can refill.
 */
#include "client/sound/MidiPlayer.h"
#include "client/sound/WavPlayer.h"

#include "tests/client/sound/SoundTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/soundgen/SoundGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace Qor;
using namespace Qor::MidiPlayer;
using namespace SoundTest;

namespace {

constexpr int kRate = 44100;

// Member order matters: `out` must exist before `player` takes its output, and `synth` before
// `player`, since the maker captures a reference to it and sets it when the player builds its
// synth.
struct TRig {
    TFakeOutput out{kRate};
    TRecordingSynth* synth = nullptr;
    classMidiPlayer player{*out.output, RecordingMaker(synth)};
    TestSupport::TempDir dir;

    std::string Write(const std::string& bytes)
    {
        dir.Write("song.mid", bytes);
        return dir.Path() + "song.mid";
    }
    // Pulls `seconds` of frames, handing finished blocks back as the music thread does.
    void Run(double seconds, int piece = 1024)
    {
        // Rounding the seconds to whole frames makes, for example, 1.5 s exactly 66,150 frames;
        // the last piece is shorter than `piece` when `left` runs out.
        long long left = std::llround(seconds * kRate);
        while (left > 0) {
            const int n = static_cast<int>(std::min<long long>(piece, left));
            out.sink->Pull(n);
            left -= n;
            // Marks are drained after every pull, as the music thread would, so the player gets
            // its buffers back before the next pull needs them.
            Sound::TDoneMarks::TMark mark;
            while (out.output->Marks().Take(mark))
                player.BufferDone(mark.buffer, mark.serial);
        }
    }
    // A note-on with velocity 0 is a note-off in MIDI, so only velocities above zero count as
    // notes heard.
    std::vector<long long> NoteOnFrames() const
    {
        std::vector<long long> frames;
        for (const auto& e : synth->events)
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
                frames.push_back(e.frame);
        return frames;
    }
};

// Note-ons every `step` ticks (96 a quarter note), each held half the step; a tempo change to
// `tempo2` after the first `before` notes.
std::string Song(int notes, int step, int before = -1, std::uint32_t tempo2 = 0)
{
    std::string track;
    for (int i = 0; i < notes; ++i) {
        if (i == before)
            track += Tempo(0, tempo2);
        // The trailing controller event carries the rest of the step, so successive note-ons lie
        // exactly `step` ticks apart even when `step` is odd.
        track += Ev(0, {0x90, 60, 100}) + Ev(static_cast<std::uint32_t>(step / 2), {0x80, 60, 0}) +
                 Ev(static_cast<std::uint32_t>(step - step / 2), {0xB0, 1, 0});
    }
    // With division 96 and the default 500,000 us a quarter, a step of 96 ticks lasts 0.5 s.
    return Smf(0, 96, {track + EndOfTrack()});
}

TEST(MidiPlayer, EventTimesFollowTheSpeedAlsoAfterTempoChanges)
{
    // Four notes of a quarter at 500,000 us, then four at 250,000 us.
    for (int speed : {100, 200, 50}) {
        TRig rig;
        ASSERT_TRUE(rig.player.Play(rig.Write(Song(8, 96, 4, 250000)), 0, false, speed));
        rig.Run(9.0);
        const std::vector<long long> got = rig.NoteOnFrames();
        ASSERT_EQ(got.size(), 8u) << speed;
        double at = 0;
        for (int i = 0; i < 8; ++i) {
            EXPECT_NEAR(static_cast<double>(got[i]), at * kRate, 1.0) << "speed " << speed << " note " << i;
            // At speed 50 the first gaps are 0.5 * 100 / 50 = 1 s, and after the tempo change 0.5
            // s.
            at += (i < 4 ? 0.5 : 0.25) * 100.0 / speed;
        }
    }
}

TEST(MidiPlayer, SpeedChangesApplyAtOnceAndZeroOrNegativeCountsAsOne)
{
    TRig rig;
    ASSERT_TRUE(rig.player.Play(rig.Write(Song(4, 192)), 0, false, 100));  // a note a second
    rig.Run(1.5);
    rig.player.SetSpeed(200);
    rig.Run(1.0);
    std::vector<long long> got = rig.NoteOnFrames();
    ASSERT_EQ(got.size(), 4u);
    // Half a second was left at the change: it takes a quarter, and the next note a half.
    EXPECT_NEAR(static_cast<double>(got[2]), 1.75 * kRate, 1.0);
    EXPECT_NEAR(static_cast<double>(got[3]), 2.25 * kRate, 1.0);
    EXPECT_EQ(rig.player.Speed(), 200);
    rig.player.SetSpeed(0);
    EXPECT_EQ(rig.player.Speed(), 1);
    rig.player.SetSpeed(-20);
    EXPECT_EQ(rig.player.Speed(), 1);
}

TEST(MidiPlayer, StartingAtABlockSendsTheEarlierBlocksWithoutNotes)
{
    // Ten blocks of five seconds; a program change in block 0 and a controller in block 2.
    std::string track = Ev(0, {0xC0, 33});
    for (int i = 0; i < 100; ++i) {
        // Each pass spans 96 ticks, half a second, so the hundred passes make 50 s; pass 25 starts
        // at 12.5 s and falls in block 2.
        track += Ev(0, {0x90, static_cast<int>(40 + i % 40), 100}) + Ev(48, {0x80, static_cast<int>(40 + i % 40), 0});
        track += i == 25 ? Ev(48, {0xB0, 10, 99}) : Ev(48, {0xB0, 1, 0});
    }
    TRig rig;
    const std::string name = rig.Write(Smf(0, 96, {track + EndOfTrack()}));
    ASSERT_TRUE(rig.player.Play(name, 3, true, 100));
    ASSERT_EQ(rig.player.File().BlockCount(), 10);
    rig.Run(1.0);
    const auto& events = rig.synth->events;
    std::size_t firstNote = events.size();
    for (std::size_t i = 0; i < events.size(); ++i)
        if ((events[i].status & 0xF0) == 0x90 && events[i].data2 > 0) {
            firstNote = i;
            break;
        }
    ASSERT_LT(firstNote, events.size());
    bool program = false, pan = false;
    // Only messages sent before the first note count, so the program and pan must come from
    // replaying the skipped blocks.
    for (std::size_t i = 0; i < firstNote; ++i) {
        program = program || (events[i].status == 0xC0 && events[i].data1 == 33);
        pan = pan || (events[i].status == 0xB0 && events[i].data1 == 10 && events[i].data2 == 99);
    }
    EXPECT_TRUE(program);
    EXPECT_TRUE(pan);
    // The first note heard is block 3's first.
    const SimpleVector<unsigned char>& block3 = rig.player.File().Block(3)->Events;
    int expected = -1;
    // The block stores 12-byte records; the first one with byte 11 zero and a note-on status at
    // byte 8 with a nonzero byte 10 gives the expected key, byte 9.
    for (int at = 0; at + 12 <= block3.Size() && expected < 0; at += 12)
        if (block3[at + 11] == 0 && (block3[at + 8] & 0xF0) == 0x90 && block3[at + 10] > 0)
            expected = block3[at + 9];
    EXPECT_EQ(events[firstNote].data1, expected);
    // The squeezed blocks take a moment only (unsqueezed they would take fifteen seconds).
    EXPECT_LT(events[firstNote].frame, kRate);
}

TEST(MidiPlayer, StartBlockOutsideTheSongStartsAtZero)
{
    // The two-second song is a single block, so 1 lies outside it as well as -1 and 50.
    for (int start : {-1, 1, 50}) {
        TRig rig;
        ASSERT_TRUE(rig.player.Play(rig.Write(Song(4, 96)), start, true, 100));
        rig.Run(0.1);
        ASSERT_FALSE(rig.NoteOnFrames().empty()) << start;
        EXPECT_EQ(rig.NoteOnFrames()[0], 0) << start;
    }
}

TEST(MidiPlayer, AOneBlockSongLoopsAndThePositionCountsReturnedBlocks)
{
    TRig rig;
    ASSERT_TRUE(rig.player.Play(rig.Write(Song(4, 96)), 0, true, 100));  // two seconds
    ASSERT_EQ(rig.player.File().BlockCount(), 1);
    rig.Run(7.0);
    const std::vector<long long> got = rig.NoteOnFrames();
    ASSERT_GE(got.size(), 13u);
    for (std::size_t i = 0; i < 13; ++i)
        EXPECT_NEAR(static_cast<double>(got[i]), i * 0.5 * kRate, 1.0) << i;
    EXPECT_EQ(rig.player.StarvedFrames(), 0);

    TRig longer;
    ASSERT_TRUE(longer.player.Play(longer.Write(Song(40, 96)), 0, true, 100));  // 20 s, 4 blocks
    longer.Run(11.0);
    // After 11 s, two five-second blocks have been handed back, and Stop reports the same count.
    EXPECT_EQ(longer.player.Position(), 2);
    EXPECT_EQ(longer.player.Stop(), 2);
}

TEST(MidiPlayer, RefusesWithoutSynthOrOutputOrWithABadFile)
{
    TestSupport::TempDir dir;
    dir.Write("good.mid", Song(4, 96));
    dir.Write("bad.mid", "MThd");
    TFakeOutput out;
    // A maker that returns no synth must make Play fail.
    classMidiPlayer noSynth(*out.output, [](int) { return std::unique_ptr<TMidiSynth>(); });
    EXPECT_FALSE(noSynth.Play(dir.Path() + "good.mid", 0, true, 100));
    TRecordingSynth* synth = nullptr;
    classMidiPlayer player(*out.output, RecordingMaker(synth));
    EXPECT_FALSE(player.Play(dir.Path() + "bad.mid", 0, true, 100));
    EXPECT_TRUE(player.Play(dir.Path() + "good.mid", 0, true, 100));
    // This sink's Open reports failure, so the output never opens and Play must refuse.
    Sound::classAudioOutput closed(std::make_unique<TFakeSink>(kRate, false));
    classMidiPlayer silent(closed, RecordingMaker(synth));
    EXPECT_FALSE(silent.Play(dir.Path() + "good.mid", 0, true, 100));
}

TEST(MidiPlayer, FluidSynthOnsetsLandWithinTwoMilliseconds)
{
    if (FindSoundFont().empty())
        GTEST_SKIP() << "no General MIDI soundfont";
    // Short notes cut by all-sound-off, a quarter second apart at speed 200.
    std::string track = Ev(0, {0xC0, 0});
    for (int i = 0; i < 6; ++i)
        track += Ev(0, {0x90, 72, 120}) + Ev(12, {0x80, 72, 0}) + Ev(0, {0xB0, 120, 0}) + Ev(84, {0xB0, 1, 0});
    TFakeOutput out(kRate);
    classMidiPlayer player(*out.output);
    TestSupport::TempDir dir;
    dir.Write("f.mid", Smf(0, 96, {track + EndOfTrack()}));
    ASSERT_TRUE(player.Play(dir.Path() + "f.mid", 0, false, 200));
    std::vector<float> all;
    for (int i = 0; i < 2 * kRate / 512; ++i) {
        std::vector<float> got = out.sink->Pull(512);
        all.insert(all.end(), got.begin(), got.end());
        Sound::TDoneMarks::TMark mark;
        while (out.output->Marks().Take(mark))
            player.BufferDone(mark.buffer, mark.serial);
    }
    // An onset: the first loud frame (-40 dBFS) after at least 50 ms of near silence.
    std::vector<double> onsets;
    // Starting `quiet` at a full second lets the very first loud frame count as an onset.
    long quiet = kRate;
    for (std::size_t i = 0; i < all.size() / 2; ++i) {
        // Frames are interleaved stereo, so the louder of the two channels gives the level; 0.01
        // is -40 dBFS.
        const float level = std::max(std::fabs(all[2 * i]), std::fabs(all[2 * i + 1]));
        if (level > 0.01f) {
            // kRate / 20 is 2,205 frames, the 50 ms of near silence required before an onset.
            if (quiet > kRate / 20)
                onsets.push_back(static_cast<double>(i) / kRate);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    ASSERT_GE(onsets.size(), 5u);
    // The instrument's own attack delays every onset alike: the first note shows it.
    EXPECT_LT(onsets[0], 0.005);
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_NEAR(onsets[i] - onsets[0], i * 0.25, 0.002) << i;
}

} // namespace

namespace {

double RmsDb(const std::vector<float>& frames)
{
    double sum = 0;
    for (float v : frames)
        sum += static_cast<double>(v) * v;
    // The mean square of full-scale samples is 1, giving 0 dB; the tiny offset keeps log10 finite
    // when every frame is zero.
    return 10 * std::log10(sum / static_cast<double>(frames.size()) + 1e-30);
}

} // namespace

// The town music through FluidSynth sounds about as loud as WAV music through the same output
// (a tone at half the full scale, -9 dBFS): within 6 dB, over its first 20 seconds.
TEST(MidiPlayer, MidiMusicSoundsAtTheLevelOfWavMusic)
{
    if (MidiPlayer::FindSoundFont().empty())
        GTEST_SKIP() << "no General MIDI soundfont";
    TestSupport::TempDir dir;
    dir.Write("town.mid", SoundGen::TownMidi());
    std::string tone;
    for (int i = 0; i < 44100; ++i)
        PutLe(tone, static_cast<std::uint16_t>(static_cast<std::int16_t>(16384 * std::sin(i * 2 * M_PI * 440 / 44100))), 2);
    dir.Write("tone.wav", Wav(1, 44100, 16, tone));

    TFakeOutput out(44100);
    MidiPlayer::classMidiPlayer midi(*out.output);
    ASSERT_TRUE(midi.Play(dir.Path() + "town.mid", 0, true, 100));
    std::vector<float> music;
    // 20 * 44100 / 1024 rounds down to 861 pulls, just under twenty seconds of music.
    for (int i = 0; i < 20 * 44100 / 1024; ++i) {
        const std::vector<float> got = out.sink->Pull(1024);
        music.insert(music.end(), got.begin(), got.end());
        Sound::TDoneMarks::TMark mark;
        while (out.output->Marks().Take(mark))
            midi.BufferDone(mark.buffer, mark.serial);
    }
    // The MIDI player stops before the WAV player starts, so the WAV measurement holds only the
    // tone.
    midi.Stop();
    WavPlayer::classWavPlayer wav(*out.output, 1048576);
    ASSERT_TRUE(wav.Play(dir.Path() + "tone.wav", 0, true));
    const double wavDb = RmsDb(out.sink->Pull(44100));
    const double midiDb = RmsDb(music);
    std::printf("music levels: MIDI %.1f dBFS RMS, WAV %.1f dBFS RMS, peak of the MIDI %.2f\n", midiDb, wavDb,
                static_cast<double>(Peak(music)));
    EXPECT_NEAR(wavDb, -9.0, 0.2);
    EXPECT_NEAR(midiDb, wavDb, 6.0);
    EXPECT_LT(Peak(music), 1.0f);  // and it does not clip
}
