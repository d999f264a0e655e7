// vensar-picturegen: draws the installer's own pictures at build time, as PNG under the
// names the installer writes them with (gif1.gif the left picture, gif2.gif the banner,
// ico1.ico the icon), and the source file that compiles them into the installer.
//
//   vensar-picturegen <output folder>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace {

// Renders a w×h RGB32 image through the painter callback and answers its PNG encoding. The image
// is not cleared first, so each picture fills its whole area itself. The painter lives in the
// inner scope so that it has finished drawing before the image is saved.
QByteArray Draw(int w, int h, const std::function<void(QPainter&)>& paint)
{
    QImage img(w, h, QImage::Format_RGB32);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// The left picture: a night sky over hills.
QByteArray Left()
{
    return Draw(164, 314, [](QPainter& p) {
        QLinearGradient sky(0, 0, 0, 314);
        sky.setColorAt(0, QColor(18, 32, 84));
        sky.setColorAt(1, QColor(92, 140, 200));
        p.fillRect(0, 0, 164, 314, sky);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 240, 190));
        p.drawEllipse(QPointF(110, 60), 18, 18);
        p.setBrush(QColor(36, 90, 60));
        // Both hills are centred below the 314-pixel bottom edge (at y 330 and 340), so only their
        // upper arcs show.
        p.drawEllipse(QPointF(30, 330), 120, 80);
        p.setBrush(QColor(24, 70, 46));
        p.drawEllipse(QPointF(150, 340), 110, 90);
    });
}

// The banner: a soft band with a path of stones.
QByteArray Banner()
{
    return Draw(496, 60, [](QPainter& p) {
        QLinearGradient band(0, 0, 496, 0);
        band.setColorAt(0, QColor(255, 255, 255));
        band.setColorAt(1, QColor(206, 226, 246));
        p.fillRect(0, 0, 496, 60, band);
        p.setPen(Qt::NoPen);
        // Six stones, 26 px apart from x=330, alternating 8 px above and below the middle: i=0
        // sits at (330,22) and i=1 at (356,38). Their colour brightens with i; i=5 gives
        // (210,200,200).
        for (int i = 0; i < 6; ++i) {
            p.setBrush(QColor(120 + 18 * i, 150 + 10 * i, 200));
            p.drawEllipse(QPointF(330 + 26 * i, 30 + (i % 2 ? 8 : -8)), 9, 7);
        }
    });
}

// The icon: a gem.
QByteArray Icon()
{
    return Draw(48, 48, [](QPainter& p) {
        p.fillRect(0, 0, 48, 48, QColor(240, 240, 240));
        QPolygonF gem;
        // A diamond with its corners at the top, right, bottom and left of the 48-pixel square.
        gem << QPointF(24, 4) << QPointF(44, 20) << QPointF(24, 44) << QPointF(4, 20);
        QLinearGradient g(0, 4, 0, 44);
        g.setColorAt(0, QColor(120, 200, 255));
        g.setColorAt(1, QColor(20, 60, 160));
        p.setBrush(g);
        p.setPen(QPen(QColor(10, 30, 90), 2));
        p.drawPolygon(gem);
    });
}

// Opens for binary writing and truncates any old file. If the open fails, the write does nothing
// and good() is false, so a failed open also answers false.
bool WriteFile(const std::string& path, const QByteArray& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
    return out.good();
}

// Emits C++ source for one picture: a byte array named name+"Data", 16 decimal values to a line,
// and a BuiltIn holding its pointer and sizeof. For "IconPicture" that is IconPictureData[] and
// IconPicture{IconPictureData, sizeof IconPictureData}. The extern gives the const object external
// linkage, which C++ would otherwise make internal.
std::string Array(const char* name, const QByteArray& bytes)
{
    std::string s = "const unsigned char " + std::string(name) + "Data[] = {";
    for (int i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0)
            s += "\n   ";
        // The cast to unsigned char makes bytes above 127 print as 128..255 rather than as
        // negative numbers.
        s += " " + std::to_string(static_cast<unsigned char>(bytes[i])) + ",";
    }
    s += "\n};\nextern const BuiltIn " + std::string(name) + "{" + name + "Data, sizeof " + name + "Data};\n";
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    // Exit codes: 2 for wrong usage, 1 when a file could not be written, 0 on success.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // The offscreen platform is set before the QGuiApplication exists, so the tool draws without a
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::string out = argv[1];
    const QByteArray left = Left(), banner = Banner(), icon = Icon();
    // The generated source declares BuiltIn itself in namespace Installer, with the same two
    // members as the struct that InstallerMain.cpp declares for these pictures.
    std::string source = "// Made by vensar-picturegen: the installer's own pictures (PNG).\n#include <cstddef>\n\n"
                         "namespace Installer {\n\nstruct BuiltIn {\n    const unsigned char* data;\n    std::size_t size;\n};\n\n";
    source += Array("LeftPicture", left) + Array("BannerPicture", banner) + Array("IconPicture", icon);
    source += "\n} // namespace Installer\n";
    // The && chain stops at the first failed write, so the files after it are not written.
    const bool ok = WriteFile(out + "/gif1.gif", left) && WriteFile(out + "/gif2.gif", banner)
                    && WriteFile(out + "/ico1.ico", icon)
                    && WriteFile(out + "/BuiltInPictures.cpp", QByteArray::fromStdString(source));
    return ok ? 0 : 1;
}
