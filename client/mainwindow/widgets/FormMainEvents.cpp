// The main window's side of connect-all, of the application's activation and minimising, of
// the computer's suspend and resume, and of the Safety panel of the status bar.
#include "client/mainwindow/widgets/FormMain.h"

#include "client/characters/CommonData.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/PosMemory.h"
#include "client/log/HtmlLog.h"
#include "client/log/widgets/TextWindows.h"
#include "client/map/ImageStore.h"
#include "client/mainwindow/Music.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/WindowCommands.h"
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/Docking.h"
#include "client/mainwindow/widgets/LogindPower.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"
#include "controls/widgets/OwnedWindow.h"
#include "controls/widgets/SEdit.h"
#include "platform/Cp932.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace Qor {

namespace {

// The pause of connect-all on the UI thread's loop.
class TQtAllOpenTimer final : public TAllOpenTimer {
public:
    TQtAllOpenTimer()
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);  // a coarse timer may end the pause early
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (onTimer)
                onTimer();
        });
    }
    void Start(int milliseconds) override { timer_.start(milliseconds); }
    void Stop() override { timer_.stop(); }

private:
    QTimer timer_;
};

// A question of ours that is open: a modal window, shown.
bool OpenQuestion(const QWidget* window)
{
    return window->isWindow() && window->isModal() && window->isVisible();
}

// The window's minimise and restore, and the Safety panel's drawing and clicks.
class TFormMainEventFilter final : public QObject {
public:
    TFormMainEventFilter(TFormMain& form, QLabel* safety) : QObject(&form), form_(form), safety_(safety)
    {
        form.installEventFilter(this);
        if (safety)
            safety->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &form_) {
            if (event->type() == QEvent::WindowStateChange)
                WindowStateChanged();
            return false;
        }
        if (watched != safety_)
            return false;
        switch (event->type()) {
        case QEvent::Paint: {
            QPainter canvas(safety_);
            form_.StatusBarDrawPanel(canvas);
            return true;
        }
        case QEvent::MouseButtonPress:
            form_.StatusBarMouseDown(static_cast<QMouseEvent*>(event)->position().toPoint());
            return true;
        case QEvent::MouseButtonRelease:
            form_.StatusBarMouseUp(static_cast<QMouseEvent*>(event)->position().toPoint());
            return true;
        default:
            return false;
        }
    }

private:
    void WindowStateChanged()
    {
        const bool minimized = form_.isMinimized();
        if (minimized && !wasMinimized_) {
            wasMinimized_ = true;
            form_.ApplicationEventsMinimize();
        } else if (!minimized && wasMinimized_) {
            wasMinimized_ = false;
            form_.ApplicationEventsRestore();
        }
    }

    TFormMain& form_;
    QLabel* safety_;
    bool wasMinimized_ = false;
};

// The windows that the main window owns: its top-level children, menus and tool tips aside.
std::vector<QWidget*> OwnedWindows(const TFormMain& form)
{
    std::vector<QWidget*> owned;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == &form || !window->isWindow() || window->parentWidget() != &form)
            continue;
        const Qt::WindowType type = window->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip)
            continue;
        owned.push_back(window);
    }
    return owned;
}

// The first question of the Safety button.
WindowCommands::TSafetyChoice AskSafetyChoice(QWidget* parent)
{
    QMessageBox box(QMessageBox::Question, QString::fromUtf8("Karvel 安心ボタン"), QString::fromUtf8("表示位置・設定を初期化します。\nどちらを初期化しますか？"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("AskSafetyChoice"));
    const struct {
        QMessageBox::StandardButton button;
        const char* caption;
        const char* hint;
    } relabel[] = {
        {QMessageBox::Yes, "表示位置(&D)", "表示位置を初期化して再起動する。"},
        {QMessageBox::No, "設定(&C)", "設定を初期化して再起動する。"},
        {QMessageBox::Ok, "両方(&B)", "表示位置・設定の両方を初期化して再起動する。"},
    };
    for (const auto& r : relabel) {
        QAbstractButton* button = box.button(r.button);
        button->setText(QString::fromUtf8(r.caption));
        button->setToolTip(QString::fromUtf8(r.hint));
    }
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    using C = WindowCommands::TSafetyChoice;
    if (clicked == box.button(QMessageBox::Yes))
        return C::Positions;
    if (clicked == box.button(QMessageBox::No))
        return C::Settings;
    if (clicked == box.button(QMessageBox::Ok))
        return C::Both;
    return C::Nothing;
}

// The second question: only OK goes on.
bool ConfirmSafetyReset(QWidget* parent, WindowCommands::TSafetyChoice choice)
{
    QMessageBox box(QMessageBox::Question, QString::fromUtf8("Karvel 安心ボタン"),
                    TextWindows::Text(WindowCommands::SafetyConfirmText(choice)),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("ConfirmSafetyReset"));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

} // namespace

// ---- set-up (the end of FormCreate) ---------------------------------------------------------

void TFormMain::ConnectApplicationEvents()
{
    // Connect-all over the open characters.
    if (SelectCharacters) {
        allOpen_ = std::make_unique<classAllOpen>(SelectCharactersTargets(*SelectCharacters),
                                                  std::make_unique<TQtAllOpenTimer>());
        allOpen_->OnRunningChanged = [this](bool running) {
            allOpenRunning_ = running;
            // The command bar and the File and Character menus wait for the run's end.
            if (DockingControl)
                DockingControl->SetConnectAllRunning(running);
            if (allOpenHook_)
                allOpenHook_(running);
        };
    }
    // Activation and deactivation of the whole application.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (closing_)
            return;
        const bool active = state == Qt::ApplicationActive;
        if (active == appWasActive_)
            return;
        appWasActive_ = active;
        if (active)
            ApplicationEventsActivate();
        else
            ApplicationEventsDeactivate();
    });
    appWasActive_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
    // Minimise and restore; the Safety panel.
    QLabel* safety = SafetyPanel();
    if (safety) {
        safety->setFixedWidth(38);
        safety->setToolTip(QString());
    }
    new TFormMainEventFilter(*this, safety);
    // The window of ours that last had the keyboard, for the restore to give it back.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
        if (!focus || isMinimized())
            return;
        BringBackQuestion();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->windowHandle() == focus && window->windowType() != Qt::Popup &&
                window->windowType() != Qt::ToolTip)
                keyboardWindow_ = window;
    });
    connect(splitter_, &QSplitter::splitterMoved, this, [this](int, int) { SplitterMoved(); });
    // The commands of this file.
    if (commands_) {
        commands_->SetWindowHandler(TActionId::AllOpen, [this] { AllOpenExecute(); });
        commands_->SetWindowHandler(TActionId::SafetyButton, [this] { SafetyButton(); });
    }
    // The computer's suspend and resume.
    SetPowerSource(MakeLogindPowerSource());
}

// ---- connect-all ------------------------------------------------------------------------------

void TFormMain::AllOpenExecute()
{
    if (allOpen_ && !closing_)
        allOpen_->AllOpenExecute();
}

// ---- the application's events ---------------------------------------------------------------

void TFormMain::ReturnToApplication()
{
    if (SelectCharacters && SelectCharacters->Active()) {
        if (config_.Automation->AutoChatModeDeactivate.load())
            SelectCharacters->SendToActive("#enter-win\n#map\n");
        Music::ApplicationActivated(config_);
    }
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
}

void TFormMain::ApplicationEventsActivate()
{
    if (!(minimizedByApp_ && isMinimized()))
        ReturnToApplication();
    minimizedByApp_ = false;
    BringBackQuestion();
    switch (config_.Automation->AutoFocusByAppActivate.load()) {
    case 1:
        editDummy_->setFocus(Qt::ActiveWindowFocusReason);
        break;
    case 2:
        inputEdit_->setFocus(Qt::ActiveWindowFocusReason);
        activateWindow();
        break;
    default:
        break;
    }
}

void TFormMain::BringBackQuestion()
{
    // A question minimised on its own (by a window manager that leaves its owners on the screen)
    // while the game is on the screen comes back and takes the keyboard: every other window
    // waits for its answer, so the game would stay locked behind a window the player cannot see.
    QWidget* question = QApplication::activeModalWidget();
    if (!question || !question->isVisible() || !question->isMinimized() || isMinimized())
        return;
    OwnedWindow::ShowWithoutActivating(question);
    question->activateWindow();
}

void TFormMain::ApplicationEventsDeactivate()
{
    classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
    if (!active)
        return;
    if (config_.Automation->AutoChatModeDeactivate.load())
        SelectCharacters->SendToActive("#leave-win\n\n");
    Music::ApplicationDeactivated(config_);
    if (active->common && active->common->htmlLog)
        active->common->htmlLog->ApplyFilePolicy(true);
}

void TFormMain::ApplicationEventsMinimize()
{
    // What the minimise takes away comes back with the restore.
    hiddenByMinimize_.clear();
    minimizedByMinimize_.clear();
    // An open question is never hidden (hiding a dialog ends it as cancelled, with what was
    // typed): it is minimised with the game, and so are the windows it stands on, whichever
    // window owns it.
    std::vector<QWidget*> kept;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!OpenQuestion(window))
            continue;
        for (QWidget* w = window; w && w != this; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
            if (std::find(kept.begin(), kept.end(), w) == kept.end())
                kept.push_back(w);
    }
    std::vector<QWidget*> owned = OwnedWindows(*this);
    for (auto it = owned.rbegin(); it != owned.rend(); ++it)
        if ((*it)->isVisible() && std::find(kept.begin(), kept.end(), *it) == kept.end()) {
            hiddenByMinimize_.emplace_back(*it);
            (*it)->hide();
        }
    for (QWidget* window : kept)
        if (window->isVisible()) {
            minimizedByMinimize_.emplace_back(window);
            if (!window->isMinimized())
                window->setWindowState(window->windowState() | Qt::WindowMinimized);
        }
    minimizedByApp_ = true;
}

void TFormMain::ApplicationEventsRestore()
{
    if (restoring_)
        return;
    // The windows come back in their normal state and leave the keyboard to the main window,
    // where the player left it. A window manager that minimised them with their owner (openbox
    // minimises a window's whole group) leaves them minimised to Qt: shown so, they would be
    // mapped iconic, and a window manager that minimises a group with any of its windows would
    // take the main window away again at once.
    TFormMap* map = MapCommands::FormMap();
    for (const QPointer<QWidget>& window : hiddenByMinimize_)
        if (window && window != map)
            OwnedWindow::ShowWithoutActivating(window);
    hiddenByMinimize_.clear();
    // The windows made while the game was minimised (a private window for a new sender).
    for (QWidget* window : OwnedWindows(*this))
        if (OwnedWindow::WaitsForOwnersRestore(window)) {
            OwnedWindow::StopWaitingForOwnersRestore(window);
            if (window != map && !window->isVisible())
                OwnedWindow::ShowWithoutActivating(window);
        }
    // The questions open at the minimise, after the windows they stand on, in their normal
    // state (a window manager may have minimised any of them).
    for (auto it = minimizedByMinimize_.rbegin(); it != minimizedByMinimize_.rend(); ++it)
        if (*it && (*it)->isVisible())
            OwnedWindow::ShowWithoutActivating(*it);
    minimizedByMinimize_.clear();
    if (map) {
        const QAction* dispMap = commands_ ? commands_->Action(TActionId::DispMap) : nullptr;
        if (dispMap && dispMap->isChecked())
            OwnedWindow::ShowWithoutActivating(map);
        else
            map->hide();
    }
    // Its own restore must not come back here.
    restoring_ = true;
    ReturnToApplication();
    restoring_ = false;
    minimizedByApp_ = false;
    // The keyboard goes back where the player left it (a window manager may give it to a
    // window shown again); an open question has it, since every other window waits for it.
    QWidget* keyboard = keyboardWindow_ && keyboardWindow_->isVisible() ? keyboardWindow_.data() : this;
    if (QWidget* question = QApplication::activeModalWidget(); question && question->isVisible())
        keyboard = question;
    keyboard->activateWindow();
}

void TFormMain::SplitterMoved()
{
    for (QWidget* child : tabControl_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->update();
}

// ---- power ----------------------------------------------------------------------------------

void TFormMain::SetPowerSource(std::unique_ptr<TPowerSource> source)
{
    power_.reset();
    if (!source)
        return;
    classPowerPolicy::TActions actions;
    actions.powerSuspend = [this] { return config_.Other->PowerSuspend.load(); };
    actions.powerResume = [this] { return config_.Other->PowerResume.load(); };
    actions.forceCloseAll = [] {
        if (SelectCharacters)
            WindowCommands::AllForceClose(*SelectCharacters);
    };
    actions.connectAll = [this] { AllOpenExecute(); };
    power_ = std::make_unique<classPowerPolicy>(std::move(source), std::move(actions));
    power_->Apply();
}

void TFormMain::ApplyPowerSettings()
{
    if (power_)
        power_->Apply();
}

// ---- the Safety panel -------------------------------------------------------------------------

void TFormMain::StatusBarDrawPanel(QPainter& canvas)
{
    if (!ImageStore)
        return;
    const classBitBltList& cells = ImageStore->StatusBarImage();
    cells.DrawToCanvas(canvas, 0, 0, safetyPressed_ ? 7 : 5);
    cells.DrawToCanvas(canvas, 18, 0, safetyPressed_ ? 8 : 6);
}

namespace {

// Inside the panel: 0 < x < its width and 2 < y < the status bar's height (bar coordinates).
bool InSafetyPanel(const QLabel* panel, const QPoint& at)
{
    const QWidget* bar = panel->parentWidget();
    const QPoint inBar = panel->mapTo(bar, at);
    return at.x() > 0 && at.x() < panel->width() && inBar.y() > 2 && inBar.y() < bar->height();
}

} // namespace

void TFormMain::StatusBarMouseDown(const QPoint& at)
{
    QLabel* panel = SafetyPanel();
    if (!panel || !InSafetyPanel(panel, at))
        return;
    safetyPressed_ = true;
    panel->update();
}

void TFormMain::StatusBarMouseUp(const QPoint& at)
{
    QLabel* panel = SafetyPanel();
    if (!panel)
        return;
    const bool wasPressed = safetyPressed_;
    safetyPressed_ = false;
    panel->update();
    if (wasPressed && InSafetyPanel(panel, at) && commands_)
        commands_->Action(TActionId::SafetyButton)->trigger();
}

void TFormMain::SafetyButton()
{
    const WindowCommands::TSafetyChoice choice = AskSafetyChoice(this);
    if (choice == WindowCommands::TSafetyChoice::Nothing || !ConfirmSafetyReset(this, choice))
        return;
    WindowCommands::SafetyReset(choice, PosMemory.get(), config_);
    // The new copy starts at the very end of the shut-down, once this one no longer serves.
    ClientStartUp::RequestRestart();
    close();
}

} // namespace Qor
