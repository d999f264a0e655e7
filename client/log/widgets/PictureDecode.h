// Decoding the pictures of every HTML view of the process (the log, the private windows, the
// picture window), within one memory budget (client/log/LogBounds.h).
//
// What a decode costs is known before it starts: PlanDecode reads the file's header only (its
// declared size, and for a JPEG its frame: progressive or not, components and sampling) and
// answers the memory the decoder, the picture it decodes and the picture kept need together.
// A picture whose decode would cost more than LogBounds::kMaxDecodeBytes is not decoded; a
// JPEG is decoded at a reduced scale (libjpeg's scaling by eighths) where that is what keeps
// it inside the bound. A progressive JPEG (or one of several scans) is never cheaper than
// its whole frame's coefficients, whatever the scale.
//
// TPictureDecodeGate runs the decodes of all views on a few threads of its own
// (LogBounds::kMaxDecodesAtOnce); one starts only when its cost fits beside the pictures the
// views keep and the decodes under way (LogBounds::kMaxPictureMemoryBytes). A picture that
// could not be kept beside the pictures kept and on their way (LogBounds::kMaxPicturesBytes)
// is not decoded: its view is told there is no room and may free some and ask again. The gate and its
// threads are never destroyed: the process ends without waiting for a decode, and a decode
// whose view has gone is dropped when it ends.
#pragma once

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

namespace Qor {

// What a JPEG's first frame header (and its first scan's header) declare.
struct TJpegFrame {
    int width = 0, height = 0;
    bool progressive = false;
    bool multiScan = false;  // the first scan holds fewer components than the frame
    int components = 0;
    int h[4] = {1, 1, 1, 1}, v[4] = {1, 1, 1, 1};  // sampling factors, 1..4
};
// The frame of a JPEG file; nothing when the bytes are not a JPEG with a sane frame header.
std::optional<TJpegFrame> ReadJpegFrame(std::string_view bytes);
// What libjpeg keeps for the frame's coefficients when it decodes the whole frame before
// output (progressive or several scans); 0 when it decodes in one pass.
std::size_t JpegCoefficientBytes(const TJpegFrame& frame);

struct TDecodePlan {
    bool decodable = false;  // within the bounds: may be decoded
    QSize declared;          // the size the file declares
    QSize target;            // the size the picture is kept at
    std::size_t cost = 0;    // the memory the decode takes at its peak
    std::size_t pictureBytes = 0;  // the memory of the picture kept (target size, 4 bytes a pixel)
};
// Reads only the header of the file.
TDecodePlan PlanDecode(const std::string& bytes);
// Decodes as planned (premultiplied ARGB, or RGB without alpha); a null image when it fails.
QImage DecodePlanned(const std::string& bytes, const TDecodePlan& plan);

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
    // Queues a decode. Waits while the files waiting for a decode already hold
    // LogBounds::kMaxDecodeQueueBytes, until there is room or `abandon` is set (then false,
    // and neither `done` nor `noRoom` is called). Without `noRoom` the picture is decoded
    // whatever the pictures kept (its view then keeps it only where there is room).
    bool Submit(std::shared_ptr<const std::string> bytes, Done done, const std::atomic<bool>& abandon,
                NoRoom noRoom = nullptr);
    // Queues a decode without waiting: false when the queue is full.
    bool TrySubmit(std::shared_ptr<const std::string> bytes, Done done, NoRoom noRoom = nullptr);

    // Whether a decode is queued or under way (false when the gate was never made).
    static bool AnyUnderWay();

    // The pictures the views keep (UI thread; counted against the budget of the decodes).
    void Kept(std::ptrdiff_t delta);
    std::size_t KeptBytes() const { return kept_.load(); }
    // Decodes under way and queued, and the memory reserved for those under way.
    std::size_t Decoding() const;
    std::size_t ReservedBytes() const;
    // The largest sum of kept and reserved bytes seen, and how many decodes ran at once at
    // most, since the last reset.
    std::size_t PeakBytes() const;
    std::size_t PeakDecodes() const;
    void ResetPeaks();
    // Pictures refused for their cost since the start; decodes run since the start; pictures
    // not decoded since the start because no room was left beside those kept.
    std::size_t Refused() const { return refused_.load(); }
    std::size_t Decoded() const { return decoded_.load(); }
    std::size_t NoRoomCount() const { return noRoom_.load(); }
    // Called once, on a decoding thread, the first time a picture is refused for its cost
    // after it is set; it must not wait for the UI thread (SetBoundNotice waits for it).
    void SetBoundNotice(std::function<void()> notice);

private:
    struct TJob {
        std::shared_ptr<const std::string> bytes;
        Done done;
        NoRoom noRoom;
    };
    TPictureDecodeGate();
    void Run();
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
    std::function<void()> notice_;
    bool told_ = false;
};

} // namespace Qor
