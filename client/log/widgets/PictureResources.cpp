#include "client/log/widgets/PictureResources.h"

#include "client/log/LogBounds.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>

#include <cmath>

namespace Qor {

namespace {

// Decoding may take at most this much memory (a small file can describe a huge picture); the
// picture kept is then at most LogBounds::kMaxPictureBytes.
constexpr int kMaxDecodedMiB = 64;

QImage Decode(const std::optional<std::string>& bytes)
{
    if (!bytes || bytes->empty())
        return {};
    QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kMaxDecodedMiB);
    // A larger picture is scaled down to fit, keeping its shape.
    const double maxPixels = static_cast<double>(LogBounds::kMaxPictureBytes / 4);
    const QSize size = reader.size();
    const double pixels = static_cast<double>(size.width()) * size.height();
    if (size.isValid() && pixels > maxPixels) {
        const double scale = std::sqrt(maxPixels / pixels);
        reader.setScaledSize(QSize(std::max(1, static_cast<int>(size.width() * scale)),
                                   std::max(1, static_cast<int>(size.height() * scale))));
    }
    QImage image = reader.read();
    if (static_cast<std::size_t>(image.sizeInBytes()) > LogBounds::kMaxPictureBytes)
        return {};
    // Converted here, off the UI thread, to what the view draws as it is; a converted picture
    // owns its pixels, not the bytes.
    const QImage::Format drawn = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != drawn)
        image.convertTo(drawn);
    image.detach();
    return image;
}

} // namespace

TPictureResources::TPictureResources(std::function<QTextDocument*()> document, QObject* parent)
    : QObject(parent), document_(std::move(document))
{
    QPointer<TPictureResources> self(this);
    loader_ = std::make_unique<classPictureLoader>(
        [self](const std::string& src, const std::optional<std::string>& bytes) {
            // The loader's thread; the loader is destroyed (and its thread joined) before
            // this object, so the queued call finds either this object or a null pointer.
            QImage image = Decode(bytes);
            QMetaObject::invokeMethod(
                self.data(),
                [self, src, image = std::move(image)] {
                    if (self)
                        self->Arrived(src, image);
                },
                Qt::QueuedConnection);
        });
}

TPictureResources::~TPictureResources()
{
    loader_.reset();
    AllKept() -= keptBytes_;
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

std::size_t& TPictureResources::AllKept()
{
    static std::size_t bytes = 0;  // UI thread only
    return bytes;
}

std::size_t TPictureResources::AllKeptBytes()
{
    return AllKept();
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
        AllKept() -= bytes;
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

void TPictureResources::Arrived(const std::string& src, QImage decoded)
{
    // Dropped while it was loading: no line names it any more.
    if (!names_.count(src))
        return;
    QImage image = std::move(decoded);
    const std::size_t bytes = BytesOf(image);
    if (!image.isNull() && AllKept() + bytes > LogBounds::kMaxPicturesBytes && named_)
        Retain(named_());
    if (!names_.count(src))
        return;
    if (!image.isNull() && AllKept() + bytes > LogBounds::kMaxPicturesBytes)
        image = QImage();  // no room beside the pictures the lines name: stays empty
    if (!image.isNull()) {
        keptBytes_ += bytes;
        AllKept() += bytes;
    }
    images_[src] = image;
    if (!image.isNull())
        Show(src, image);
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
