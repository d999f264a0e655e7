// Karvel: the client program. It takes no command line of its own (Qt's options aside); the
// program folder is the folder of the executable, or the one KARVEL_ROOT names.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "foundation/ErrorReport.h"
#include "platform/qt/QtTranslations.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // A crash leaves its short report on standard error before the process dies.
    ErrorReport::InstallFatalSignalHandler();
    QApplication app(argc, argv);
    Platform::InstallQtJapanese();
    const int exitCode = Qor::ClientStartUp::Run(app);
    // Everything is written. Work the shut-down could not end (a picture still decoding, a
    // connection thread that did not stop in time) is abandoned: the process ends without
    // waiting for it or destroying what it uses.
    if (Qor::ClientStartUp::WorkLeftRunning()) {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}
