#include "client/sound/SoundEffects.h"

#include "platform/Fs.h"
#include "tests/client/sound/SoundTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Qor;
using namespace SoundTest;

namespace {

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

} // namespace
