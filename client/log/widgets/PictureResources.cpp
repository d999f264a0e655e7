#include "client/log/widgets/PictureResources.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>

namespace Qor {

namespace {

// A decoded picture may take at most this much memory (a small file can describe a huge one).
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
    QImage image = reader.read();
    image.detach();  // owns its pixels, not the bytes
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
}

QString TPictureResources::NameOf(const std::string& src)
{
    const auto found = names_.find(src);
    if (found != names_.end())
        return found->second;
    const QString name = QString("karvel-picture:%1").arg(names_.size());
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
    if (image != images_.end())
        return QVariant(image->second);
    if (!asked_[src] && loader_->Request(src))
        asked_[src] = true;
    return QVariant(QImage());
}

void TPictureResources::Arrived(const std::string& src, const QImage& image)
{
    images_[src] = image;
    if (image.isNull())
        return;
    QTextDocument* doc = document_();
    if (!doc)
        return;
    doc->addResource(QTextDocument::ImageResource, QUrl(NameOf(src)), QVariant(image));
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
