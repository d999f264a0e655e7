// vensar-installer: the package's program. The helper role for extension modules is taken
// before anything else; then the setup, preview or uninstall run of the command line.
#include "installer/core/Extensions.h"
#include "installer/core/InstallerState.h"
#include "installer/core/Paths.h"
#include "installer/core/StampSlot.h"
#include "installer/core/SystemInfo.h"
#include "installer/widgets/InstallerMain.h"
#include "installer/widgets/MessageBoxes.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtTranslations.h"

#include <QApplication>
#include <QStringList>

#include <climits>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (const int helper = Installer::RunExtensionHelperIfAsked(); helper >= 0)
        return helper;
    // The slots must be in every installer program, read or not.
    (void)Installer::ProgramStampSlots();

    QApplication app(argc, argv);
    // The wizard is Japanese, and so are Qt's own texts in it (editing menus, standard buttons).
    Platform::InstallQtJapanese();
    // The command line: what QApplication left, joined by single blanks.
    QStringList args = QApplication::arguments();
    args.removeFirst();
    const std::string commandLine = args.join(QLatin1Char(' ')).toStdString();

    char self[PATH_MAX] = {};
    if (::realpath("/proc/self/exe", self) == nullptr)
        return 1;
    const auto program = Installer::Cp932Path(self);
    if (!program)
        return 1;
    Installer::State().ProgramPath = *program;

    Platform::QtDispatcher dispatcher;
    Installer::QtMessageBoxes boxes(dispatcher);
    Installer::InstallBoxes(&boxes);
    // A command line without a code page 932 form is still a command line: it runs the checks only.
    const std::string line = commandLine.empty() ? std::string() : Installer::Cp932Path(commandLine).value_or("?");
    const int code = Installer::RunInstaller(line, dispatcher);
    Installer::InstallBoxes(nullptr);
    Installer::RemoveTempFolder();
    return code;
}
