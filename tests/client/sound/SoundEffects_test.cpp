#include "client/sound/SoundEffects.h"
#include "client/sound/SoundLimits.h"

#include "platform/Fs.h"
#include "tests/client/sound/SoundTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The largest single allocation the test thread asks for while it is watched. (The library's
// operator delete frees what malloc gave.)
namespace {
thread_local bool g_watching = false;
thread_local std::size_t g_largest = 0;
} // namespace

void* operator new(std::size_t size)
{
    if (g_watching && size > g_largest)
        g_largest = size;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

using namespace Qor;
using namespace SoundTest;

namespace {

// The largest single allocation of `call`.
template <class F>
std::size_t LargestAllocation(F&& call)
{
    g_largest = 0;
    g_watching = true;
    call();
    g_watching = false;
    return g_largest;
}

// A file of FLAC content (whatever its name) whose header declares `frames` frames of 8
// channels at 44,100 Hz, followed by 7,800 bytes that decode to nothing.
std::string FlacClaiming(std::uint64_t frames)
{
    std::string file = "fLaC";
    file += std::string("\x80\x00\x00\x22", 4);  // the last block: STREAMINFO, 34 bytes
    PutBe(file, 4096, 2);
    PutBe(file, 4096, 2);
    file += std::string(6, '\0');
    const std::uint64_t packed = std::uint64_t{44100} << 44 | std::uint64_t{7} << 41 | std::uint64_t{15} << 36 | frames;
    PutBe(file, static_cast<std::uint32_t>(packed >> 32), 4);
    PutBe(file, static_cast<std::uint32_t>(packed), 4);
    file += std::string(16, '\0');
    return file + std::string(7800, '\0');
}

// A 16-bit mono WAV of one constant level.
std::string Level(double level, int frames, int rate = 22050)
{
    std::string data;
    const auto v = static_cast<std::int16_t>(level * 32767);
    for (int i = 0; i < frames; ++i)
        PutLe(data, static_cast<std::uint16_t>(v), 2);
    return Wav(1, rate, 16, data);
}

struct TRig {
    TestSupport::TempDir dir;
    TFakeOutput out{44100};
    Sound::classSoundEffects effects{*out.output};
    TRig() { Platform::Fs::SetProgramFolder(dir.Path()); }
    ~TRig() { Platform::Fs::SetProgramFolder(""); }
    std::vector<float> Play(const std::string& name, int frames = 1000)
    {
        effects.PlayFile(name);
        effects.Drain();
        return out.sink->Pull(frames);
    }
};

TEST(SoundEffects, RelativeAndAbsoluteNamesPlayOnceAtTheOutputRate)
{
    TRig rig;
    rig.dir.Write("sound/s.e/ding.wav", Level(0.5, 2205));  // 0.1 s at 22,050 Hz
    for (const std::string& name : {std::string("sound\\s.e\\ding.wav"), rig.dir.Path() + "sound/s.e/ding.wav"}) {
        const std::vector<float> sound = rig.Play(name, 4410);
        EXPECT_NEAR(sound[0], 0.5f, 0.001f) << name;
        EXPECT_NEAR(sound[2 * 4400], 0.5f, 0.001f) << name;  // 4,410 frames at 44,100 Hz
        EXPECT_EQ(Peak(rig.out.sink->Pull(100)), 0.0f) << name;  // once only
    }
}

TEST(SoundEffects, ANewEffectReplacesTheOldAndPurgeSilences)
{
    TRig rig;
    rig.dir.Write("a.wav", Level(0.5, 22050));
    rig.dir.Write("b.wav", Level(0.25, 22050));
    EXPECT_NEAR(rig.Play("a.wav")[0], 0.5f, 0.001f);
    const std::vector<float> replaced = rig.Play("b.wav");
    EXPECT_NEAR(replaced[0], 0.25f, 0.001f);
    EXPECT_NEAR(replaced[1998], 0.25f, 0.001f);
    rig.effects.Purge();
    EXPECT_EQ(Peak(rig.out.sink->Pull(1000)), 0.0f);
}

TEST(SoundEffects, AMissingOrUnreadableFileStaysSilent)
{
    TRig rig;
    rig.dir.Write("junk.wav", "RIFF nothing here");
    EXPECT_EQ(Peak(rig.Play("missing.wav")), 0.0f);
    EXPECT_EQ(Peak(rig.Play("junk.wav")), 0.0f);
    EXPECT_EQ(Peak(rig.Play("\x83")), 0.0f);  // no path at all
}

TEST(SoundEffects, MusicAndEffectMixWithClipping)
{
    TRig rig;
    rig.dir.Write("loud.wav", Level(0.9, 22050));
    // The music source stands in: a constant 0.5.
    struct TConstant final : Sound::TAudioSource {
        void Mix(float* out, int frames) noexcept override
        {
            for (int i = 0; i < 2 * frames; ++i)
                out[i] += 0.5f;
        }
    } music;
    {
        Sound::TOutputLock lock(*rig.out.output);
        rig.out.output->SetMusicLocked(&music);
    }
    const std::vector<float> sound = rig.Play("loud.wav", 10);
    EXPECT_EQ(sound[0], 1.0f);
    rig.effects.Purge();
    EXPECT_EQ(rig.out.sink->Pull(1)[0], 0.5f);
    Sound::TOutputLock lock(*rig.out.output);
    rig.out.output->SetMusicLocked(nullptr);
}

TEST(SoundEffects, DecodingFollowsTheFileNotItsHeader)
{
    TestSupport::TempDir dir;
    dir.Write("boom.wav", FlacClaiming((std::uint64_t{1} << 36) - 1));
    dir.Write("ok.wav", Level(0.5, 22050));
    std::vector<float> decoded;
    // Its header claims 2^36 frames of eight channels; a piece of the file is all that is held.
    EXPECT_LT(LargestAllocation([&] { decoded = Sound::DecodeFile(dir.Path() + "boom.wav", 44100); }), 1u << 20);
    EXPECT_TRUE(decoded.empty());
    // A real second of sound grows as it is read, and comes out whole.
    EXPECT_LT(LargestAllocation([&] { decoded = Sound::DecodeFile(dir.Path() + "ok.wav", 44100); }), 2u << 20);
    ASSERT_EQ(decoded.size(), 2u * 44100);
    EXPECT_NEAR(decoded[2 * 44099], 0.5f, 0.001f);
}

TEST(SoundEffects, RatesOutsideWhatTheOutputConvertsAndLengthsOverTheLimitAreBounded)
{
    TestSupport::TempDir dir;
    dir.Write("fast.wav", Wav(1, 2000000000, 8, std::string(7900, '\xC0')));
    dir.Write("slow.wav", Level(0.5, 100, 999));
    dir.Write("lowest.wav", Level(0.5, 100, 1000));
    EXPECT_TRUE(Sound::DecodeFile(dir.Path() + "fast.wav", 44100).empty());
    EXPECT_TRUE(Sound::DecodeFile(dir.Path() + "slow.wav", 44100).empty());
    EXPECT_NEAR(static_cast<double>(Sound::DecodeFile(dir.Path() + "lowest.wav", 44100).size()), 2 * 4410.0, 2.0);
    // An effect longer than the limit is cut there.
    const int seconds = Sound::Limits::kEffectSeconds + 1;
    dir.Write("long.wav", Level(0.5, seconds * 1000, 1000));
    EXPECT_EQ(Sound::DecodeFile(dir.Path() + "long.wav", 8000).size(),
              2u * Sound::Limits::kEffectSeconds * 8000);
}

} // namespace
