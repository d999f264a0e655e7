#include "client/log/widgets/FormImage.h"

#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/IeView.h"
#include "client/log/widgets/IeViewWidget.h"
#include "controls/widgets/WindowDockVcl.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <QCloseEvent>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace Qor {

TFormImage* FormImage = nullptr;

TFormImage::TFormImage(const classConfigEx& settings, const TTextWindowServices& services, TPictureFetchLimits limits)
    : QWidget(services.mainWindow, Qt::Window), services(services), fetcher(limits)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(TextWindows::Text(Platform::Cp932::FromUtf8OrThrow("Karvel画像")));

    // FormCreate: the stored place; the view fills the window, takes no focus by Tab, and
    // shows the picture without margins or scroll bars.
    TextWindows::SetRect(this, TextWindows::StoredRect(services.positions, &classPosMemory::FormImage,
                                                       {447, 0, 100, 100}));

    view = new TIeViewWidget(this);
    view->View().SetStyleSheetHref(SkinLogStyleSheet(settings), -1);
    view->setFocusPolicy(Qt::ClickFocus);
    view->setFrameShape(QFrame::NoFrame);
    view->setMinimumSize(1, 1);  // the window takes the picture's size, however small
    for (const char* side : {"marginLeft", "marginTop", "marginRight", "marginBottom"})
        view->View().SetBodyStyle(side, "0");
    view->View().SetBodyStyle("overflow", "hidden");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(view);
    // Edge snapping to the screen and the client's other windows.
    auto* windowDock = new TWindowDockVcl(this);
    windowDock->setObjectName(QStringLiteral("WindowDockVcl1"));
    windowDock->SetDockOtherWindow(true);
}

TFormImage::~TFormImage()
{
    fetcher.Cancel();
    if (FormImage == this)
        FormImage = nullptr;
}

void TFormImage::ShowImage(const std::string& src, int newWidth, int newHeight)
{
    width = newWidth;
    height = newHeight;
    resize(PicturePage::ClientWidth(width), PicturePage::ClientHeight(height));

    const unsigned shown = ++generation;
    fetcher.Cancel();
    fetching = false;
    if (PicturePage::KindOf(src) == PicturePage::TSource::Web) {
        // Nothing to show until the picture is here.
        ShowBody(src);
        fetching = true;
        fetcher.Start(src, [this, shown](const TPictureFetchResult& result) {
            // The fetching thread; the window waits for it before it goes, so `this` is
            // still there to receive the call.
            QMetaObject::invokeMethod(
                this, [this, shown, result] { Fetched(shown, result); }, Qt::QueuedConnection);
        });
    } else {
        ShowBody(PicturePage::ViewSource(src));
    }

    if (!TextWindows::ApplicationMinimized(services.mainWindow) && (!isVisible() || isMinimized()))
        TextWindows::ShowWithoutFocus(this);
}

void TFormImage::ShowBody(const std::string& viewSource)
{
    html = PicturePage::Html(viewSource, width, height);
    view->View().SetBodyHtml(html);
}

void TFormImage::Fetched(unsigned shown, const TPictureFetchResult& result)
{
    if (shown != generation)
        return;  // a newer picture took its place
    fetching = false;
    if (!result.ok)
        return;  // nothing to show, as for a picture that cannot be reached
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/karvel-picture-XXXXXX");
        if (!folder->isValid()) {
            folder.reset();
            return;
        }
    }
    const QString path = folder->filePath(QString("picture-%1").arg(shown));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const bool written = file.write(result.bytes.data(), static_cast<qint64>(result.bytes.size()))
                         == static_cast<qint64>(result.bytes.size());
    file.close();
    if (!written)
        return;
    ShowBody(classIeView::FileUrl(Platform::Fs::FromNative(path.toStdString())));
}

void TFormImage::FormCloseQuery()
{
    TextWindows::StoreRect(services.positions, &classPosMemory::FormImage, this);
}

void TFormImage::closeEvent(QCloseEvent* event)
{
    FormCloseQuery();
    if (FormImage == this)
        FormImage = nullptr;
    event->accept();
}

TFormImage* ShowPicture(const classConfigEx& settings, const TTextWindowServices& services, const std::string& src,
                        int width, int height)
{
    if (!FormImage)
        FormImage = new TFormImage(settings, services);
    FormImage->ShowImage(src, width, height);
    return FormImage;
}

} // namespace Qor
