/*
 * The multi-line editor window that classMEdit makes through Factory, for a statement or, with
 * `signboard`, a signboard. Each edit marks the preview dirty and restarts a zero-interval
 * single-shot timer. UpdatePreview then renders the text once, through classMEdit::PreviewText and
 * classTagToHtml, into an HTML view. SendExecute hands the text to the owner and closes.
 * closeEvent reports the close to the owner once, guarded by `closed`; Dispose lets the owner
 * delete the window without a report. While another of the application's windows keeps the
 * keyboard after ShowEditor, a TKeyTaker forwards its keys into the editor.
 */
#include "client/log/widgets/FormMEdit.h"

#include "client/characters/CommonData.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/TagToHtml.h"
#include "client/log/widgets/IeViewWidget.h"
#include "controls/widgets/SEdit.h"
#include "controls/widgets/WindowDockVcl.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>

namespace Qor {

namespace {

using TextWindows::Text;

// The constructor calls this twice, once for the parent and once for the flags; both calls read
// the same setting.
QWidget* OwnerWindow(const classConfigEx& settings, const TTextWindowServices& services)
{
    // Over the main window only when so configured.
    return settings.Disp->MEditOverlapMain.load() ? services.mainWindow : nullptr;
}

// Ctrl or Alt held with Shift is not a send; modifiers outside the mask, such as the keypad flag,
// are ignored.
bool IsShiftEnter(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    return mods == Qt::ShiftModifier && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
}

// Until the editor has the keyboard, the keys of the application's other windows go to it:
// until the window system's keyboard moves (to the editor, or wherever the player takes it), a
// mouse button is pressed, or the editor closes.
class TKeyTaker : public QObject {
public:
    // A child of the editor, so it is deleted with the editor at the latest. It filters events for
    // the whole application.
    TKeyTaker(QWidget* editor, std::function<void(const QKeyEvent&)> take)
        : QObject(editor), editor_(editor), take_(std::move(take))
    {
        qApp->installEventFilter(this);
        // The editor has the keyboard now, or the player has gone to another window.
        connect(qApp, &QGuiApplication::focusWindowChanged, this, &TKeyTaker::Stop);
    }

    // Removes the filter and deletes the object at the next turn of the event loop, since it may
    // be running inside its own eventFilter.
    void Stop()
    {
        qApp->removeEventFilter(this);
        deleteLater();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress) {
            Stop();  // the player has picked a window: the keys go where they go
            return false;
        }
        // ShortcutOverride is taken as well as KeyPress, so the other window's shortcuts never
        // fire on a forwarded key.
        if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !watched->isWidgetType())
            return false;
        // Checked per key: an editor that has closed but is not yet deleted ends the forwarding.
        if (!editor_->isVisible()) {
            Stop();  // closed, and not yet deleted
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys that already go to the editor's window, keys during a modal dialog or popup, and
        // Alt combinations (menu keys) pass through untouched.
        if (widget->window() == editor_ || QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
            (key->modifiers() & Qt::AltModifier))
            return false;
        switch (key->key()) {
        // A modifier pressed alone is not forwarded, so it still combines with the next key where
        // it lands.
        case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_AltGr: case Qt::Key_Meta:
            return false;
        default:
            break;
        }
        // Claimed before any shortcut of the other window, then typed into the editor.
        key->accept();
        // The ShortcutOverride is only claimed; the KeyPress that follows is the one forwarded, so
        // each key is typed once.
        if (type == QEvent::KeyPress)
            take_(*key);
        return true;
    }

private:
    QWidget* editor_;
    std::function<void(const QKeyEvent&)> take_;
};

} // namespace

// `services` is captured by value, so the factory stays valid after the caller's copy is gone.
classMEdit::WindowFactory TFormMEdit::Factory(const TTextWindowServices& services)
{
    return [services](classMEdit& owner, bool signboard) -> classMEditWindow* {
        return new TFormMEdit(owner, signboard, services);
    };
}

TFormMEdit::TFormMEdit(classMEdit& owner, bool signboard, const TTextWindowServices& services)
    // Owned by the main window (kept above it, and minimised and restored with it), or a window of
    // its own.
    : QWidget(OwnerWindow(owner.common->config, services),
              OwnerWindow(owner.common->config, services) ? TextWindows::OwnedWindowFlags : Qt::WindowFlags(Qt::Window)),
      owner(&owner),
      settings(owner.common->config),
      services(services),
      signboard(signboard)
{
    // Closing deletes the window, and the destructor then stores its place.
    setAttribute(Qt::WA_DeleteOnClose);
    FormCreate();
    // Edge snapping to the screen and the client's other windows.
    auto* windowDock = new TWindowDockVcl(this);
    windowDock->setObjectName(QStringLiteral("WindowDockVcl1"));
    windowDock->SetDockOtherWindow(true);
}

TFormMEdit::~TFormMEdit()
{
    // FormDestroy: the place is kept for the next editor.
    TextWindows::StoreRect(services.positions, &classPosMemory::FormMEdit, this);
}

// ---- creation ---------------------------------------------------------------------------------

void TFormMEdit::FormCreate()
{
    setWindowTitle(Text(Platform::Cp932::Text("複数行エディッタ")));
    // The stored place, or the given rectangle when none is stored; its height also sizes the
    // splitter below.
    const TWindowRect rect =
        TextWindows::StoredRect(services.positions, &classPosMemory::FormMEdit, {707, 489, 500, 375});
    TextWindows::SetRect(this, rect);

    previewView = new TIeViewWidget(this);
    previewView->View().SetStyleSheetHref(SkinLogStyleSheet(settings), -1);

    inputEdit = new TSEdit(this);
    inputEdit->SetWantReturns(true);
    TextWindows::ApplyEditSettings(inputEdit, settings);
    inputEdit->OnChange = [this] { InputEditChange(); };
    // Routes the editor's keys through eventFilter, where Shift+Enter sends.
    inputEdit->installEventFilter(this);
    inputEdit->setMinimumHeight(40);

    splitter1 = new QSplitter(Qt::Vertical, this);
    splitter1->addWidget(previewView);
    splitter1->addWidget(inputEdit);
    splitter1->setChildrenCollapsible(false);
    splitter1->setStretchFactor(0, 1);
    splitter1->setStretchFactor(1, 0);
    // For the default height of 375, the preview gets 375-150-26=199 and the editor 150; 26 is the
    // button panel's minimum height. A small stored height still leaves the preview 40.
    splitter1->setSizes({std::max(40, rect.height - 150 - 26), 150});

    // Must come before the panel and the layout, which use Send, Cancel and mainMenu.
    BuildActions();

    auto* panel1 = new QWidget(this);
    panel1->setMinimumHeight(26);
    auto* panelLayout = new QHBoxLayout(panel1);
    panelLayout->setContentsMargins(2, 1, 2, 1);
    messageLabel = new QLabel(panel1);
    messageLabel->setStyleSheet("color: red");
    messageLabel->setWordWrap(true);
    messageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // never widens the window
    panelLayout->addWidget(messageLabel, 1);
    for (QAction* action : {Send, Cancel}) {
        auto* button = new QToolButton(panel1);
        // Each button takes its text, hint and enabled state from its action.
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setFixedSize(100, 24);
        panelLayout->addWidget(button);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(mainMenu);
    layout->addWidget(splitter1, 1);
    layout->addWidget(panel1);

    TextWindows::SetColor(this, QPalette::WindowText, settings.BaseFontColorValue.load());
    TextWindows::SetColor(this, QPalette::Window, settings.BaseColorValue.load());

    // Needs inputEdit, TagCancel and mainMenu, all made above.
    BuildInputMenu();

    idle = new QTimer(this);
    idle->setSingleShot(true);
    idle->setInterval(0);  // at the next moment the application is idle
    connect(idle, &QTimer::timeout, this, [this] { UpdatePreview(); });

    tagToHtml = std::make_unique<classTagToHtml>(settings);
    setObjectName(QString());
    // Any close other than a successful send reports a cancel for a signboard.
    sendCancelOnClose = true;
    previewDirty = false;
}

void TFormMEdit::BuildActions()
{
    // An empty hint sets no tip. Adding the action to the window lets its window-wide shortcut
    // work.
    const auto action = [this](const char* caption, const char* hint) {
        auto* a = new QAction(Text(Platform::Cp932::Text(caption)), this);
        if (*hint) {
            a->setToolTip(Text(Platform::Cp932::Text(hint)));
            a->setStatusTip(Text(Platform::Cp932::Text(hint)));
        }
        addAction(a);
        return a;
    };
    Send = action("送信", "送信して、ウィンドウを閉じる");
    Cancel = action("キャンセル", "キャンセルして、ウィンドウを閉じる");
    TagCancel = action("タグを無効化(&Q)", "");
    Copy = action("コピー(&C)", "");
    Cut = action("切り取り(&T)", "");
    Paste = action("貼り付け(&P)", "");
    Delete = action("削除(&D)", "");
    SelectAll = action("すべて選択(&L)", "");

    // Shift+Enter in the editor is taken by the event filter; the short cut serves the rest of
    // the window.
    Send->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return));
    Send->setShortcutContext(Qt::WindowShortcut);
    Cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    Cancel->setShortcutContext(Qt::WindowShortcut);
    // The editor and the preview handle these keys themselves; the menu only shows them.
    const auto shown = [](QAction* a, QKeySequence key) {
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetShortcut);
    };
    shown(Copy, QKeySequence::Copy);
    shown(Cut, QKeySequence::Cut);
    shown(Paste, QKeySequence::Paste);
    shown(SelectAll, QKeySequence::SelectAll);

    connect(Send, &QAction::triggered, this, [this] { SendExecute(); });
    connect(Cancel, &QAction::triggered, this, [this] { CancelExecute(); });
    connect(TagCancel, &QAction::triggered, this, [this] { TagCancelExecute(); });
    // Each edit command acts on whichever of the preview and the editor has the focus; the
    // read-only preview ignores Cut and Paste.
    connect(Copy, &QAction::triggered, this, [this] {
        if (PreviewHasFocus())
            previewView->View().Copy();
        else
            inputEdit->EditCopy();
    });
    connect(Cut, &QAction::triggered, this, [this] {
        if (!PreviewHasFocus())
            inputEdit->EditCut();
    });
    connect(Paste, &QAction::triggered, this, [this] {
        if (!PreviewHasFocus())
            inputEdit->EditPaste();
    });
    connect(Delete, &QAction::triggered, this, [this] {
        if (PreviewHasFocus())
            previewView->View().ClearSelection();
        else
            inputEdit->SelectAreaDel();
    });
    connect(SelectAll, &QAction::triggered, this, [this] {
        if (PreviewHasFocus())
            previewView->selectAll();
        else
            inputEdit->SelectAll();
    });

    mainMenu = new QMenuBar(this);
    QMenu* file1 = mainMenu->addMenu(Text(Platform::Cp932::Text("ファイル(&F)")));
    file1->addActions({Send, Cancel});
    edit1 = mainMenu->addMenu(Text(Platform::Cp932::Text("編集(&E)")));
    edit1->addActions({Cut, Copy, Paste, Delete, SelectAll});
    edit1->addSeparator();
    edit1->addAction(TagCancel);
    // The items' enabled states are worked out each time the Edit menu opens.
    connect(edit1, &QMenu::aboutToShow, this, [this] { Edit1Click(); });
}

void TFormMEdit::BuildInputMenu()
{
    const std::vector<TagMenu::TEntry> entries = TagMenu::Entries(settings.TagMenuParser.Document);
    // The editor may have no popup menu; the tag entries still go to the menu bar.
    if (QMenu* popup = inputEdit->PopupMenu()) {
        popup->addSeparator();
        popup->addAction(TagCancel);
        TextWindows::AddTagMenu(popup, entries, inputEdit);
    }
    TextWindows::AddTagMenu(mainMenu, entries, inputEdit);
}

// ---- classMEditWindow ---------------------------------------------------------------------------

void TFormMEdit::ShowEditor()
{
    // FormShow: the caption names the mode and the character.
    const std::string name = owner ? owner->DisplayName() : std::string();
    setWindowTitle(Text(classMEdit::Caption(signboard, name)));
    // Marked dirty even when the text is unchanged, so the preview picks up the current name and
    // time.
    previewDirty = true;
    idle->start();
    show();
    raise();
    activateWindow();
    inputEdit->setFocus();
    // When the window system did not make the editor active, keys are forwarded until it is. At
    // most one taker runs at a time.
    if (!isActiveWindow() && !keyTaker)
        keyTaker = new TKeyTaker(this, [this](const QKeyEvent& key) { TakeKey(key); });
}

void TFormMEdit::TakeKey(const QKeyEvent& key)
{
    if (closed)
        return;
    // Escape without Shift or Ctrl cancels, as the Cancel action's shortcut would in the editor's
    // own window.
    if (key.key() == Qt::Key_Escape && !(key.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
        CancelExecute();  // the Cancel action's key
        return;
    }
    // A fresh copy of the key is delivered synchronously to the editor; the original event was
    // swallowed by the taker.
    QKeyEvent typed(QEvent::KeyPress, key.key(), key.modifiers(), key.nativeScanCode(), key.nativeVirtualKey(),
                    key.nativeModifiers(), key.text(), key.isAutoRepeat(), key.count());
    QApplication::sendEvent(inputEdit, &typed);
}

void TFormMEdit::StopTakingKeys()
{
    if (keyTaker)
        static_cast<TKeyTaker*>(keyTaker.data())->Stop();
    // Cleared even when there was no taker, so a later ShowEditor can start a new one.
    keyTaker = nullptr;
}

// Marking it closed and dropping the owner first means no close report reaches the owner. Nothing
// may touch the object after the delete.
void TFormMEdit::Dispose()
{
    closed = true;
    owner = nullptr;
    delete this;
}

std::string TFormMEdit::EditorText() const
{
    return inputEdit->GetText();
}

// ---- sending ----------------------------------------------------------------------------------

void TFormMEdit::SendExecute()
{
    if (closed || !owner)
        return;
    const std::string text = inputEdit->GetText();
    if (signboard) {
        std::string line;
        if (const int number = classMEdit::StoppingLine(text, &line)) {
            messageLabel->setText(Text(classMEdit::StoppingLineMessage(number, line)));
            messageLabel->setToolTip(messageLabel->text());
            inputEdit->SetCaret(0, std::min(number - 1, inputEdit->GetLinesCount() - 1));
            inputEdit->setFocus();
            return;
        }
    }
    owner->SendText(text, signboard);
    // The close that follows then reports no cancel.
    sendCancelOnClose = false;
    close();
}

void TFormMEdit::CancelExecute()
{
    close();
}

void TFormMEdit::closeEvent(QCloseEvent* event)
{
    // Forwarding stops on every close, even a repeated one.
    StopTakingKeys();
    // The owner is told of the close once, and only if it was not dropped by Dispose.
    if (!closed) {
        closed = true;
        if (owner) {
            if (signboard)
                owner->SignboardClosed(this, sendCancelOnClose);
            else
                owner->StatementClosed(this);
        }
        owner = nullptr;
    }
    event->accept();
}

// ---- the preview ------------------------------------------------------------------------------

void TFormMEdit::InputEditChange()
{
    previewDirty = true;
    messageLabel->clear();
    messageLabel->setToolTip(QString());
    // Guards against changes that arrive before FormCreate has made the timer.
    if (idle)
        idle->start();
}

void TFormMEdit::UpdatePreview()
{
    // Several restarts of the timer render only once.
    if (!previewDirty)
        return;
    previewDirty = false;
    const std::string name = owner ? owner->DisplayName() : std::string();
    std::string text = classMEdit::PreviewText(inputEdit->GetText(), signboard, name,
                                               Platform::Clock::Current().WallNow());
    // Converts the tags in place.
    tagToHtml->ToHtml(text, true);
    previewView->View().SetBodyHtml(text);
    previewView->View().ScrollToBottom();
}

// ---- the edit menu and keys ---------------------------------------------------------------------

void TFormMEdit::TagCancelExecute()
{
    inputEdit->SetText(classMEdit::CancelTags(inputEdit->GetText()));
}

bool TFormMEdit::PreviewHasFocus() const
{
    return previewView->hasFocus();
}

void TFormMEdit::Edit1Click()
{
    // Everything is enabled first, so when neither pane has the focus every item stays enabled.
    for (QAction* a : {Cut, Copy, Paste, Delete, SelectAll})
        a->setEnabled(true);
    if (PreviewHasFocus()) {
        Cut->setEnabled(false);
        Paste->setEnabled(false);
        Delete->setEnabled(false);
        Copy->setEnabled(previewView->View().IsTextSelected());
        // Select all is offered only when the preview holds any content.
        SelectAll->setEnabled(!previewView->View().Document().Runs().empty());
    } else if (inputEdit->hasFocus()) {
        const bool selected = inputEdit->IsSelected();
        Cut->setEnabled(selected);
        Copy->setEnabled(selected);
        Delete->setEnabled(selected);
    }
}

void TFormMEdit::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange)
        TextWindows::FollowActivation(this, services.setMoveMode);
    QWidget::changeEvent(event);
}

bool TFormMEdit::eventFilter(QObject* watched, QEvent* event)
{
    // Claiming the ShortcutOverride keeps the window's Send shortcut from also firing; the
    // KeyPress that follows sends once.
    if (watched == inputEdit && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (IsShiftEnter(key)) {
            // The key is the editor's, swallowed: it sends and types no line break.
            key->accept();
            if (event->type() == QEvent::KeyPress)
                SendExecute();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Qor
