#include "installer/widgets/InstallerMain.h"

#include "installer/core/FileLists.h"
#include "installer/core/InstallerState.h"
#include "installer/core/Messages.h"
#include "installer/core/Package.h"
#include "installer/core/Paths.h"
#include "installer/core/Startup.h"
#include "installer/core/SystemInfo.h"
#include "installer/widgets/Wizard.h"

#include <QBuffer>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace Installer {

namespace {

QImage Draw(int w, int h, const std::function<void(QPainter&)>& paint)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    return img;
}

QByteArray Png(const QImage& img)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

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
    switch (number) {
    case 491:  // the left picture: a night sky over hills
        return Png(Draw(164, 314, [](QPainter& p) {
            QLinearGradient sky(0, 0, 0, 314);
            sky.setColorAt(0, QColor(18, 32, 84));
            sky.setColorAt(1, QColor(92, 140, 200));
            p.fillRect(0, 0, 164, 314, sky);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(250, 240, 190));
            p.drawEllipse(QPointF(110, 60), 18, 18);
            p.setBrush(QColor(36, 90, 60));
            p.drawEllipse(QPointF(30, 330), 120, 80);
            p.setBrush(QColor(24, 70, 46));
            p.drawEllipse(QPointF(150, 340), 110, 90);
        }));
    case 492:  // the banner: a soft band with a path of stones
        return Png(Draw(496, 60, [](QPainter& p) {
            QLinearGradient band(0, 0, 496, 0);
            band.setColorAt(0, QColor(255, 255, 255));
            band.setColorAt(1, QColor(206, 226, 246));
            p.fillRect(0, 0, 496, 60, band);
            p.setPen(Qt::NoPen);
            for (int i = 0; i < 6; ++i) {
                p.setBrush(QColor(120 + 18 * i, 150 + 10 * i, 200));
                p.drawEllipse(QPointF(330 + 26 * i, 30 + (i % 2 ? 8 : -8)), 9, 7);
            }
        }));
    case 493:  // the icon: a gem
    default:
        return Png(Draw(48, 48, [](QPainter& p) {
            p.fillRect(0, 0, 48, 48, QColor(240, 240, 240));
            QPolygonF gem;
            gem << QPointF(24, 4) << QPointF(44, 20) << QPointF(24, 44) << QPointF(4, 20);
            QLinearGradient g(0, 4, 0, 44);
            g.setColorAt(0, QColor(120, 200, 255));
            g.setColorAt(1, QColor(20, 60, 160));
            p.setBrush(g);
            p.setPen(QPen(QColor(10, 30, 90), 2));
            p.drawPolygon(gem);
        }));
    }
}

int RunInstaller(const std::string& commandLine, Platform::Dispatcher& dispatcher)
{
    InstallerState& s = State();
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
        Pictures().left = LoadPicture(s.ProgramFolder + "/vnuninst1.bin");
        Pictures().banner = LoadPicture(s.ProgramFolder + "/vnuninst2.bin");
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
    return finish();
}

} // namespace Installer
