// Dialog layout in dialog units of the dialog font: x × average width / 4, y × height / 8.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>
#include <string>

namespace Installer {

// "MS UI Gothic" 9 pt stands as IPAPGothic; titles use IPAGothic.
QFont DialogFont();
QFont TitleFont();
QFont CompanyFont();

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font = DialogFont())
    {
        const QFontMetrics m(font);
        // The average width of the Latin letters, as the dialog manager takes it.
        cx_ = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        cx_ = (cx_ / 26 + 1) / 2;
        cy_ = m.height();
    }
    int X(int units) const { return units * cx_ / 4; }
    int Y(int units) const { return units * cy_ / 8; }
    QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }

private:
    int cx_ = 6, cy_ = 12;
};

// A code page 932 text for the screen.
QString Show(const std::string& cp932);

} // namespace Installer
