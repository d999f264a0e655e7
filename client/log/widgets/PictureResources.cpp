#include "client/log/widgets/PictureResources.h"

#include "client/log/LogBounds.h"
#include "client/log/widgets/PictureDecode.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Qor {

namespace {

// Every object of the process (UI thread only): room is made across all views.
std::vector<TPictureResources*>& AllViews()
{
    static std::vector<TPictureResources*> views;
    return views;
}

// When a picture was last held or seen, across all views.
std::uint64_t g_seen = 0;
bool g_sightChangeQueued = false;

} // namespace

TPictureResources::TPictureResources(std::function<QTextDocument*()> document, QObject* parent)
    : QObject(parent), document_(std::move(document)), link_(std::make_shared<TLink>())
{
    link_->owner = this;
    AllViews().push_back(this);
    loader_ = std::make_unique<classPictureLoader>(
        [link = link_](const std::string& id, const std::string&, classPictureLoader::TLoaded loaded) {
            // A loader's thread: the bytes go (not copied) to the process's decodes, which
            // hand the picture to this object on the UI thread while it exists.
            const QString name = QString::fromStdString(id);
            ++link->inFlight;
            if (loaded.noRoom) {
                DeliverNoFileRoom(link, name);
                return;
            }
            if (!loaded.bytes || loaded.bytes->empty()) {
                Deliver(link, name, QImage(), nullptr);
                return;
            }
            QSize box;
            {
                std::lock_guard lock(link->mutex);
                const auto found = link->boxes.find(id);
                if (found != link->boxes.end())
                    box = found->second;
            }
            if (!SubmitDecode(link, name, box, std::move(loaded.bytes), true))
                --link->inFlight;
        });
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
    auto& views = AllViews();
    views.erase(std::find(views.begin(), views.end(), this));
    if (keptBytes_ > 0)
        SightChanged();  // its room is back for the pictures that wait elsewhere
}

// ---- the threads' side -----------------------------------------------------------------------

bool TPictureResources::SubmitDecode(const std::shared_ptr<TLink>& link, const QString& name, QSize box,
                                     std::shared_ptr<const std::string> bytes, bool wait)
{
    auto done = [link, name](QImage image, std::shared_ptr<TPictureDecodeGate::THeld> held) {
        Deliver(link, name, std::move(image), std::move(held));
    };
    auto noRoom = [link, name](std::shared_ptr<const std::string> file, std::size_t pictureBytes) {
        DeliverNoRoom(link, name, std::move(file), pictureBytes);
    };
    TPictureDecodeGate& gate = TPictureDecodeGate::Instance();
    return wait ? gate.Submit(std::move(bytes), done, link->abandoned, noRoom, box)
                : gate.TrySubmit(std::move(bytes), done, noRoom, &link->abandoned, box);
}

void TPictureResources::Deliver(const std::shared_ptr<TLink>& link, const QString& name, QImage image,
                                std::shared_ptr<TPictureDecodeGate::THeld> held)
{
    std::lock_guard lock(link->mutex);
    if (link->owner)
        QMetaObject::invokeMethod(
            link->owner,
            [link, name, image = std::move(image), held = std::move(held)] {
                if (link->owner)
                    link->owner->Arrived(name, image, held.get());
            },
            Qt::QueuedConnection);
    --link->inFlight;
}

void TPictureResources::DeliverNoRoom(const std::shared_ptr<TLink>& link, const QString& name,
                                      std::shared_ptr<const std::string> bytes, std::size_t pictureBytes)
{
    std::lock_guard lock(link->mutex);
    if (link->owner) {
        ++link->inFlight;  // until the owner has decided on it
        QMetaObject::invokeMethod(
            link->owner,
            [link, name, bytes = std::move(bytes), pictureBytes] {
                if (link->owner)
                    link->owner->NoRoom(name, bytes, pictureBytes);
                --link->inFlight;
            },
            Qt::QueuedConnection);
    }
    --link->inFlight;
}

void TPictureResources::DeliverNoFileRoom(const std::shared_ptr<TLink>& link, const QString& name)
{
    std::lock_guard lock(link->mutex);
    if (link->owner)
        QMetaObject::invokeMethod(
            link->owner,
            [link, name] {
                if (!link->owner)
                    return;
                TPictureResources& owner = *link->owner;
                const auto found = owner.pictures_.find(name);
                if (found != owner.pictures_.end() && found->second.state == TState::Asked)
                    owner.Wait(found->second, found->second.bytes, true);
            },
            Qt::QueuedConnection);
    --link->inFlight;
}

// ---- the document's side ---------------------------------------------------------------------

std::size_t TPictureResources::Pending() const
{
    return (loader_ ? loader_->Pending() : 0) + link_->inFlight.load();
}

bool TPictureResources::WorkQueued() const
{
    return relayoutQueued_ || askQueued_ || g_sightChangeQueued;
}

QString TPictureResources::NameOf(const std::string& src, QSize shown)
{
    const QSize size(std::max(0, shown.width()), std::max(0, shown.height()));
    const std::string key = src + '\n' + std::to_string(size.width()) + 'x' + std::to_string(size.height());
    const auto found = names_.find(key);
    if (found != names_.end()) {
        // Named again by a later line: a picture that could not be shown is asked for again
        // (its server may answer now, its decoder may have been killed).
        TPicture& picture = pictures_[found->second];
        if (picture.state == TState::Failed)
            picture.state = TState::New;
        return found->second;
    }
    // A name is never given twice, also after a picture was dropped.
    const QString name = QString("karvel-picture:%1").arg(nextName_++);
    names_.emplace(key, name);
    TPicture& picture = pictures_[name];
    picture.src = src;
    picture.key = key;
    // Decoded as many device pixels as it is shown at.
    const qreal ratio = ratio_ ? std::max<qreal>(1, ratio_()) : 1;
    const auto device = [ratio](int side) { return side > 0 ? static_cast<int>(std::ceil(side * ratio)) : 0; };
    picture.box = QSize(device(size.width()), device(size.height()));
    return name;
}

QString TPictureResources::NameShown(const std::string& src) const
{
    QString first;
    for (const auto& [name, picture] : pictures_)
        if (picture.src == src && (first.isEmpty() || name.size() < first.size() ||
                                   (name.size() == first.size() && name < first)))
            first = name;
    return first;
}

QVariant TPictureResources::Resource(int type, const QUrl& url)
{
    if (type != QTextDocument::ImageResource)
        return QVariant(QByteArray());
    const QString name = url.toString();
    const auto found = pictures_.find(name);
    if (found == pictures_.end())
        return QVariant(QImage());
    TPicture& picture = found->second;
    if (picture.state == TState::Held) {
        // The picture goes to the document's own resources, which it reads first, and this
        // answer is an empty image: the document caches what this answers where no one can
        // drop it again.
        Put(name, QVariant(picture.image));
    } else if (picture.state == TState::Waiting && picture.size.isValid()) {
        Put(name, QVariant(picture.size));  // a document drawn anew keeps its place
    } else if (picture.state == TState::New) {
        Ask(name, picture);
    }
    return QVariant(QImage());
}

void TPictureResources::Ask(const QString& name, TPicture& picture)
{
    const std::string id = name.toStdString();
    {
        std::lock_guard lock(link_->mutex);
        link_->boxes[id] = picture.box;
    }
    if (PictureSource::Classify(picture.src) == PictureSource::TKind::None) {
        picture.state = TState::Failed;
        return;
    }
    // A full queue leaves it new: it is asked for again when it is drawn.
    if (loader_->Request(picture.src, id))
        picture.state = TState::Asked;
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
    return static_cast<std::size_t>(std::count_if(pictures_.begin(), pictures_.end(), [](const auto& entry) {
        return entry.second.state == TState::Held;
    }));
}

std::size_t TPictureResources::WaitingCount() const
{
    return static_cast<std::size_t>(std::count_if(pictures_.begin(), pictures_.end(), [](const auto& entry) {
        return entry.second.state == TState::Waiting;
    }));
}

void TPictureResources::Retain(const std::unordered_set<std::string>& named)
{
    bool freed = false;
    for (auto it = pictures_.begin(); it != pictures_.end();) {
        TPicture& picture = it->second;
        if (named.count(picture.src)) {
            ++it;
            continue;
        }
        const QString name = it->first;
        if (picture.state == TState::Held) {
            keptBytes_ -= picture.bytes;
            TPictureDecodeGate::Instance().Kept(-static_cast<std::ptrdiff_t>(picture.bytes));
            freed = true;
        }
        names_.erase(picture.key);
        {
            std::lock_guard lock(link_->mutex);
            link_->boxes.erase(name.toStdString());
        }
        if (QTextDocument* doc = document_())
            doc->addResource(QTextDocument::ImageResource, QUrl(name), QVariant());
        it = pictures_.erase(it);
    }
    if (freed)
        SightChanged();  // their room is back for the pictures that wait
}

void TPictureResources::Arrived(const QString& name, QImage image, TPictureDecodeGate::THeld* held)
{
    const auto found = pictures_.find(name);
    // Dropped while it was loading: no line names it any more.
    if (found == pictures_.end())
        return;
    TPicture& picture = found->second;
    picture.noRoomTurns = 0;
    // Named again while its first decode was under way: the picture kept stays (and stays
    // counted once); this copy goes.
    if (picture.state == TState::Held)
        return;
    if (image.isNull()) {
        picture.state = TState::Failed;
        SightChanged();  // its file's room is back
        return;
    }
    const std::size_t bytes = BytesOf(image);
    if (AllKeptBytes() + bytes > LogBounds::kMaxPicturesBytes &&
        !MakeRoom(bytes, InSight().count(name) > 0, false, held ? bytes : 0)) {
        Wait(picture, bytes, false);
        return;
    }
    keptBytes_ += bytes;
    if (held)
        held->Keep();  // the gate's count moves to the pictures kept
    else
        TPictureDecodeGate::Instance().Kept(static_cast<std::ptrdiff_t>(bytes));
    picture.state = TState::Held;
    picture.image = std::move(image);
    picture.size = picture.image.size();
    picture.bytes = bytes;
    picture.seen = ++g_seen;
    Put(name, QVariant(picture.image));
    SightChanged();  // its file's room is back
}

void TPictureResources::NoRoom(const QString& name, std::shared_ptr<const std::string> bytes,
                               std::size_t pictureBytes)
{
    const auto found = pictures_.find(name);
    if (found == pictures_.end() || found->second.state == TState::Held)
        return;  // no line names it any more, or it came meanwhile
    // Decoded again where room could be made for it. The gate and this side count the room
    // alike; a decode that started meanwhile may take it again, so this goes a few turns at
    // most before the picture waits.
    constexpr int kNoRoomTurns = 4;
    if (++found->second.noRoomTurns <= kNoRoomTurns && MakeRoom(pictureBytes, InSight().count(name) > 0, false)) {
        ++link_->inFlight;
        if (SubmitDecode(link_, name, found->second.box, std::move(bytes), false))
            return;
        --link_->inFlight;
    }
    Wait(found->second, pictureBytes, false);
}

void TPictureResources::Wait(TPicture& picture, std::size_t bytes, bool fileRoom)
{
    picture.state = TState::Waiting;
    picture.noRoomTurns = 0;
    picture.bytes = bytes;
    picture.fileRoom = fileRoom;
}

void TPictureResources::GiveRoom(const QString& name, TPicture& picture)
{
    keptBytes_ -= picture.bytes;
    TPictureDecodeGate::Instance().Kept(-static_cast<std::ptrdiff_t>(picture.bytes));
    picture.image = QImage();
    Wait(picture, picture.bytes, false);
    // Its line keeps the picture's size: nothing below it moves.
    Put(name, QVariant(picture.size));
}

std::unordered_set<QString> TPictureResources::InSight() const
{
    if (!inSight_) {
        // A view that cannot say shows everything it has.
        std::unordered_set<QString> all;
        for (const auto& [name, picture] : pictures_)
            all.insert(name);
        return all;
    }
    return inSight_();
}

bool TPictureResources::MakeRoom(std::size_t bytes, bool inSight, bool dryRun, std::size_t own)
{
    TPictureDecodeGate& gate = TPictureDecodeGate::Instance();
    // What the room lacks: the pictures kept and those on their way (but for this one's own
    // `own` bytes among them), and this one. The gate counts them alike before a decode.
    const std::size_t coming = gate.ComingBytes();
    const std::size_t taken = gate.KeptBytes() + coming - std::min(coming, own) + bytes;
    std::size_t lack = taken > LogBounds::kMaxPicturesBytes ? taken - LogBounds::kMaxPicturesBytes : 0;
    if (lack == 0)
        return true;
    struct TCandidate {
        TPictureResources* view;
        QString name;
        std::uint64_t seen;
        std::size_t bytes;
    };
    // The pictures out of sight in every view, the least recently seen first; and those in
    // sight, by view.
    std::vector<TCandidate> outOfSight;
    std::unordered_map<TPictureResources*, std::vector<TCandidate>> shown;
    for (TPictureResources* view : AllViews()) {
        const std::unordered_set<QString> sight = view->InSight();
        for (const auto& [name, picture] : view->pictures_)
            if (picture.state == TState::Held)
                (sight.count(name) ? shown[view] : outOfSight).push_back({view, name, picture.seen, picture.bytes});
    }
    const auto older = [](const TCandidate& a, const TCandidate& b) { return a.seen < b.seen; };
    std::sort(outOfSight.begin(), outOfSight.end(), older);
    std::vector<TCandidate> chosen;
    auto take = [&](const TCandidate& c) {
        chosen.push_back(c);
        lack -= std::min(lack, c.bytes);
    };
    for (const TCandidate& c : outOfSight) {
        if (lack == 0)
            break;
        take(c);
    }
    if (lack > 0 && inSight) {
        // The view that keeps the most in sight gives its least recently seen picture while it
        // keeps more than this view would with the new one.
        std::unordered_map<TPictureResources*, std::size_t> keeps;
        for (auto& [view, pictures] : shown) {
            std::sort(pictures.begin(), pictures.end(), older);
            for (const TCandidate& c : pictures)
                keeps[view] += c.bytes;
        }
        const std::size_t mine = keeps[this] + bytes;
        while (lack > 0) {
            TPictureResources* fullest = nullptr;
            for (const auto& [view, kept] : keeps)
                if (view != this && kept > mine && !shown[view].empty() && (!fullest || kept > keeps[fullest]))
                    fullest = view;
            if (!fullest)
                break;
            std::vector<TCandidate>& pictures = shown[fullest];
            take(pictures.front());
            keeps[fullest] -= pictures.front().bytes;
            pictures.erase(pictures.begin());
        }
    }
    if (lack > 0 || dryRun)
        return lack == 0;
    for (const TCandidate& c : chosen) {
        const auto picture = c.view->pictures_.find(c.name);
        if (picture != c.view->pictures_.end() && picture->second.state == TState::Held)
            c.view->GiveRoom(c.name, picture->second);
    }
    return true;
}

void TPictureResources::Drawn(const QString& name)
{
    const auto found = pictures_.find(name);
    if (found == pictures_.end())
        return;
    TPicture& picture = found->second;
    if (picture.state == TState::Held) {
        picture.seen = ++g_seen;
    } else if ((picture.state == TState::Waiting || picture.state == TState::New) && !askQueued_) {
        // Not while the view draws: once it has.
        askQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            askQueued_ = false;
            AskWaiting();
        });
    }
}

void TPictureResources::AskWaiting()
{
    const std::unordered_set<QString> sight = InSight();
    for (const QString& name : sight) {
        const auto found = pictures_.find(name);
        if (found == pictures_.end())
            continue;
        TPicture& picture = found->second;
        if (picture.state == TState::New) {
            Ask(name, picture);
        } else if (picture.state == TState::Waiting) {
            const bool room = picture.fileRoom ? PictureSource::TFileRoom::HasRoom(PictureSource::HostOf(picture.src))
                                               : MakeRoom(picture.bytes, true, true);
            if (room)
                Ask(name, picture);
        }
    }
}

void TPictureResources::SightChanged()
{
    if (g_sightChangeQueued || !QCoreApplication::instance())
        return;
    g_sightChangeQueued = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        g_sightChangeQueued = false;
        // A copy: asking may make room, which may end in another view's change.
        const std::vector<TPictureResources*> views = AllViews();
        for (TPictureResources* view : views)
            if (std::find(AllViews().begin(), AllViews().end(), view) != AllViews().end() && view->WaitingCount() > 0)
                view->AskWaiting();
    });
}

void TPictureResources::Put(const QString& name, const QVariant& resource)
{
    QTextDocument* doc = document_();
    if (!doc)
        return;
    doc->addResource(QTextDocument::ImageResource, QUrl(name), resource);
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
