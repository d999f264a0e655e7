#include "client/log/widgets/PictureDecode.h"

#include "client/log/LogBounds.h"
#include "platform/Fs.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Qor {

namespace PictureHeader {

constexpr std::size_t MiB = 1u << 20;

int Byte(std::string_view b, std::size_t at)
{
    return static_cast<unsigned char>(b[at]);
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
std::size_t OtherCost(PictureFile::TFormat format, std::string_view bytes, QSize declared, QSize target)
{
    std::size_t perPixel = 5;  // 4 bytes a pixel, and a palette or grey source converted
    if (format == PictureFile::TFormat::Png && bytes.size() > 25) {
        const int depth = Byte(bytes, 24), colour = Byte(bytes, 25);
        if (depth == 16)
            perPixel = 12;  // 16 bits a channel, converted to 8
        else if (colour == 2 || colour == 6)
            perPixel = 4;  // RGB or RGBA of 8 bits: read as it is drawn
    } else if (format == PictureFile::TFormat::Gif)
        perPixel = 9;  // the reader keeps the frame and its backing picture
    return perPixel * Pixels(declared) + 4 * Pixels(target) + MiB;
}

} // namespace PictureHeader


TDecodePlan PlanDecode(const std::string& bytes, QSize shown)
{
    TDecodePlan plan;
    const PictureFile::TFormat format = PictureFile::Sniff(bytes);
    if (format == PictureFile::TFormat::None)
        return plan;
    const std::optional<TJpegFrame> frame =
        format == PictureFile::TFormat::Jpeg ? ReadJpegFrame(bytes) : std::nullopt;
    const PictureFile::TSize declared = PictureFile::DeclaredSize(bytes, format);
    plan.declared = QSize(declared.width, declared.height);
    if (!declared.Valid() || (format == PictureFile::TFormat::Jpeg && !frame))
        return plan;
    // At the size it is shown at, never larger than its own; a side not given follows its shape.
    plan.target = plan.declared;
    const int w = plan.declared.width(), h = plan.declared.height();
    if (shown.width() > 0 && shown.height() > 0)
        plan.target = QSize(std::min(shown.width(), w), std::min(shown.height(), h));
    else if (shown.width() > 0 && shown.width() < w)
        plan.target = QSize(shown.width(), std::max(1, static_cast<int>(std::lround(
                                                           static_cast<double>(h) * shown.width() / w))));
    else if (shown.height() > 0 && shown.height() < h)
        plan.target = QSize(std::max(1, static_cast<int>(std::lround(static_cast<double>(w) * shown.height() / h))),
                            shown.height());
    // A larger picture is kept scaled down to fit, keeping its shape.
    const double maxPixels = static_cast<double>(LogBounds::kMaxPictureBytes / 4);
    const double pixels = static_cast<double>(PictureHeader::Pixels(plan.target));
    if (pixels > maxPixels) {
        const double scale = std::sqrt(maxPixels / pixels);
        plan.target = QSize(std::max(1, static_cast<int>(plan.target.width() * scale)),
                            std::max(1, static_cast<int>(plan.target.height() * scale)));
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

QImage DecodePlanned(TDecoderProcess& decoder, const std::string& bytes, const TDecodePlan& plan,
                     TDecoderProcess::TOutcome* outcome)
{
    if (outcome)
        *outcome = TDecoderProcess::TOutcome::Refused;
    if (!plan.decodable)
        return {};
    TDecoderProcess::TAnswer answer = decoder.Decode(bytes, plan.target.width(), plan.target.height());
    if (outcome)
        *outcome = answer.outcome;
    if (answer.outcome != TDecoderProcess::TOutcome::Ok)
        return {};
    // The pixels as they came, owned by the picture: no copy.
    unsigned char* pixels = answer.pixels.release();
    return QImage(pixels, answer.width, answer.height, answer.width * 4,
                  answer.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32,
                  [](void* data) { delete[] static_cast<unsigned char*>(data); }, pixels);
}

namespace {

std::mutex g_decoderMutex;
std::string g_decoderProgram;  // empty: the default
TDecoderLimits g_decoderLimits{LogBounds::kDecoderAddressSpaceBytes, LogBounds::kDecoderCpuSecondsPerPicture,
                               LogBounds::kDecoderCpuSecondsLife, LogBounds::kDecoderWallMs,
                               LogBounds::kDecoderReadyMs};

} // namespace

std::string PictureDecoderProgram()
{
    {
        std::lock_guard lock(g_decoderMutex);
        if (!g_decoderProgram.empty())
            return g_decoderProgram;
    }
    try {
        const std::string folder = Platform::Fs::ExecutableFolder();
        for (const char* name : {"bin\\KarvelPictureDecoder", "KarvelPictureDecoder"}) {
            const std::string native = Platform::Fs::Native(folder + name);
            if (::access(native.c_str(), X_OK) == 0)
                return native;
        }
    } catch (const std::exception&) {
        // An executable folder without a code page 932 name: no decoder to be found.
    }
    return {};
}

void SetPictureDecoderProgram(const std::string& nativePath)
{
    std::lock_guard lock(g_decoderMutex);
    g_decoderProgram = nativePath;
}

TDecoderLimits PictureDecoderLimits()
{
    std::lock_guard lock(g_decoderMutex);
    return g_decoderLimits;
}

void SetPictureDecoderLimits(const TDecoderLimits& limits)
{
    std::lock_guard lock(g_decoderMutex);
    g_decoderLimits = limits;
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
    pids_.assign(LogBounds::kMaxDecodesAtOnce, 0);
    for (std::size_t i = 0; i < LogBounds::kMaxDecodesAtOnce; ++i)
        idleWake_.push_back(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));  // (-1: it waits as the others)
    for (std::size_t i = 0; i < LogBounds::kMaxDecodesAtOnce; ++i)
        std::thread([this, i] { Run(i); }).detach();
}

bool TPictureDecodeGate::Submit(std::shared_ptr<const std::string> bytes, Done done, const std::atomic<bool>& abandon,
                                NoRoom noRoom, QSize shown)
{
    const std::size_t size = bytes ? bytes->size() : 0;
    std::unique_lock lock(mutex_);
    // Woken when the queue shrinks and when a view goes (Abandoned).
    room_.wait(lock, [&] {
        return abandon.load() || queue_.empty() || queuedBytes_ + size <= LogBounds::kMaxDecodeQueueBytes;
    });
    if (abandon.load())
        return false;
    return Queue({std::move(bytes), std::move(done), std::move(noRoom), &abandon, shown}, lock);
}

bool TPictureDecodeGate::TrySubmit(std::shared_ptr<const std::string> bytes, Done done, NoRoom noRoom,
                                   const std::atomic<bool>* abandon, QSize shown)
{
    const std::size_t size = bytes ? bytes->size() : 0;
    std::unique_lock lock(mutex_);
    if (!queue_.empty() && queuedBytes_ + size > LogBounds::kMaxDecodeQueueBytes)
        return false;
    return Queue({std::move(bytes), std::move(done), std::move(noRoom), abandon, shown}, lock);
}

void TPictureDecodeGate::Abandoned()
{
    std::deque<TJob> gone;  // dropped outside the lock: what they hold may call back in
    {
        std::lock_guard lock(mutex_);
        for (auto job = queue_.begin(); job != queue_.end();) {
            if (job->abandon && job->abandon->load()) {
                queuedBytes_ -= job->bytes ? job->bytes->size() : 0;
                gone.push_back(std::move(*job));
                job = queue_.erase(job);
            } else {
                ++job;
            }
        }
    }
    room_.notify_all();
    wake_.notify_all();  // a decode of the view waiting for room goes too
}

std::deque<TPictureDecodeGate::TJob>::iterator TPictureDecodeGate::NextJob()
{
    return std::find_if(queue_.begin(), queue_.end(), [this](const TJob& job) {
        return !job.abandon || std::find(heldViews_.begin(), heldViews_.end(), job.abandon) == heldViews_.end();
    });
}

TPictureDecodeGate::TJob TPictureDecodeGate::TakeJob()
{
    // Its view is held from now on, under the same lock: a thread freed at the same moment
    // takes another view's picture, or none.
    const auto chosen = NextJob();
    TJob job = std::move(*chosen);
    queue_.erase(chosen);
    queuedBytes_ -= job.bytes ? job.bytes->size() : 0;
    if (job.abandon)
        heldViews_.push_back(job.abandon);
    return job;
}

void TPictureDecodeGate::WakeIdle()
{
    wake_.notify_all();
    const std::uint64_t one = 1;
    for (const int fd : idleWake_)
        if (fd >= 0)
            (void)!::write(fd, &one, sizeof one);
}

bool TPictureDecodeGate::Queue(TJob job, std::unique_lock<std::mutex>&)
{
    queuedBytes_ += job.bytes ? job.bytes->size() : 0;
    queue_.push_back(std::move(job));
    WakeIdle();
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

std::size_t TPictureDecodeGate::ComingBytes() const
{
    std::lock_guard lock(mutex_);
    return coming_;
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

std::vector<int> TPictureDecodeGate::DecoderPids() const
{
    std::lock_guard lock(mutex_);
    std::vector<int> pids;
    for (int pid : pids_)
        if (pid > 0)
            pids.push_back(pid);
    return pids;
}

void TPictureDecodeGate::SetNotice(std::function<void(TNotice)> notice)
{
    std::lock_guard lock(mutex_);
    notice_ = std::move(notice);
    for (bool& told : told_)
        told = false;
}

void TPictureDecodeGate::Untold(TNotice notice)
{
    std::lock_guard lock(mutex_);
    told_[static_cast<int>(notice)] = false;
}

void TPictureDecodeGate::Tell(TNotice notice)
{
    // Under the lock: the notice is not replaced (or its target gone) meanwhile.
    std::lock_guard lock(mutex_);
    bool& told = told_[static_cast<int>(notice)];
    if (!told && notice_) {
        told = true;
        notice_(notice);
    }
}

void TPictureDecodeGate::Run(std::size_t slot)
{
    // This thread's decoder, started with the first picture and again after one ended.
    TDecoderProcess decoder(PictureDecoderProgram(), PictureDecoderLimits());
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(mutex_);
            while (NextJob() == queue_.end()) {
                if (idleWake_[slot] < 0 || decoder.EndFd() < 0) {
                    wake_.wait(lock);
                    continue;
                }
                // Idle beside a decoder: until there is a job, or the decoder ends (killed while
                // it waited): it is reaped then, not at the next picture.
                lock.unlock();
                pollfd waits[2] = {{idleWake_[slot], POLLIN, 0}, {decoder.EndFd(), POLLIN, 0}};
                const bool woken = ::poll(waits, 2, -1) > 0;
                std::uint64_t count = 0;
                (void)!::read(idleWake_[slot], &count, sizeof count);
                if (woken && waits[1].revents != 0)
                    decoder.ReapIfEnded();
                lock.lock();
                pids_[slot] = decoder.Pid();
            }
            job = TakeJob();
            ++running_;
            room_.notify_all();
        }
        QImage image;
        std::shared_ptr<THeld> held = std::make_shared<THeld>(0);
        bool abandoned = job.abandon && job.abandon->load();
        const TDecodePlan plan = job.bytes && !abandoned ? PlanDecode(*job.bytes, job.shown) : TDecodePlan{};
        bool noRoom = false;
        if (plan.decodable) {
            std::size_t decoding = 0;
            {
                std::unique_lock lock(mutex_);
                // What this process holds for a decode is the picture that comes back.
                wake_.wait(lock, [&] {
                    return kept_.load() + reserved_ + plan.pictureBytes <= LogBounds::kMaxPictureMemoryBytes ||
                        (job.abandon && job.abandon->load());
                });
                if (job.abandon && job.abandon->load())
                    abandoned = true;  // its view went while it waited for room
                noRoom = !abandoned && job.noRoom && kept_.load() + coming_ + plan.pictureBytes > LogBounds::kMaxPicturesBytes;
                if (!noRoom && !abandoned) {
                    reserved_ += plan.pictureBytes;
                    coming_ += plan.pictureBytes;
                    decoding = ++decodingNow_;
                    peakBytes_ = std::max(peakBytes_, kept_.load() + reserved_);
                    peakDecodes_ = std::max(peakDecodes_, decoding);
                }
            }
            if (!noRoom && !abandoned) {
                ++decoded_;
                {
                    // A test may have named another program or limits since the last decode.
                    decoder.SetProgram(PictureDecoderProgram());
                    decoder.SetLimits(PictureDecoderLimits());
                }
                TDecoderProcess::TOutcome outcome = TDecoderProcess::TOutcome::Refused;
                const std::size_t startsBefore = decoder.Starts();
                image = DecodePlanned(decoder, *job.bytes, plan, &outcome);
                // Killed from outside while it decoded, or held until its deadline without its
                // CPU time: the picture had no part in that, and gets a new decoder, once.
                if (outcome == TDecoderProcess::TOutcome::Ended && decoder.LastEndedFromOutside())
                    image = DecodePlanned(decoder, *job.bytes, plan, &outcome);
                starts_ += decoder.Starts() - startsBefore;
                {
                    std::lock_guard lock(mutex_);
                    pids_[slot] = decoder.Pid();
                }
                if (outcome == TDecoderProcess::TOutcome::Ended && decoder.LastEndedFromOutside()) {
                    // Killed twice: not shown this time, and no limit to tell of.
                } else if (outcome == TDecoderProcess::TOutcome::Ended) {
                    ++ended_;
                    Tell(TNotice::Limit);
                } else if (outcome == TDecoderProcess::TOutcome::Missing) {
                    ++missing_;
                    // Killed from outside as it started, twice: nothing to tell of the program.
                    if (!decoder.LastEndedFromOutside())
                        Tell(TNotice::Missing);
                } else if (outcome == TDecoderProcess::TOutcome::Unconfined) {
                    ++unconfined_;
                    Tell(TNotice::Unconfined);
                }
                const std::size_t bytes = image.isNull() ? 0 : static_cast<std::size_t>(image.sizeInBytes());
                held = std::make_shared<THeld>(bytes, plan.pictureBytes);
                std::lock_guard lock(mutex_);
                reserved_ -= plan.pictureBytes - bytes;  // the picture stays reserved until a view keeps it
                --decodingNow_;
                wake_.notify_all();
            }
        } else if (plan.cost > 0) {
            ++refused_;
            Tell(TNotice::Cost);
        }
        if (abandoned) {
            // The view has gone: nothing is decoded or handed over.
        } else if (noRoom) {
            ++noRoom_;
            job.noRoom(job.bytes, plan.pictureBytes);
        } else if (job.done) {
            job.done(std::move(image), std::move(held));
        }
        held.reset();
        const std::atomic<bool>* view = job.abandon;
        job = TJob{};  // the file's bytes go before the next job is taken
        std::lock_guard lock(mutex_);
        --running_;
        if (view) {
            heldViews_.erase(std::find(heldViews_.begin(), heldViews_.end(), view));
            WakeIdle();  // the view's next picture may go
        }
    }
}

} // namespace Qor
