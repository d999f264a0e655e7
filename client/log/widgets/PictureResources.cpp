#include "client/log/widgets/PictureResources.h"

#include "client/log/LogBounds.h"
#include "client/log/widgets/PictureDecode.h"

#include <QMetaObject>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>


namespace Qor {


TPictureResources::TPictureResources(std::function<QTextDocument*()> document, QObject* parent)
    : QObject(parent), document_(std::move(document)), link_(std::make_shared<TLink>())
{
    link_->owner = this;
    loader_ = std::make_unique<classPictureLoader>(
        [link = link_](const std::string& src, PictureSource::TFileBytes bytes) {
            // The loader's thread: the bytes go (not copied) to the process's decodes, which
            // hand the picture to this object on the UI thread while it exists.
            ++link->inFlight;
            if (!bytes || bytes->empty()) {
                Deliver(link, src, QImage(), nullptr);
                return;
            }
            if (!SubmitDecode(link, src, std::move(bytes), true))
                --link->inFlight;
        });
}

bool TPictureResources::SubmitDecode(const std::shared_ptr<TLink>& link, const std::string& src,
                                     std::shared_ptr<const std::string> bytes, bool wait)
{
    auto done = [link, src](QImage image, std::shared_ptr<TPictureDecodeGate::THeld> held) {
        Deliver(link, src, std::move(image), std::move(held));
    };
    auto noRoom = [link, src](std::shared_ptr<const std::string> file, std::size_t pictureBytes) {
        DeliverNoRoom(link, src, std::move(file), pictureBytes);
    };
    TPictureDecodeGate& gate = TPictureDecodeGate::Instance();
    return wait ? gate.Submit(std::move(bytes), done, link->abandoned, noRoom)
                : gate.TrySubmit(std::move(bytes), done, noRoom, &link->abandoned);
}

void TPictureResources::Deliver(const std::shared_ptr<TLink>& link, const std::string& src, QImage image,
                                std::shared_ptr<TPictureDecodeGate::THeld> held)
{
    std::lock_guard lock(link->mutex);
    if (link->owner)
        QMetaObject::invokeMethod(
            link->owner,
            [link, src, image = std::move(image), held = std::move(held)] {
                if (link->owner)
                    link->owner->Arrived(src, image, held.get());
            },
            Qt::QueuedConnection);
    --link->inFlight;
}

void TPictureResources::DeliverNoRoom(const std::shared_ptr<TLink>& link, const std::string& src,
                                      std::shared_ptr<const std::string> bytes, std::size_t pictureBytes)
{
    std::lock_guard lock(link->mutex);
    if (link->owner) {
        ++link->inFlight;  // until the owner has decided on it
        QMetaObject::invokeMethod(
            link->owner,
            [link, src, bytes = std::move(bytes), pictureBytes] {
                if (link->owner)
                    link->owner->NoRoom(src, bytes, pictureBytes);
                --link->inFlight;
            },
            Qt::QueuedConnection);
    }
    --link->inFlight;
}

TPictureResources::~TPictureResources()
{
    {
        std::lock_guard lock(link_->mutex);
        link_->owner = nullptr;  // a decode that ends later hands nothing over
    }
    link_->abandoned = true;
    // A loader waiting for room in the decodes' queue is let go at once, and this view's
    // queued pictures are not decoded.
    TPictureDecodeGate::Instance().Abandoned();
    loader_.reset();
    TPictureDecodeGate::Instance().Kept(-static_cast<std::ptrdiff_t>(keptBytes_));
}

std::size_t TPictureResources::Pending() const
{
    return (loader_ ? loader_->Pending() : 0) + link_->inFlight.load();
}

QString TPictureResources::NameOf(const std::string& src)
{
    const auto found = names_.find(src);
    if (found != names_.end())
        return found->second;
    // A name is never given twice, also after a picture was dropped.
    const QString name = QString("karvel-picture:%1").arg(nextName_++);
    names_.emplace(src, name);
    sources_.emplace(name, src);
    return name;
}

QVariant TPictureResources::Resource(int type, const QUrl& name)
{
    if (type != QTextDocument::ImageResource)
        return QVariant(QByteArray());
    const auto source = sources_.find(name.toString());
    if (source == sources_.end())
        return QVariant(QImage());
    const std::string& src = source->second;
    const auto image = images_.find(src);
    if (image != images_.end()) {
        // The picture goes to the document's own resources, which it reads first, and this
        // answer is an empty image: the document caches what this answers where no one can
        // drop it again.
        if (!image->second.isNull())
            Show(src, image->second);
        return QVariant(QImage());
    }
    if (!asked_[src] && loader_->Request(src))
        asked_[src] = true;
    return QVariant(QImage());
}

std::size_t TPictureResources::BytesOf(const QImage& picture)
{
    return picture.isNull() ? 0 : static_cast<std::size_t>(picture.sizeInBytes());
}

std::size_t TPictureResources::AllKeptBytes()
{
    return TPictureDecodeGate::Instance().KeptBytes();
}

std::size_t TPictureResources::KeptCount() const
{
    std::size_t count = 0;
    for (const auto& [src, image] : images_)
        count += image.isNull() ? 0 : 1;
    return count;
}

void TPictureResources::Forget(const std::string& src)
{
    const auto image = images_.find(src);
    if (image != images_.end()) {
        const std::size_t bytes = BytesOf(image->second);
        keptBytes_ -= bytes;
        TPictureDecodeGate::Instance().Kept(-static_cast<std::ptrdiff_t>(bytes));
        images_.erase(image);
    }
    asked_.erase(src);
    const auto name = names_.find(src);
    if (name == names_.end())
        return;
    if (QTextDocument* doc = document_())
        doc->addResource(QTextDocument::ImageResource, QUrl(name->second), QVariant());
    sources_.erase(name->second);
    names_.erase(name);
}

void TPictureResources::Retain(const std::unordered_set<std::string>& named)
{
    std::vector<std::string> gone;
    for (const auto& [src, name] : names_)
        if (!named.count(src))
            gone.push_back(src);
    for (const std::string& src : gone)
        Forget(src);
}

void TPictureResources::Arrived(const std::string& src, QImage decoded, TPictureDecodeGate::THeld* held)
{
    // Dropped while it was loading: no line names it any more.
    if (!names_.count(src))
        return;
    // Named again while its first decode was under way: the picture kept stays (and stays
    // counted once); this copy goes.
    if (const auto kept = images_.find(src); kept != images_.end() && !kept->second.isNull())
        return;
    QImage image = std::move(decoded);
    const std::size_t bytes = BytesOf(image);
    if (!image.isNull() && AllKeptBytes() + bytes > LogBounds::kMaxPicturesBytes && named_)
        Retain(named_());
    if (!names_.count(src))
        return;
    if (!image.isNull() && AllKeptBytes() + bytes > LogBounds::kMaxPicturesBytes)
        image = QImage();  // no room beside the pictures the lines name: stays empty
    if (!image.isNull()) {
        keptBytes_ += bytes;
        if (held)
            held->Keep();  // the gate's count moves to the pictures kept
        else
            TPictureDecodeGate::Instance().Kept(static_cast<std::ptrdiff_t>(bytes));
    }
    images_[src] = image;
    if (!image.isNull())
        Show(src, image);
}

void TPictureResources::NoRoom(const std::string& src, std::shared_ptr<const std::string> bytes,
                               std::size_t pictureBytes)
{
    if (!names_.count(src))
        return;  // no line names it any more
    const std::size_t before = AllKeptBytes();
    if (named_)
        Retain(named_());
    // Decoded again only where dropping pictures made the room: otherwise it stays empty,
    // as a picture that does not fit beside the named ones does.
    if (names_.count(src) && AllKeptBytes() < before && AllKeptBytes() + pictureBytes <= LogBounds::kMaxPicturesBytes) {
        ++link_->inFlight;
        if (SubmitDecode(link_, src, std::move(bytes), false))
            return;
        --link_->inFlight;
    }
    if (names_.count(src))
        images_[src] = QImage();
}

void TPictureResources::Show(const std::string& src, const QImage& picture)
{
    QTextDocument* doc = document_();
    if (!doc)
        return;
    doc->addResource(QTextDocument::ImageResource, QUrl(NameOf(src)), QVariant(picture));
    if (relayoutQueued_)
        return;
    relayoutQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        relayoutQueued_ = false;
        if (QTextDocument* d = document_())
            d->markContentsDirty(0, d->characterCount());
    });
}

} // namespace Qor
