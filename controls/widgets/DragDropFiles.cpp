/*
 * Hooks the owner's events through TWndProcOverride so the owner takes drags that carry at least
 * one local file. WndProc answers drag enter and move with LocalFiles and hands drops to
 * WMDropFiles. WMDropFiles fills FileList and DropPoint, then calls OnDropFiles, whose result
 * decides acceptance. SetEnabled switches the hook and the owner's acceptDrops together. The
 * destructor disables before the hook goes.
 */
#include "controls/widgets/DragDropFiles.h"

#include "platform/Fs.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

TDragDropFiles::TDragDropFiles(QWidget* owner)
    : QObject(owner), owner(owner), hook(new TWndProcOverride(owner, [this](QEvent* e) { return WndProc(e); }))
{
    SetEnabled(true);
}

TDragDropFiles::~TDragDropFiles()
{
    SetEnabled(false);
    hook.reset();
}

void TDragDropFiles::SetEnabled(bool on)
{
    // With an invalid hook nothing changes and enabled stays false.
    if (on == enabled || !hook->Valid())
        return;
    hook->SetActive(on);
    owner->setAcceptDrops(on);
    enabled = on;
}

std::vector<std::string> TDragDropFiles::LocalFiles(const QList<QUrl>& urls)
{
    std::vector<std::string> files;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        try {
            files.push_back(Platform::Fs::FromNative(url.toLocalFile().toStdString()));
        } catch (const std::exception&) {
            // A name without a code page 932 form cannot reach the program's file functions.
        }
    }
    return files;
}

bool TDragDropFiles::WndProc(QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDropEvent*>(event);
        if (e->mimeData()->hasUrls() && !LocalFiles(e->mimeData()->urls()).empty())
            e->acceptProposedAction();
        else
            e->ignore();
        // Drag enter and move events return true whether they were accepted or ignored; other
        // types return false.
        return true;
    }
    case QEvent::Drop:
        return WMDropFiles(static_cast<QDropEvent*>(event));
    default:
        return false;
    }
}

bool TDragDropFiles::WMDropFiles(QDropEvent* event)
{
    // The list is rebuilt at each drop, so a refused drop leaves FileList empty.
    FileList = event->mimeData()->hasUrls() ? LocalFiles(event->mimeData()->urls()) : std::vector<std::string>();
    if (FileList.empty()) {
        event->ignore();
        return true;
    }
    // DropPoint changes only for drops that carry files.
    DropPoint = event->position().toPoint();
    bool result = true;
    if (OnDropFiles)
        OnDropFiles(this, FileList, DropPoint, result);
    if (result)
        event->acceptProposedAction();
    else
        event->ignore();
    return true;
}
