/*
 * Builds the list window with its four buttons and follows the list's double clicks, the parent's
 * resizes and the log area's moves through one event filter. Every change of size, visibility,
 * alignment or log area ends in Place, which stands the window against a side of the log and, when
 * aligned and shown, takes that width from the log's layout margins. The answers go through Send
 * to the active character of SelectCharacters, so each does nothing without one.
 */
#include "client/mainwindow/widgets/ListWindow.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/ListMode.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/mainwindow/Singletons.h"
#include "platform/Cp932.h"
#include "platform/Exception.h"
#include "platform/UiHooks.h"

#include <QLayout>
#include <QListWidget>
#include <QMouseEvent>

namespace Qor {

const std::string TListWindow::ExportFileName = Platform::Cp932::FromUtf8OrThrow("リスト書きだし.txt");

TListWindow::TListWindow(QWidget* parent, classConfigEx& config, int maxWidth)
    : classListBoxWindow<classQorCheckListBox>(parent)
{
    setObjectName(QStringLiteral("ListWindow"));
    List->setObjectName(QStringLiteral("ListWindowBox"));
    resize(300, 200);
    SetButtonWidth(75);
    SetMinWidth(300);
    // Never below 300, so the maximum cannot fall under the minimum set just before.
    SetMaxWidth(std::max(300, maxWidth));
    List->SetKnownTagsOnly(!config.NotInterpretedTagDisp.load());
    // A double click on an entry answers (after its first click ticked the entry).
    List->viewport()->installEventFilter(this);

    // Adds one button to the bar and calls the given member handler on its click.
    const auto button = [this](const char* caption, void (TListWindow::*handler)()) {
        TSpeedButton* b = AddButton();
        b->setText(QString::fromUtf8(caption));
        QObject::connect(b, &QToolButton::clicked, this, [this, handler] { (this->*handler)(); });
        return b;
    };
    ok_ = button("O K", &TListWindow::Ok);
    cancel_ = button("Cancel", &TListWindow::Cancel);
    more_ = button("More", &TListWindow::More);
    export_ = button("書き出し", &TListWindow::Export);
    more_->setEnabled(false);
    hide();
    SetAnchorAlign(alRight);
    Neighbours::InstallListWindow(this);
}

TListWindow::~TListWindow()
{
    // Unregisters only while still the installed window, so a newer window that installed itself
    // is kept.
    if (Neighbours::ListWindow() == this)
        Neighbours::InstallListWindow(nullptr);
}

bool TListWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == List->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A double click on empty space below the entries falls through to the base filter.
        if (mouse->button() == Qt::LeftButton && List->itemAt(mouse->position().toPoint())) {
            Ok();
            return true;
        }
    }
    const bool result = classListBoxWindow<classQorCheckListBox>::eventFilter(watched, event);
    // The base filter runs first; its result is returned whatever this filter does afterwards.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        TabAreaResized(window()->width());
    else if (watched == logArea_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        Place();
    return result;
}

void TListWindow::SetLogArea(QWidget* area)
{
    // The same area again does nothing; a replaced area stops sending its events here.
    if (logArea_ == area)
        return;
    if (logArea_)
        logArea_->removeEventFilter(this);
    logArea_ = area;
    if (area)
        area->installEventFilter(this);
    Invalidate();
}

void TListWindow::SetAlign(TAlign side)
{
    // Any side other than left or right means not aligned.
    align_ = side == alLeft || side == alRight ? side : alNone;
    Place();
}

void TListWindow::TabAreaResized(int mainWindowWidth)
{
    // A 1000-pixel main window allows at most 900 pixels.
    SetMaxWidth(mainWindowWidth - 100);
    SetMinWidth(300);
    FitWidth(List->WidestItem);
    Invalidate();
}

void TListWindow::Invalidate()
{
    Place();
    update();
}

void TListWindow::Place()
{
    QWidget* parent = parentWidget();
    // setGeometry and the margin change both cause resize events that come back here; the flag
    // keeps those nested calls from placing again.
    if (!parent || placing_)
        return;
    placing_ = true;
    // The log's area in the parent's coordinates.
    QRect area = parent->rect();
    if (logArea_ && parent->isAncestorOf(logArea_))
        area = QRect(logArea_->mapTo(parent, QPoint(0, 0)), logArea_->size());
    const TAlign side = align_ != alNone ? align_ : GetAnchorAlign();
    if (side == alLeft)
        setGeometry(area.left(), area.top(), width(), area.height());
    else if (side == alRight)
        setGeometry(area.left() + area.width() - width(), area.top(), width(), area.height());
    // Aligned and shown, the window takes its width from the log's side.
    if (logArea_ && logArea_->layout()) {
        // The room is given back as soon as the window hides or stops being aligned: with alRight
        // and a 300-wide shown window, the log's right margin is 300, otherwise 0.
        const int room = align_ != alNone && !isHidden() ? width() : 0;
        logArea_->layout()->setContentsMargins(align_ == alLeft ? room : 0, 0, align_ == alRight ? room : 0, 0);
    }
    placing_ = false;
}

void TListWindow::showEvent(QShowEvent* event)
{
    classListBoxWindow<classQorCheckListBox>::showEvent(event);
    Place();
}

void TListWindow::hideEvent(QHideEvent* event)
{
    classListBoxWindow<classQorCheckListBox>::hideEvent(event);
    Place();
}

void TListWindow::resizeEvent(QResizeEvent* event)
{
    classListBoxWindow<classQorCheckListBox>::resizeEvent(event);
    Place();
}

void TListWindow::FitWidth(int width)
{
    classCustomListBoxWindow::FitWidth(width);
    Place();
}

void TListWindow::Send(const std::string& text)
{
    if (SelectCharacters)
        SelectCharacters->SendToActive(text + "\n");
}

void TListWindow::Show()
{
    show();
    raise();
    Place();
}

void TListWindow::Hide()
{
    // Asked before hide, since hiding moves the focus out of the window.
    QWidget* focus = window()->focusWidget();
    const bool heldFocus = focus && isAncestorOf(focus);
    hide();
    Place();
    if (heldFocus && OnHiddenWithFocus)
        OnHiddenWithFocus();
}

void TListWindow::SetMoreEnabled(bool enabled)
{
    more_->setEnabled(enabled);
}

void TListWindow::Ok()
{
    std::string answer;
    int first = 0;
    for (int i = 0; i < List->Count(); ++i) {
        if (!List->Checked(i))
            continue;
        // Entries are numbered from 1: ticked rows 1 and 4 give "2 5 ".
        const int n = i + 1;
        if (first == 0)
            first = n;
        // Neither hides the window nor sends the numbers collected before it.
        if (n == moreTag_) {
            // The next page: the numbers ticked so far wait for it.
            Send(std::to_string(n));
            return;
        }
        answer += std::to_string(n) + " ";
    }
    // The first ticked entry is the previous page's More entry: ask for that page again
    // and let the list mode swallow the one list it brings.
    if (first != 0 && moreTag_ == first + 9) {
        if (SelectCharacters)
            if (classCharacter* active = SelectCharacters->Active())
                active->common->listMode->SetCancelCount(1);
        Send(std::to_string(first));
    }
    Send(answer.empty() ? std::string(".") : answer);
    Hide();
}

void TListWindow::Cancel()
{
    Send(".");
    Hide();
}

void TListWindow::More()
{
    // Disabled before sending, so a second click cannot ask for the same page twice.
    more_->setEnabled(false);
    Send(std::to_string(moreTag_));
}

void TListWindow::Export()
{
    classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
    if (!active)
        return;
    // Only Exception is shown to the player; other throws leave this method.
    try {
        // Into the program folder, whatever the process's current folder is.
        active->common->listMode->ExportList((Config ? Config->ProgramFolder : std::string()) + ExportFileName);
    } catch (const Exception& e) {
        Platform::Ui().ShowMessage(e.Message(), "Karvel", Platform::MessageIcon::Error, Platform::MessageButtons::Ok);
    }
}

}  // namespace Qor
