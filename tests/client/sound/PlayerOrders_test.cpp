// The music thread under random orders of everything that reaches it: songs of every kind and
// of sizes around each buffer boundary, stops, pauses, resumes, speeds, tab switches (a stop
// that keeps the position, then a play from it), music switched off and on (the player made
// again) and device callbacks of every size. Nothing may crash, and after every stop the
// output is silent. Run under ASan by `make sanitize`.
#include "client/sound/BgmPlayer.h"

#include "tests/client/sound/SoundTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <random>

using namespace Qor;
using namespace Qor::BgmPlayer;
using namespace SoundTest;

namespace {

constexpr int kRate = 44100;
constexpr std::size_t kBuffer = classBgmPlayer::kWavBufferSize;

// Notes a half second apart.
std::string Song(int notes)
{
    std::string track;
    for (int i = 0; i < notes; ++i)
        track += Ev(0, {0x90, 60, 100}) + Ev(90, {0x80, 60, 0}) + Ev(6, {0xB0, 1, 0});
    return Smf(1, 96, {Tempo(0, 500000) + EndOfTrack(), track + EndOfTrack()});
}

// A 16-bit stereo tone of `seconds`, never silent.
std::string Tone16(double seconds)
{
    std::string data;
    const auto frames = static_cast<int>(seconds * kRate);
    data.reserve(static_cast<std::size_t>(frames) * 4);
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(6000 + 5000 * std::sin(i * 2 * M_PI * 330 / kRate));
        PutLe(data, static_cast<std::uint16_t>(v), 2);
        PutLe(data, static_cast<std::uint16_t>(v), 2);
    }
    return data;
}

// The song files, written once for the whole run.
class TSongs {
public:
    TSongs()
    {
        // 8-bit mono: one byte a frame, so the sizes are the buffer boundaries themselves.
        for (std::size_t bytes : {std::size_t{4000}, kBuffer, kBuffer + 1, kBuffer + kBuffer / 2, 3 * kBuffer,
                                  3 * kBuffer + 1, 4 * kBuffer + 777}) {
            const std::string name = "w" + std::to_string(bytes) + ".wav";
            dir_.Write(name, Wav(1, kRate, 8, CountingBytes(bytes)));
            names_.push_back(name);
        }
        dir_.Write("ten.wav", Wav(2, kRate, 16, Tone16(10.0)));  // 1,764,000 bytes: two buffers
        names_.push_back("ten.wav");
        dir_.Write("song.mid", Song(30));
        names_.push_back("song.mid");
        dir_.Write("short.mid", Song(2));
        names_.push_back("short.mid");
        // The media player: a float WAV (not ours) and an SMF named .midi.
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        if (SNDFILE* file = sf_open((dir_.Path() + "media.wav").c_str(), SFM_WRITE, &info)) {
            std::vector<float> data(kRate * 2);
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = 0.1f + 0.3f * static_cast<float>(std::sin(i * 2 * M_PI * 440 / kRate));
            sf_writef_float(file, data.data(), static_cast<sf_count_t>(data.size()));
            sf_close(file);
            names_.push_back("media.wav");
        }
        dir_.Write("song.midi", Song(6));
        names_.push_back("song.midi");
        names_.push_back("missing.wav");  // nothing plays
    }
    const std::vector<std::string>& Names() const { return names_; }
    std::string Path(const std::string& name) const { return dir_.Path() + name; }

private:
    TestSupport::TempDir dir_;
    std::vector<std::string> names_;
};

const TSongs& Songs()
{
    static const TSongs* songs = new TSongs;
    return *songs;
}

class PlayerOrders : public ::testing::TestWithParam<unsigned> {};

TEST_P(PlayerOrders, NoOrderCrashesAndEveryStopEndsInSilence)
{
    const unsigned seed = GetParam();
    std::mt19937 random(seed);
    const char* steps = std::getenv("KARVEL_PLAYER_ORDERS");
    const int count = steps ? std::max(1, std::atoi(steps)) : 60;
    TFakeOutput out(kRate);
    TRecordingSynth* synth = nullptr;
    auto player = std::make_unique<classBgmPlayer>(*out.output, RecordingMaker(synth));
    const std::vector<std::string>& names = Songs().Names();
    std::string current;  // the song of the "tab"
    auto pull = [&](std::size_t frames) {
        // In device periods, the music thread catching up after each.
        std::vector<float> all;
        while (frames > 0) {
            const std::size_t n = std::min<std::size_t>(frames, 1 + random() % 16384);
            std::vector<float> got = out.sink->Pull(static_cast<int>(n));
            all.insert(all.end(), got.begin(), got.end());
            frames -= n;
            player->Drain();
        }
        return all;
    };
    auto silentAfterStop = [&](const char* what, int step) {
        player->Drain();
        ASSERT_EQ(Peak(pull(2048)), 0.0f) << what << " at step " << step << ", seed " << seed;
    };
    for (int step = 0; step < count; ++step) {
        switch (random() % 10) {
        case 0:
        case 1: {
            current = names[random() % names.size()];
            const int start = random() % 3 == 0 ? static_cast<int>(random() % (5 * kBuffer)) : 0;
            player->Play(Songs().Path(current), start, random() % 5 != 0, 25 + static_cast<int>(random() % 300));
            break;
        }
        case 2:
            player->Stop();
            silentAfterStop("stop", step);
            break;
        case 3:
            player->Pause();
            break;
        case 4:
            player->Resume();
            break;
        case 5:
            player->SetSpeed(static_cast<int>(random() % 400) - 20);
            break;
        case 6: {
            // A tab switch away and back: the position and speed are kept and played from.
            const int position = player->Stop();
            const int speed = player->GetSpeed();
            silentAfterStop("tab switch", step);
            if (!current.empty())
                player->Play(Songs().Path(current), position, true, speed);
            break;
        }
        case 7:
            if (random() % 4 == 0) {
                // Music switched off and on again.
                player.reset();
                ASSERT_EQ(Peak(out.sink->Pull(2048)), 0.0f) << "player deleted at step " << step << ", seed " << seed;
                player = std::make_unique<classBgmPlayer>(*out.output, RecordingMaker(synth));
                current.clear();
            }
            break;
        default:
            // The device asks for up to three buffers' worth.
            pull(random() % 4 == 0 ? random() % (3 * kBuffer) : random() % 50000);
            break;
        }
    }
    player->Stop();
    silentAfterStop("the last stop", count);
}

// Seed 7 stopped a looping two-buffer WAV after it had turned to its second buffer (the
// voice's queue then read an empty place).
INSTANTIATE_TEST_SUITE_P(Seeds, PlayerOrders, ::testing::Values(7u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 12u));

} // namespace
