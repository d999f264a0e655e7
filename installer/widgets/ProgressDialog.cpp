/*
 * Builds the install or uninstall progress dialog and its moving bar, and carries a worker
 * thread's reports onto the UI thread. Status, DetailId and End are queued with Post, and each
 * queued call is skipped once the dialog has been destroyed. DetailText instead goes through the
 * dispatcher. Closing waits on ended_: done, closeEvent and Enter do nothing until End has run,
 * and reject turns Esc into Cancel. The constructor records the dialog as the state's
 * ProgressWindow, and the destructor clears that entry.
 */
#include "installer/widgets/ProgressDialog.h"

#include "installer/core/Messages.h"
#include "installer/widgets/DialogUnits.h"
#include "platform/Dispatcher.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>

namespace Installer {

namespace {
std::function<void(ProgressDialog&)>& OpenObserver()
{
    // One observer for the whole process, empty until a test sets one; showEvent calls it while
    // the dialog has not yet been placed.
    static std::function<void(ProgressDialog&)> observer;
    return observer;
}
} // namespace

void ProgressDialog::SetOpenObserver(std::function<void(ProgressDialog&)> observer)
{
    // Passing an empty function turns the notification off, because showEvent tests the observer
    // before calling it.
    OpenObserver() = std::move(observer);
}

ProgressBarWidget::ProgressBarWidget(QWidget* parent) : QWidget(parent)
{
    // Precise timing keeps the bar's steps close to the interval that Configure sets.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        // Each timeout advances the model one tick and repaints at once, without waiting for a
        // scheduled update.
        model_.Tick();
        repaint();
    });
}

void ProgressBarWidget::Configure(int intervalMs, int blockCount, int step)
{
    // The block layout takes the widget's current size, so Configure has to run after the geometry
    // is set; the dialog's constructor calls it after setGeometry.
    model_.SetBlockCount(blockCount, {0, 0, width(), height()});
    model_.SetStep(step);
    model_.SetInterval(intervalMs);
    // A disabled bar stays still; changeEvent starts it when it becomes enabled.
    if (isEnabled())
        Start();
}

void ProgressBarWidget::Start()
{
    // Starting a QTimer that is already running restarts it, so calling Start twice does not
    // double the tick rate.
    timer_.start(model_.Interval());
    model_.SetRunning(true);
}

void ProgressBarWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Only changes to the enabled state start or stop the timer.
    if (event->type() != QEvent::EnabledChange)
        return;
    if (isEnabled()) {
        Start();
    } else {
        timer_.stop();
        model_.SetRunning(false);
        // Repaints once so the stopped state shows without waiting for another event.
        repaint();
    }
}

void ProgressBarWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, palette().button());
    // The sunken edge.
    p.setPen(palette().dark().color());
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(palette().light().color());
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    // Two pixels in from each side, so the four edge lines stay visible around the trough.
    const QRect inner = r.adjusted(2, 2, -2, -2);
    QLinearGradient back(inner.topLeft(), inner.bottomLeft());
    back.setColorAt(0, QColor(192, 192, 192));
    back.setColorAt(1, QColor(240, 240, 240));
    p.fillRect(inner, back);
    // Nothing is drawn when the model gives no bar, or a bar with no width.
    if (const auto bar = model_.Bar(); bar && bar->right > bar->left) {
        // The model's right and bottom are exclusive: a bar with left 10 and right 20 covers
        // pixels 10 through 19.
        const QRect b(QPoint(bar->left, bar->top), QPoint(bar->right - 1, bar->bottom - 1));
        QLinearGradient g(b.topLeft(), b.bottomLeft());
        g.setColorAt(0, QColor(204, 236, 255));
        g.setColorAt(1, QColor(33, 67, 169));
        p.fillRect(b, g);
    }
}

ProgressDialog::ProgressDialog(QWidget* frame, Platform::Dispatcher& dispatcher)
    : QDialog(frame), dispatcher_(dispatcher), frame_(frame), alive_(std::make_shared<std::atomic<bool>>(true))
{
    setFont(DialogFont());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    const DialogUnits du(font());
    setFixedSize(du.X(258), du.Y(78));
    // A nonzero UninstallMode selects the uninstall title and texts and leaves out the Cancel
    // button.
    const bool uninstall = State().UninstallMode != 0;
    setWindowTitle(uninstall ? QStringLiteral("アンインストール実行中") : QStringLiteral("インストール実行中"));
    status_ = new QLabel(Show(LoadText(uninstall ? 2401 : 2341)), this);
    status_->setGeometry(du.Rect(8, 8, 244, 8));
    detail_ = new QLabel(Show(LoadText(uninstall ? 2402 : 2397)), this);
    detail_->setGeometry(du.Rect(8, 22, 244, 8));
    bar_ = new ProgressBarWidget(this);
    bar_->setGeometry(du.Rect(7, 42, 244, 10));
    // Only the install dialog has a Cancel button, so cancel_ stays null otherwise, and Status,
    // Cancel and reject check it before use.
    if (!uninstall) {
        cancel_ = new QPushButton(QStringLiteral("中止する"), this);
        cancel_->setGeometry(du.Rect(105, 58, 50, 14));
        // Not auto-default, so Enter cannot press it; keyPressEvent also swallows Enter.
        cancel_->setAutoDefault(false);
        QObject::connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
    }
    // The bar ticks every 100 ms over 9 blocks with a step of 2. This call comes after setGeometry
    // because the model's layout uses the widget size.
    bar_->Configure(100, 9, 2);
    State().ProgressWindow = this;
}

ProgressDialog::~ProgressDialog()
{
    *alive_ = false;
    // Cleared only if the entry still names this dialog, so a newer dialog's entry is left alone.
    if (State().ProgressWindow == this)
        State().ProgressWindow = nullptr;
}

void ProgressDialog::Post(std::function<void()> call)
{
    // The lambda keeps its own copy of the shared flag, so the flag outlives the dialog and the
    // queued call can still test it.
    auto alive = alive_;
    QMetaObject::invokeMethod(
        this,
        [alive, call = std::move(call)] {
            if (*alive)
                call();
        },
        Qt::QueuedConnection);
}

void ProgressDialog::Status(int textId)
{
    Post([this, textId] {
        status_->setText(Show(LoadText(textId)));
        // Status 2344 is the one report that also resets the detail line, to text 2399, and turns
        // Cancel off.
        if (textId == 2344) {
            detail_->setText(Show(LoadText(2399)));
            if (cancel_)
                cancel_->setEnabled(false);
        }
    });
}

void ProgressDialog::DetailId(int textId)
{
    Post([this, textId] { detail_->setText(Show(LoadText(textId))); });
}

void ProgressDialog::DetailText(const std::string& text)
{
    try {
        // Per the header, this report waits until the label is set, which is what makes capturing
        // text by reference valid. A stopped dispatcher throws EDispatcherStopped; it is caught so
        // the worker carries on.
        dispatcher_.Invoke([this, &text] {
            detail_->setText(Show(text));
            if (detailObserver_)
                detailObserver_(text);
        });
    } catch (const Platform::EDispatcherStopped&) {
    }
}

void ProgressDialog::End(int endCode)
{
    Post([this, endCode] {
        ended_ = true;
        // ended_ is set first so that the overridden done lets the call through. Only the low 16
        // bits become exec's result: an end code of 0x10002 gives 2.
        QDialog::done(endCode & 0xFFFF);
    });
}

void ProgressDialog::Cancel()
{
    // The abort is raised in the shared state for the worker to act on; the dialog stays open
    // until the worker calls End.
    State().Abort();
    if (cancel_)
        cancel_->setEnabled(false);
    // Shows text 2599 until the worker's next status report replaces it.
    status_->setText(Show(LoadText(2599)));
}

void ProgressDialog::done(int result)
{
    // Only the worker's end closes the dialog.
    if (ended_)
        QDialog::done(result);
}

// Nothing happens once the dialog has ended, or after Cancel has disabled the button, so repeated
// Esc presses raise the abort only once.
void ProgressDialog::reject()
{
    // Esc: the same as the Cancel button, which the uninstall dialog does not have.
    if (!ended_ && (!cancel_ || cancel_->isEnabled()))
        Cancel();
}

void ProgressDialog::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter are consumed here so that QDialog's default-button handling never runs.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ProgressDialog::closeEvent(QCloseEvent* event)
{
    // Close requests from the window system are refused until End has run.
    if (!ended_)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void ProgressDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The observer sees the dialog before it is moved.
    if (!placed_ && OpenObserver())
        OpenObserver()(*this);
    // Placement happens once and only over a frame; with a null frame, placed_ never becomes true
    // and the observer is told on every show.
    if (placed_ || !frame_)
        return;
    placed_ = true;
    const QPoint origin = frame_->mapToGlobal(QPoint(0, 0));
    // Centred across the frame and 80 pixels below its top: a 500-wide frame at x 100 with a
    // 300-wide dialog gives x 200.
    move(origin.x() + (frame_->width() - width()) / 2, origin.y() + 80);
}

} // namespace Installer
