// The private-message window: one conversation of a character with one or more partners.
//
// The log of the conversation is an HTML view; the recipients (the user list, partners
// checked) stand on the right; the player types into the input editor below, and Enter sends
// the caret's line to every checked recipient. What the window does with a line, the partners
// and the user list is classPrivConversation's and classPrivMessage's (client/log); the
// window shows it and turns Qt events into their calls.
//
// The window frees itself when the player closes it, and is freed by the character's private
// messages when the character goes. A send that waits for the user list continues on the
// window's timers, which go with the window.
#pragma once

#include "client/log/PrivMessage.h"
#include "client/log/widgets/TextWindows.h"
#include "controls/SEditCore.h"

#include <QWidget>

class QAction;
class QListView;
class QMenu;
class QSplitter;
class QStatusBar;
class QToolBar;
class QToolButton;
class TSEdit;

namespace Qor {

class TIeViewWidget;
class TRecipientModel;

class TFormPriv : public QWidget, public classPrivWindow, private classPrivConversation::Host {
public:
    // A hidden window for the character's private messages; the settings come from the
    // character (its classConfigEx).
    TFormPriv(classPrivMessage& owner, const TTextWindowServices& services);
    ~TFormPriv() override;

    // The maker of windows to install with classPrivMessage::SetWindowFactory.
    static classPrivMessage::WindowFactory Factory(const TTextWindowServices& services);

    // ---- classPrivWindow ----
    classPrivConversation& Conversation() override { return conversation; }
    void AddReceived(const std::string& text) override;
    void HoldLines(bool hold) override;
    void SetStatusText(const std::string& text) override;
    void SetRecipientsFromUserList(const TUserNames& names) override;
    void Present(classPrivWindow* last, bool focus) override;
    TWindowRect Rect() const override;
    void StorePosition() override;
    void Dispose() override;

    // The parts, for the main window's menus and for tests.
    TIeViewWidget* View() const { return view; }
    TSEdit* InputEdit() const { return inputEdit; }
    // The recipients: a list of the user list's names with check boxes, shown from one copy
    // of the names that every window shares, so that a long list costs each window little.
    QListView* ToBox() const { return toBox; }
    int RecipientCount() const;
    std::string RecipientName(int row) const;
    bool RecipientChecked(int row) const;
    // As a click on the row's check box.
    void SetRecipientChecked(int row, bool checked);
    QStatusBar* StatusBar() const { return statusBar; }
    QToolButton* AddToListButton() const { return addToListButton; }
    QMenu* PopupMenuLog() const { return popupMenuLog; }

    // The log actions, in the order of the pop-up menu.
    QAction *LogDelete = nullptr, *LogCut = nullptr, *LogCopy = nullptr, *LogCopyTag = nullptr,
            *LogCopyNoTag = nullptr, *LogToInput = nullptr, *LogSendLn = nullptr, *LogDispTag = nullptr,
            *LogTagDeleteAlways = nullptr, *LogTagDeleteCutCopy = nullptr, *LogTimeDelete = nullptr,
            *LogNameDelete = nullptr, *LogTagCancel = nullptr;

    // The Enter key on the input editor (also what a key press there comes to).
    void InputEditKeyDown(int& key, TShiftState shift);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ---- classPrivConversation::Host ----
    void AppendHtml(const std::string& html) override;
    void PartnersChanged(const std::string* added) override;
    void After(int ms, std::function<void()> then) override;

    void FormCreate();
    void BuildActions();
    void BuildInputMenu();
    void UpdateCaption();
    void ToBoxClickCheck();
    void AddToListButtonClick();

    // The selection through the copy filters; "/**/" removed where the action asks.
    std::string FilteredSelection(bool noTags);
    void CopySelection();
    void LogDeleteExecute();
    void LogCutExecute();
    void LogCopyExecute();
    void LogCopyTagExecute(bool noTags);
    void LogToInputExecute();
    void LogSendLnExecute();
    void LogDispTagExecute();
    void LogTagDeleteAlwaysExecute();

    const classConfigEx& settings;
    TTextWindowServices services;
    classPrivMessage* owner;  // null once the character let go of the window
    classPrivConversation conversation;

    QToolBar* toolBar2 = nullptr;
    QToolButton* addToListButton = nullptr;
    QToolButton* toolButton1 = nullptr;
    QToolButton* toolButton4 = nullptr;
    QSplitter* splitter = nullptr;   // the view and recipients above, the editor below
    QSplitter* splitter2 = nullptr;  // the view left, the recipients right
    TIeViewWidget* view = nullptr;
    QListView* toBox = nullptr;
    TRecipientModel* recipients = nullptr;
    TSEdit* inputEdit = nullptr;
    QStatusBar* statusBar = nullptr;
    QMenu* popupMenuLog = nullptr;
    // Appends the lines to the view (a fragment each), scrolls once, and keeps the view
    // within its budget.
    void AppendLines(std::vector<std::string> lines);
    bool holding = false;
    std::vector<std::string> held;  // lines received while holding
    bool fillingToBox = false;
    bool closed = false;
};

} // namespace Qor
