// KarvelUpdate: checks, downloads and installs the client's data updates.
//   KarvelUpdate [-c] [-a] [-w] [-u]
// Ends with status 1 when an update run did not complete (a source failed, unew.ini could not
// record it, or a cancel or a termination signal ended the run first).
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtTranslations.h"
#include "platform/qt/QtUiHooks.h"
#include "platform/qt/TerminationSignals.h"
#include "update/widgets/FormMain.h"

#include <QApplication>
#include <QDialog>

#include <cerrno>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    // The updater runs below normal priority; a refusal changes nothing.
    errno = 0;
    [[maybe_unused]] const int niceness = ::nice(5);

    QApplication app(argc, argv);
    Platform::InstallQtJapanese();
    QApplication::setApplicationName(QStringLiteral("KarvelUpdate"));
    QApplication::setQuitOnLastWindowClosed(false);

    Platform::QtDispatcher dispatcher;
    Platform::Dispatcher::Install(&dispatcher);
    auto previousHooks = Platform::InstallUiHooks(std::make_unique<Platform::QtUiHooks>(dispatcher));

    std::vector<std::string> arguments(argv + 1, argv + argc);
    int status = 0;
    try {
        KarvelUpdate::TFormMain form(KarvelUpdate::TSwitches::Parse(arguments), Platform::Fs::CompanionFolder(),
                                     dispatcher);
        QObject::connect(&form, &KarvelUpdate::TFormMain::Finished, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        // A signal also ends every message box that waits for its answer (the worker or the
        // close report waits for it in turn), and no new one opens.
        Platform::TTerminationSignals terminationSignals([&form] {
            form.Run().Interrupt();
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QDialog*>(window); box && box->isVisible())
                    box->done(QDialog::Rejected);
            form.CancelAndClose();
        });
        status = app.exec();
        // An update that placed or recorded less than it should ends with a failure status, as
        // its box (or standard error) says: also one that a signal ended midway.
        if (status == 0 && form.Run().RunIncomplete())
            status = 1;
    } catch (const std::exception& e) {
        std::cerr << "KarvelUpdate: " << Platform::Cp932::ToDisplay(e.what()) << "\n";
        Platform::Ui().ShowMessage(e.what(), "Karvel Update", Platform::MessageIcon::Error,
                                   Platform::MessageButtons::Ok);
        status = 1;
    }
    Platform::InstallUiHooks(std::move(previousHooks));
    Platform::Dispatcher::Install(nullptr);
    return status;
}
