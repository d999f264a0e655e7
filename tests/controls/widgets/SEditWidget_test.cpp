/*
 * Tests TSEdit, an editor whose text lives in a buffer read back through GetText and GetLine
 * (compared in the form Sjis produces) and is mirrored into the QPlainTextEdit document with one
 * block per displayed row. Window puts the editor in an active window with a line edit after it.
 * Blocks and Rows read the document and the buffer so tests can assert that the two agree. The
 * tests cover which keys reach OnKeyDown and what they do, an owner that consumes Enter, caret and
 * clipboard keys, leaving by Tab, wrapping and input-method text, random edit sequences, update
 * brackets, document edits that bypass the buffer, minimum height, wheel scrolling, the popup
 * menu, shortcut hooking, and an owner that deletes the editor mid-keystroke.
 */
#include "controls/widgets/SEdit.h"

#include "platform/Cp932.h"
#include "platform/UiHooks.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <random>

using TestSupport::Sjis;

namespace {

// An editor with a line edit after it in the focus chain, in an active window.
struct Window {
    // The window is activated and waited for so that key clicks and Tab focus moves behave as on a
    // real desktop; the editor gets focus last.
    Window()
    {
        auto* layout = new QVBoxLayout(&window);
        edit = new TSEdit(&window);
        next = new QLineEdit(&window);
        layout->addWidget(edit);
        layout->addWidget(next);
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
    }
    QWidget window;
    TSEdit* edit;
    QLineEdit* next;
};

QStringList Blocks(const TSEdit& edit)
{
    QStringList blocks;
    for (QTextBlock b = edit.document()->firstBlock(); b.isValid(); b = b.next())
        blocks << b.text();
    return blocks;
}

// Each buffer row is converted through Cp932::ToDisplay so it can be compared with the document's
// blocks one to one.
QStringList Rows(const TSEdit& edit)
{
    QStringList rows;
    for (int i = 0; i < edit.GetLinesCount(); ++i)
        rows << QString::fromStdString(Platform::Cp932::ToDisplay(edit.GetLine(i)));
    return rows;
}

// Reads the headless hooks for the clipboard; the dynamic_cast on a reference throws std::bad_cast
// if Platform::Ui() holds another kind of hooks.
Platform::HeadlessUiHooks& Desktop()
{
    return dynamic_cast<Platform::HeadlessUiHooks&>(Platform::Ui());
}

} // namespace

// Outcomes: Enter reaches the owner and inserts nothing, while Shift+Enter, or keypad Enter with
// WantReturns, inserts "\r\n". Ctrl+Backspace and Ctrl+Delete empty the text unseen by the owner,
// but Ctrl+Shift+Delete goes to the owner and keeps it. With AddLineAtDownLast, Down on the last
// row appends a row but Shift+Down does not.
TEST(SEditWidget, KeysReachTheOwnerAsTheRulesSay)
{
    struct Case {
        const char* name;
        bool wantReturns, addLineAtDownLast;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* textAfter;
        int ownerSaw;  // key code the owner saw, 0 for none
    } cases[] = {
        {"Enter", false, false, Qt::Key_Return, Qt::NoModifier, "abc", EditKey::Return},
        {"Shift+Enter", false, false, Qt::Key_Return, Qt::ShiftModifier, "abc\r\n", EditKey::Return},
        {"keypad Enter with WantReturns", true, false, Qt::Key_Enter, Qt::KeypadModifier, "abc\r\n", EditKey::Return},
        {"Ctrl+Backspace", false, false, Qt::Key_Backspace, Qt::ControlModifier, "", 0},
        {"Ctrl+Delete", false, false, Qt::Key_Delete, Qt::ControlModifier, "", 0},
        {"Ctrl+Shift+Delete", false, false, Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier, "abc", EditKey::Delete},
        {"PageDown, one line", false, false, Qt::Key_PageDown, Qt::NoModifier, "abc", 0},
        {"Down on the last row", false, true, Qt::Key_Down, Qt::NoModifier, "abc\r\n", EditKey::Down},
        {"Shift+Down on the last row", false, true, Qt::Key_Down, Qt::ShiftModifier, "abc", EditKey::Down},
        {"Backspace", false, false, Qt::Key_Backspace, Qt::NoModifier, "ab", EditKey::Back},
    };
    for (const Case& c : cases) {
        Window w;
        w.edit->SetWantReturns(c.wantReturns);
        w.edit->SetAddLineAtDownLast(c.addLineAtDownLast);
        int saw = 0;
        w.edit->OnKeyDown = [&](int& key, TShiftState) {
            if (key != 0x10 && key != 0x11)  // Shift and Ctrl arrive as keys of their own
                saw = key;
        };
        QTest::keyClicks(w.edit, "abc");
        // Cleared after typing so that only the key under test is recorded.
        saw = 0;
        QTest::keyClick(w.edit, c.key, c.modifiers);
        EXPECT_EQ(w.edit->GetText(), c.textAfter) << c.name;
        EXPECT_EQ(saw, c.ownerSaw) << c.name;
        // After every case the document's blocks must still match the buffer's rows.
        EXPECT_EQ(Blocks(*w.edit), Rows(*w.edit)) << c.name;
    }
}

TEST(SEditWidget, OwnerThatSendsOnEnterAndTheCaretFollowingIt)
{
    // The input line's pattern: Enter sends the caret line and appends a fresh one.
    Window w;
    std::vector<std::string> sent;
    // Setting key to 0 consumes Enter. The handler then sends the caret line and appends an empty
    // row, so after two lines the caret sits on row 2 in both the buffer and the document.
    w.edit->OnKeyDown = [&](int& key, TShiftState shift) {
        if (key == EditKey::Return && shift.Empty()) {
            key = 0;
            sent.push_back(w.edit->GetCaretLine());
            w.edit->AddLine("");
            w.edit->ScrollToLast();
        }
    };
    QTest::keyClicks(w.edit, "go n");
    QTest::keyClick(w.edit, Qt::Key_Return);
    QTest::keyClicks(w.edit, "turn");
    QTest::keyClick(w.edit, Qt::Key_Return);
    EXPECT_EQ(sent, (std::vector<std::string>{"go n", "turn"}));
    EXPECT_EQ(w.edit->GetText(), "go n\r\nturn\r\n");
    EXPECT_EQ(w.edit->GetCaretPosY(), 2);
    EXPECT_EQ(w.edit->textCursor().blockNumber(), 2);
}

// After "abc" and two Left presses the caret is after "a", so X gives "aXbc" and Shift+Home
// selects "aX". Ctrl+C and Ctrl+V then go through the headless clipboard.
TEST(SEditWidget, NavigationKeysMoveTheBufferCaretAndSelection)
{
    Window w;
    QTest::keyClicks(w.edit, "abc");
    QTest::keyClick(w.edit, Qt::Key_Left);
    QTest::keyClick(w.edit, Qt::Key_Left);
    QTest::keyClicks(w.edit, "X");
    EXPECT_EQ(w.edit->GetText(), "aXbc");
    QTest::keyClick(w.edit, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(w.edit->GetSelText(), "aX");
    QTest::keyClick(w.edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Desktop().clipboard, "aX");
    QTest::keyClick(w.edit, Qt::Key_End);
    QTest::keyClick(w.edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w.edit->GetText(), "aXbcaX");
    QTest::keyClick(w.edit, Qt::Key_Backslash, Qt::ControlModifier);  // undo
    EXPECT_EQ(w.edit->GetText(), "aXbc");
}

// Shift+Backtab inserts a tab and keeps focus even with WantTabs off, while plain Tab moves focus
// to the line edit. With WantTabs on, Tab inserts instead.
TEST(SEditWidget, TabLeavesTheEditorUnlessWanted)
{
    Window w;
    w.edit->SetWantTabs(false);
    QTest::keyClick(w.edit, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.edit);
    EXPECT_EQ(w.edit->GetText(), "\t");
    QTest::keyClick(w.edit, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.next);
    EXPECT_EQ(w.edit->GetText(), "\t");

    w.edit->SetWantTabs(true);
    w.edit->setFocus();
    QTest::keyClick(w.edit, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.edit);
    EXPECT_EQ(w.edit->GetText(), "\t\t");
}

// Wrap position 4 splits "abcdef" into rows "abcd" and "ef" in the document only; GetText stays
// unwrapped. At wrap 5 the committed text breaks after two of its characters, and caret X is 2 on
// the second row. cursorWidth reads 1 while the input method is open (composing or SetIme(true))
// and 2 otherwise.
TEST(SEditWidget, TypedAndComposedTextFoldsIntoOneBlockPerRow)
{
    Window w;
    w.edit->SetDefWrapPos(4);
    QTest::keyClicks(w.edit, "abcdef");
    EXPECT_EQ(Blocks(*w.edit), (QStringList{"abcd", "ef"}));
    EXPECT_EQ(w.edit->GetText(), "abcdef");
    EXPECT_EQ(w.edit->textCursor().blockNumber(), 1);

    w.edit->Clear();
    w.edit->SetDefWrapPos(5);
    ASSERT_EQ(w.edit->cursorWidth(), 2);
    QInputMethodEvent composing(QString::fromUtf8("あい"), {});
    QApplication::sendEvent(w.edit, &composing);
    EXPECT_EQ(w.edit->cursorWidth(), 1);  // the input method is open while composing
    EXPECT_EQ(w.edit->GetText(), "");
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("あいう"));
    QApplication::sendEvent(w.edit, &commit);
    EXPECT_EQ(w.edit->cursorWidth(), 2);
    EXPECT_EQ(w.edit->GetText(), Sjis("あいう"));
    EXPECT_EQ(Blocks(*w.edit), (QStringList{QString::fromUtf8("あい"), QString::fromUtf8("う")}));
    EXPECT_EQ(w.edit->GetCaretPosX(), 2);
    EXPECT_EQ(w.edit->GetCaretPosY(), 1);

    w.edit->SetIme(true);
    EXPECT_TRUE(w.edit->GetIme());
    EXPECT_EQ(w.edit->cursorWidth(), 1);
    w.edit->SetIme(false);
    EXPECT_EQ(w.edit->cursorWidth(), 2);

    QInputMethodEvent emoji;  // a character code page 932 lacks
    emoji.setCommitString(QString::fromUtf8("x\xF0\x9F\x98\x80"));
    QApplication::sendEvent(w.edit, &emoji);
    // The committed character missing from the code page reaches the buffer as "?".
    EXPECT_EQ(w.edit->GetText(), Sjis("あいうx?"));
}

// Fixed seed 7 makes the 300 steps repeat on each run. row ranges up to the line count, one past
// the last row, so edits at the end are covered. Every step must leave the blocks equal to the
// rows and the cursor's block equal to the caret row.
TEST(SEditWidget, DocumentFollowsEveryKindOfChange)
{
    Window w;
    w.edit->SetDefWrapPos(6);
    std::mt19937 random(7);
    const std::string words[] = {"", "a", "abcdefghij", Sjis("表示ソ"), "x\r\ny", Sjis("ｱｲｳｴｵｶｷ")};
    for (int step = 0; step < 300; ++step) {
        const int count = w.edit->GetLinesCount();
        const int row = static_cast<int>(random() % static_cast<unsigned>(count + 1));
        const std::string& word = words[random() % std::size(words)];
        switch (random() % 7) {
        case 0: w.edit->AddLine(word); break;
        case 1: w.edit->InsertLine(row, word); break;
        case 2: w.edit->DeleteLine(row); break;
        case 3: w.edit->SetLine(row, word); break;
        case 4: w.edit->SetCaret(static_cast<int>(random() % 8), row); w.edit->KeyInput(word); break;
        case 5: w.edit->Undo(); break;
        case 6: w.edit->Redo(); break;
        }
        ASSERT_EQ(Blocks(*w.edit), Rows(*w.edit)) << "step " << step;
        const QTextCursor cursor = w.edit->textCursor();
        ASSERT_EQ(cursor.blockNumber(), w.edit->GetCaretPosY()) << "step " << step;
    }
}

// Inside the bracket the document keeps its single initial block and drawing is off. EndUpdate
// brings the three added rows in after the initial empty row and raises OnChange once.
TEST(SEditWidget, UpdateBracketDefersDrawingAndChangeNotices)
{
    Window w;
    int changes = 0;
    w.edit->OnChange = [&] { ++changes; };
    w.edit->BeginUpdate();
    for (const char* line : {"1", "2", "3"})
        w.edit->AddLine(line);
    EXPECT_FALSE(w.edit->updatesEnabled());
    EXPECT_EQ(w.edit->document()->blockCount(), 1);
    w.edit->EndUpdate();
    EXPECT_TRUE(w.edit->updatesEnabled());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Blocks(*w.edit), (QStringList{"", "1", "2", "3"}));
}

TEST(SEditWidget, EditsBehindTheBuffersBackAreUndone)
{
    Window w;
    w.edit->SetText("kept");
    // The cast reaches QPlainTextEdit::setPlainText, which TSEdit's own setPlainText hides. After
    // events are processed, the document is set back to the buffer's "kept".
    static_cast<QPlainTextEdit*>(w.edit)->setPlainText("lost");  // QPlainTextEdit's own slot
    QCoreApplication::processEvents();
    EXPECT_EQ(Blocks(*w.edit), (QStringList{"kept"}));

    // Through TSEdit, the "\n" becomes "\r\n" in the buffer while the document shows plain lines.
    w.edit->setPlainText(QString::fromUtf8("表\n示"));  // TSEdit's: through the buffer
    EXPECT_EQ(w.edit->GetText(), Sjis("表\r\n示"));
    EXPECT_EQ(w.edit->toPlainText(), QString::fromUtf8("表\n示"));
}

// The minimum height is set from three rows of the current font, so a 10-pixel resize still leaves
// at least 3 * height and at least three displayed rows.
TEST(SEditWidget, NeverLowerThanThreeRows)
{
    Window w;
    QFont font = w.edit->font();
    font.setPixelSize(40);
    w.edit->setFont(font);
    const int rows3 = 3 * QFontMetrics(font).height();
    EXPECT_GE(w.edit->minimumHeight(), rows3);
    w.edit->resize(200, 10);
    EXPECT_GE(w.edit->height(), rows3);
    w.edit->SetText("1\n2\n3\n4\n5\n6\n7\n8");
    w.edit->SetTopLine(0);
    EXPECT_GE(w.edit->GetDspRowCount(), 3);
}

// The text is 40 numbered lines scrolled to the end. A wheel step of -120 there leaves the top
// line unchanged, and +120 moves it up by 3, with the scroll bar's value following the top line.
TEST(SEditWidget, WheelScrollsByTheCountAndStopsAtTheEnd)
{
    Window w;
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += std::to_string(i) + "\n";
    w.edit->SetText(text);
    w.edit->ScrollToLast();
    const int bottom = w.edit->GetTopLine();
    ASSERT_GT(bottom, 10);
    const auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(10, 10), w.edit->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.edit->viewport(), &e);
    };
    wheel(-120);
    EXPECT_EQ(w.edit->GetTopLine(), bottom);
    wheel(120);
    EXPECT_EQ(w.edit->GetTopLine(), bottom - 3);
    EXPECT_EQ(w.edit->verticalScrollBar()->value(), bottom - 3);
}

// The menu has ten actions, with a separator at index 2. MenuPopup refreshes their states: action
// 8 is disabled when the text's first row is empty and enabled for "abc". Triggering it leaves a
// selection in both the buffer and the document.
TEST(SEditWidget, MenuItemsShowTheirTextsAndRunTheCommands)
{
    Window w;
    const QList<QAction*> actions = w.edit->PopupMenu()->actions();
    ASSERT_EQ(actions.size(), 10);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8("元に戻す(&Z)"));
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[9]->toolTip(), QString::fromUtf8("すべてクリア [ctrl+DEL]"));

    w.edit->SetText("\nabc");
    w.edit->MenuPopup();
    EXPECT_FALSE(actions[8]->isEnabled());
    w.edit->SetText("abc");
    w.edit->MenuPopup();
    ASSERT_TRUE(actions[8]->isEnabled());
    actions[8]->trigger();
    EXPECT_TRUE(w.edit->IsSelected());
    EXPECT_TRUE(w.edit->textCursor().hasSelection());
}

// Without the hook, Ctrl+Enter fires the window's shortcut and never reaches OnKeyDown. With
// SetWithCppWebBrowser(true), the editor takes the key and the shortcut stays silent.
TEST(SEditWidget, MessageHookKeepsEnterFromTheApplicationsShortcuts)
{
    for (bool hook : {false, true}) {
        Window w;
        QAction send(&w.window);
        send.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
        w.window.addAction(&send);
        int triggered = 0, seen = 0;
        QObject::connect(&send, &QAction::triggered, [&] { ++triggered; });
        w.edit->OnKeyDown = [&](int& key, TShiftState) { seen += key == EditKey::Return; };
        w.edit->SetWithCppWebBrowser(hook);
        QTest::keyClick(w.edit, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(seen, hook ? 1 : 0) << hook;
        EXPECT_EQ(triggered, hook ? 0 : 1) << hook;
    }
}

// QPointer turns null when the editor is deleted from inside its own key handler, and the key
// press has to finish after that deletion.
TEST(SEditWidget, OwnerMayDestroyTheEditorInItsKeyHandler)
{
    Window w;
    QPointer<TSEdit> edit = w.edit;
    edit->OnKeyDown = [&](int& key, TShiftState) {
        if (key == EditKey::Return)
            delete w.edit;
    };
    QTest::keyPress(edit.data(), Qt::Key_Return);
    EXPECT_TRUE(edit.isNull());
}
