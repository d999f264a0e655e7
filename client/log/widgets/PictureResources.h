// The pictures of one HTML view widget: what QTextDocument gets when it asks for an image.
//
// A picture is named in the document by a key of its own ("karvel-picture:N"), never by its
// source, so Qt's own loader never sees a path; a source shown at another size is another
// picture. The first request of a name starts loading the source (classPictureLoader: web and
// checked local pictures, off the UI thread) and answers an empty image; the picture is decoded
// by the process's decodes (TPictureDecodeGate, within their memory budget) at the size it is
// shown and, once it is on the UI thread, added to the document, which is laid out again. A
// source that may not be shown, does not decode, or would cost more to decode than the budget
// allows, stays an empty image.
//
// Decoded pictures are bounded (client/log/LogBounds.h): one is kept at the size its line shows
// it at, and at most LogBounds::kMaxPictureBytes; the pictures of all views together keep at
// most LogBounds::kMaxPicturesBytes. Retain drops the pictures the view's lines no longer name.
// Where a picture does not fit, pictures out of sight in any view give their room (the least
// recently seen first), and a picture in sight takes the room of the view that keeps the most
// while that view keeps more than the asking one would with it (so no two views take a
// picture from each other in turn). A picture that gave its room keeps its size in the
// document and is asked for again when it is seen again; a picture that found no room (for
// its file or its pixels) waits, and is asked for again once it is in sight and room can be
// made for it. Nothing waits empty for good. A picture that could not be shown is asked for
// again when a line names it again.
#pragma once

#include "client/log/PictureSource.h"
#include "client/log/widgets/PictureDecode.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

class QTextDocument;

namespace Qor {

class TPictureResources : public QObject {
public:
    // `document` answers the document to add arrived pictures to.
    explicit TPictureResources(std::function<QTextDocument*()> document, QObject* parent = nullptr);
    ~TPictureResources() override;

    // The name the document uses for the picture of `src` shown at `shown` (a side of 0 or
    // less is not given: the picture's own, or its shape's). A line that names a picture that
    // could not be shown has it asked for again.
    QString NameOf(const std::string& src, QSize shown = {});
    // The first name made for `src` at any size; empty when there is none.
    QString NameShown(const std::string& src) const;
    // What QTextDocument::loadResource answers for `name`: the picture once it is here, an
    // empty image otherwise (never a null variant, so Qt reads no file itself).
    QVariant Resource(int type, const QUrl& name);
    // Pictures asked for and not arrived yet.
    std::size_t Pending() const;
    // Work queued for the event loop: a relayout for pictures that arrived, or an ask for the
    // pictures in sight (a test hook: until it has run, the view may still change).
    bool WorkQueued() const;

    // Keeps the pictures (and names) of these sources only; the others are dropped from this
    // object and from the document.
    void Retain(const std::unordered_set<std::string>& named);
    // The view answers the names of the pictures in sight (none while it is not shown), and
    // the ratio of device pixels to its own.
    void SetInSight(std::function<std::unordered_set<QString>()> inSight) { inSight_ = std::move(inSight); }
    void SetPixelRatio(std::function<qreal()> ratio) { ratio_ = std::move(ratio); }
    // The view drew the picture of `name` (or its place, while it has none): one that waits
    // is asked for again when room can be made for it.
    void Drawn(const QString& name);
    // What some view shows changed (it scrolled, was shown, hidden, resized, minimised) or room
    // was given back: the pictures that wait in sight are asked for again where room can be
    // made (once, after the events of this turn).
    static void SightChanged();

    // The bytes of the decoded pictures this object keeps, and those of every such object.
    std::size_t KeptBytes() const { return keptBytes_; }
    static std::size_t AllKeptBytes();
    // The decoded pictures this object keeps, and those that wait for room.
    std::size_t KeptCount() const;
    std::size_t WaitingCount() const;

private:
    enum class TState {
        New,      // not asked for yet (or the loader's queue was full)
        Asked,    // on its way
        Held,     // kept, in the document
        Waiting,  // no room for it: asked for again once in sight and room can be made
        Failed,   // cannot be shown
    };
    struct TPicture {
        std::string src;
        std::string key;  // its source and size, in names_
        QSize box;  // the size to decode to in device pixels (a side of 0: not given)
        TState state = TState::New;
        QImage image;              // while held: shared with the document's resources
        QSize size;                // the size it was held at (it keeps it in the document after)
        std::size_t bytes = 0;     // what it takes held (as decoded, or as planned)
        bool fileRoom = false;     // waits for room for its file, not its pixels
        int noRoomTurns = 0;       // the gate found no room for it, in a row
        std::uint64_t seen = 0;    // when it was last held or drawn
    };

    void Ask(const QString& name, TPicture& picture);
    void Arrived(const QString& name, QImage image, TPictureDecodeGate::THeld* held);
    // The gate found no room for the picture: room is made where the rules allow, and the file
    // is decoded again, or the picture waits.
    void NoRoom(const QString& name, std::shared_ptr<const std::string> bytes, std::size_t pictureBytes);
    void Wait(TPicture& picture, std::size_t bytes, bool fileRoom);
    // Frees room for `bytes` more (for this view's picture, in sight or not) by the rules
    // above; with `dryRun` only answers whether it could.
    // `own`: what of the room on its way is the picture's own already.
    bool MakeRoom(std::size_t bytes, bool inSight, bool dryRun, std::size_t own = 0);
    // Drops a held picture's pixels; it keeps its size in the document.
    void GiveRoom(const QString& name, TPicture& picture);
    void AskWaiting();
    // Puts `resource` into the document under `name` and has it laid out again.
    void Put(const QString& name, const QVariant& resource);
    std::unordered_set<QString> InSight() const;
    // What the link below shares with the threads about one request.
    struct TLink;
    // Any thread: hands a decoded picture to the owner of `link` on the UI thread.
    static void Deliver(const std::shared_ptr<TLink>& link, const QString& name, QImage image,
                        std::shared_ptr<TPictureDecodeGate::THeld> held);
    static void DeliverNoRoom(const std::shared_ptr<TLink>& link, const QString& name,
                              std::shared_ptr<const std::string> bytes, std::size_t pictureBytes);
    static void DeliverNoFileRoom(const std::shared_ptr<TLink>& link, const QString& name);
    // Queues the decode of `bytes` for `name` at `box` (waiting for room in the gate's queue
    // unless `wait` is false: then false when it is full).
    static bool SubmitDecode(const std::shared_ptr<TLink>& link, const QString& name, QSize box,
                             std::shared_ptr<const std::string> bytes, bool wait);
    static std::size_t BytesOf(const QImage& picture);

    // What the loader's threads and the decodes share with this object.
    struct TLink {
        std::mutex mutex;
        TPictureResources* owner = nullptr;  // null once this object goes
        std::atomic<bool> abandoned{false};
        std::atomic<std::size_t> inFlight{0};  // loaded, not handed over yet
        std::unordered_map<std::string, QSize> boxes;  // by name: the size to decode to
    };

    std::function<QTextDocument*()> document_;
    std::unordered_map<std::string, QString> names_;  // source and size -> name
    std::unordered_map<QString, TPicture> pictures_;  // by name
    bool relayoutQueued_ = false;
    bool askQueued_ = false;
    std::size_t keptBytes_ = 0;
    std::size_t nextName_ = 0;
    std::function<std::unordered_set<QString>()> inSight_;
    std::function<qreal()> ratio_;
    std::shared_ptr<TLink> link_;
    std::unique_ptr<classPictureLoader> loader_;  // last: its threads stop first
};

} // namespace Qor
