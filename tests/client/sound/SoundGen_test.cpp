#include "client/sound/MidiFile.h"
#include "client/sound/WavPlayer.h"
#include "foundation/MemoryStreamEx.h"
#include "tests/support/TestSupport.h"
#include "tools/soundgen/SoundGen.h"

#include <gtest/gtest.h>

using namespace Qor;

TEST(SoundGen, TheSampleSoundsLoadWithOurOwnReaders)
{
    TestSupport::TempDir dir;
    ASSERT_TRUE(SoundGen::WriteAll(dir.Path()));
    MidiPlayer::classMidiFile town(5000000);
    EXPECT_EQ(town.LoadFromFile(dir.Path() + "sound/bgm/town.mid"), 1);
    // Sixteen bars at 120 a minute: 32 seconds, so resuming at a block can be heard.
    EXPECT_NEAR(static_cast<double>(town.TotalMicroseconds()), 32e6, 1000);  // per-event microseconds round down
    EXPECT_GE(town.BlockCount(), 6);
    WavPlayer::classWavFile ding;
    ASSERT_TRUE(ding.Open(dir.Path() + "sound/s.e/ding.wav"));
    EXPECT_EQ(ding.Format().samplesPerSec, 22050u);
    EXPECT_EQ(ding.DataSize(), 22050u * 35 / 100 * 2);
}
