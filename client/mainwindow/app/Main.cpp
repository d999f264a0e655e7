// Karvel: the client program. It takes no command line of its own (Qt's options aside); the
// program folder is the folder of the executable, or the one KARVEL_ROOT names.
#include "client/log/widgets/PictureDecode.h"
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
    // Everything is written and every window is gone. A picture still decoding (a decoder
    // cannot be stopped half way) is abandoned: the process ends without waiting for it.
    if (Qor::TPictureDecodeGate::AnyUnderWay()) {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}
