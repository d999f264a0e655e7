// Datrova: the viewer and editor of the client's data tables. It runs from the client's bin/
// folder; the first argument that is not empty and does not begin with '-' is opened at start.
#include "datrova/Folders.h"
#include "datrova/widgets/Form1.h"
#include "foundation/ErrorReport.h"
#include "platform/Fs.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtUiHooks.h"

#include <QApplication>

int main(int argc, char** argv)
{
    ErrorReport::InstallFatalSignalHandler();
    QApplication app(argc, argv);
    Platform::QtDispatcher dispatcher;
    Platform::Dispatcher::Install(&dispatcher);
    auto previousHooks = Platform::InstallUiHooks(std::make_unique<Platform::QtUiHooks>(dispatcher));

    const Datrova::TFolders folders = Datrova::FoldersFor(Platform::Fs::CompanionFolder());
    // The pattern library and the client are found from the client's folder, as the client finds them.
    Platform::Fs::SetProgramFolder(folders.ClientFolder);

    std::vector<std::string> arguments;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        try {
            arguments.push_back(Platform::Fs::FromNative(args[i].toStdString()));
        } catch (const std::exception&) {
            arguments.push_back(std::string());   // a name without a code page 932 form opens nothing
        }
    }

    Datrova::TForm1 form(folders, std::shared_ptr<Datrova::TClientLink>(Datrova::MakeSocketLink()));
    form.show();
    if (const std::optional<std::string> file = Datrova::FileArgument(arguments))
        form.OpenFile(*file);
    const int result = app.exec();
    Platform::InstallUiHooks(std::move(previousHooks));
    Platform::Dispatcher::Install(nullptr);
    return result;
}
