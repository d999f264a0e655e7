#include "client/log/widgets/PictureDecode.h"

#include "client/log/LogBounds.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <thread>

namespace Qor {

namespace PictureHeader {

constexpr std::size_t MiB = 1u << 20;

int Byte(std::string_view b, std::size_t at)
{
    return static_cast<unsigned char>(b[at]);
}
int Word(std::string_view b, std::size_t at)
{
    return Byte(b, at) << 8 | Byte(b, at + 1);
}

std::size_t CeilDiv(std::size_t a, std::size_t b)
{
    return (a + b - 1) / b;
}

std::size_t Pixels(QSize size)
{
    return size.isValid() ? static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height()) : 0;
}

// The size the JPEG decoder puts out when asked for `target` (libjpeg scales by n/8 and the
// reader picks the smallest n that is not below the target; the rest it scales itself).
QSize JpegOutput(QSize declared, QSize target)
{
    if (target == declared)
        return declared;
    const double f = std::min(static_cast<double>(declared.width()) / target.width(),
                              static_cast<double>(declared.height()) / target.height());
    const int n = std::clamp(static_cast<int>(std::ceil(8 / f)), 1, 8);
    return {static_cast<int>(CeilDiv(static_cast<std::size_t>(declared.width()) * n, 8)),
            static_cast<int>(CeilDiv(static_cast<std::size_t>(declared.height()) * n, 8))};
}

std::size_t JpegCost(const TJpegFrame& frame, QSize target)
{
    const QSize output = JpegOutput(QSize(frame.width, frame.height), target);
    int vmax = 1;
    for (int c = 0; c < frame.components; ++c)
        vmax = std::max(vmax, frame.v[c]);
    // The decoder's rows of samples (some MCU rows of every component, before and after
    // upsampling), the picture it puts out, the scaled picture and its converted copy.
    const std::size_t rows = static_cast<std::size_t>(frame.width) * frame.components * vmax * 8 * 4 + MiB;
    return JpegCoefficientBytes(frame) + rows + 4 * Pixels(output) + 2 * 4 * Pixels(target);
}

// What decoding a picture of another format costs: the whole declared picture as the reader
// makes it (and as converted to what the view draws), and the picture kept.
std::size_t OtherCost(const QByteArray& format, std::string_view bytes, QSize declared, QSize target)
{
    std::size_t perPixel = 5;  // 4 bytes a pixel, and a palette or grey source converted
    if (format == "png" && bytes.size() > 25) {
        const int depth = Byte(bytes, 24), colour = Byte(bytes, 25);
        if (depth == 16)
            perPixel = 12;  // 16 bits a channel, converted to 8
        else if (colour == 2 || colour == 6)
            perPixel = 4;  // RGB or RGBA of 8 bits: read as it is drawn
    } else if (format == "gif")
        perPixel = 9;  // the reader keeps the frame and its backing picture
    return perPixel * Pixels(declared) + 4 * Pixels(target) + MiB;
}

} // namespace PictureHeader


std::optional<TJpegFrame> ReadJpegFrame(std::string_view b)
{
    if (b.size() < 4 || PictureHeader::Byte(b, 0) != 0xFF || PictureHeader::Byte(b, 1) != 0xD8)
        return std::nullopt;
    std::optional<TJpegFrame> frame;
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (PictureHeader::Byte(b, at) != 0xFF)
            return std::nullopt;
        const int marker = PictureHeader::Byte(b, at + 1);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(PictureHeader::Word(b, at + 2));
        if (length < 2 || at + 2 + length > b.size())
            return std::nullopt;
        const std::size_t body = at + 4;
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && !frame) {
            if (length < 8)
                return std::nullopt;
            TJpegFrame f;
            f.height = PictureHeader::Word(b, body + 1);
            f.width = PictureHeader::Word(b, body + 3);
            f.components = PictureHeader::Byte(b, body + 5);
            f.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            if (f.width == 0 || f.height == 0 || f.components < 1 || f.components > 4 ||
                length < 8 + 3 * static_cast<std::size_t>(f.components))
                return std::nullopt;
            for (int c = 0; c < f.components; ++c) {
                const int sampling = PictureHeader::Byte(b, body + 6 + 3 * c + 1);
                f.h[c] = sampling >> 4;
                f.v[c] = sampling & 15;
                if (f.h[c] < 1 || f.h[c] > 4 || f.v[c] < 1 || f.v[c] > 4)
                    return std::nullopt;
            }
            frame = f;
        } else if (marker == 0xDA) {  // the first scan
            if (!frame || length < 3)
                return std::nullopt;
            frame->multiScan = PictureHeader::Byte(b, body) < frame->components;
            return frame;
        } else if (marker == 0xD9) {
            return std::nullopt;
        }
        at += 2 + length;
    }
    return frame;  // no scan header in the bytes: as declared
}

std::size_t JpegCoefficientBytes(const TJpegFrame& frame)
{
    if (!frame.progressive && !frame.multiScan)
        return 0;
    int hmax = 1, vmax = 1;
    for (int c = 0; c < frame.components; ++c) {
        hmax = std::max(hmax, frame.h[c]);
        vmax = std::max(vmax, frame.v[c]);
    }
    std::size_t bytes = 0;
    for (int c = 0; c < frame.components; ++c) {
        // Blocks of 8 x 8 of the component, whole MCUs of it, 64 coefficients of 2 bytes each.
        std::size_t across = PictureHeader::CeilDiv(PictureHeader::CeilDiv(static_cast<std::size_t>(frame.width) * frame.h[c], hmax), 8);
        std::size_t down = PictureHeader::CeilDiv(PictureHeader::CeilDiv(static_cast<std::size_t>(frame.height) * frame.v[c], vmax), 8);
        across = PictureHeader::CeilDiv(across, frame.h[c]) * frame.h[c];
        down = PictureHeader::CeilDiv(down, frame.v[c]) * frame.v[c];
        bytes += across * down * 128;
    }
    return bytes;
}

TDecodePlan PlanDecode(const std::string& bytes)
{
    TDecodePlan plan;
    if (bytes.empty())
        return plan;
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    const std::optional<TJpegFrame> frame = format == "jpeg" ? ReadJpegFrame(bytes) : std::nullopt;
    plan.declared = frame ? QSize(frame->width, frame->height) : reader.size();
    if (!plan.declared.isValid() || plan.declared.isEmpty() || (format == "jpeg" && !frame))
        return plan;
    // A larger picture is kept scaled down to fit, keeping its shape.
    const double maxPixels = static_cast<double>(LogBounds::kMaxPictureBytes / 4);
    const double pixels = static_cast<double>(PictureHeader::Pixels(plan.declared));
    plan.target = plan.declared;
    if (pixels > maxPixels) {
        const double scale = std::sqrt(maxPixels / pixels);
        plan.target = QSize(std::max(1, static_cast<int>(plan.declared.width() * scale)),
                            std::max(1, static_cast<int>(plan.declared.height() * scale)));
    }
    if (frame) {
        // Where the decoder's memory does not fit, a smaller scale may.
        plan.cost = PictureHeader::JpegCost(*frame, plan.target);
        while (plan.cost > LogBounds::kMaxDecodeBytes && plan.target.width() > 16 && plan.target.height() > 16) {
            plan.target = QSize(plan.target.width() / 2, plan.target.height() / 2);
            plan.cost = PictureHeader::JpegCost(*frame, plan.target);
        }
    } else {
        plan.cost = PictureHeader::OtherCost(format, bytes, plan.declared, plan.target);
    }
    plan.decodable = plan.cost <= LogBounds::kMaxDecodeBytes;
    plan.pictureBytes = PictureHeader::Pixels(plan.target) * 4;
    return plan;
}

QImage DecodePlanned(const std::string& bytes, const TDecodePlan& plan)
{
    if (!plan.decodable)
        return {};
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader allocates nothing larger than planned, whatever the rest of the file says.
    reader.setAllocationLimit(static_cast<int>(PictureHeader::CeilDiv(plan.cost, PictureHeader::MiB)));
    const bool jpeg = reader.format() == "jpeg";
    if (jpeg && plan.target != plan.declared)
        reader.setScaledSize(plan.target);  // libjpeg scales while it decodes
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Converted here, off the UI thread, to what the view draws as it is (in place where the
    // picture is its own), then scaled down.
    const QImage::Format drawn = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != drawn)
        image.convertTo(drawn);
    if (image.size() != plan.target)
        image = image.scaled(plan.target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.format() != drawn)
        image.convertTo(drawn);
    if (static_cast<std::size_t>(image.sizeInBytes()) > LogBounds::kMaxPictureBytes)
        return {};
    // A converted picture owns its pixels, not the file's bytes.
    image.detach();
    return image;
}

// ---- the gate ----

namespace {
std::atomic<TPictureDecodeGate*> g_pictureDecodeGate{nullptr};
}

TPictureDecodeGate& TPictureDecodeGate::Instance()
{
    static TPictureDecodeGate* gate = [] {
        auto* made = new TPictureDecodeGate;  // never destroyed: its threads may outlive main
        g_pictureDecodeGate.store(made);
        return made;
    }();
    return *gate;
}

TPictureDecodeGate::TPictureDecodeGate()
{
    for (std::size_t i = 0; i < LogBounds::kMaxDecodesAtOnce; ++i)
        std::thread([this] { Run(); }).detach();
}

bool TPictureDecodeGate::Submit(std::shared_ptr<const std::string> bytes, Done done, const std::atomic<bool>& abandon,
                                NoRoom noRoom)
{
    const std::size_t size = bytes ? bytes->size() : 0;
    std::unique_lock lock(mutex_);
    while (!queue_.empty() && queuedBytes_ + size > LogBounds::kMaxDecodeQueueBytes) {
        if (abandon.load())
            return false;
        room_.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (abandon.load())
        return false;
    return Queue({std::move(bytes), std::move(done), std::move(noRoom)}, lock);
}

bool TPictureDecodeGate::TrySubmit(std::shared_ptr<const std::string> bytes, Done done, NoRoom noRoom)
{
    const std::size_t size = bytes ? bytes->size() : 0;
    std::unique_lock lock(mutex_);
    if (!queue_.empty() && queuedBytes_ + size > LogBounds::kMaxDecodeQueueBytes)
        return false;
    return Queue({std::move(bytes), std::move(done), std::move(noRoom)}, lock);
}

bool TPictureDecodeGate::Queue(TJob job, std::unique_lock<std::mutex>&)
{
    queuedBytes_ += job.bytes ? job.bytes->size() : 0;
    queue_.push_back(std::move(job));
    wake_.notify_all();
    return true;
}

TPictureDecodeGate::THeld::~THeld()
{
    if (!released_)
        TPictureDecodeGate::Instance().Release(bytes_, coming_, false);
}

void TPictureDecodeGate::THeld::Keep()
{
    if (released_)
        return;
    released_ = true;
    TPictureDecodeGate::Instance().Release(bytes_, coming_, true);
}

void TPictureDecodeGate::Release(std::size_t bytes, std::size_t coming, bool kept)
{
    std::lock_guard lock(mutex_);
    reserved_ -= bytes;
    coming_ -= coming;
    if (kept)
        kept_ += bytes;
    wake_.notify_all();
}

bool TPictureDecodeGate::AnyUnderWay()
{
    TPictureDecodeGate* gate = g_pictureDecodeGate.load();
    return gate && gate->Decoding() > 0;
}

void TPictureDecodeGate::Kept(std::ptrdiff_t delta)
{
    std::lock_guard lock(mutex_);
    kept_ += static_cast<std::size_t>(delta);
    peakBytes_ = std::max(peakBytes_, kept_.load() + reserved_);
    wake_.notify_all();
}

std::size_t TPictureDecodeGate::Decoding() const
{
    std::lock_guard lock(mutex_);
    return queue_.size() + running_;
}

std::size_t TPictureDecodeGate::ReservedBytes() const
{
    std::lock_guard lock(mutex_);
    return reserved_;
}

std::size_t TPictureDecodeGate::PeakBytes() const
{
    std::lock_guard lock(mutex_);
    return peakBytes_;
}

std::size_t TPictureDecodeGate::PeakDecodes() const
{
    std::lock_guard lock(mutex_);
    return peakDecodes_;
}

void TPictureDecodeGate::ResetPeaks()
{
    std::lock_guard lock(mutex_);
    peakBytes_ = kept_.load() + reserved_;
    peakDecodes_ = 0;
}

void TPictureDecodeGate::SetBoundNotice(std::function<void()> notice)
{
    std::lock_guard lock(mutex_);
    notice_ = std::move(notice);
    told_ = false;
}

void TPictureDecodeGate::Run()
{
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty(); });
            job = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= job.bytes ? job.bytes->size() : 0;
            ++running_;
            room_.notify_all();
        }
        QImage image;
        std::shared_ptr<THeld> held = std::make_shared<THeld>(0);
        const TDecodePlan plan = job.bytes ? PlanDecode(*job.bytes) : TDecodePlan{};
        bool noRoom = false;
        if (plan.decodable) {
            std::size_t decoding = 0;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] {
                    return kept_.load() + reserved_ + plan.cost <= LogBounds::kMaxPictureMemoryBytes;
                });
                noRoom = job.noRoom && kept_.load() + coming_ + plan.pictureBytes > LogBounds::kMaxPicturesBytes;
                if (!noRoom) {
                    reserved_ += plan.cost;
                    coming_ += plan.pictureBytes;
                    decoding = ++decodingNow_;
                    peakBytes_ = std::max(peakBytes_, kept_.load() + reserved_);
                    peakDecodes_ = std::max(peakDecodes_, decoding);
                }
            }
            if (!noRoom) {
                ++decoded_;
                image = DecodePlanned(*job.bytes, plan);
                const std::size_t bytes = image.isNull() ? 0 : static_cast<std::size_t>(image.sizeInBytes());
                held = std::make_shared<THeld>(bytes, plan.pictureBytes);
                std::lock_guard lock(mutex_);
                reserved_ -= plan.cost - bytes;  // the picture stays reserved until a view keeps it
                --decodingNow_;
                wake_.notify_all();
            }
        } else if (plan.cost > 0) {
            ++refused_;
            // Under the lock: the notice is not replaced (or its target gone) meanwhile.
            std::lock_guard lock(mutex_);
            if (!told_ && notice_) {
                told_ = true;
                notice_();
            }
        }
        if (noRoom) {
            ++noRoom_;
            job.noRoom(job.bytes, plan.pictureBytes);
        } else if (job.done) {
            job.done(std::move(image), std::move(held));
        }
        held.reset();
        job = TJob{};  // the file's bytes go before the next job is taken
        std::lock_guard lock(mutex_);
        --running_;
    }
}

} // namespace Qor
