// The multi-line editor window: an editor for a text of several lines with a live preview of
// how the log will show it, in signboard mode (the server asked for a signboard) or in
// statement mode (several lines of speech at once).
//
// The texts it sends and shows are made by classMEdit (client/log/MEdit.h), which also owns a
// signboard editor and knows every statement editor of its character. Shift+Enter (or the
// Send button) sends and closes; Esc, the Cancel button or the close box close without
// sending, which aborts a signboard with ".!". A text with a line "." or ".!" is not sent in
// signboard mode: the window names the line and stays open.
//
// An editor opens at once, but the window system gives it the keyboard a moment later. The
// keys typed in between are the editor's: until the keyboard moves to another window (the
// editor, as a rule), a mouse button is pressed or the editor closes, it takes every key that
// the application's other windows would get (Alt combinations, and keys while a modal dialog
// or a pop-up menu is up, aside), so none of them runs a game command and none is lost.
#pragma once

#include "client/log/MEdit.h"
#include "client/log/widgets/TextWindows.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QAction;
class QKeyEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QSplitter;
class QTimer;
class TSEdit;

namespace Qor {

class TIeViewWidget;
class classTagToHtml;

class TFormMEdit : public QWidget, public classMEditWindow {
public:
    // A hidden editor for the character of `owner`.
    TFormMEdit(classMEdit& owner, bool signboard, const TTextWindowServices& services);
    // Stores the window's place (FormMEdit).
    ~TFormMEdit() override;

    // The maker of editors to install with classMEdit::SetWindowFactory.
    static classMEdit::WindowFactory Factory(const TTextWindowServices& services);

    // ---- classMEditWindow ----
    void ShowEditor() override;
    void Dispose() override;
    std::string EditorText() const override;

    bool Signboard() const { return signboard; }
    TSEdit* InputEdit() const { return inputEdit; }
    TIeViewWidget* PreviewView() const { return previewView; }
    // The line under the editor that tells why a text was not sent (empty otherwise).
    QLabel* MessageLabel() const { return messageLabel; }
    QMenuBar* MainMenu() const { return mainMenu; }

    // The actions.
    QAction *Send = nullptr, *Cancel = nullptr, *TagCancel = nullptr, *Copy = nullptr, *Cut = nullptr,
            *Paste = nullptr, *Delete = nullptr, *SelectAll = nullptr;

    void SendExecute();
    void CancelExecute();
    // The preview is built again when it is out of date (runs when the application is idle).
    void UpdatePreview();
    bool PreviewDirty() const { return previewDirty; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void BuildActions();
    void BuildInputMenu();
    void InputEditChange();
    void TagCancelExecute();
    void Edit1Click();
    bool PreviewHasFocus() const;
    // A key meant for this editor that reached another window: typed here (Esc cancels).
    void TakeKey(const QKeyEvent& key);
    void StopTakingKeys();

    classMEdit* owner;  // null once the character let go of the window
    const classConfigEx& settings;
    TTextWindowServices services;
    const bool signboard;
    bool sendCancelOnClose = true;
    bool previewDirty = false;
    bool closed = false;

    QMenuBar* mainMenu = nullptr;
    QMenu* edit1 = nullptr;
    QSplitter* splitter1 = nullptr;
    TIeViewWidget* previewView = nullptr;
    TSEdit* inputEdit = nullptr;
    QLabel* messageLabel = nullptr;
    QTimer* idle = nullptr;
    QPointer<QObject> keyTaker;  // takes the keys of other windows until the keyboard moves
    std::unique_ptr<classTagToHtml> tagToHtml;
};

} // namespace Qor
