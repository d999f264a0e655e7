// Qt's own texts in Japanese: the standard buttons (はい, いいえ, キャンセル ...), the file and
// folder dialogs and the editing menus of text fields come from Qt's translations, which
// every program of the product loads right after it has made its QApplication.
#pragma once

namespace Platform {

// Loads Qt's Japanese catalogue ("qtbase_ja" in Qt's translations folder) into the running
// application; the translator lives as long as the application. Safe to call more than
// once. False (and Qt stays in English) when there is no application or no catalogue.
bool InstallQtJapanese();

}  // namespace Platform
