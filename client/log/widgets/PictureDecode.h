// Decoding the pictures of every HTML view of the process (the log, the private windows, the
// picture window), within one memory budget (client/log/LogBounds.h).
//
// No decoder runs on a world's bytes in this process. What a decode costs is planned from the
// file's header by our own code (client/log/decoder/PictureFile.h: the format by its first
// bytes, its declared size, and for a JPEG its frame), which inflates nothing: the decoder's
// memory, the picture it decodes and the picture kept. A picture whose decode would cost more
// than LogBounds::kMaxDecodeBytes is not decoded; a JPEG is decoded at a reduced scale
// (libjpeg's scaling by eighths) where that is what keeps it inside the bound. A progressive
// JPEG (or one of several scans) is never cheaper than its whole frame's coefficients,
// whatever the scale. The decode itself runs in KarvelPictureDecoder
// (client/log/decoder/DecoderProcess.h), under the address space, CPU time and files the
// system allows it, and only the picture's pixels come back.
//
// TPictureDecodeGate runs the decodes of all views, each of its few threads
// (LogBounds::kMaxDecodesAtOnce) with a decoder process of its own. A view's pictures are
// decoded one at a time: a free thread takes the oldest picture of a view that no thread holds
// (the view is marked as the picture is taken), so one view's slow pictures never hold
// another's. A decoder killed from outside while it decoded (someone's kill, the system's
// memory killer), or held until its deadline without its picture's CPU seconds (stopped, or
// starved), says nothing of its picture: the picture is decoded again, once, in a new decoder,
// and no limit is told of; a decoder that ends while its thread is idle is reaped then. A
// decoder that ends before it is ready is started again (DecoderProcess.h); only one that
// says it cannot shut its doors stops the starts of its thread. A decode starts only when the picture it brings back fits beside the pictures
// the views keep and the decodes under way (LogBounds::kMaxPictureMemoryBytes). A picture
// that could not be kept beside the pictures kept and on their way
// (LogBounds::kMaxPicturesBytes) is not decoded: its view is told there is no room and may
// free some and ask again. The gate and its threads are never destroyed: the process ends
// without waiting for a decode (its decoders are killed with it), and a decode whose view has
// gone is dropped, or never started.
#pragma once

#include "client/log/decoder/DecoderProcess.h"
#include "client/log/decoder/PictureFile.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Qor {

struct TDecodePlan {
    bool decodable = false;  // within the bounds: may be decoded
    QSize declared;          // the size the file declares
    QSize target;            // the size the picture is kept at
    std::size_t cost = 0;    // the memory the decode takes at its peak
    std::size_t pictureBytes = 0;  // the memory of the picture kept (target size, 4 bytes a pixel)
};
// Reads only the header of the file, with our own code. The picture is kept at the size it is
// `shown` at (a side of 0 or less is not given: the picture's own, or as its shape gives it),
// never larger than the file's own.
TDecodePlan PlanDecode(const std::string& bytes, QSize shown = {});
// Decodes as planned, in `decoder`'s process (premultiplied ARGB, or RGB without alpha); a
// null image when it was not decoded, and why in `outcome`.
QImage DecodePlanned(TDecoderProcess& decoder, const std::string& bytes, const TDecodePlan& plan,
                     TDecoderProcess::TOutcome* outcome = nullptr);

// The decoder program the process starts: bin/KarvelPictureDecoder beside the running
// executable, or KarvelPictureDecoder beside it (the build's test programs); a test may name
// another (an empty text goes back to the default). Decoders started later use it.
std::string PictureDecoderProgram();
void SetPictureDecoderProgram(const std::string& nativePath);
// The limits every decoder runs under (LogBounds.h).
TDecoderLimits PictureDecoderLimits();
// A test may shorten them; decoders started later use them.
void SetPictureDecoderLimits(const TDecoderLimits& limits);

class TPictureDecodeGate {
public:
    // The gate of the process (made on first use, never destroyed).
    static TPictureDecodeGate& Instance();

    // The memory of a decoded picture on its way to a view: counted as the gate's until the
    // view keeps it (Keep) or the last copy of this goes.
    class THeld {
    public:
        // `bytes` of the picture, `coming` of the picture as planned (counted as on its way).
        explicit THeld(std::size_t bytes, std::size_t coming = 0) : bytes_(bytes), coming_(coming) {}
        ~THeld();
        THeld(const THeld&) = delete;
        THeld& operator=(const THeld&) = delete;
        // UI thread: the view keeps the picture; its bytes count as kept from now on.
        void Keep();

    private:
        std::size_t bytes_;
        std::size_t coming_;
        bool released_ = false;
    };
    // Called on a decoding thread with the picture (a null image when it was refused or did
    // not decode) and its memory.
    using Done = std::function<void(QImage, std::shared_ptr<THeld>)>;
    // Called on a decoding thread, instead of `done`, with the file's bytes when the picture
    // (`pictureBytes` of memory) would not fit beside the pictures kept and those on their way.
    using NoRoom = std::function<void(std::shared_ptr<const std::string> bytes, std::size_t pictureBytes)>;
    // Queues a decode for the view whose flag `abandon` is (the flag names the view, whose
    // pictures are decoded one at a time). Waits while the files
    // waiting for a decode already hold LogBounds::kMaxDecodeQueueBytes, until there is room
    // or `abandon` is set and Abandoned called (then false, and neither `done` nor `noRoom` is
    // called). A job whose flag is set by the time it would be decoded is dropped without a
    // call. Without `noRoom` the picture is decoded whatever the pictures kept (its view then
    // keeps it only where there is room). `abandon` must live until `done` or `noRoom` is
    // dropped (a view keeps it in what they hold).
    // The picture is decoded at the size it is `shown` at (PlanDecode).
    bool Submit(std::shared_ptr<const std::string> bytes, Done done, const std::atomic<bool>& abandon,
                NoRoom noRoom = nullptr, QSize shown = {});
    // Queues a decode without waiting: false when the queue is full.
    bool TrySubmit(std::shared_ptr<const std::string> bytes, Done done, NoRoom noRoom = nullptr,
                   const std::atomic<bool>* abandon = nullptr, QSize shown = {});
    // A view has set its flag: its queued jobs go at once (their files with them) and a
    // Submit of it waiting for room returns.
    void Abandoned();

    // Whether a decode is queued or under way (false when the gate was never made).
    static bool AnyUnderWay();

    // The pictures the views keep (UI thread; counted against the budget of the decodes).
    void Kept(std::ptrdiff_t delta);
    std::size_t KeptBytes() const { return kept_.load(); }
    // Decodes under way and queued, and the memory reserved for those under way.
    std::size_t Decoding() const;
    std::size_t ReservedBytes() const;
    // The pictures of decodes under way and decoded ones not kept yet, as planned: what a
    // picture must fit beside with those kept.
    std::size_t ComingBytes() const;
    // The largest sum of kept and reserved bytes seen, and how many decodes ran at once at
    // most, since the last reset.
    std::size_t PeakBytes() const;
    std::size_t PeakDecodes() const;
    void ResetPeaks();
    // Pictures refused for their cost since the start; decodes run since the start; pictures
    // not decoded since the start because no room was left beside those kept; decodes ended
    // past a decoder's limit (or by its crash while it decoded); pictures not decoded for want
    // of a decoder, and for want of one that could shut its doors; decoder programs started.
    std::size_t Refused() const { return refused_.load(); }
    std::size_t Decoded() const { return decoded_.load(); }
    std::size_t NoRoomCount() const { return noRoom_.load(); }
    std::size_t Ended() const { return ended_.load(); }
    std::size_t Missing() const { return missing_.load(); }
    std::size_t Unconfined() const { return unconfined_.load(); }
    std::size_t Starts() const { return starts_.load(); }
    // The process ids of the decoders running now.
    std::vector<int> DecoderPids() const;

    // What the player is told of, once each after SetNotice.
    enum class TNotice {
        Cost,     // a picture would cost more than LogBounds::kMaxDecodeBytes to decode
        Limit,    // a decoder was ended past its limits while it decoded a picture
        Missing,  // the decoder program could not be started
        Unconfined, // the decoder could not shut its doors: no picture can be shown safely
    };
    // Called on a decoding thread the first time each notice is due after it is set; it must
    // not wait for the UI thread (SetNotice waits for it).
    void SetNotice(std::function<void(TNotice)> notice);
    // A notice that reached no player (no log to show it in) is due again the next time.
    void Untold(TNotice notice);

private:
    struct TJob {
        std::shared_ptr<const std::string> bytes;
        Done done;
        NoRoom noRoom;
        const std::atomic<bool>* abandon = nullptr;  // and the view it names
        QSize shown;
    };
    TPictureDecodeGate();
    void Run(std::size_t slot);
    void Tell(TNotice notice);
    // The oldest queued job of a view that no thread holds (under the lock), or the end.
    std::deque<TJob>::iterator NextJob();
    // Takes it for a thread, its view marked as held (under the lock; NextJob found one).
    TJob TakeJob();
    // A job was queued or a view let go: idle threads look again (under the lock).
    void WakeIdle();
    void Release(std::size_t bytes, std::size_t coming, bool kept);
    bool Queue(TJob job, std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable wake_;  // a job queued, or memory freed
    std::condition_variable room_;  // the queue shrank
    std::deque<TJob> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t running_ = 0;      // taken from the queue, not done
    std::size_t decodingNow_ = 0;  // decoding (their memory reserved)
    std::size_t reserved_ = 0;
    std::size_t coming_ = 0;  // the pictures of decodes under way and decoded, not yet kept or gone
    std::size_t peakBytes_ = 0, peakDecodes_ = 0;
    std::atomic<std::size_t> kept_{0};
    std::atomic<std::size_t> refused_{0};
    std::atomic<std::size_t> decoded_{0};
    std::atomic<std::size_t> noRoom_{0};
    std::atomic<std::size_t> ended_{0};
    std::atomic<std::size_t> missing_{0};
    std::atomic<std::size_t> unconfined_{0};
    std::atomic<std::size_t> starts_{0};
    std::vector<const std::atomic<bool>*> heldViews_;  // the view of each job a thread holds
    std::vector<int> pids_;                            // of the running decoders
    std::vector<int> idleWake_;  // each thread's eventfd, waited on with its decoder's end
    std::function<void(TNotice)> notice_;
    bool told_[4] = {false, false, false, false};
};

} // namespace Qor
