// Datrova: the viewer and editor of the client's data tables. It runs from the client's bin/
// folder; the first argument that is not empty and does not begin with '-' is opened at start.
#include "datrova/Folders.h"
#include "datrova/widgets/Form1.h"
#include "foundation/ErrorReport.h"
#include "platform/Fs.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtTranslations.h"
#include "platform/qt/QtUiHooks.h"

#include <QApplication>

int main(int argc, char** argv)
{
    ErrorReport::InstallFatalSignalHandler();
    QApplication app(argc, argv);
    Platform::InstallQtJapanese();
    Platform::QtDispatcher dispatcher;
    Platform::Dispatcher::Install(&dispatcher);
    auto previousHooks = Platform::InstallUiHooks(std::make_unique<Platform::QtUiHooks>(dispatcher));

    const Datrova::TFolders folders = Datrova::FoldersFor(Platform::Fs::CompanionFolder());
    // The pattern library and the client are found from the client's folder, as the client finds them.
    Platform::Fs::SetProgramFolder(folders.ClientFolder);

    Datrova::TForm1 form(folders, std::shared_ptr<Datrova::TClientLink>(Datrova::MakeSocketLink(folders.ClientFolder)));
    form.show();
    form.OpenCommandLine(QCoreApplication::arguments().mid(1));
    const int result = app.exec();
    Platform::InstallUiHooks(std::move(previousHooks));
    Platform::Dispatcher::Install(nullptr);
    return result;
}
