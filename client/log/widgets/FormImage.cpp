#include "client/log/widgets/FormImage.h"

#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/widgets/IeViewWidget.h"
#include "controls/widgets/OwnedWindow.h"
#include "controls/widgets/WindowDockVcl.h"
#include "platform/Cp932.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace Qor {

TFormImage* FormImage = nullptr;

TFormImage::TFormImage(const classConfigEx& settings, const TTextWindowServices& services)
    : QWidget(services.mainWindow, TextWindows::OwnedWindowFlags), services(services)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(TextWindows::Text(Platform::Cp932::FromUtf8OrThrow("Karvel画像")));

    // FormCreate: the stored place; the view fills the window, takes no focus by Tab, and
    // shows the picture without margins or scroll bars.
    TextWindows::SetRect(this, TextWindows::StoredRect(services.positions, &classPosMemory::FormImage,
                                                       {447, 0, 100, 100}));
    // A stored size larger than the screen's available area is not taken.
    resize(size().boundedTo(AvailableArea()));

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
    if (FormImage == this)
        FormImage = nullptr;
}

QSize TFormImage::AvailableArea() const
{
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize area = on ? on->availableGeometry().size() : QSize(1024, 768);
    // The window's frame (its title bar, once the window manager has framed it) takes its part.
    const QSize frame = frameGeometry().size() - geometry().size();
    return area - QSize(std::max(0, frame.width()), std::max(0, frame.height()));
}

void TFormImage::ShowImage(const std::string& src, int newWidth, int newHeight)
{
    // No larger than the screen's available area: a larger picture is shown scaled down to
    // fit, keeping its shape.
    const QSize area = AvailableArea();
    const PicturePage::TShownSize shown = PicturePage::Fit(newWidth, newHeight, area.width(), area.height());
    width = shown.width;
    height = shown.height;
    resize(PicturePage::ClientWidth(width), PicturePage::ClientHeight(height));

    // The view loads the picture off the UI thread when its source may be shown (a web
    // address, or a file of the program folder; see client/log/PictureSource.h) and shows it
    // when it is there.
    html = PicturePage::Html(src, width, height);
    view->View().SetBodyHtml(html);

    // While the game is minimised the window waits for its restore.
    if (TextWindows::ApplicationMinimized(services.mainWindow)) {
        if (!isVisible())
            OwnedWindow::WaitForOwnersRestore(this);
    } else if (!isVisible() || isMinimized()) {
        TextWindows::ShowWithoutFocus(this);
    }
}

bool TFormImage::Fetching() const
{
    return view->Pictures().Pending() > 0;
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
