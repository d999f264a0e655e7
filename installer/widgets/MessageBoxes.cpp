/*
 * Shows a QMessageBox in the installer's box styles and turns its answer into BoxAnswer values.
 * CentredBox places itself at its first show, once its size is known. QtMessageBoxes::Show runs
 * ShowCenteredBox through the dispatcher's Call, so a worker thread can ask for a box. It answers
 * Failed once the dispatcher has stopped.
 */
#include "installer/widgets/MessageBoxes.h"

#include "platform/Cp932.h"
#include "platform/Dispatcher.h"

#include <QMessageBox>
#include <QPointer>
#include <QShowEvent>

namespace Installer {

namespace {

// Moves itself to its place once its size is final, before it is first drawn.
class CentredBox final : public QMessageBox {
public:
    CentredBox(QWidget* owner, QWidget* centre, int x, int y) : QMessageBox(owner), centre_(centre), x_(x), y_(y) {}

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        if (placed_ || !centre_)
            return;
        placed_ = true;
        const QPoint origin = centre_->mapToGlobal(QPoint(0, 0));
        // An x or y of 0 centres the box on that axis; any other value is an offset from the
        // centre window's origin. A centre 400 wide and a box 300 wide give left = origin + 50.
        const int left = origin.x() + (x_ != 0 ? x_ : (centre_->width() - width()) / 2);
        const int top = origin.y() + (y_ != 0 ? y_ : (centre_->height() - height()) / 2);
        move(left, top);
    }

private:
    // A QPointer, so a centre window destroyed before the box shows reads as null and the box
    // keeps Qt's placement.
    QPointer<QWidget> centre_;
    int x_, y_;
    bool placed_ = false;
};

QString Display(const std::string& cp932)
{
    return QString::fromStdString(Platform::Cp932::ToDisplay(cp932));
}

} // namespace

int ShowCenteredBox(QWidget* owner, QWidget* centre, int x, int y, const std::string& caption, const std::string& text,
                    unsigned style)
{
    CentredBox box(owner, centre, x, y);
    box.setWindowTitle(Display(caption));
    box.setText(Display(text));
    // The high nibble picks the icon and the low nibble the buttons. Any button style other than
    // YesNo gets OK alone.
    const unsigned icon = style & 0xF0;
    box.setIcon(icon == BoxStyle::Warning ? QMessageBox::Warning
                : icon == BoxStyle::Question ? QMessageBox::Question
                : icon == BoxStyle::Error    ? QMessageBox::Critical
                                             : QMessageBox::NoIcon);
    const bool yesNo = (style & 0xF) == BoxStyle::YesNo;
    if (yesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return BoxAnswer::Yes;
    case QMessageBox::No:
        return BoxAnswer::No;
    case QMessageBox::Ok:
        return BoxAnswer::Ok;
    default:
        // Closing the box any other way, such as with Escape, counts as No for a yes/no box and as
        // Ok otherwise.
        return yesNo ? BoxAnswer::No : BoxAnswer::Ok;
    }
}

int QtMessageBoxes::Show(WindowHandle owner, WindowHandle centre, int x, int y, const std::string& caption,
                         const std::string& text, unsigned style)
{
    try {
        // The lambda captures the arguments by reference, which holds only because the calling
        // thread waits for the answer.
        return dispatcher_.Call(
            [&] { return ShowCenteredBox(WidgetOf(owner), WidgetOf(centre), x, y, caption, text, style); });
    } catch (const Platform::EDispatcherStopped&) {
        return BoxAnswer::Failed;
    }
}

} // namespace Installer
