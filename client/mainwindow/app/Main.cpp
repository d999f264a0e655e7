// Karvel: the client program. It takes no command line of its own (Qt's options aside); the
// program folder is the folder of the executable, or the one KARVEL_ROOT names.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "foundation/ErrorReport.h"
#include "platform/qt/QtTranslations.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // A crash leaves its short report on standard error before the process dies.
    ErrorReport::InstallFatalSignalHandler();
    QApplication app(argc, argv);
    Platform::InstallQtJapanese();
    // (Work the shut-down could not end makes Run end the process itself.)
    return Qor::ClientStartUp::Run(app);
}
