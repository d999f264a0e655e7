/*
 * Builds the update window and drives one classUpdateRun through it, with this form as the run's
 * TUpdateView. A single-shot timer starts the run's start logic on worker_. The run's view calls
 * reach the widgets through the dispatcher: Invoke for actions, Call where a value comes back. A
 * close sets closing_ and cancels the run. It then polls ContinueClose every 10 ms, which joins
 * worker_, runs the close report on reporter_, joins that, and emits Finished.
 */
#include "update/widgets/FormMain.h"

#include "controls/widgets/WindowDockVcl.h"
#include "platform/Cp932.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <iostream>

namespace KarvelUpdate {

namespace {

// Converts CP932 text from the run into a QString for display, used for status and list text.
QString Q(const std::string& cp932)
{
    return QString::fromStdString(Platform::Cp932::ToDisplay(cp932));
}

} // namespace

TFormMain::TFormMain(TSwitches switches, std::string ownFolder, Platform::Dispatcher& dispatcher,
                     TUpdateLimits limits, int startDelayMs)
    : dispatcher_(dispatcher)
{
    // The run keeps this form as its view, so the destructor cancels it and joins both threads
    // before run_ goes away.
    run_ = std::make_unique<classUpdateRun>(switches, std::move(ownFolder), static_cast<TUpdateView&>(*this), limits);

    setWindowTitle(QStringLiteral("Karvel データ自動更新"));
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")});
    font.setPixelSize(12);
    setFont(font);
    resize(400, 400);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    UpdeteCheckListBox = new QListWidget(this);
    ButtonUpdate = new QPushButton(QStringLiteral("更新する(&U)"), this);
    ButtonUpdate->setDefault(true);
    // Update stays disabled until the run calls EnableUpdate.
    ButtonUpdate->setEnabled(false);
    ButtonCancel = new QPushButton(QStringLiteral("閉じる(&C)"), this);
    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonUpdate);
    buttons->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(UpdeteCheckListBox, 1);
    layout->addLayout(buttons);
    layout->addWidget(StatusBar);

    // Edges snap to the screen and to other windows.
    auto* windowDock = new TWindowDockVcl(this);
    windowDock->setObjectName(QStringLiteral("WindowDockVcl1"));
    windowDock->SetDockOtherWindow(true);

    connect(ButtonUpdate, &QPushButton::clicked, this, [this] { ButtonUpdateClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });

    timer1_ = new QTimer(this);
    timer1_->setSingleShot(true);
    connect(timer1_, &QTimer::timeout, this, [this] { Timer1Timer(); });
    timer1_->start(startDelayMs);

    closeWatch_ = new QTimer(this);
    // Started only by FormClose; polling lets the UI thread keep serving its loop instead of
    // blocking in a join.
    closeWatch_->setInterval(10);
    connect(closeWatch_, &QTimer::timeout, this, [this] { ContinueClose(); });
}

TFormMain::~TFormMain()
{
    // The run sees the cancel before the joins. Exceptions from joining are swallowed because a
    // throwing destructor would terminate the program.
    run_->Cancelled = true;
    for (Platform::ServedThread* thread : {&worker_, &reporter_}) {
        if (!thread->Joinable())
            continue;
        try {
            thread->JoinServing(dispatcher_);
        } catch (const std::exception&) {
        }
    }
}

void TFormMain::Timer1Timer()
{
    // A close before the timer fires leaves worker_ unstarted, so ContinueClose skips its join.
    if (closing_)
        return;
    worker_.Start([this](std::stop_token) { run_->StartLogic(); });
}

void TFormMain::ButtonUpdateClick()
{
    if (closing_ || !ButtonUpdate->isEnabled())
        return;
    // Disabling first means a second click or Enter cannot start another run until EnableUpdate
    // re-enables the button.
    ButtonUpdate->setEnabled(false);
    // The start logic's thread must be joined before worker_ is started again.
    if (worker_.Joinable())
        worker_.JoinServing(dispatcher_);
    worker_.Start([this](std::stop_token) {
        run_->RunUpdate();
        // RequestClose queues FormClose onto the UI thread, so this worker only has to return for
        // the close to proceed.
        RequestClose();
    });
}

void TFormMain::ButtonCancelClick()
{
    CancelAndClose();
}

void TFormMain::CancelAndClose()
{
    run_->Cancelled = true;
    FormClose();
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TFormMain::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        ButtonCancel->click();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && ButtonUpdate->isEnabled()) {
        ButtonUpdate->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormMain::FormClose()
{
    // FormClose can come from closeEvent, CancelAndClose and RequestClose; only the first call
    // acts.
    if (closing_)
        return;
    closing_ = true;
    timer1_->stop();
    hide();
    run_->Cancelled = true;
    closeWatch_->start();
    // The direct call lets a close with no running worker move on without waiting for the first
    // tick.
    ContinueClose();
}

void TFormMain::ContinueClose()
{
    // reporting_ marks the worker stage as done. For example, early ticks return while worker_
    // runs; a later tick joins it and starts the report; a final tick joins reporter_ and emits
    // Finished.
    if (!reporting_) {
        if (worker_.Joinable()) {
            if (!worker_.Finished())
                return;
            try {
                worker_.JoinServing(dispatcher_);
            } catch (const std::exception&) {
                // The worker's own failure does not stop the close.
            }
        }
        reporting_ = true;
        // The report runs even if the worker failed or never started.
        reporter_.Start([this](std::stop_token) { run_->CloseReport(); });
    }
    if (!reporter_.Finished())
        return;
    try {
        reporter_.JoinServing(dispatcher_);
    } catch (const std::exception&) {
    }
    closeWatch_->stop();
    // Lets callers that missed the signal poll IsFinished.
    finished_ = true;
    emit Finished();
}

// ---- the view, from the worker ----

void TFormMain::SetStatus(const std::string& text)
{
    dispatcher_.Invoke([&] { StatusBar->showMessage(Q(text)); });
}

void TFormMain::ShowForm()
{
    dispatcher_.Invoke([&] {
        // A ShowForm arriving after a close began does not bring the hidden window back.
        if (!closing_) {
            show();
            raise();
        }
    });
}

void TFormMain::AddSource(const std::string& title)
{
    dispatcher_.Invoke([&] {
        auto* item = new QListWidgetItem(Q(title), UpdeteCheckListBox);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    });
}

std::vector<bool> TFormMain::CheckedLines()
{
    // Returns one bool per row in row order; for example, three rows with the second unchecked
    // give {true, false, true}.
    return dispatcher_.Call([&] {
        std::vector<bool> checked;
        for (int i = 0; i < UpdeteCheckListBox->count(); ++i)
            checked.push_back(UpdeteCheckListBox->item(i)->checkState() == Qt::Checked);
        return checked;
    });
}

void TFormMain::EnableUpdate(bool enabled)
{
    // Once closing, Update stays disabled whatever the run asks.
    dispatcher_.Invoke([&] { ButtonUpdate->setEnabled(enabled && !closing_); });
}

void TFormMain::ShowMessage(const std::string& text, Platform::MessageIcon icon)
{
    // Decided on the UI thread, where a termination signal is handled: once one came, no new
    // box waits for an answer.
    dispatcher_.Invoke([&] {
        // In Quiet mode the text goes to stderr and no box is shown.
        if (run_->Quiet) {
            std::cerr << "KarvelUpdate: " << Platform::Cp932::ToDisplay(text) << "\n";
            return;
        }
        Platform::Ui().ShowMessage(text, "Karvel Update", icon, Platform::MessageButtons::Ok);
    });
}

void TFormMain::RequestClose()
{
    QMetaObject::invokeMethod(this, [this] { FormClose(); }, Qt::QueuedConnection);
}

} // namespace KarvelUpdate
