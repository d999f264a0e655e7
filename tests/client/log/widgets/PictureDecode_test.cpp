// What a picture costs to decode, read from its header before it is decoded, and the
// process's gate of decodes.
#include "client/log/LogBounds.h"
#include "client/log/decoder/app/Confine.h"
#include "client/log/widgets/PictureDecode.h"
#include "tests/client/log/widgets/DecoderRoads.h"
#include "tests/support/Pictures.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace Qor;
using TestSupport::DeclaringJpeg;
using TestSupport::DeclaringPng;
using TestSupport::Encode;
using TestSupport::Gradient;
using TestSupport::ScanBombJpeg;
using TestSupport::WithTexts;

// A sanitizer's runtime needs terabytes of address space (the decoder runs without that limit
// there), and ThreadSanitizer's keeps a thread of its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KARVEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KARVEL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KARVEL_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KARVEL_TEST_THREAD_SANITIZER 1
#endif
#endif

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

    std::atomic<bool> closed{false}, open{false};
    std::atomic<int> answered{0}, answeredOpen{0};
    const auto done = [&](QImage, std::shared_ptr<TPictureDecodeGate::THeld>) { ++answered; };
    const std::size_t decodedBefore = gate.Decoded();
    // A job for each thread (one a view), two in the queue (24 MiB): the next waits for room.
    ASSERT_TRUE(gate.Submit(file, [&](QImage, std::shared_ptr<TPictureDecodeGate::THeld>) { ++answeredOpen; }, open));
    for (int i = 0; i < 3; ++i)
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
    EXPECT_EQ(answeredOpen.load(), 1) << "the other view's picture is decoded";
    EXPECT_EQ(gate.Decoded(), decodedBefore + 1);
    for (int i = 0; i < 500 && gate.ReservedBytes() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(gate.ReservedBytes(), 0u);
}

// A view's picture waits only for its own view's pictures: while one view's pictures hold
// (here: waiting for memory) another view's picture is decoded, and a view holds one thread.
TEST(PictureDecode, AViewsPictureWaitsOnlyForItsOwnViewsPictures)
{
    TPictureDecodeGate& gate = TPictureDecodeGate::Instance();
    const auto large = std::make_shared<const std::string>(TestSupport::Png(2048, 2048, Qt::darkCyan));
    const auto small = std::make_shared<const std::string>(Encode(Gradient(30, 20), "png"));
    ASSERT_EQ(PlanDecode(*large).pictureBytes, LogBounds::kMaxPictureBytes);
    // Room for the small picture, not for a large one.
    const auto filler = static_cast<std::ptrdiff_t>(LogBounds::kMaxPictureMemoryBytes - MiB);
    gate.Kept(filler);

    std::atomic<bool> slowView{false}, promptView{false};
    std::atomic<int> slowDone{0}, slowDoneWhenPromptCame{-1};
    const auto slow = [&](QImage, std::shared_ptr<TPictureDecodeGate::THeld>) { ++slowDone; };
    std::mutex mutex;
    std::condition_variable came;
    QImage prompt;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(gate.Submit(large, slow, slowView));
    // (A second thread that would take the slow view's next picture has had time to.)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(gate.Submit(small,
                            [&](QImage image, std::shared_ptr<TPictureDecodeGate::THeld>) {
                                std::lock_guard lock(mutex);
                                slowDoneWhenPromptCame = slowDone.load();
                                prompt = std::move(image);
                                came.notify_all();
                            },
                            promptView));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(came.wait_for(lock, std::chrono::seconds(30), [&] { return !prompt.isNull(); }));
        EXPECT_EQ(slowDoneWhenPromptCame.load(), 0) << "the slow view's pictures all still wait";
    }
    gate.Kept(-filler);
    for (int i = 0; i < 3000 && (gate.Decoding() > 0 || gate.ReservedBytes() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(slowDone.load(), 3);
    EXPECT_EQ(gate.ReservedBytes(), 0u);
}

// ---- the decoder process ----

// A PNG of 16 x 16 with `chunks` zTXt chunks of `textBytes` each after its header.
std::string TextPng(int chunks, std::size_t textBytes)
{
    return WithTexts(Encode(Gradient(16, 16), "png"), chunks, textBytes);
}

// The decoder's wire reads back what was written, and nothing with another magic; a request
// names a picture of at most kMaxPixels from a file of at most kMaxFileBytes, whatever the
// numbers (their product too).
TEST(DecoderWire, ReadsWhatWasWrittenAndNothingElse)
{
    using namespace DecoderWire;
    const TRequest request{1024, 4096, kMaxFileBytes};
    const auto requestBytes = Write(request);
    const std::optional<TRequest> readRequest = ReadRequest(requestBytes);
    ASSERT_TRUE(readRequest);
    EXPECT_EQ(std::tie(readRequest->width, readRequest->height, readRequest->fileBytes),
              std::tie(request.width, request.height, request.fileBytes));
    const TAnswer answer{kOk, 30, 20, kFlagAlpha | kFlagRetiring};
    const auto answerBytes = Write(answer);
    const std::optional<TAnswer> readAnswer = ReadAnswer(answerBytes);
    ASSERT_TRUE(readAnswer);
    EXPECT_EQ(std::tie(readAnswer->status, readAnswer->width, readAnswer->height, readAnswer->flags),
              std::tie(answer.status, answer.width, answer.height, answer.flags));
    for (std::size_t at = 0; at < 4; ++at) {
        auto otherRequest = requestBytes;
        otherRequest[at] ^= 0x20;
        EXPECT_FALSE(ReadRequest(otherRequest)) << at;
        auto otherAnswer = answerBytes;
        otherAnswer[at] ^= 0x20;
        EXPECT_FALSE(ReadAnswer(otherAnswer)) << at;
    }
    EXPECT_FALSE(ReadAnswer(std::array<unsigned char, kAnswerBytes>{})) << "nothing but zeros";

    struct TCase {
        std::uint64_t width, height, fileBytes;
        bool fits;
    };
    constexpr std::uint64_t kHuge = 0xFFFFFFFFu;
    for (const TCase& c : {TCase{2048, 2048, kMaxFileBytes, true}, TCase{kMaxPixels, 1, 0, true},
                           TCase{2049, 2048, 0, false}, TCase{kMaxPixels + 1, 1, 0, false}, TCase{0, 1, 0, false},
                           TCase{1, 0, 0, false}, TCase{1, 1, kMaxFileBytes + 1, false},
                           TCase{kHuge, kHuge, 0, false}, TCase{std::uint64_t{1} << 32, std::uint64_t{1} << 32, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.fileBytes));
        EXPECT_EQ(Fits(c.width, c.height, c.fileBytes), c.fits);
        if (c.width <= kHuge && c.height <= kHuge && c.fileBytes <= kHuge) {
            const TRequest asked{static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height),
                                 static_cast<std::uint32_t>(c.fileBytes)};
            EXPECT_EQ(ReadRequest(Write(asked)).has_value(), c.fits) << "taken as it fits";
        }
    }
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
    // Its socket and /dev/null, and nothing else but the wake-ups Qt made for its threads.
    std::vector<std::string> fds;
    std::size_t wakeUps = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        const std::string target = std::filesystem::read_symlink(entry.path()).string();
        if (target == "anon_inode:[eventfd]")
            ++wakeUps;
        else
            fds.push_back(entry.path().filename().string() + " " + target.substr(0, target.find(':')));
    }
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0 socket", "1 socket", "2 /dev/null"}));
    EXPECT_LE(wakeUps, static_cast<std::size_t>(DecoderWire::kMaxThreads));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string all((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("NoNewPrivs:\t1"), std::string::npos);
    EXPECT_NE(all.find("Seccomp:\t2"), std::string::npos) << "no file, socket or program can be opened";
    rlimit cpu{};
    ASSERT_EQ(prlimit(pid, RLIMIT_CPU, nullptr, &cpu), 0);
    EXPECT_EQ(cpu.rlim_max, static_cast<rlim_t>(LogBounds::kDecoderCpuSecondsLife));
#ifndef KARVEL_TEST_SANITIZED
    rlimit space{};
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

// ---- the decoder's doors ----

#ifdef KARVEL_TEST_THREAD_SANITIZER
constexpr std::size_t kSanitizerThreads = 1;  // its runtime's own
#else
constexpr std::size_t kSanitizerThreads = 0;
#endif

// KarvelPictureDecoderProbe, built beside the tests: the decoder with the roads of
// DecoderRoads.h, on a machine that claims 64 CPUs.
std::string ProbeProgram()
{
    return TestSupport::ExecutableFolder() + "KarvelPictureDecoderProbe";
}

std::size_t Threads(pid_t pid)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        ++count;
    return count;
}

// Whether this system lets a process of this user make a user, mount and network namespace
// (tried in a child of its own).
bool NamespacesAllowed()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) == 0 ||
                        ::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0
                    ? 0
                    : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each thread's seccomp mode, as /proc tells it ("2": a filter).
std::vector<std::string> SeccompModes(pid_t pid)
{
    std::vector<std::string> modes;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream status(task.path() / "status");
        std::string line, mode = "none";
        while (std::getline(status, line))
            if (line.rfind("Seccomp:", 0) == 0)
                mode = line.substr(line.find_first_not_of(" \t", 8));
        modes.push_back(mode);
    }
    return modes;
}

// Whether this kernel runs i386 calls (int 0x80) in a 64-bit process (tried in a child).
bool I386CallsRun()
{
#if defined(__x86_64__)
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGSEGV, SIG_DFL);  // where it does not, the call faults: no sanitizer's report
        long result = 20;  // getpid's i386 number
        asm volatile("int $0x80" : "+a"(result) : : "r8", "r9", "r10", "r11", "memory");
        ::_exit(result == ::getpid() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
    return false;
#endif
}

double ChildrenCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ProcessCpuSeconds(pid_t pid)
{
    clockid_t clock{};
    timespec now{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0)
        return -1;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string Namespace(pid_t pid, const char* kind)
{
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind).string();
}

// What a road came to in the decoder: the call's result and errno, or the signal that ended
// the process.
struct TRoadEnd {
    bool answered = false;
    int result = 0, error = 0;
    int signal = 0;
};

TRoadEnd TryRoad(TDecoderProcess& decoder, const std::string& request)
{
    TRoadEnd end;
    const TDecoderProcess::TAnswer answer = decoder.Decode(request, 1, 2);
    if (answer.outcome == TDecoderProcess::TOutcome::Ok) {
        std::int32_t got[2];
        std::memcpy(got, answer.pixels.get(), sizeof got);
        end.answered = true;
        end.result = got[0];
        end.error = got[1];
    } else if (answer.outcome == TDecoderProcess::TOutcome::Ended && WIFSIGNALED(decoder.LastStatus())) {
        end.signal = WTERMSIG(decoder.LastStatus());
    }
    return end;
}

const std::uint64_t g_clientSecret = 0x5EC2E75EC2E75EC2ull;

// Code that a hostile picture runs in the decoder, once its doors are shut, is refused every
// road out: it can open, change or make no file, reach no network, signal, trace or read no
// other process, start no process or program, raise no limit, and a call by another
// architecture's numbers ends it. Decoding still works, and the process stands alone.
TEST(PictureDecoder, EveryRoadOutIsShutBehindItsDoors)
{
    using DecoderRoads::TRoad;
    TestSupport::TempDir dir;
    dir.Write("secret.txt", "the player's own");
    const std::string secret = dir.Path() + "secret.txt";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string moved = dir.Path() + "moved.txt", made = dir.Path() + "made";
    const long long self = ::getpid();
    struct TCase {
        const char* what;
        TRoad road;
        long long number;
        std::string path, other;
        bool ends;  // the process is ended, not answered
    };
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(&g_clientSecret));
    const std::string none;
    const TCase cases[] = {
        {"io_uring", TRoad::IoUring, 0, none, none, false},
        {"open a file", TRoad::Open, 0, secret, none, false},
        {"openat a file", TRoad::OpenAt, 0, secret, none, false},
        {"a socket", TRoad::Socket, 0, none, none, false},
        {"connect to 127.0.0.1", TRoad::Connect, 9, none, none, false},
        {"unlink", TRoad::Unlink, 0, secret, none, false},
        {"rename", TRoad::Rename, 0, secret, moved, false},
        {"truncate", TRoad::Truncate, 0, secret, none, false},
        {"chmod", TRoad::Chmod, 0, secret, none, false},
        {"symlink", TRoad::Symlink, 0, secret, made, false},
        {"mkdir", TRoad::Mkdir, 0, none, made, false},
        {"kill the client", TRoad::Kill, self, none, none, false},
        {"trace the client", TRoad::Ptrace, self, none, none, false},
        {"read the client's memory", TRoad::ReadMemory, self, none, address, false},
        {"raise its CPU limit", TRoad::RaiseCpuLimit, 0, none, none, false},
        {"fork", TRoad::Fork, 0, none, none, false},
        {"clone", TRoad::Clone, 0, none, none, false},
        {"vfork", TRoad::Vfork, 0, none, none, false},
        {"execve", TRoad::Execve, 0, none, none, false},
        {"an x32 system call", TRoad::X32, 0, none, none, true},
        {"an i386 system call", TRoad::I386Unlink, 0, secret, none, true},
    };
    const bool i386 = I386CallsRun();
    TDecoderProcess decoder(ProbeProgram(), PictureDecoderLimits());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.road == TRoad::I386Unlink && !i386)
            continue;  // this kernel runs no i386 call at all
        const TRoadEnd end = TryRoad(decoder, DecoderRoads::Request(c.road, c.number, c.path, c.other));
        if (c.ends) {
            EXPECT_FALSE(end.answered) << "returned " << end.result << ", errno " << end.error;
            EXPECT_EQ(end.signal, SIGSYS);
        } else {
            EXPECT_TRUE(end.answered) << "ended by signal " << end.signal;
            EXPECT_EQ(end.result, -1);
            EXPECT_EQ(end.error, EPERM);
        }
    }
    EXPECT_EQ(dir.Read("secret.txt"), "the player's own");
    struct stat info {};
    ASSERT_EQ(::stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(moved)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(made)));

    // Pictures still decode, in a process that stands alone.
    const std::string png = Encode(Gradient(30, 20), "png");
    ASSERT_EQ(decoder.Decode(png, 30, 20).outcome, TDecoderProcess::TOutcome::Ok);
    const pid_t pid = decoder.Pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::getsid(pid), pid) << "a session of its own";
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_LE(Threads(pid), static_cast<std::size_t>(DecoderWire::kMaxThreads) + kSanitizerThreads);
    // Every thread carries the filter, Qt's helpers too.
    const std::vector<std::string> modes = SeccompModes(pid);
    EXPECT_GE(modes.size(), static_cast<std::size_t>(DecoderWire::kMaxThreads));
    EXPECT_EQ(modes, std::vector<std::string>(modes.size(), "2"));
    if (NamespacesAllowed()) {
        EXPECT_NE(Namespace(pid, "net"), Namespace(::getpid(), "net"));
        EXPECT_NE(Namespace(pid, "mnt"), Namespace(::getpid(), "mnt"));
        const std::filesystem::path root = "/proc/" + std::to_string(pid) + "/root";
        EXPECT_TRUE(std::filesystem::is_empty(root)) << "no view of the file system";
    }
}

// What a seccomp program answers for one call, run as the kernel runs it (only the
// instructions the decoder's program is made of; any other is no answer).
std::optional<std::uint32_t> Verdict(const std::vector<sock_filter>& code, const seccomp_data& call)
{
    std::uint32_t a = 0;
    for (std::size_t at = 0; at < code.size(); ++at) {
        const sock_filter& op = code[at];
        switch (op.code) {
        case BPF_LD | BPF_W | BPF_ABS:
            if (op.k % 4 != 0 || op.k + 4 > sizeof call)
                return std::nullopt;
            std::memcpy(&a, reinterpret_cast<const char*>(&call) + op.k, 4);
            break;
        case BPF_JMP | BPF_JEQ | BPF_K:
            at += a == op.k ? op.jt : op.jf;
            break;
        case BPF_JMP | BPF_JGE | BPF_K:
            at += a >= op.k ? op.jt : op.jf;
            break;
        case BPF_JMP | BPF_JSET | BPF_K:
            at += (a & op.k) != 0 ? op.jt : op.jf;
            break;
        case BPF_RET | BPF_K:
            return op.k;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The filter's own answers, for calls that a kernel without i386 emulation never lets a
// process make (the road above needs one that runs them): a call of another architecture or by
// the x32 numbers ends the process whatever its number, and the timer calls are refused.
TEST(PictureDecoder, TheFilterEndsACallOfAnotherArchitecture)
{
    const pid_t self = 4242;
    const std::optional<std::vector<sock_filter>> code = DecoderConfine::FilterProgram(self);
    ASSERT_TRUE(code);
    constexpr std::uint32_t kRefused = SECCOMP_RET_ERRNO | EPERM;
    struct TCase {
        const char* what;
        std::uint32_t arch;
        long nr;
        std::uint64_t arg0, arg2;
        std::uint32_t verdict;
    };
    const TCase cases[] = {
        {"read", AUDIT_ARCH_X86_64, SYS_read, 0, 0, SECCOMP_RET_ALLOW},
        {"unlink", AUDIT_ARCH_X86_64, SYS_unlink, 0, 0, kRefused},
        {"timer_settime", AUDIT_ARCH_X86_64, SYS_timer_settime, 0, 0, kRefused},
        {"executable memory", AUDIT_ARCH_X86_64, SYS_mmap, 0, PROT_READ | PROT_EXEC, kRefused},
        {"a signal to its own threads", AUDIT_ARCH_X86_64, SYS_tgkill, static_cast<std::uint64_t>(self), 0,
         SECCOMP_RET_ALLOW},
        {"x32 getpid", AUDIT_ARCH_X86_64, 0x40000000 | SYS_getpid, 0, 0, SECCOMP_RET_KILL_PROCESS},
        // i386's unlink and read have x86_64's numbers of mprotect and close.
        {"i386 unlink", AUDIT_ARCH_I386, 10, 0, 0, SECCOMP_RET_KILL_PROCESS},
        {"i386 read", AUDIT_ARCH_I386, 3, 0, 0, SECCOMP_RET_KILL_PROCESS},
        {"i386 exit", AUDIT_ARCH_I386, 1, 0, 0, SECCOMP_RET_KILL_PROCESS},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        seccomp_data call{};
        call.arch = c.arch;
        call.nr = static_cast<int>(c.nr);
        call.args[0] = c.arg0;
        call.args[2] = c.arg2;
        EXPECT_EQ(Verdict(*code, call), c.verdict);
    }
}

// On a machine of 64 CPUs (as the probe believes) a large picture the plan allows decodes: Qt
// converts and scales it on the decoder's few helpers, not a thread a CPU whose stacks would
// not fit in its address space.
TEST(PictureDecoder, ALargePictureDecodesWhateverTheCpus)
{
    TDecoderProcess decoder(ProbeProgram(), PictureDecoderLimits());
    const TRoadEnd cpus = TryRoad(decoder, DecoderRoads::Request(DecoderRoads::TRoad::Cpus));
    ASSERT_TRUE(cpus.answered);
    EXPECT_EQ(cpus.result, 64) << "the machine the probe believes it runs on";
    QImage flat(3000, 3000, QImage::Format_RGB32);
    flat.fill(QColor(30, 120, 60));
    const std::string png = Encode(flat, "png");
    const TDecodePlan plan = PlanDecode(png);
    ASSERT_TRUE(plan.decodable);
    ASSERT_LT(plan.target.width(), 3000) << "converted and scaled in the decoder";
    const TDecoderProcess::TAnswer answer = decoder.Decode(png, plan.target.width(), plan.target.height());
    ASSERT_EQ(answer.outcome, TDecoderProcess::TOutcome::Ok);
    EXPECT_EQ(QSize(answer.width, answer.height), plan.target);
    EXPECT_EQ(decoder.Ends(), 0u);
    EXPECT_LE(Threads(decoder.Pid()), static_cast<std::size_t>(DecoderWire::kMaxThreads) + kSanitizerThreads);
}

// Code in the decoder that switches its CPU-time timers off, blocks SIGXCPU in every thread
// and spins in all of them is ended all the same once its picture has had its CPU seconds.
TEST(PictureDecoder, APictureCpuBoundHoldsAgainstCodeInTheDecoder)
{
    const TDecoderLimits limits = PictureDecoderLimits();
    const double childrenBefore = ChildrenCpuSeconds();
    TDecoderProcess decoder(ProbeProgram(), limits);
    ASSERT_EQ(decoder.Decode(Encode(Gradient(30, 20), "png"), 30, 20).outcome, TDecoderProcess::TOutcome::Ok);
    const double before = ProcessCpuSeconds(decoder.Pid());
    ASSERT_GE(before, 0);
    const TRoadEnd end = TryRoad(decoder, DecoderRoads::Request(DecoderRoads::TRoad::OutrunTimer));
    EXPECT_FALSE(end.answered);
    EXPECT_EQ(decoder.Ends(), 1u);
    ASSERT_EQ(decoder.Pid(), 0) << "ended and waited for";
    // Its CPU time from the picture on, as it was reaped.
    const double picture = ChildrenCpuSeconds() - childrenBefore - before;
    RecordProperty("picture_cpu_ms", static_cast<int>(picture * 1000));
    EXPECT_GE(picture, limits.cpuSecondsPerPicture - 0.1);
    EXPECT_LE(picture, limits.cpuSecondsPerPicture + 0.75);
}

// Nor can that code go on between pictures, after its answer: a decoder waiting for its next
// picture uses no CPU at all, and decodes the next one as before.
TEST(PictureDecoder, ADecoderWaitingForAPictureRunsNothing)
{
    TDecoderProcess decoder(ProbeProgram(), PictureDecoderLimits());
    const TRoadEnd end = TryRoad(decoder, DecoderRoads::Request(DecoderRoads::TRoad::SpinAfterAnswer));
    ASSERT_TRUE(end.answered);
    const pid_t pid = decoder.Pid();
    const double before = ProcessCpuSeconds(pid);
    ASSERT_GE(before, 0);
    // Two helpers that ran would spend 0.3 to 0.6 s in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(ProcessCpuSeconds(pid) - before, 0.05);
    EXPECT_EQ(decoder.Decode(Encode(Gradient(30, 20), "png"), 30, 20).outcome, TDecoderProcess::TOutcome::Ok);
    EXPECT_EQ(decoder.Pid(), pid);
}

// Where the system refuses namespaces the decoder goes on behind its filter alone. The inner
// run of this test is started by the outer one in a user namespace that may make no more.
TEST(PictureDecoder, WithoutNamespacesTheFilterAloneHolds)
{
    if (std::getenv("KARVEL_TEST_NO_NAMESPACES")) {
        ASSERT_FALSE(NamespacesAllowed()) << "the outer run took them away";
        TestSupport::TempDir dir;
        dir.Write("secret.txt", "the player's own");
        TDecoderProcess decoder(ProbeProgram(), PictureDecoderLimits());
        for (const auto road : {DecoderRoads::TRoad::OpenAt, DecoderRoads::TRoad::Unlink}) {
            const TRoadEnd end = TryRoad(decoder, DecoderRoads::Request(road, 0, dir.Path() + "secret.txt"));
            EXPECT_TRUE(end.answered);
            EXPECT_EQ(end.error, EPERM);
        }
        const TRoadEnd socket = TryRoad(decoder, DecoderRoads::Request(DecoderRoads::TRoad::Socket));
        EXPECT_EQ(socket.error, EPERM);
        if (I386CallsRun()) {
            // Here the file is in sight: an i386 call must end the process before it runs.
            const TRoadEnd i386 =
                TryRoad(decoder, DecoderRoads::Request(DecoderRoads::TRoad::I386Unlink, 0, dir.Path() + "secret.txt"));
            EXPECT_EQ(i386.signal, SIGSYS);
        }
        EXPECT_EQ(dir.Read("secret.txt"), "the player's own");
        ASSERT_EQ(decoder.Decode(Encode(Gradient(30, 20), "png"), 30, 20).outcome, TDecoderProcess::TOutcome::Ok);
        EXPECT_EQ(Namespace(decoder.Pid(), "net"), Namespace(::getpid(), "net")) << "none was had";
        std::ifstream status("/proc/" + std::to_string(decoder.Pid()) + "/status");
        const std::string all((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
        EXPECT_NE(all.find("Seccomp:\t2"), std::string::npos);
        return;
    }
    if (!NamespacesAllowed() || ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "this system refuses namespaces already: the other tests run without them";
    QProcess inner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KARVEL_TEST_NO_NAMESPACES", "1");
    inner.setProcessEnvironment(environment);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    const QString self = QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string());
    inner.start("/usr/bin/unshare",
                {"--user", "--map-root-user", "/bin/sh", "-c",
                 "for kind in user mnt net; do echo 0 > /proc/sys/user/max_${kind}_namespaces || exit 90; done; "
                 "exec \"$0\" --gtest_filter=PictureDecoder.WithoutNamespacesTheFilterAloneHolds",
                 self});
    ASSERT_TRUE(inner.waitForFinished(120000));
    const QByteArray output = inner.readAll();
    EXPECT_EQ(inner.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// Whether process `pid` is gone, reaped by its parent (not a zombie), within a few seconds.
bool WaitReaped(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 500 && std::filesystem::exists(proc); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !std::filesystem::exists(proc);
}

// What the gate told the player, and the pictures it handed back.
struct TGateWatch {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<TPictureDecodeGate::TNotice, int> told;
    int answered = 0, shown = 0;

    TGateWatch()
    {
        TPictureDecodeGate::Instance().SetNotice([this](TPictureDecodeGate::TNotice notice) {
            std::lock_guard lock(mutex);
            ++told[notice];
        });
    }
    ~TGateWatch() { TPictureDecodeGate::Instance().SetNotice(nullptr); }
    TPictureDecodeGate::Done Done()
    {
        return [this](QImage image, std::shared_ptr<TPictureDecodeGate::THeld>) {
            std::lock_guard lock(mutex);
            ++answered;
            shown += image.isNull() ? 0 : 1;
            changed.notify_all();
        };
    }
    bool WaitAnswered(int count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120), [&] { return answered == count; });
    }
};

// The decoder on a system that refuses it its seccomp filter (KarvelDecoderSeccompRefused,
// built beside the tests): the real decoder, which finds it cannot shut its doors.
std::string SeccompRefusedProgram()
{
    return TestSupport::ExecutableFolder() + "KarvelDecoderSeccompRefused";
}

// A decoder that ends before it says it is ready (killed by someone or by the system's memory
// killer, crashed, or left) has said nothing of its doors: the picture it held is given to a
// new one, once, and the next picture starts another again (what the first two kills in a row
// cost is that picture alone). A decoder that keeps ending so cannot be started, told once.
// Only a decoder that says it cannot shut its doors stops the starts, told once, and no
// picture is decoded without them; a decoder that can comes back with the program.
TEST(PictureDecodeGate, ADecoderThatEndsBeforeItIsReadyIsStartedAgain)
{
    TestSupport::TempDir dir;
    // Ends by `end` at its first `times` starts, then is the real decoder; with 0, at every one.
    const auto ending = [&](const char* name, const char* end, int times) {
        std::string text = "#!/bin/sh\n";
        for (int i = 1; i <= times; ++i) {
            const std::string mark = dir.Path() + name + "." + std::to_string(i);
            text += "[ -e '" + mark + "' ] || { : > '" + mark + "'; " + end + "; }\n";
        }
        text += times > 0 ? "exec '" + PictureDecoderProgram() + "' \"$@\"\n" : std::string(end) + "\n";
        dir.Write(name, text);
        const std::string path = dir.Path() + name;
        EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        return path;
    };
    using TNotice = TPictureDecodeGate::TNotice;
    struct TCase {
        const char* what;
        std::string program;
        std::vector<bool> shown;  // the pictures, one after the other
        std::map<TNotice, int> told;
    };
    const TCase cases[] = {
        {"killed before it is ready", ending("killed-once", "kill -KILL $$", 1), {true, true}, {}},
        {"killed before it is ready at its first two starts", ending("killed-twice", "kill -KILL $$", 2),
         {false, true, true}, {}},
        {"terminated before it is ready", ending("terminated-once", "kill -TERM $$", 1), {true}, {}},
        {"crashes before it is ready at every start", ending("crashes", "kill -SEGV $$", 0), {false, false},
         {{TNotice::Missing, 1}}},
        {"leaves before it is ready at every start", "/bin/false", {false, false}, {{TNotice::Missing, 1}}},
        {"answers something else than ready at every start", ending("babbles", "printf X; exec /bin/sleep 60", 0),
         {false}, {{TNotice::Missing, 1}}},
        // Starts that fail in a row wait longer each time, and never stop.
        {"crashes before it is ready at its first four starts", ending("crashes-four", "kill -SEGV $$", 4),
         {false, false, true}, {{TNotice::Missing, 1}}},
        {"says it cannot shut its doors", SeccompRefusedProgram(), {false, false, false, false},
         {{TNotice::Unconfined, 1}}},
    };
    TPictureDecodeGate& gate = TPictureDecodeGate::Instance();
    const std::string png = Encode(Gradient(30, 20), "png");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const bool unconfined = c.told.count(TNotice::Unconfined) > 0;
        TGateWatch watch;
        const std::size_t startsBefore = gate.Starts(), endedBefore = gate.Ended(),
                          unconfinedBefore = gate.Unconfined();
        SetPictureDecoderProgram(c.program);
        std::atomic<bool> view{false};
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(gate.Submit(std::make_shared<const std::string>(png), watch.Done(), view));
            ASSERT_TRUE(watch.WaitAnswered(static_cast<int>(i + 1)));
            std::lock_guard lock(watch.mutex);
            EXPECT_EQ(watch.shown, static_cast<int>(std::count(c.shown.begin(), c.shown.begin() + i + 1, true)));
        }
        EXPECT_EQ(gate.Ended(), endedBefore) << "no picture passed a limit";
        EXPECT_EQ(gate.Unconfined() - unconfinedBefore, unconfined ? c.shown.size() : 0u);
        if (unconfined) {
            EXPECT_LE(gate.Starts() - startsBefore, LogBounds::kMaxDecodesAtOnce) << "no start a picture";
        }
        std::lock_guard lock(watch.mutex);
        EXPECT_EQ(watch.told, c.told);
    }
    SetPictureDecoderProgram("");
    TGateWatch watch;
    std::atomic<bool> view{false};
    ASSERT_TRUE(gate.Submit(std::make_shared<const std::string>(png), watch.Done(), view));
    ASSERT_TRUE(watch.WaitAnswered(1));
    EXPECT_EQ(watch.shown, 1);
}

// A decoder that dies while it waits for a picture (killed, or by the system's memory killer)
// is reaped then, and started again for the next picture; nothing is told, for no picture
// passed a limit.
TEST(PictureDecodeGate, ADecoderThatDiedWhileItWaitedIsStartedAgain)
{
    TPictureDecodeGate& gate = TPictureDecodeGate::Instance();
    const auto png = std::make_shared<const std::string>(Encode(Gradient(30, 20), "png"));
    std::atomic<bool> abandon{false};
    {
        TGateWatch warm;  // both threads' decoders started
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(gate.Submit(png, warm.Done(), abandon));
        ASSERT_TRUE(warm.WaitAnswered(8));
    }
    const std::vector<int> pids = gate.DecoderPids();
    ASSERT_FALSE(pids.empty());
    for (const int pid : pids) {
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        EXPECT_TRUE(WaitReaped(pid)) << "reaped when it ended, not at the next picture";
    }
    for (int i = 0; i < 500 && !gate.DecoderPids().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gate.DecoderPids().empty());
    TGateWatch watch;
    const std::size_t endedBefore = gate.Ended(), startsBefore = gate.Starts();
    constexpr int kPictures = 4;
    for (int i = 0; i < kPictures; ++i)
        ASSERT_TRUE(gate.Submit(png, watch.Done(), abandon));
    ASSERT_TRUE(watch.WaitAnswered(kPictures));
    EXPECT_EQ(watch.shown, kPictures);
    EXPECT_EQ(gate.Ended(), endedBefore);
    EXPECT_GE(gate.Starts() - startsBefore, 1u);
    std::lock_guard lock(watch.mutex);
    EXPECT_TRUE(watch.told.empty());
}

// A decoder killed from outside after it took a picture (someone's kill -9, the system's memory
// killer), or held stopped until its deadline without using its CPU time, says nothing of the
// picture: it is decoded again, once, in a new decoder, and no limit is told of. A decoder that
// ends by its own doing (here a crash) costs its picture, told as a limit.
TEST(PictureDecodeGate, APictureWhoseDecoderWasKilledFromOutsideIsDecodedAgainOnce)
{
    TestSupport::TempDir dir;
    const std::string png = Encode(Gradient(30, 20), "png");
    // Each takes the whole request, says it has, and ends by `signal`; with a mark, only the
    // first one started does, and the real decoder answers after it.
    const auto script = [&](const char* name, const char* signal, bool once) {
        const std::string mark = dir.Path() + name + ".mark";
        std::string text = "#!/bin/sh\n";
        if (once)
            text += "[ -e '" + mark + "' ] && exec '" + PictureDecoderProgram() + "' \"$@\"\n: > '" + mark + "'\n";
        text += "printf R\n/usr/bin/head -c " + std::to_string(16 + png.size()) + " > /dev/null\nprintf T\nkill -" +
            signal + " $$\n";
        dir.Write(name, text);
        const std::string path = dir.Path() + name;
        EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        return path;
    };
    struct TCase {
        const char* what;
        std::string program;
        bool shown, toldLimit;
        std::size_t starts;
        int wallMs = 0;  // a picture's deadline (0: the usual one)
    };
    const TCase cases[] = {
        {"killed once", script("killed-once", "KILL", true), true, false, 2},
        {"terminated once", script("terminated-once", "TERM", true), true, false, 2},
        {"killed every time", script("killed-always", "KILL", false), false, false, 2},
        {"crashed", script("crashed", "SEGV", false), false, true, 1},
        // (Its deadline shortened: a stopped decoder never answers, whatever the deadline.)
        {"stopped once", script("stopped-once", "STOP", true), true, false, 2, 3000},
    };
    TPictureDecodeGate& gate = TPictureDecodeGate::Instance();
    const TDecoderLimits limits = PictureDecoderLimits();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TDecoderLimits shortened = limits;
        if (c.wallMs > 0)
            shortened.wallMs = c.wallMs;
        SetPictureDecoderLimits(shortened);
        SetPictureDecoderProgram(c.program);
        TGateWatch watch;
        const std::size_t startsBefore = gate.Starts(), endedBefore = gate.Ended();
        std::atomic<bool> view{false};
        ASSERT_TRUE(gate.Submit(std::make_shared<const std::string>(png), watch.Done(), view));
        ASSERT_TRUE(watch.WaitAnswered(1));
        EXPECT_EQ(watch.shown, c.shown ? 1 : 0);
        EXPECT_EQ(gate.Starts() - startsBefore, c.starts);
        EXPECT_EQ(gate.Ended() - endedBefore, c.toldLimit ? 1u : 0u);
        std::lock_guard lock(watch.mutex);
        EXPECT_EQ(watch.told.count(TPictureDecodeGate::TNotice::Limit), c.toldLimit ? 1u : 0u);
    }
    SetPictureDecoderLimits(limits);
    SetPictureDecoderProgram("");
}

} // namespace
