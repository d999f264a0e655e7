#include "client/mainwindow/widgets/ClientStartUp.h"

#include "client/characters/ListCharacters.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/MEdit.h"
#include "client/log/PrivMessage.h"
#include "client/log/widgets/FormMEdit.h"
#include "client/log/widgets/FormPriv.h"
#include "client/log/widgets/TextWindows.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/StatusBars.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/KeyStateFeeder.h"
#include "controls/widgets/SEdit.h"
#include "platform/Cp932.h"
#include "platform/Exception.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtUiHooks.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <memory>

namespace Qor::ClientStartUp {

namespace {

// The status texts' clear timer on the Qt event loop.
class TQtStatusTimer final : public TStatusTimer {
public:
    TQtStatusTimer()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (onTimer)
                onTimer();
        });
    }
    void Start(int milliseconds) override { timer_.start(milliseconds); }
    void Stop() override { timer_.stop(); }
    bool Enabled() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

int PrimaryScreenWidth()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

std::unique_ptr<TKeyStateFeeder> g_keyState;

} // namespace

TFormMain* Start()
{
    // 1. The process-wide objects, in their order.
    CreateSingletons(PrimaryScreenWidth, std::make_unique<TQtStatusTimer>());

    // 2. The application.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Karvel"));
    g_keyState = std::make_unique<TKeyStateFeeder>();

    // 3. The main window [and the map window, with its issue]. An exception of FormCreate
    // is shown and the start-up goes on without its remaining steps.
    auto* form = new TFormMain(*Config);
    try {
        form->FormCreate();
    } catch (const Exception& e) {
        Platform::Ui().ShowMessage(e.Message(), "Karvel", Platform::MessageIcon::Error, Platform::MessageButtons::Ok);
    }
    if (!ListCharacters)
        ListCharacters.reset(new classListCharacters(Config->MaxCharacterCount.load(), ""));

    // The text windows of the characters.
    TTextWindowServices services;
    services.mainWindow = form;
    services.positions = PosMemory.get();
    services.setMoveMode = [](bool moving) {
        if (StatusBars)
            StatusBars->SetMoveMode(moving);
    };
    classPrivMessage::SetWindowFactory(TFormPriv::Factory(services));
    classMEdit::SetWindowFactory(TFormMEdit::Factory(services));

    // 4. The focus in the input line.
    form->InputEdit()->setFocus(Qt::OtherFocusReason);
    // 5. The settings applied to the windows.
    Config->SetWindowHooks(form);
    Config->AfterLoad();
    // 6.
    PosMemory->AfterCreateForms();
    // 7. The tabs of the last session.
    form->RestoreTabSession();
    // [8. the tool bars: classDockingControl::SetupBars, with their issue]
    // 9. The window is shown; the caller runs the message loop.
    form->show();
    form->activateWindow();
    form->InputEdit()->setFocus(Qt::OtherFocusReason);
    return form;
}

void Finish()
{
    if (TFormMain* form = FormMain) {
        form->FormCloseQuery();
        delete form;
    }
    classPrivMessage::SetWindowFactory(nullptr);
    classMEdit::SetWindowFactory(nullptr);
    g_keyState.reset();
    FreeSingletons();
}

int Run(QApplication& app)
{
    Platform::QtDispatcher dispatcher;
    Platform::Dispatcher::Install(&dispatcher);
    auto previousHooks = Platform::InstallUiHooks(std::make_unique<Platform::QtUiHooks>(dispatcher));
    try {
        Start();
        app.exec();
    } catch (const Exception& e) {
        Platform::Ui().ShowMessage(e.Message(), "Karvel", Platform::MessageIcon::Error, Platform::MessageButtons::Ok);
    } catch (const std::exception& e) {
        Platform::Ui().ShowMessage(Platform::Cp932::FromUtf8(e.what()).value_or(e.what()), "Karvel",
                                   Platform::MessageIcon::Error, Platform::MessageButtons::Ok);
    }
    try {
        Finish();
    } catch (const std::exception& e) {
        Platform::Ui().ShowMessage(Platform::Cp932::FromUtf8(e.what()).value_or(e.what()), "Karvel",
                                   Platform::MessageIcon::Error, Platform::MessageButtons::Ok);
    }
    Platform::InstallUiHooks(std::move(previousHooks));
    dispatcher.Stop();
    Platform::Dispatcher::Install(nullptr);
    return 0;
}

} // namespace Qor::ClientStartUp
