/*
 * Tests the background-music player by writing files into a temporary folder, calling Play, Pause,
 * Resume, Stop and SetSpeed, and then pulling samples from a fake audio device. The checks look at
 * the peak of those samples, at exact sample values, and at which player kind took the file. TRig
 * bundles the fake output, the player and the folder. Its Run calls Drain before every pull, so
 * commands already queued to the music thread take effect before sound is checked. WriteSine and
 * Song build the sampled and MIDI inputs. The last test races the facade's Create and Delete
 * against caller threads and a device thread.
 */
#include "client/sound/BgmFacade.h"
#include "client/sound/BgmPlayer.h"

#include "tests/client/sound/SoundTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

using namespace Qor;
using namespace Qor::BgmPlayer;
using namespace SoundTest;

namespace {

// Sample rate shared by every written file, the fake output and the seconds-to-frames conversions
// below.
constexpr int kRate = 44100;
using TKind = classBgmPlayer::TPlayerKind;

// Writes a sine through libsndfile in `format`; false when libsndfile cannot write it.
bool WriteSine(const std::string& path, int format, double seconds, int channels = 1)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = channels;
    info.format = format;
    // sf_format_check rejects format combinations this libsndfile build cannot produce, so callers
    // can skip a test instead of failing it.
    if (!sf_format_check(&info))
        return false;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    // The frame count is truncated, so 1.0 s gives 44100 frames. Every channel carries the same
    // 440 Hz tone at amplitude 0.5, the peak the float WAV test expects.
    const auto frames = static_cast<sf_count_t>(seconds * kRate);
    std::vector<float> data(static_cast<std::size_t>(frames) * channels);
    for (sf_count_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            data[static_cast<std::size_t>(i) * channels + c] = 0.5f * static_cast<float>(std::sin(i * 2 * M_PI * 440 / kRate));
    // Success requires every frame to be written, not just the file to open.
    const bool ok = sf_writef_float(file, data.data(), frames) == frames;
    sf_close(file);
    return ok;
}

// Notes a half second apart, for `notes` notes.
std::string Song(int notes)
{
    std::string track;
    // Each note spans 0 + 90 + 6 = 96 ticks. With a division of 96, that is one quarter note per
    // note, so Song(40) lasts twenty seconds.
    for (int i = 0; i < notes; ++i)
        track += Ev(0, {0x90, 60, 100}) + Ev(90, {0x80, 60, 0}) + Ev(6, {0xB0, 1, 0});
    return Smf(0, 96, {track + EndOfTrack()});
}

struct TRig {
    TFakeOutput out{kRate};
    TRecordingSynth* synth = nullptr;
    std::unique_ptr<classBgmPlayer> player;
    TestSupport::TempDir dir;

    // The player is held by a unique_ptr so a test can destroy it mid-song while the output and
    // folder stay alive.
    TRig() : player(std::make_unique<classBgmPlayer>(*out.output, RecordingMaker(synth))) {}

    // Pulls `seconds` of sound in device periods, letting the music thread catch up after each.
    std::vector<float> Run(double seconds, int period = 1024)
    {
        std::vector<float> all;
        // Rounds to whole frames: 0.2 s gives 8820 frames, which Run pulls as eight 1024-frame
        // periods plus a final 628.
        long long left = std::llround(seconds * kRate);
        // Draining first makes a Play issued just before Run take effect before the first pull.
        player->Drain();
        while (left > 0) {
            const int n = static_cast<int>(std::min<long long>(period, left));
            std::vector<float> got = out.sink->Pull(n);
            all.insert(all.end(), got.begin(), got.end());
            left -= n;
            player->Drain();
        }
        return all;
    }
};

TEST(BgmPlayer, TheExtensionChoosesThePlayer)
{
    TRig rig;
    const std::string wav = Wav(1, kRate, 8, CountingBytes(4000));
    const std::string smf = Song(4);
    std::string rmid = "RMIDdata";
    // The 4-byte length of the MIDI data follows the RMID/data tags, and the file is then wrapped
    // in a RIFF header whose size field is left zero.
    PutLe(rmid, static_cast<std::uint32_t>(smf.size()), 4);
    rmid = "RIFF" + std::string(4, '\0') + rmid + smf;
    // Extension matching ignores case and uses only the last extension. ".midi", ".mp3", ".rmi"
    // and a missing extension fall to the media player even when the bytes are WAV or MIDI.
    const struct {
        const char* name;
        std::string bytes;
        TKind kind;
    } cases[] = {
        {"a.WAV", wav, TKind::PlayerWav},   {"a.Mid", smf, TKind::PlayerMidi}, {"b.midi", smf, TKind::PlayerMci},
        {"c.mp3", wav, TKind::PlayerMci},   {"noext", wav, TKind::PlayerMci},  {"d.wav.mid", smf, TKind::PlayerMidi},
        {"e.rmi", rmid, TKind::PlayerMci},
    };
    // All cases reuse one player, so each Play also replaces the previous case's song.
    for (const auto& c : cases) {
        rig.dir.Write(c.name, c.bytes);
        rig.player->Play(rig.dir.Path() + c.name, 0, true, 100);
        const std::vector<float> sound = rig.Run(0.2);
        EXPECT_EQ(rig.player->CurrentKind(), c.kind) << c.name;
        EXPECT_GT(Peak(sound), 0.0f) << c.name;  // the media player plays what the others do not take
    }
}

TEST(BgmPlayer, AnEmptyNameQueuesNothingAndTheSongPlaysOn)
{
    TRig rig;
    rig.dir.Write("a.mid", Song(20));
    rig.player->Play(rig.dir.Path() + "a.mid", 0, true, 100);
    rig.Run(0.2);
    // An empty name must leave the running MIDI song and its kind untouched.
    rig.player->Play("", 0, true, 100);
    EXPECT_EQ(rig.player->CurrentKind(), TKind::PlayerMidi);
    EXPECT_GT(Peak(rig.Run(0.2)), 0.0f);
}

TEST(BgmPlayer, ADeepPathIsCarriedWhole)
{
    TRig rig;
    std::string folder;
    // The folder grows in 26-character steps until it reaches 300: twelve steps, 312 characters.
    while (folder.size() < 300)
        folder += "a_rather_long_folder_name/";
    rig.dir.Write(folder + "song.wav", Wav(1, kRate, 8, CountingBytes(4000)));
    rig.player->Play(rig.dir.Path() + folder + "song.wav", 0, true, 100);
    const std::vector<float> sound = rig.Run(0.1);
    EXPECT_EQ(rig.player->CurrentKind(), TKind::PlayerWav);
    EXPECT_GT(Peak(sound), 0.0f);
}

TEST(BgmPlayer, AFloatWavIsPlayedByTheMediaPlayer)
{
    TRig rig;
    // A two-channel float WAV is not taken by the WAV player, yet the media player still plays it
    // at its written peak.
    ASSERT_TRUE(WriteSine(rig.dir.Path() + "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 4.0, 2));
    rig.player->Play(rig.dir.Path() + "float.wav", 0, true, 100);
    const std::vector<float> sound = rig.Run(0.5);
    EXPECT_EQ(rig.player->CurrentKind(), TKind::PlayerMci);
    EXPECT_NEAR(Peak(sound), 0.5f, 0.01f);
}

TEST(BgmPlayer, AnMp3LoopsPausesAndResumes)
{
    TRig rig;
    // Some libsndfile builds cannot write MPEG, so the test is skipped rather than failed.
    if (!WriteSine(rig.dir.Path() + "tune.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1.0))
        GTEST_SKIP() << "libsndfile writes no MP3 here";
    rig.player->Play(rig.dir.Path() + "tune.mp3", 0, true, 100);
    // Three times the song's length: it starts again each time it ends.
    const std::vector<float> sound = rig.Run(3.0);
    EXPECT_EQ(rig.player->CurrentKind(), TKind::PlayerMci);
    const std::size_t half = sound.size() / 2;
    // The tune lasts one second, so sound in the second half of three seconds shows that looping
    // restarted it.
    EXPECT_GT(Peak(std::vector<float>(sound.begin() + static_cast<long>(half), sound.end())), 0.3f);
    rig.player->Pause();
    EXPECT_EQ(Peak(rig.Run(0.3)), 0.0f);
    rig.player->Resume();
    EXPECT_GT(Peak(rig.Run(0.1)), 0.3f);
    EXPECT_EQ(rig.player->Stop(), 0);  // media positions are not handed out
    // After Stop, Pause and Resume have no song to act on, and the output stays silent.
    rig.player->Pause();  // nothing open: nothing happens
    rig.player->Resume();
    EXPECT_EQ(Peak(rig.Run(0.2)), 0.0f);
}

TEST(BgmPlayer, MediaStartPositionsAreMillisecondsInsideTheSong)
{
    // Half a second of silence, then half a second of tone.
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    TRig rig;
    SNDFILE* file = sf_open((rig.dir.Path() + "half.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // One second of mono float: frames 0 to 22049 are zero and frames 22050 onward are the tone.
    std::vector<float> data(kRate, 0.0f);
    for (int i = kRate / 2; i < kRate; ++i)
        data[i] = 0.5f * static_cast<float>(std::sin(i * 2 * M_PI * 440 / kRate));
    sf_writef_float(file, data.data(), kRate);
    sf_close(file);
    // Start positions are in milliseconds: 600 and 999 land inside the tone, 0 lands in the
    // silence, and 1000 lies at the song's end. A negative start is expected to give silence.
    const struct {
        int from;
        bool loud;
    } cases[] = {{0, false}, {600, true}, {999, true}, {1000, false}, {-5, false}};
    for (const auto& c : cases) {
        rig.player->Play(rig.dir.Path() + "half.wav", c.from, false, 100);
        // Run(0.0005) pulls llround(22.05) = 22 frames, only enough to see the sound at the start
        // position.
        EXPECT_EQ(Peak(rig.Run(0.0005)) > 0.0f, c.loud) << c.from;
    }
}

TEST(BgmPlayer, StopAnswersTheMidiBlockAndSpeedFollowsTheKind)
{
    TRig rig;
    rig.dir.Write("long.mid", Song(40));  // twenty seconds: four blocks
    rig.dir.Write("a.wav", Wav(1, kRate, 8, CountingBytes(4000)));
    rig.player->Play(rig.dir.Path() + "long.mid", 0, true, 100);
    rig.player->SetSpeed(150);
    rig.Run(0.1);
    EXPECT_EQ(rig.player->GetSpeed(), 150);
    // At speed 150, seven device seconds cover 7.0 × 1.5 = 10.5 s of the song.
    rig.Run(7.0);  // 10.5 s of the song: two blocks have come back
    EXPECT_EQ(rig.player->Stop(), 2);
    rig.player->Play(rig.dir.Path() + "a.wav", 0, true, 100);
    rig.Run(0.1);
    // Speed is reported as 100 once a WAV is playing, whatever was set for the MIDI song.
    EXPECT_EQ(rig.player->GetSpeed(), 100);
    EXPECT_EQ(rig.player->Stop(), 0);
}

TEST(BgmPlayer, PauseHoldsAndResumeGoesOnWhereItWas)
{
    TRig rig;
    rig.dir.Write("a.wav", Wav(1, kRate, 8, CountingBytes(40000)));
    rig.player->Play(rig.dir.Path() + "a.wav", 0, true, 100);
    const std::vector<float> first = rig.Run(0.1);
    rig.player->Pause();
    EXPECT_EQ(Peak(rig.Run(0.1)), 0.0f);
    rig.player->Resume();
    const std::vector<float> after = rig.Run(0.01);
    const std::size_t next = first.size() / 2;  // the frame after the pause
    // The output is two samples per frame, so half the pulled sample count is the frame count. The
    // first sample after Resume must be the source byte right after the last one heard.
    EXPECT_EQ(after[0], Pcm8(static_cast<unsigned char>(CountingBytes(40000)[next])));
}

TEST(BgmPlayer, APlayAfterAThrowingPlayerStillPlays)
{
    TFakeOutput out(kRate);
    // The maker throws on every call, so no MIDI player can be built.
    classBgmPlayer player(*out.output, [](int) -> std::unique_ptr<MidiPlayer::TMidiSynth> {
        throw std::runtime_error("no synth today");
    });
    TestSupport::TempDir dir;
    dir.Write("a.mid", Song(4));
    dir.Write("b.wav", Wav(1, kRate, 8, CountingBytes(4000)));
    player.Play(dir.Path() + "a.mid", 0, true, 100);
    player.Drain();
    // When the MIDI player cannot be built, the song is handed to the media player instead of
    // being dropped.
    EXPECT_EQ(player.CurrentKind(), TKind::PlayerMci);
    player.Play(dir.Path() + "b.wav", 0, true, 100);
    player.Drain();
    EXPECT_EQ(player.CurrentKind(), TKind::PlayerWav);
    EXPECT_GT(Peak(out.sink->Pull(1000)), 0.0f);
}

TEST(BgmPlayer, DestructionDuringASongReturnsAtOnceAndSilences)
{
    TRig rig;
    // Four MiB of 8-bit mono at 44100 Hz is about 95 seconds, far longer than the test runs.
    rig.dir.Write("long.wav", Wav(1, kRate, 8, CountingBytes(4 * 1048576)));
    rig.player->Play(rig.dir.Path() + "long.wav", 0, true, 100);
    rig.Run(0.5);
    const auto start = std::chrono::steady_clock::now();
    // Destroying the player must return promptly and leave the device silent even though the song
    // has not finished.
    rig.player.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(Peak(rig.out.sink->Pull(2048)), 0.0f);
}

TEST(BgmPlayer, MarksOfAStoppedSongAreIgnored)
{
    TRig rig;
    const std::string other = CountingBytes(3 * 1048576 + 5000);
    // Every byte of the old song is 0x90, while the new song counts through byte values, so any
    // old data in the new song's output breaks the sample-by-sample match.
    rig.dir.Write("long.wav", Wav(1, kRate, 8, std::string(3 * 1048576 + 5000, '\x90')));
    rig.dir.Write("other.wav", Wav(1, kRate, 8, other));
    rig.player->Play(rig.dir.Path() + "long.wav", 0, true, 100);
    rig.player->Drain();
    // A buffer finishes; before its mark is carried out, another song starts.
    rig.out.sink->Pull(1048576 + 10);
    rig.player->Play(rig.dir.Path() + "other.wav", 0, true, 100);
    // The new song plays in order: no stale buffer was refilled from its file.
    const std::vector<float> sound = rig.Run(2.5 * 1048576.0 / kRate);
    // The left channel of each frame must equal the new song's bytes in order from its first byte.
    for (std::size_t i = 0; i < sound.size() / 2; ++i)
        ASSERT_EQ(sound[2 * i], Pcm8(static_cast<unsigned char>(other[i]))) << i;
}

TEST(BgmPlayer, AStopCutsASongStillLoadingAndTheNextSongPlays)
{
    TRig rig;
    rig.dir.Write("a.wav", Wav(1, kRate, 8, CountingBytes(4000)));
    std::string track = Ev(0, {0x90, 60, 100});
    // After the first note-on, the events use running status, toggling velocity between 0 and 100
    // on every tick, which gives the file 200000 events and a long load.
    for (int i = 1; i < 200000; ++i)
        track += Ev(1, {60, i % 2 ? 0 : 100});
    rig.dir.Write("big.mid", Smf(0, 96, {track + EndOfTrack()}));
    rig.player->Play(rig.dir.Path() + "a.wav", 0, true, 100);
    rig.Run(0.01);
    // Holding the output keeps the music thread in its stop of the WAV, before the load.
    rig.out.output->Lock();
    // While the output is locked, the queued Play and the Stop behind it both reach the music
    // thread before the MIDI load finishes.
    rig.player->Play(rig.dir.Path() + "big.mid", 0, true, 100);
    rig.player->Stop();
    rig.out.output->Unlock();
    rig.player->Drain();
    // One load was cut, and the cut song is not retried through the media player.
    EXPECT_EQ(rig.player->LoadsCut(), 1);
    EXPECT_EQ(rig.player->CurrentKind(), TKind::PlayerMidi);  // not handed to the media player
    EXPECT_EQ(Peak(rig.Run(0.1)), 0.0f);
    rig.player->Play(rig.dir.Path() + "a.wav", 0, true, 100);
    EXPECT_GT(Peak(rig.Run(0.05)), 0.0f);
    // A later normal Play neither counts as a cut load nor is blocked by the earlier cut.
    EXPECT_EQ(rig.player->LoadsCut(), 1);
}

TEST(BgmPlayer, AWavOfAnAbsurdRateIsRefusedByEveryPlayer)
{
    TRig rig;
    // A rate of two billion frames per second is refused by the WAV player, and the media player
    // that receives it produces no sound either.
    rig.dir.Write("fast.wav", Wav(1, 2000000000, 8, CountingBytes(7900)));
    rig.player->Play(rig.dir.Path() + "fast.wav", 0, true, 100);
    EXPECT_EQ(Peak(rig.Run(0.2)), 0.0f);
    EXPECT_EQ(rig.player->CurrentKind(), TKind::PlayerMci);
}

TEST(BgmFacade, CallsWhilePlayBgmTogglesReachALivePlayerOrNothing)
{
    TFakeOutput out(kRate);
    TestSupport::TempDir dir;
    dir.Write("a.mid", Song(8));
    dir.Write("b.wav", Wav(1, kRate, 8, CountingBytes(4000)));
    classBgmFacade facade;
    TRecordingSynth* synth = nullptr;
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                facade.Play(dir.Path() + (i % 2 ? "a.mid" : "b.wav"), 0, true, 100);
                facade.SetSpeed(50 + t * 50 + i % 7);
                facade.Stop();
                (void)facade.GetSpeed();
            }
        });
    // The device thread keeps pulling so output is consumed while players come and go.
    std::thread device([&] {
        while (!stop.load())
            out.sink->Pull(256);
    });
    // Twenty short-lived players, each alive for about 5 ms, are created and deleted while the
    // callers keep calling.
    for (int i = 0; i < 20; ++i) {
        facade.Create(*out.output, RecordingMaker(synth));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        facade.Delete();
    }
    stop.store(true);
    for (auto& caller : callers)
        caller.join();
    device.join();
    // With no player left, Stop answers 0 and GetSpeed answers 100.
    EXPECT_FALSE(facade.Exists());
    EXPECT_EQ(facade.Stop(), 0);
    EXPECT_EQ(facade.GetSpeed(), 100);
}

} // namespace
