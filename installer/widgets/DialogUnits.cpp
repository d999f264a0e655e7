/*
 * Makes the fixed fonts the dialogs use: a 9-point proportional Gothic for text, and pixel-sized
 * Gothic faces for titles and a bold fixed-pitch company line. It also turns code page 932 text
 * into Qt strings.
 */
#include "installer/widgets/DialogUnits.h"

#include "platform/Cp932.h"

namespace Installer {

QFont DialogFont()
{
    QFont f(QStringLiteral("IPAPGothic"));
    f.setPointSize(9);
    return f;
}

QFont TitleFont()
{
    QFont f(QStringLiteral("IPAGothic"));
    f.setPixelSize(12);
    return f;
}

QFont CompanyFont()
{
    QFont f(QStringLiteral("IPAGothic"));
    f.setPixelSize(15);
    f.setBold(true);
    f.setFixedPitch(true);
    return f;
}

QString Show(const std::string& cp932)
{
    return QString::fromStdString(Platform::Cp932::ToDisplay(cp932));
}

} // namespace Installer
