// Qt's own texts in a Japanese program: once the shared loader has run, a message box's
// standard buttons and a text field's editing menu read in Japanese.
#include "platform/qt/QtTranslations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString ButtonText(QMessageBox::StandardButton which)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Karvel"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    QAbstractButton* button = box.button(which);
    return button ? button->text() : QString();
}

TEST(QtTranslations, StandardButtonsAndEditingMenusReadInJapanese)
{
    // Before: Qt's English texts, so the check below cannot pass by accident.
    EXPECT_EQ(ButtonText(QMessageBox::Yes).remove(QLatin1Char('&')), QStringLiteral("Yes"));

    ASSERT_TRUE(Platform::InstallQtJapanese());
    ASSERT_TRUE(Platform::InstallQtJapanese());  // a second call keeps the one catalogue

    const struct {
        QMessageBox::StandardButton button;
        const char* japanese;
    } cases[] = {
        {QMessageBox::Yes, "はい"},
        {QMessageBox::No, "いいえ"},
        {QMessageBox::Cancel, "キャンセル"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(ButtonText(c.button).contains(QString::fromUtf8(c.japanese)))
            << ButtonText(c.button).toStdString();

    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    EXPECT_TRUE(texts.join(QLatin1Char('|')).contains(QString::fromUtf8("貼り付け"))) << texts.join('|').toStdString();
}

}  // namespace
