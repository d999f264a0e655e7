/*
 * Exercises the WAV reader and player against a fake audio output. Each test writes a synthetic
 * WAV into a temporary directory and starts it with Play. It then pulls interleaved stereo floats
 * from the fake sink, handing every finished buffer back to the player after each pull, and
 * compares the result with the samples expected from the data. Parameterized cases link the data
 * size to the number of buffers and to whether the song streams, and cover stopping inside each
 * buffer. Further tests cover loop position, 24- and 16-bit decoding, trailing chunks, start
 * positions, and the header checks that classWavFile::Open makes.
 */
#include "client/sound/WavPlayer.h"

#include "tests/client/sound/SoundTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Qor;
using namespace SoundTest;

namespace {

// Buffer size in bytes given to every player; the mode cases sit exactly at one and three buffers
// and one byte past each.
constexpr int kBuffer = 1048576;

// Stands in for the music thread: hands every finished buffer back to the player.
void PumpMarks(Sound::classAudioOutput& output, WavPlayer::classWavPlayer& player)
{
    // Take empties the queue one mark at a time, so every buffer finished during the last pull
    // reaches BufferDone before the next pull starts.
    Sound::TDoneMarks::TMark mark;
    while (output.Marks().Take(mark))
        player.BufferDone(mark.buffer, mark.serial);
}

// Pulls `frames` frames in device-sized pieces, pumping marks between them.
std::vector<float> Play(TFakeOutput& out, WavPlayer::classWavPlayer& player, std::size_t frames, int piece = 4096)
{
    // Holds two samples per frame, so all.size() / 2 is the number of frames pulled so far.
    std::vector<float> all;
    all.reserve(frames * 2);
    while (all.size() < frames * 2) {
        // The last piece is cut to what remains, so exactly frames * 2 samples return; for example
        // 10,000 frames in pieces of 4096 are pulled as 4096, 4096 and 1808.
        const int n = static_cast<int>(std::min<std::size_t>(piece, frames - all.size() / 2));
        std::vector<float> got = out.sink->Pull(n);
        all.insert(all.end(), got.begin(), got.end());
        // Pumping after each pull is the only way the player learns that a buffer is free, so a
        // streamed song can refill it before the sink reaches it again.
        PumpMarks(*out.output, player);
    }
    return all;
}

// Index of the first frame whose left sample differs from the data byte (at i modulo the
// data's length), or -1.
long FirstMismatch(const std::vector<float>& frames, const std::string& data, std::size_t offset = 0)
{
    // Both channels of each frame must equal the 8-bit sample; with 5000 data bytes and offset
    // 4990, frame 10 is checked against byte 0, which follows a loop back to the start.
    for (std::size_t i = 0; i < frames.size() / 2; ++i) {
        const float want = Pcm8(static_cast<unsigned char>(data[(i + offset) % data.size()]));
        if (frames[2 * i] != want || frames[2 * i + 1] != want)
            return static_cast<long>(i);
    }
    return -1;
}

// One mode case: data size in bytes (one frame per byte, since the files are 8-bit mono), the
// buffer count the player should report, and whether it should stream.
struct TModeCase {
    std::size_t bytes;
    int buffers;
    bool streaming;
};

class WavModes : public ::testing::TestWithParam<TModeCase> {};

TEST_P(WavModes, SizeChoosesModeBuffersAndWhetherThePositionMoves)
{
    // Counting bytes make each frame distinct, so a repeated, skipped or reordered buffer shows up
    // in FirstMismatch.
    const TModeCase c = GetParam();
    TestSupport::TempDir dir;
    const std::string data = CountingBytes(c.bytes);
    dir.Write("song.wav", Wav(1, 44100, 8, data));
    TFakeOutput out;
    WavPlayer::classWavPlayer player(*out.output, kBuffer);
    // The third argument true makes the song loop, as the wrap-around checks below depend on.
    ASSERT_TRUE(player.Play(dir.Path() + "song.wav", 0, true));
    EXPECT_EQ(player.BuffersUsed(), c.buffers);
    EXPECT_EQ(player.Streaming(), c.streaming);
    // Two buffers' worth: a streamed song has had both back.
    std::vector<float> frames = Play(out, player, 2 * kBuffer + 10);
    // Position is the data offset just past the last buffer handed back, so it moves only for a
    // streamed song; here both buffers have returned, giving 2 * kBuffer.
    EXPECT_EQ(player.Position(), c.streaming ? 2 * kBuffer : 0);
    // Then past the end, so the loop has begun: every frame in order.
    const std::vector<float> rest = Play(out, player, c.bytes + 3000);
    frames.insert(frames.end(), rest.begin(), rest.end());
    // The comparison starts at frame 0 of the joined output, so the seam between the two pulls is
    // checked too.
    EXPECT_EQ(FirstMismatch(frames, data), -1);
}

TEST_P(WavModes, AStopInsideEachBufferEndsInSilenceAndTheNextSongPlays)
{
    // The first round through the buffers, then the second, so that a looping song is
    // stopped after it has turned back to its first buffer as well.
    const TModeCase c = GetParam();
    TestSupport::TempDir dir;
    const std::string data = CountingBytes(c.bytes);
    dir.Write("song.wav", Wav(1, 44100, 8, data));
    dir.Write("next.wav", Wav(1, 44100, 8, CountingBytes(1000)));
    for (std::size_t round = 0; round < 2; ++round)
        for (int b = 0; b < c.buffers; ++b) {
            // Start of buffer b and its length, where the last buffer may be short; for 1,764,000
            // bytes, buffer 1 holds 715,424 bytes and round 0 stops at 1,048,576 + 357,712 =
            // 1,406,288.
            const std::size_t start = static_cast<std::size_t>(b) * kBuffer;
            const std::size_t length = std::min<std::size_t>(kBuffer, c.bytes - start);
            const std::size_t stopAt = round * c.bytes + start + length / 2;
            // A fresh output and player for each stop point, so no earlier stop affects the next.
            TFakeOutput out;
            WavPlayer::classWavPlayer player(*out.output, kBuffer);
            ASSERT_TRUE(player.Play(dir.Path() + "song.wav", 0, true));
            Play(out, player, stopAt);
            // After Stop every following frame must be exactly zero, checked through the peak over
            // 5000 frames.
            player.Stop();
            EXPECT_EQ(Peak(Play(out, player, 5000)), 0.0f) << "buffer " << b << ", round " << round;
            // The same player must then accept and sound a new song.
            ASSERT_TRUE(player.Play(dir.Path() + "next.wav", 0, true));
            EXPECT_GT(Peak(Play(out, player, 100)), 0.0f);
        }
}

// A 10-second 16-bit stereo song at 44,100 Hz has 1,764,000 bytes: two buffers, the second
// well filled.
INSTANTIATE_TEST_SUITE_P(Sizes, WavModes,
                         ::testing::Values(TModeCase{1048576, 1, false}, TModeCase{1048577, 2, false},
                                           TModeCase{1764000, 2, false}, TModeCase{3145728, 3, false},
                                           TModeCase{3145729, 3, true}));

TEST(WavPlayer, StreamedLoopRepeatsWithoutGapAndPositionFollowsTheReturnedBuffers)
{
    TestSupport::TempDir dir;
    // Three full buffers plus 12,345 bytes: over 3 * kBuffer, so the file streams.
    const std::string data = CountingBytes(3 * kBuffer + 12345);
    dir.Write("long.wav", Wav(1, 44100, 8, data));
    TFakeOutput out;
    WavPlayer::classWavPlayer player(*out.output, kBuffer);
    ASSERT_TRUE(player.Play(dir.Path() + "long.wav", 0, true));
    // One and a half times round, in odd pieces: five buffers have come back, the fifth
    // being the first of the second round.
    std::vector<float> frames = Play(out, player, data.size() * 3 / 2, 3001);
    // Following the mode test's rule, the fifth returned buffer ends one buffer into the second
    // round, so Position has wrapped to kBuffer.
    EXPECT_EQ(player.Position(), kBuffer);
    const std::vector<float> rest = Play(out, player, data.size() * 3 / 2, 3001);
    frames.insert(frames.end(), rest.begin(), rest.end());
    EXPECT_EQ(FirstMismatch(frames, data), -1);
    // No frame was filled with silence for want of a returned buffer, even though the pieces of
    // 3001 frames do not line up with buffer edges.
    EXPECT_EQ(player.StarvedFrames(), 0);
}

TEST(WavPlayer, TwentyFourBitStereoComesOutFrameExact)
{
    // 333,334 frames of two 3-byte samples give the 2,000,004 data bytes noted below.
    constexpr int kFrames = 333334;
    std::string data;
    std::vector<std::int32_t> values;
    for (int i = 0; i < kFrames; ++i) {
        // i * 7919 mod 2^23 minus 2^22 keeps left within the signed 24-bit range -4,194,304 to
        // 4,194,303.
        const auto left = static_cast<std::int32_t>(static_cast<long long>(i) * 7919 % 8388608 - 4194304);
        for (std::int32_t v : {left, -left / 3}) {
            values.push_back(v);
            // Masking to 24 bits writes the two's-complement low three bytes, so negative samples
            // test sign extension on the way back.
            PutLe(data, static_cast<std::uint32_t>(v) & 0xFFFFFF, 3);
        }
    }
    TestSupport::TempDir dir;
    dir.Write("deep.wav", Wav(2, 44100, 24, data));
    TFakeOutput out;
    WavPlayer::classWavPlayer player(*out.output, kBuffer);
    ASSERT_TRUE(player.Play(dir.Path() + "deep.wav", 0, false));
    // 1,048,576 bytes rounds down to 174,762 whole six-byte frames, 1,048,572 bytes, so 2,000,004
    // bytes need two buffers.
    EXPECT_EQ(player.BuffersUsed(), 2);  // 2,000,004 bytes in buffers of 1,048,572
    const std::vector<float> frames = Play(out, player, kFrames + 100);
    long bad = -1;
    // Each sample must come out as value / 2^23 exactly; the loop stops at the first bad index.
    for (int i = 0; i < 2 * kFrames && bad < 0; ++i)
        if (frames[i] != values[i] / 8388608.0f)
            bad = i;
    EXPECT_EQ(bad, -1);
    // The song does not loop, so the 100 extra frames after the data must all be silent.
    for (std::size_t i = 2 * kFrames; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], 0.0f) << "after the end, at " << i;
}

TEST(WavPlayer, ChunksAfterTheDataAreNotPlayed)
{
    const std::string data = CountingBytes(1001);
    // A LIST chunk: its id, a little-endian size of 8, then 8 payload bytes, which Wav places
    // after the data chunk.
    std::string list = "LIST";
    PutLe(list, 8, 4);
    list += std::string(8, '\x7F');
    TestSupport::TempDir dir;
    dir.Write("tail.wav", Wav(1, 44100, 8, data, list));
    TFakeOutput out;
    WavPlayer::classWavPlayer player(*out.output, kBuffer);
    ASSERT_TRUE(player.Play(dir.Path() + "tail.wav", 0, true));
    // 3500 frames loop the 1001 data bytes three times over; any LIST byte played would break the
    // counting pattern.
    EXPECT_EQ(FirstMismatch(Play(out, player, 3500), data), -1);
}

TEST(WavPlayer, StartPositionsInsideAndOutsideTheData)
{
    const std::string data = CountingBytes(5000);
    TestSupport::TempDir dir;
    dir.Write("s.wav", Wav(1, 44100, 8, data));
    const struct {
        int start;
        std::size_t expectedFirst;
    } cases[] = {{0, 0}, {10, 10}, {4990, 4990}, {5000, 0}, {-1, 0}, {-4000, 0}, {1 << 30, 0}};
    for (const auto& c : cases) {
        TFakeOutput out;
        WavPlayer::classWavPlayer player(*out.output, kBuffer);
        ASSERT_TRUE(player.Play(dir.Path() + "s.wav", c.start, true)) << c.start;
        EXPECT_EQ(FirstMismatch(Play(out, player, 10), data, c.expectedFirst), -1) << c.start;
    }
}

TEST(WavPlayer, StartsAndReadsRoundDownToWholeFrames)
{
    // 16-bit stereo: frames of 4 bytes; a start of 7 bytes begins at frame 1.
    std::string data;
    // Frame i holds i * 100 on the left and its 16-bit two's-complement negation on the right.
    for (int i = 0; i < 100; ++i) {
        PutLe(data, static_cast<std::uint32_t>(i * 100), 2);
        PutLe(data, static_cast<std::uint32_t>(-i * 100) & 0xFFFF, 2);
    }
    data += "\x01\x02\x03";  // a partial frame at the end is dropped
    TestSupport::TempDir dir;
    dir.Write("r.wav", Wav(2, 44100, 16, data));
    TFakeOutput out;
    WavPlayer::classWavPlayer player(*out.output, kBuffer);
    // Non-looping, so after source frames 1 to 99 the output must fall silent.
    ASSERT_TRUE(player.Play(dir.Path() + "r.wav", 7, false));
    const std::vector<float> frames = Play(out, player, 110);
    EXPECT_EQ(frames[0], 100 / 32768.0f);
    EXPECT_EQ(frames[1], -100 / 32768.0f);
    // Output frame 98 is source frame 99, the last whole frame: 99 * 100 = 9900.
    EXPECT_EQ(frames[2 * 98], 9900 / 32768.0f);
    // Frames 1 to 99 and nothing more: the partial frame never sounds.
    for (std::size_t i = 2 * 99; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], 0.0f) << i;
}

TEST(WavPlayer, QueuedStartLeavingOneBufferIsRefused)
{
    // kBuffer + 100 bytes need two buffers when played from the start.
    const std::string data = CountingBytes(kBuffer + 100);
    TestSupport::TempDir dir;
    dir.Write("q.wav", Wav(1, 44100, 8, data));
    TFakeOutput out;
    WavPlayer::classWavPlayer player(*out.output, kBuffer);
    // Starting at 200 leaves kBuffer - 100 bytes, which fit one buffer, so a looping start there
    // is refused; starting at 50 leaves kBuffer + 50, which still need two.
    EXPECT_FALSE(player.Play(dir.Path() + "q.wav", 200, true));
    EXPECT_TRUE(player.Play(dir.Path() + "q.wav", 50, true));
    EXPECT_EQ(player.BuffersUsed(), 2);
}

TEST(WavFile, RefusesWhatIsNotPlainPcmWithAConsistentFormat)
{
    const std::string data = CountingBytes(400);
    std::string floatTag = Wav(1, 44100, 32, data);
    // Byte 20 is the fmt chunk's format tag in the standard RIFF layout.
    floatTag[20] = 3;  // format tag 3: float
    std::string notWave = Wav(1, 44100, 8, data);
    // Bytes 8 to 11 hold the RIFF form type.
    notWave.replace(8, 4, "AVI ");
    std::string noData = Wav(1, 44100, 8, data);
    // With a 16-byte fmt chunk, the data chunk id sits at byte 36, so renaming it leaves the file
    // without a data chunk.
    noData.replace(36, 4, "junk");
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"rate 0", Wav(1, 0, 8, data)},
        {"no channels", Wav(0, 44100, 8, data, {}, 16, 1)},
        {"block size 0", Wav(1, 44100, 8, data, {}, 16, 0)},
        {"block size not channels x bits / 8", Wav(2, 44100, 16, data, {}, 16, 2)},
        {"12 bits", Wav(1, 44100, 12, data, {}, 16, 2)},
        {"fmt of 14 bytes", Wav(1, 44100, 8, data, {}, 14)},
        {"fmt of 17 bytes", Wav(1, 44100, 8, data, {}, 17)},
        {"float", floatTag},
        {"not WAVE", notWave},
        {"no data chunk", noData},
        {"cut inside the header", Wav(1, 44100, 8, data).substr(0, 30)},
    };
    TestSupport::TempDir dir;
    for (const auto& c : cases) {
        dir.Write("bad.wav", c.bytes);
        WavPlayer::classWavFile file;
        EXPECT_FALSE(file.Open(dir.Path() + "bad.wav")) << c.what;
    }
    WavPlayer::classWavFile file;
    EXPECT_FALSE(file.Open(dir.Path() + "missing.wav"));
    // An 18-byte fmt chunk is accepted where 14 and 17 bytes are refused.
    dir.Write("fmt18.wav", Wav(1, 44100, 8, data, {}, 18));
    EXPECT_TRUE(file.Open(dir.Path() + "fmt18.wav"));
}

TEST(WavFile, RatesOutsideWhatTheOutputConvertsAreRefused)
{
    const struct {
        int rate;
        bool opens;
    } cases[] = {{999, false}, {1000, true}, {44100, true}, {384000, true}, {384001, false}, {2000000000, false}};
    TestSupport::TempDir dir;
    for (const auto& c : cases) {
        dir.Write("r.wav", Wav(1, c.rate, 8, CountingBytes(144)));
        WavPlayer::classWavFile file;
        EXPECT_EQ(file.Open(dir.Path() + "r.wav"), c.opens) << c.rate;
    }
}

TEST(WavFile, DataSizeIsClampedToTheFile)
{
    std::string bytes = Wav(1, 44100, 8, CountingBytes(500));
    // The data chunk claims 10,000 bytes.
    bytes[40] = static_cast<char>(10000 & 0xFF);
    bytes[41] = static_cast<char>(10000 >> 8);
    TestSupport::TempDir dir;
    dir.Write("short.wav", bytes);
    WavPlayer::classWavFile file;
    ASSERT_TRUE(file.Open(dir.Path() + "short.wav"));
    // The size claimed in the header is cut to the 500 bytes actually in the file.
    EXPECT_EQ(file.DataSize(), 500u);
}

TEST(WavPlayer, NoDeviceRefusesToPlay)
{
    TestSupport::TempDir dir;
    dir.Write("s.wav", Wav(1, 44100, 8, CountingBytes(100)));
    // With this sink, built with false, Play must fail before anything is queued.
    Sound::classAudioOutput output(std::make_unique<TFakeSink>(44100, false));
    WavPlayer::classWavPlayer player(output, kBuffer);
    EXPECT_FALSE(player.Play(dir.Path() + "s.wav", 0, true));
}

} // namespace
