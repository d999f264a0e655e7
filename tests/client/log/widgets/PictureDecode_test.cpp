// What a picture costs to decode, read from its header before it is decoded, and the
// process's gate of decodes.
#include "client/log/LogBounds.h"
#include "client/log/widgets/PictureDecode.h"
#include "tests/support/Pictures.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Qor;
using TestSupport::DeclaringJpeg;
using TestSupport::DeclaringPng;
using TestSupport::Encode;
using TestSupport::Gradient;
using TestSupport::ScanBombJpeg;
using TestSupport::WithTexts;

namespace {

constexpr std::size_t MiB = 1u << 20;

TEST(PictureDecode, JpegFrameHeader)
{
    const auto progressive = ReadJpegFrame(DeclaringJpeg(true, 24000, 16000));
    ASSERT_TRUE(progressive);
    EXPECT_TRUE(progressive->progressive);
    EXPECT_EQ(progressive->width, 24000);
    EXPECT_EQ(progressive->height, 16000);
    ASSERT_EQ(progressive->components, 3);
    EXPECT_EQ(progressive->h[0], 2);
    EXPECT_EQ(progressive->v[0], 2);
    EXPECT_EQ(progressive->h[1], 1);
    // Luma 3000 x 2000 blocks, each chroma 1500 x 1000, 128 bytes a block.
    EXPECT_EQ(JpegCoefficientBytes(*progressive), (3000u * 2000 + 2 * 1500u * 1000) * 128);

    const auto baseline = ReadJpegFrame(DeclaringJpeg(false, 24000, 16000));
    ASSERT_TRUE(baseline);
    EXPECT_FALSE(baseline->progressive);
    EXPECT_FALSE(baseline->multiScan);
    EXPECT_EQ(JpegCoefficientBytes(*baseline), 0u) << "decoded a row of blocks at a time";

    // Odd sizes round up to whole MCUs of every component.
    TJpegFrame odd = *progressive;
    odd.width = 17;
    odd.height = 9;
    EXPECT_EQ(JpegCoefficientBytes(odd), (4u * 2 + 2 * 2u * 1) * 128);

    // Not a JPEG, cut short, or a frame of nothing.
    std::string cut = DeclaringJpeg(true, 100, 100);
    cut.resize(cut.find("\xFF\xC2") + 6);
    for (const std::string& bad : {std::string("\x89PNG\r\n"), std::string("\xFF\xD8"), cut,
                                   DeclaringJpeg(true, 0, 100)})
        EXPECT_FALSE(ReadJpegFrame(bad));
}

TEST(PictureDecode, PlansAgainstTheBudget)
{
    struct TCase {
        const char* what;
        std::string bytes;
        bool decodable;
        QSize target;  // empty: not checked
    };
    QImage alpha(2900, 2900, QImage::Format_ARGB32);
    alpha.fill(QColor(1, 2, 3, 4));
    const std::string alphaPng = Encode(alpha, "png");
    const TCase cases[] = {
        {"a progressive JPEG declaring 24000 x 24000", DeclaringJpeg(true, 24000, 24000), false, {}},
        {"a progressive JPEG declaring 16000 x 16000", DeclaringJpeg(true, 16000, 16000), false, {}},
        {"a progressive JPEG declaring 2000 x 2000", DeclaringJpeg(true, 2000, 2000), true, QSize(2000, 2000)},
        // libjpeg scales a baseline frame by eighths while it decodes: a smaller scale fits.
        {"a baseline JPEG declaring 24000 x 24000", DeclaringJpeg(false, 24000, 24000), true, {}},
        {"a baseline JPEG declaring 65000 x 65000", DeclaringJpeg(false, 65000, 65000), false, {}},
        {"a PNG of 2900 x 2900 with alpha", alphaPng, true, {}},
        // Decoded whole before it is scaled: no smaller scale helps.
        {"a PNG declaring 4000 x 4000", DeclaringPng(4000, 4000), true, {}},
        {"a PNG declaring 8000 x 8000", DeclaringPng(8000, 8000), false, {}},
        {"a PNG of 64 x 64", Encode(Gradient(64, 64), "png"), true, QSize(64, 64)},
        {"not a picture", "hello", false, {}},
        {"nothing", "", false, {}},
    };
    EXPECT_EQ(PlanDecode(DeclaringPng(8000, 8000)).declared, QSize(8000, 8000)) << "the header reads as sound";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TDecodePlan plan = PlanDecode(c.bytes);
        EXPECT_EQ(plan.decodable, c.decodable);
        if (plan.decodable) {
            EXPECT_LE(plan.cost, LogBounds::kMaxDecodeBytes);
            EXPECT_LE(static_cast<std::size_t>(plan.target.width()) * plan.target.height() * 4,
                      LogBounds::kMaxPictureBytes);
        }
        if (!c.target.isEmpty()) {
            EXPECT_EQ(plan.target, c.target);
        }
    }
    // The baseline frame too large for a full decode is decoded small, at what it planned.
    const std::string baseline = DeclaringJpeg(false, 24000, 24000);
    const TDecodePlan plan = PlanDecode(baseline);
    ASSERT_TRUE(plan.decodable);
    EXPECT_LT(plan.target.width(), 24000);
    TDecoderProcess decoder(PictureDecoderProgram(), PictureDecoderLimits());
    const QImage decoded = DecodePlanned(decoder, baseline, plan);
    EXPECT_EQ(decoded.size(), plan.target);
    EXPECT_EQ(decoded.format(), QImage::Format_RGB32);
    // A picture that fits is decoded as it is drawn.
    const TDecodePlan alphaPlan = PlanDecode(alphaPng);
    EXPECT_LT(alphaPlan.target.width(), 2900);
    EXPECT_EQ(alphaPlan.target.width(), alphaPlan.target.height());
    const QImage scaled = DecodePlanned(decoder, alphaPng, alphaPlan);
    EXPECT_EQ(scaled.size(), alphaPlan.target);
    EXPECT_EQ(scaled.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(DecodePlanned(decoder, DeclaringJpeg(true, 24000, 24000), PlanDecode(DeclaringJpeg(true, 24000, 24000))).isNull());
}

// A picture is planned at the size its line shows it at: never larger than its own, one side
// given keeps its shape, and the largest picture kept still bounds it. Its cost follows.
TEST(PictureDecode, PlansThePictureAtTheSizeItIsShown)
{
    const std::string wide = DeclaringPng(4000, 2000), jpeg = DeclaringJpeg(false, 4000, 2000);
    struct TCase {
        const char* what;
        const std::string* bytes;
        QSize shown, target;
    };
    const TCase cases[] = {
        {"not given: its own size, within the largest kept", &wide, QSize(), QSize(2896, 1448)},
        {"both sides", &wide, QSize(8, 8), QSize(8, 8)},
        {"the width alone keeps the shape", &wide, QSize(100, 0), QSize(100, 50)},
        {"the height alone keeps the shape", &wide, QSize(0, 30), QSize(60, 30)},
        {"a side larger than its own is its own", &wide, QSize(5000, 10), QSize(4000, 10)},
        {"larger than the largest kept", &wide, QSize(4000, 2000), QSize(2896, 1448)},
        {"a side of one pixel", &wide, QSize(1, 0), QSize(1, 1)},
        {"a JPEG: decoded small by eighths", &jpeg, QSize(50, 25), QSize(50, 25)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TDecodePlan plan = PlanDecode(*c.bytes, c.shown);
        ASSERT_TRUE(plan.decodable);
        EXPECT_EQ(plan.target, c.target);
        EXPECT_EQ(plan.pictureBytes, static_cast<std::size_t>(c.target.width()) * c.target.height() * 4);
    }
    EXPECT_LT(PlanDecode(jpeg, QSize(50, 25)).cost, PlanDecode(jpeg).cost / 8) << "libjpeg scales while it decodes";
    // What the decoder answers is the size planned.
    TDecoderProcess decoder(PictureDecoderProgram(), PictureDecoderLimits());
    const std::string png = Encode(Gradient(300, 200), "png");
    const TDecodePlan plan = PlanDecode(png, QSize(30, 0));
    EXPECT_EQ(DecodePlanned(decoder, png, plan).size(), QSize(30, 20));
}

// Many decodes from many threads at once: at most a few run together, their memory stays in
// the budget, every one is answered, and one too costly is answered with nothing.
TEST(PictureDecode, GateRunsAFewAtOnceWithinTheBudget)
{
    TPictureDecodeGate& gate = TPictureDecodeGate::Instance();
    gate.ResetPeaks();
    const std::size_t refusedBefore = gate.Refused();
    QImage picture(1024, 1024, QImage::Format_ARGB32);
    picture.fill(QColor(9, 8, 7, 6));
    const auto png = std::make_shared<const std::string>(Encode(picture, "png"));
    const auto huge = std::make_shared<const std::string>(DeclaringJpeg(true, 16000, 16000));
    // Pictures kept meanwhile leave less room for the decodes.
    gate.Kept(static_cast<std::ptrdiff_t>(LogBounds::kMaxPicturesBytes));

    std::mutex mutex;
    std::condition_variable answered;
    int decoded = 0, empty = 0;
    std::atomic<bool> abandon{false};
    std::vector<std::thread> views;
    constexpr int kViews = 8, kEach = 3;
    for (int v = 0; v < kViews; ++v)
        views.emplace_back([&, v] {
            for (int i = 0; i < kEach; ++i) {
                const auto& bytes = (v == 0 && i == 0) ? huge : png;
                EXPECT_TRUE(gate.Submit(bytes,
                                        [&](QImage image, std::shared_ptr<TPictureDecodeGate::THeld>) {
                                            std::lock_guard lock(mutex);
                                            ++(image.isNull() ? empty : decoded);
                                            answered.notify_all();
                                        },
                                        abandon));
            }
        });
    for (std::thread& view : views)
        view.join();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(answered.wait_for(lock, std::chrono::seconds(60),
                                      [&] { return decoded + empty == kViews * kEach; }));
    }
    gate.Kept(-static_cast<std::ptrdiff_t>(LogBounds::kMaxPicturesBytes));
    // A picture no view kept gives its memory back.
    for (int i = 0; i < 500 && gate.ReservedBytes() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(gate.ReservedBytes(), 0u);
    EXPECT_EQ(gate.KeptBytes(), 0u);
    EXPECT_EQ(decoded, kViews * kEach - 1);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(gate.Refused(), refusedBefore + 1);
    EXPECT_LE(gate.PeakDecodes(), LogBounds::kMaxDecodesAtOnce);
    EXPECT_GE(gate.PeakDecodes(), 1u);
    EXPECT_LE(gate.PeakBytes(), LogBounds::kMaxPictureMemoryBytes);
    EXPECT_GE(gate.PeakBytes(), LogBounds::kMaxPicturesBytes + 4 * MiB) << "the decodes' memory is counted";

    // A view that goes while its loader waits for room in the queue is let go at once.
    std::atomic<bool> gone{true};
    EXPECT_FALSE(gate.Submit(png, [](QImage, std::shared_ptr<TPictureDecodeGate::THeld>) { ADD_FAILURE() << "an abandoned decode is not run"; }, gone));
}

// A picture that could not be kept beside those kept and those on their way is handed back
// undecoded to a view that asks so; one that fits is decoded, and its picture counts as on
// its way until the view keeps it or lets it go.
TEST(PictureDecode, GateDecodesNoPictureThatCouldNotBeKept)
{
    TPictureDecodeGate& gate = TPictureDecodeGate::Instance();
    QImage picture(1024, 1024, QImage::Format_ARGB32);  // 4 MiB decoded
    picture.fill(QColor(1, 2, 3, 4));
    const auto png = std::make_shared<const std::string>(Encode(picture, "png"));
    ASSERT_EQ(PlanDecode(*png).pictureBytes, 4 * MiB);

    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::shared_ptr<TPictureDecodeGate::THeld>> held;
    int decoded = 0, handedBack = 0;
    std::size_t handedBackBytes = 0;
    auto done = [&](QImage image, std::shared_ptr<TPictureDecodeGate::THeld> h) {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(image.isNull());
        held.push_back(std::move(h));
        ++decoded;
        answered.notify_all();
    };
    auto noRoom = [&](std::shared_ptr<const std::string> bytes, std::size_t pictureBytes) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(bytes, png) << "the file comes back to be decoded later";
        handedBackBytes = pictureBytes;
        ++handedBack;
        answered.notify_all();
    };
    auto waitFor = [&](int count) {
        std::unique_lock lock(mutex);
        return answered.wait_for(lock, std::chrono::seconds(30), [&] { return decoded + handedBack == count; });
    };
    const std::size_t decodedBefore = gate.Decoded(), noRoomBefore = gate.NoRoomCount();
    std::atomic<bool> abandon{false};

    // Room for two more pictures: two decode, the third and fourth come back.
    const std::ptrdiff_t filler = static_cast<std::ptrdiff_t>(LogBounds::kMaxPicturesBytes - 8 * MiB);
    gate.Kept(filler);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(gate.Submit(png, done, abandon, noRoom));
    ASSERT_TRUE(waitFor(4));
    EXPECT_EQ(decoded, 2);
    EXPECT_EQ(handedBack, 2);
    EXPECT_EQ(handedBackBytes, 4 * MiB);
    EXPECT_EQ(gate.Decoded() - decodedBefore, 2u);
    EXPECT_EQ(gate.NoRoomCount() - noRoomBefore, 2u);

    // One decoded picture is let go, the other kept: room for one.
    {
        std::lock_guard lock(mutex);
        held[0]->Keep();
        held.clear();
    }
    EXPECT_TRUE(gate.TrySubmit(png, done, noRoom));
    EXPECT_TRUE(gate.TrySubmit(png, done, noRoom));
    ASSERT_TRUE(waitFor(6));
    EXPECT_EQ(decoded, 3);
    EXPECT_EQ(handedBack, 3);

    // Without a way back the picture is decoded whatever is kept.
    EXPECT_TRUE(gate.Submit(png, done, abandon));
    ASSERT_TRUE(waitFor(7));
    EXPECT_EQ(decoded, 4);
    {
        std::lock_guard lock(mutex);
        held.clear();
    }
    gate.Kept(-filler - static_cast<std::ptrdiff_t>(4 * MiB));
    for (int i = 0; i < 500 && gate.ReservedBytes() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(gate.ReservedBytes(), 0u);
    EXPECT_EQ(gate.KeptBytes(), 0u);
}

// A view that goes lets its loader waiting for room in the queue go at once, and none of its
// pictures is decoded after it went: neither those queued nor those waiting for memory.
TEST(PictureDecode, AViewThatGoesHasNothingMoreDecoded)
{
    TPictureDecodeGate& gate = TPictureDecodeGate::Instance();
    // No room for a decode: each thread holds the job it took.
    gate.Kept(static_cast<std::ptrdiff_t>(LogBounds::kMaxPictureMemoryBytes));
    std::string padded = Encode(Gradient(64, 64), "png");
    padded.resize(12 * MiB, '\0');
    const auto file = std::make_shared<const std::string>(std::move(padded));
    ASSERT_TRUE(PlanDecode(*file).decodable);

    std::atomic<bool> closed{false};
    std::atomic<int> answered{0};
    const auto done = [&](QImage, std::shared_ptr<TPictureDecodeGate::THeld>) { ++answered; };
    const std::size_t decodedBefore = gate.Decoded();
    // Two jobs for the threads, two in the queue (24 MiB): the next waits for room.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(gate.Submit(file, done, closed));
    std::atomic<int> waiting{-1};
    std::thread loader([&] { waiting = gate.Submit(file, done, closed) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(waiting.load(), -1) << "the loader waits for room";

    closed = true;
    gate.Abandoned();
    loader.join();
    EXPECT_EQ(waiting.load(), 0);
    gate.Kept(-static_cast<std::ptrdiff_t>(LogBounds::kMaxPictureMemoryBytes));
    for (int i = 0; i < 300 && gate.Decoding() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(gate.Decoding(), 0u);
    EXPECT_EQ(answered.load(), 0);
    EXPECT_EQ(gate.Decoded(), decodedBefore);
    EXPECT_EQ(gate.ReservedBytes(), 0u);
}

// ---- the decoder process ----

// A PNG of 16 x 16 with `chunks` zTXt chunks of `textBytes` each after its header.
std::string TextPng(int chunks, std::size_t textBytes)
{
    return WithTexts(Encode(Gradient(16, 16), "png"), chunks, textBytes);
}

// What the file is, read by our own code: the format by its bytes, the declared size, and
// the file without its texts, which decodes to the same pixels.
TEST(PictureFile, FormatSizeAndTextsFromTheBytes)
{
    using PictureFile::TFormat;
    struct TCase {
        const char* what;
        std::string bytes;
        TFormat format;
        int width, height;
    };
    const std::string bmp = Encode(Gradient(30, 20), "bmp");
    std::string topDown = bmp;  // a BMP stored from the top: its height is negative
    const std::uint32_t negative = static_cast<std::uint32_t>(-20);
    for (int i = 0; i < 4; ++i)
        topDown[22 + i] = static_cast<char>(negative >> (8 * i));
    const TCase cases[] = {
        {"PNG", Encode(Gradient(30, 20), "png"), TFormat::Png, 30, 20},
        {"PNG declaring 8000 x 8000", DeclaringPng(8000, 8000), TFormat::Png, 8000, 8000},
        {"JPEG", Encode(Gradient(30, 20), "jpeg"), TFormat::Jpeg, 30, 20},
        {"BMP", bmp, TFormat::Bmp, 30, 20},
        {"BMP from the top", topDown, TFormat::Bmp, 30, 20},
        {"GIF", std::string("GIF89a\x2C\x01\xC8\x00\x80\x00\x00", 13), TFormat::Gif, 300, 200},
        {"GIF cut short", "GIF87a\x01", TFormat::Gif, 0, 0},
        {"PNG cut short", Encode(Gradient(30, 20), "png").substr(0, 20), TFormat::Png, 0, 0},
        {"XPM (Qt reads it; a world's picture never is one)", "/* XPM */\nstatic char* x[] = {\"1 1 1 1\"};",
         TFormat::None, 0, 0},
        {"PPM", "P6\n1 1\n255\n\x01\x02\x03", TFormat::None, 0, 0},
        {"empty", "", TFormat::None, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PictureFile::Sniff(c.bytes), c.format);
        const PictureFile::TSize size = PictureFile::DeclaredSize(c.bytes, c.format);
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
    }

    // Texts go; the pictures decode the same.
    const std::string texts = TextPng(3, 100000);
    const std::string stripped = PictureFile::WithoutMetadata(texts, TFormat::Png);
    EXPECT_LT(stripped.size(), 2000u);
    EXPECT_EQ(stripped, PictureFile::WithoutMetadata(stripped, TFormat::Png));
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(stripped)), QImage::fromData(QByteArray::fromStdString(texts)));
    const std::string jpeg = Encode(Gradient(64, 64), "jpeg", true);
    std::string commented = jpeg.substr(0, 2);
    for (int i = 0; i < 3; ++i)
        commented += std::string("\xFF\xFE\x01\x02", 4) + std::string(256, 'c');
    commented += std::string("\xFF\xE1\x00\x08", 4) + std::string("Exif\0\0", 6) + jpeg.substr(2);
    const std::string clean = PictureFile::WithoutMetadata(commented, TFormat::Jpeg);
    EXPECT_EQ(clean, jpeg) << "every comment and APP1 goes, the rest stays byte for byte";
    // A broken file goes through as it is.
    EXPECT_EQ(PictureFile::WithoutMetadata(jpeg.substr(0, 40), TFormat::Jpeg).size(), 40u);
}

// The decoder answers pixels for the four formats, chosen by the bytes, and nothing for
// anything else; its process holds nothing but its socket and runs under its limits.
TEST(PictureDecoder, AnswersPixelsOnlyUnderItsLimits)
{
    TDecoderProcess decoder(PictureDecoderProgram(), PictureDecoderLimits());
    struct TCase {
        const char* what;
        std::string bytes;
        QSize size;  // empty: refused
    };
    QImage alpha(20, 10, QImage::Format_ARGB32);
    alpha.fill(QColor(200, 100, 50, 128));
    const TCase cases[] = {
        {"PNG", Encode(Gradient(30, 20), "png"), QSize(30, 20)},
        {"PNG with alpha", Encode(alpha, "png"), QSize(20, 10)},
        {"PNG with 80 MB of zTXt", TextPng(10, 8000000), QSize(16, 16)},
        {"JPEG", Encode(Gradient(30, 20), "jpeg"), QSize(30, 20)},
        {"BMP", Encode(Gradient(30, 20), "bmp"), QSize(30, 20)},
        {"GIF", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00"
                            "\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 35), QSize(1, 1)},
        {"XPM", "/* XPM */\nstatic char* x[] = {\n\"1 1 1 1\",\n\"a c #FF0000\",\n\"a\"};\n", QSize()},
        {"not a picture", "hello", QSize()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TDecodePlan plan = PlanDecode(c.bytes);
        EXPECT_EQ(plan.decodable, !c.size.isEmpty());
        const QSize target = c.size.isEmpty() ? QSize(1, 1) : plan.target;
        const TDecoderProcess::TAnswer answer = decoder.Decode(c.bytes, target.width(), target.height());
        if (c.size.isEmpty()) {
            EXPECT_EQ(answer.outcome, TDecoderProcess::TOutcome::Refused);
            continue;
        }
        ASSERT_EQ(answer.outcome, TDecoderProcess::TOutcome::Ok);
        EXPECT_EQ(QSize(answer.width, answer.height), c.size);
        // The pixels are the picture's.
        QImage expected = QImage::fromData(QByteArray::fromStdString(c.bytes))
                              .convertToFormat(answer.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        const QImage got(answer.pixels.get(), answer.width, answer.height, answer.width * 4, expected.format());
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(decoder.Starts(), 1u) << "one decoder for every picture";

    // What the decoder's process holds and runs under.
    const pid_t pid = decoder.Pid();
    ASSERT_GT(pid, 0);
    std::vector<std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.push_back(entry.path().filename().string());
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string all((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("NoNewPrivs:\t1"), std::string::npos);
    EXPECT_NE(all.find("Seccomp:\t2"), std::string::npos) << "no file, socket or program can be opened";
    rlimit cpu{}, space{};
    ASSERT_EQ(prlimit(pid, RLIMIT_CPU, nullptr, &cpu), 0);
    EXPECT_EQ(cpu.rlim_max, static_cast<rlim_t>(LogBounds::kDecoderCpuSecondsLife));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ASSERT_EQ(prlimit(pid, RLIMIT_AS, nullptr, &space), 0);
    EXPECT_EQ(space.rlim_max, static_cast<rlim_t>(LogBounds::kDecoderAddressSpaceBytes));
#endif
}

// Past its CPU time for a picture the decoder is ended and the picture not shown; the next
// picture starts a new decoder. A decoder that cannot start costs pictures only.
TEST(PictureDecoder, EndedPastItsLimitsAndStartedAgain)
{
    TDecoderLimits limits = PictureDecoderLimits();
    limits.cpuSecondsPerPicture = 1;
    TDecoderProcess decoder(PictureDecoderProgram(), limits);
    // A progressive JPEG of 2048 x 2048 whose last scan comes 20,000 times.
    const std::string scans = ScanBombJpeg(2048, 20000);
    const TDecodePlan plan = PlanDecode(scans);
    ASSERT_TRUE(plan.decodable);
    const TDecoderProcess::TAnswer ended = decoder.Decode(scans, plan.target.width(), plan.target.height());
    EXPECT_EQ(ended.outcome, TDecoderProcess::TOutcome::Ended);
    EXPECT_EQ(decoder.Ends(), 1u);
    EXPECT_EQ(decoder.Pid(), 0);

    const std::string png = Encode(Gradient(30, 20), "png");
    EXPECT_EQ(decoder.Decode(png, 30, 20).outcome, TDecoderProcess::TOutcome::Ok);
    EXPECT_EQ(decoder.Starts(), 2u);

    // A file larger than its address space allows: refused or ended, never the caller.
    const std::string huge = DeclaringPng(30000, 30000);
    const TDecoderProcess::TOutcome outcome = decoder.Decode(huge, 64, 64).outcome;
    EXPECT_TRUE(outcome == TDecoderProcess::TOutcome::Refused || outcome == TDecoderProcess::TOutcome::Ended);
    EXPECT_EQ(decoder.Decode(png, 30, 20).outcome, TDecoderProcess::TOutcome::Ok);

    TDecoderProcess missing("/nonexistent/KarvelPictureDecoder", limits);
    EXPECT_EQ(missing.Decode(png, 30, 20).outcome, TDecoderProcess::TOutcome::Missing);
    TDecoderProcess notAProgram("/etc/hostname", limits);
    EXPECT_EQ(notAProgram.Decode(png, 30, 20).outcome, TDecoderProcess::TOutcome::Missing);
}

} // namespace
