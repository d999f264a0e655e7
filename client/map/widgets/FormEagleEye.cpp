/*
 * Shows the eagle-eye picture in a top-level window that stretches it over the client area, keeps
 * the 30 : 31 shape on resizes, saves a screenshot on a middle click and records its place and
 * size when closed. TEagleEyeWindows is the installed classEagleEyeWindowLink: it creates the
 * window on the first picture and shows it without activation. Because the window deletes itself
 * on close, a null window_ makes the next picture create it again.
 */
#include "client/map/widgets/FormEagleEye.h"

#include "client/characters/KeyState.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/map/DrawRoutines.h"
#include "client/map/MapWindowRules.h"
#include "client/map/ScreenShot.h"
#include "controls/widgets/OwnedWindow.h"
#include "controls/widgets/WindowDockVcl.h"
#include "platform/Cp932.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace Qor {

TFormEagleEye::TFormEagleEye(classConfigEx& config, classPosMemory* positions, QWidget* owner)
    : QWidget(nullptr, Qt::Window), positions_(positions)
{
    setObjectName(QStringLiteral("FormEagleEye"));
    // Kept above the main window while [Disp] EagleEyeOverlapMain is on.
    OwnedWindow::SetOwner(this, config.Disp->EagleEyeOverlapMain.load() ? owner : nullptr);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setWindowTitle(DrawRoutines::Text(Platform::Cp932::FromUtf8OrThrow("イーグルアイ")));
    picture_ = QImage(480, 496, QImage::Format_RGB32);
    picture_.fill(Qt::black);
    auto* dock = new ::TWindowDockVcl(this);
    dock->setObjectName(QStringLiteral("WindowDockVcl1"));
    dock->SetDockOtherWindow(true);
    if (positions_) {
        const auto& pos = *positions_->FormEagleEye;
        // A remembered size is raised to at least 30 x 31.
        resize(std::max(pos.Width, 30), std::max(pos.Height, 31));
        move(pos.Left, pos.Top);
    } else {
        resize(240, 248);
    }
}

void TFormEagleEye::ShowPicture(const QImage& picture)
{
    picture_ = picture;
    // repaint draws at once rather than scheduling; a hidden window is shown without taking
    // activation from the current window.
    repaint();
    if (!isVisible()) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        show();
    }
}

void TFormEagleEye::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(rect(), picture_);
}

void TFormEagleEye::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::MiddleButton)
        SaveScreenShot();
}

std::string TFormEagleEye::SaveScreenShot()
{
    classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
    if (!active)
        return {};
    // The saved file holds picture_ at its own size, not the window's scaled view, in the EagleEye
    // subfolder of the active character; with no active character nothing is saved and "" comes
    // back.
    return ScreenShot::Save(*active, picture_, "EagleEye\\", "イーグルアイのスクリーンショットを保存しました");
}

QSize TFormEagleEye::FormCanResize(QSize asked, QPoint cursor, bool shift) const
{
    // With no screen at all, 100000 x 100000 serves as an unbounded screen size.
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize screenSize = s ? s->geometry().size() : QSize(100000, 100000);
    // The picture fills the client area: nothing around it.
    const auto r = MapWindowRules::EagleEyeResize(width(), height(), asked.width(), asked.height(), 0, 0, cursor.x(),
                                                  cursor.y(), shift, screenSize.width(), screenSize.height());
    return {r.width, r.height};
}

void TFormEagleEye::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // resizing_ keeps the resize made below from being corrected again; the first resize, with no
    // valid old size, is taken as it is.
    if (resizing_ || !e->oldSize().isValid())
        return;
    const QSize old = e->oldSize();
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize screenSize = s ? s->geometry().size() : QSize(100000, 100000);
    // The cursor and the Shift state are read at this moment because the event does not carry them
    // and the rules need both.
    const QPoint cursor = mapFromGlobal(QCursor::pos());
    const auto r = MapWindowRules::EagleEyeResize(old.width(), old.height(), width(), height(), 0, 0, cursor.x(),
                                                  cursor.y(), classKeyState::Global().IsDown(TKey::Shift),
                                                  screenSize.width(), screenSize.height());
    if (QSize(r.width, r.height) != size()) {
        resizing_ = true;
        resize(r.width, r.height);
        resizing_ = false;
    }
}

void TFormEagleEye::closeEvent(QCloseEvent* e)
{
    if (positions_) {
        auto& pos = *positions_->FormEagleEye;
        pos.Left = x();
        pos.Top = y();
        pos.Width = width();
        pos.Height = height();
    }
    e->accept();
}

TEagleEyeWindows::TEagleEyeWindows(classConfigEx& config, classPosMemory* positions, QWidget* owner)
    : config_(config), positions_(positions), owner_(owner)
{
    MapWindows::InstallEagleEyeWindow(this);
}

TEagleEyeWindows::~TEagleEyeWindows()
{
    // The link is cleared only while it still points here, so any other installed window is left
    // in place.
    if (MapWindows::EagleEyeWindow() == this)
        MapWindows::InstallEagleEyeWindow(nullptr);
    delete window_.data();
}

void TEagleEyeWindows::ShowEagleEye(const QImage& picture)
{
    if (!window_)
        window_ = new TFormEagleEye(config_, positions_, owner_.data());
    window_->ShowPicture(picture);
}

} // namespace Qor
