// KarvelNewCharacter: registers a new character with the running client. It runs from the
// client's bin/ folder (or $KARVEL_ROOT/bin/) and takes no arguments.
#include "foundation/ErrorReport.h"
#include "newcharacter/Wizard.h"
#include "newcharacter/widgets/Form1.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtTranslations.h"
#include "platform/qt/QtUiHooks.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv)
{
    ErrorReport::InstallFatalSignalHandler();
    QApplication app(argc, argv);
    Platform::InstallQtJapanese();
    QApplication::setApplicationName(QStringLiteral("KarvelNewCharacter"));
    Platform::QtDispatcher dispatcher;
    Platform::Dispatcher::Install(&dispatcher);
    auto previousHooks = Platform::InstallUiHooks(std::make_unique<Platform::QtUiHooks>(dispatcher));

    int status = 0;
    try {
        // The client's folder becomes the program folder first, so the pattern library, the
        // character folders and resist.ini are found where the client finds them.
        const std::string root = KarvelNewCharacter::RootFolderOf(Platform::Fs::CompanionFolder());
        Platform::Fs::SetProgramFolder(root);
        KarvelNewCharacter::TForm1 form(root);
        if (form.FormCreate()) {
            form.show();
            status = app.exec();
        }
    } catch (const std::exception& e) {
        std::cerr << "KarvelNewCharacter: " << Platform::Cp932::ToDisplay(e.what()) << "\n";
        Platform::Ui().ShowMessage(e.what(), KarvelNewCharacter::MessageCaption(), Platform::MessageIcon::Error,
                                   Platform::MessageButtons::Ok);
        status = 1;
    }
    Platform::InstallUiHooks(std::move(previousHooks));
    Platform::Dispatcher::Install(nullptr);
    return status;
}
