// What a picture costs to decode, read from its header before it is decoded, and the
// process's gate of decodes.
#include "client/log/LogBounds.h"
#include "client/log/widgets/PictureDecode.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Qor;

namespace {

constexpr std::size_t MiB = 1u << 20;

std::string Encode(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return bytes.toStdString();
}

QImage Gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
    return image;
}

// A PNG of 64 x 64 whose header is made to declare `width` x `height` (its checksum made
// again, so that the header reads as sound).
std::string DeclaringPng(std::uint32_t width, std::uint32_t height)
{
    std::string png = Encode(Gradient(64, 64), "png");
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t at = 12; at < 12 + 4 + 13; ++at) {  // the chunk's type and data
        crc ^= static_cast<unsigned char>(png[at]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    return png;
}

// A JPEG of 64 x 64 (4:2:0) whose frame header is made to declare `width` x `height`.
std::string DeclaringJpeg(bool progressive, int width, int height)
{
    std::string jpeg = Encode(Gradient(64, 64), "jpeg", progressive);
    const std::size_t sof = jpeg.find(progressive ? "\xFF\xC2" : "\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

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
    const QImage decoded = DecodePlanned(baseline, plan);
    EXPECT_EQ(decoded.size(), plan.target);
    EXPECT_EQ(decoded.format(), QImage::Format_RGB32);
    // A picture that fits is decoded as it is drawn.
    const TDecodePlan alphaPlan = PlanDecode(alphaPng);
    EXPECT_LT(alphaPlan.target.width(), 2900);
    EXPECT_EQ(alphaPlan.target.width(), alphaPlan.target.height());
    const QImage scaled = DecodePlanned(alphaPng, alphaPlan);
    EXPECT_EQ(scaled.size(), alphaPlan.target);
    EXPECT_EQ(scaled.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(DecodePlanned(DeclaringJpeg(true, 24000, 24000), PlanDecode(DeclaringJpeg(true, 24000, 24000))).isNull());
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

} // namespace
