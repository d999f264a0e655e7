/*
 * Installs Qt's Japanese qtbase catalogue as a translator that the running application owns, and
 * keeps it in a guarded pointer so that a repeat call adds no second translator.
 */
#include "platform/qt/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace Platform {

bool InstallQtJapanese()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    // One translator per application: a second call finds the first one still installed.
    static QPointer<QTranslator> installed;
    // The QPointer clears itself once the translator is deleted along with its application, so a
    // later application gets a translator of its own.
    if (installed && installed->parent() == app)
        return true;
    auto* translator = new QTranslator(app);
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

}  // namespace Platform
