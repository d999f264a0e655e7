#include "installer/widgets/InstallerMain.h"

#include "installer/core/FileLists.h"
#include "installer/core/InstallerState.h"
#include "installer/core/Messages.h"
#include "installer/core/Package.h"
#include "installer/core/Paths.h"
#include "installer/core/Startup.h"
#include "installer/core/SystemInfo.h"
#include "installer/widgets/TerminationWatch.h"
#include "installer/widgets/Wizard.h"
#include "platform/qt/DesktopOpener.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImageReader>
#include <QPixmap>
#include <QTimer>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace Installer {

// The pictures the build drew (BuiltInPictures.cpp, made by vensar-picturegen).
struct BuiltIn {
    const unsigned char* data;
    std::size_t size;
};
extern const BuiltIn LeftPicture, BannerPicture, IconPicture;

namespace {

// A picture by its content, whatever its file is called.
QImage LoadPicture(const std::string& path)
{
    const auto native = NativePath(path);
    if (!native)
        return {};
    QImageReader reader(QString::fromStdString(*native));
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

// Writes a resource into the private folder under `name`; answers its path or empty.
std::string WriteResourceFile(const QByteArray& bytes, const char* name)
{
    if (bytes.isEmpty())
        return {};
    const std::string path = TempFolder() + name;
    int err = 0;
    return WriteRecordFile(path, bytes.constData(), static_cast<std::size_t>(bytes.size()), err) == 0 ? path
                                                                                                       : std::string();
}

QByteArray ResourceOr(int number, int fallback)
{
    if (const auto r = ReadResource(State().ProgramPath, static_cast<std::uint32_t>(number)); r && !r->empty())
        return QByteArray(r->data(), static_cast<qsizetype>(r->size()));
    return BuiltInPicture(fallback);
}

std::string UserName()
{
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name)
        return pw->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

} // namespace

QByteArray BuiltInPicture(int number)
{
    const BuiltIn& p = number == 491 ? LeftPicture : number == 492 ? BannerPicture : IconPicture;
    return QByteArray::fromRawData(reinterpret_cast<const char*>(p.data), static_cast<qsizetype>(p.size));
}

namespace {

// The README's opener usually ends within moments; one that fails removes the README's copy,
// so its end is awaited for a short while. An opener still running then has a viewer that
// holds the file.
void WaitForReadmeViewer()
{
    // Not a local event loop: once the wizard, the last window, has closed, the application
    // has been told to quit, and a new loop would return at once.
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    tick.start(20);
    while (Platform::WatchedOpeners() > 0 && !elapsed.hasExpired(10000))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

int RunInstaller(const std::string& commandLine, Platform::Dispatcher& dispatcher)
{
    InstallerState& s = State();
    // A termination signal is a Cancel: the run ends through its own clean-up.
    TerminationWatch termination;
    // What killed runs left in the temporary folder (the expanded package, README copies) and
    // beside their targets; then this run's own folder, where it notes down what it makes
    // beside its targets, also when it uninstalls.
    RemoveAbandonedTemporaries();
    TempFolder();
    const StartMode mode = ModeOf(commandLine);
    s.OsCode = DetectOsVersion();
    s.CommandLine = commandLine;
    s.UserName = UserName();
    s.UninstallMode = 0;
    auto finish = [&] {
        StartupCleanUp();
        Pictures() = {};
        return 1;
    };

    if (mode == StartMode::Uninstall) {
        if (PrepareUninstall(commandLine) != 0)
            return finish();
        // The pictures the installation kept; the program's own when they are gone.
        Pictures().left = LoadPicture(s.ProgramFolder + "/vnuninst1.bin");
        Pictures().banner = LoadPicture(s.ProgramFolder + "/vnuninst2.bin");
        if (Pictures().left.isNull())
            Pictures().left = QImage::fromData(BuiltInPicture(491));
        if (Pictures().banner.isNull())
            Pictures().banner = QImage::fromData(BuiltInPicture(492));
        const QImage icon = LoadPicture(s.ProgramFolder + "/vnuninst.ico");
        Pictures().icon = QIcon(QPixmap::fromImage(icon.isNull() ? QImage::fromData(BuiltInPicture(493)) : icon));
        SetupWizard wizard(dispatcher);
        wizard.exec();
        return finish();
    }

    // The icon and the pictures go into the private folder.
    s.IconPath = WriteResourceFile(ResourceOr(505, 493), "ico1.ico");
    s.Picture1Path = WriteResourceFile(ResourceOr(506, 491), "gif1.gif");
    s.Picture2Path = WriteResourceFile(ResourceOr(507, 492), "gif2.gif");
    Pictures().left = LoadPicture(s.Picture1Path);
    Pictures().banner = LoadPicture(s.Picture2Path);
    const QImage icon = LoadPicture(s.IconPath);
    Pictures().icon = QIcon(QPixmap::fromImage(icon));
    if (Pictures().left.isNull() || Pictures().banner.isNull()) {
        CenteredMessageBox(nullptr, nullptr, 0, 0, Caption::Error, LoadText(2103), BoxStyle::Warning);
        return finish();
    }
    if (RunInstallChecks(mode == StartMode::Preview) != 0)
        return finish();
    if (RunStartupExtension() != 0)
        return finish();
    if (mode == StartMode::Install || mode == StartMode::Preview) {
        SetupWizard wizard(dispatcher);
        wizard.exec();
    }
    WaitForReadmeViewer();
    return finish();
}

} // namespace Installer
