/*
 * Tests three parts of the message code: catalogue texts loaded by number, optionally cut to fit a
 * capacity; FormatText, which fills a text's numeric and text fields from a list of values; and
 * the box functions routed through a HeadlessBoxes object. InstallBoxes puts that object in place
 * for every caller, including other threads, so each box is recorded and answered from its script.
 * The object must be removed before its records are read.
 */
#include "installer/core/Messages.h"

#include "platform/Cp932.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Installer;
using TestSupport::Sjis;

namespace {

TEST(Messages, CatalogueTextsLoadByNumber)
{
    EXPECT_EQ(LoadText(2100), "???");
    EXPECT_EQ(LoadText(2341), Sjis("インストールデータを展開中です。"));
    // Ideographic spaces and CR LF are part of the texts.
    EXPECT_EQ(LoadText(2331), Sjis("インストールを中止しますか？\u3000\u3000\u3000\u3000"));
    EXPECT_NE(LoadText(2215).find("\r\n\r\n \n"), std::string::npos);
    // Cut to capacity - 1 bytes without splitting a character: "イ" is 2 bytes.
    EXPECT_EQ(LoadText(2341, 4), Sjis("イ"));
    EXPECT_EQ(LoadText(2341, 6), Sjis("イン"));
    EXPECT_EQ(LoadText(2341, 1), "");
    EXPECT_EQ(LoadText(2100, 3), "??");
}

TEST(Messages, FormatFillsNumbersAndTexts)
{
    // The two numbers fill the text's fields in the order given.
    EXPECT_EQ(FormatText(2301, {991, -3}),
              Sjis("インストール支援プログラムの呼び出しに失敗しました。\u3000\u3000\u3000\u3000\u3000"
                   "\r\n発生箇所：インストーラの起動時           \r\n発生内容：( 991 : -3 )"));
    EXPECT_EQ(FormatText(2332, {Sjis("カーベル")}), Sjis("<カーベル> のインストールは異常により、中断しました。"));
    EXPECT_EQ(FormatText(2324, {}), Sjis("インストールフォルダの新規作成に失敗しました。\r\nインストール処理を中止します ( 0 )。"
                                         "\u3000\u3000\u3000\u3000\u3000\u3000\u3000"));
    // A %s value with '%' in it is not formatted again.
    EXPECT_EQ(FormatText(2333, {"%d%s"}), Sjis("<%d%s> のインストールは中止しました。"));
}

TEST(Messages, HeadlessBoxesRecordAndAnswerAsScripted)
{
    HeadlessBoxes boxes;
    InstallBoxes(&boxes);
    // One scripted answer. Once it is used up, the next boxes answer Ok and Yes, as the later
    // calls show.
    boxes.Script({BoxAnswer::No});
    EXPECT_EQ(CenteredMessageBox(nullptr, nullptr, 0, 0, Caption::SetupWizard, LoadText(2331),
                                 BoxStyle::YesNo | BoxStyle::Question),
              BoxAnswer::No);
    // A box shown from another thread is recorded too, here as the second entry.
    std::thread worker([] {
        EXPECT_EQ(ShowMessageById(nullptr, 2511, Caption::Error, BoxStyle::Warning), BoxAnswer::Ok);
    });
    worker.join();
    EXPECT_EQ(CenteredMessageBox(nullptr, nullptr, 0, 0, Caption::Confirmation, "q", BoxStyle::YesNo), BoxAnswer::Yes);
    InstallBoxes(nullptr);

    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].text, LoadText(2511));
    EXPECT_EQ(shown[1].caption, Sjis("異常メッセージ"));
    EXPECT_EQ(std::string(Caption::Warning), Sjis("警告メッセージ"));
    EXPECT_EQ(std::string(Caption::Confirmation), Sjis("確認メッセージ"));
}

} // namespace
