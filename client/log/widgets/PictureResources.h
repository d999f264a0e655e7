// The pictures of one HTML view widget: what QTextDocument gets when it asks for an image.
//
// A picture is named in the document by a key of its own ("karvel-picture:N"), never by its
// source, so Qt's own loader never sees a path. The first request of a key starts loading the
// source (classPictureLoader: web and checked local pictures, off the UI thread) and answers an
// empty image; the picture is decoded by the process's decodes (TPictureDecodeGate, within
// their memory budget) and, once it is on the UI thread, added to the document, which is laid
// out again. A source that may not be shown, does not decode, or would cost more to decode
// than the budget allows, stays an empty image.
//
// Decoded pictures are bounded (client/log/LogBounds.h): one is scaled down to at most
// LogBounds::kMaxPictureBytes as it is decoded, and the pictures of all views together keep at
// most LogBounds::kMaxPicturesBytes. Retain drops the pictures the view's lines no longer
// name; a picture that does not fit beside the named ones stays an empty image.
#pragma once

#include "client/log/PictureSource.h"
#include "client/log/widgets/PictureDecode.h"

#include <QImage>
#include <QObject>
#include <QUrl>
#include <QVariant>

#include <atomic>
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

    // The name the document uses for the picture of `src`.
    QString NameOf(const std::string& src);
    // What QTextDocument::loadResource answers for `name`: the picture once it is here, an
    // empty image otherwise (never a null variant, so Qt reads no file itself).
    QVariant Resource(int type, const QUrl& name);
    // Pictures asked for and not arrived yet.
    std::size_t Pending() const;

    // Keeps the pictures (and names) of these sources only; the others are dropped from this
    // object and from the document.
    void Retain(const std::unordered_set<std::string>& named);
    // Called when a picture does not fit: the view answers the sources its lines name.
    void SetNamedSources(std::function<std::unordered_set<std::string>()> named) { named_ = std::move(named); }
    // The bytes of the decoded pictures this object keeps, and those of every such object.
    std::size_t KeptBytes() const { return keptBytes_; }
    static std::size_t AllKeptBytes();
    // The decoded pictures this object keeps.
    std::size_t KeptCount() const;

private:
    void Arrived(const std::string& src, QImage image, TPictureDecodeGate::THeld* held);
    // The gate found no room for the picture of `src`: the pictures no line names go, and the
    // file is decoded again where that made room for it.
    void NoRoom(const std::string& src, std::shared_ptr<const std::string> bytes, std::size_t pictureBytes);
    void Forget(const std::string& src);
    // Adds the picture to the document and has it laid out again.
    void Show(const std::string& src, const QImage& picture);
    // What the loader's thread and the decodes share with this object.
    struct TLink {
        std::mutex mutex;
        TPictureResources* owner = nullptr;  // null once this object goes
        std::atomic<bool> abandoned{false};
        std::atomic<std::size_t> inFlight{0};  // loaded, not handed over yet
    };
    // Any thread: hands a decoded picture to the owner of `link` on the UI thread.
    static void Deliver(const std::shared_ptr<TLink>& link, const std::string& src, QImage image,
                        std::shared_ptr<TPictureDecodeGate::THeld> held);
    // Any thread: hands the file of a picture the gate found no room for back to the owner.
    static void DeliverNoRoom(const std::shared_ptr<TLink>& link, const std::string& src,
                              std::shared_ptr<const std::string> bytes, std::size_t pictureBytes);
    // Queues the decode of `bytes` for `src` (waiting for room in the gate's queue unless
    // `wait` is false: then false when it is full).
    static bool SubmitDecode(const std::shared_ptr<TLink>& link, const std::string& src,
                             std::shared_ptr<const std::string> bytes, bool wait);
    static std::size_t BytesOf(const QImage& picture);

    std::function<QTextDocument*()> document_;
    std::unordered_map<std::string, QString> names_;    // source -> name
    std::unordered_map<QString, std::string> sources_;  // name -> source
    // The pictures that arrived, in the format the view draws without a conversion
    // (premultiplied ARGB, or RGB without alpha), shared with the document's resources: the
    // view's layout reads them from there as they are, so one copy is kept.
    std::unordered_map<std::string, QImage> images_;
    std::unordered_map<std::string, bool> asked_;
    bool relayoutQueued_ = false;
    std::size_t keptBytes_ = 0;
    std::size_t nextName_ = 0;
    std::function<std::unordered_set<std::string>()> named_;
    std::shared_ptr<TLink> link_;
    std::unique_ptr<classPictureLoader> loader_;  // last: its thread stops first
};

} // namespace Qor
