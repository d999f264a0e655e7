/*
 * A private-message window: TFormPriv builds a toolbar, a log view beside a checkable recipient
 * list, an input editor and a status bar, and serves its classPrivMessage owner as a
 * classPrivWindow and its classPrivConversation as the host. Received text becomes HTML through
 * the conversation and is appended to the view, or held while HoldLines(true) is in force. The
 * recipient rows come from a shared name list, and a check mark the user changes goes back to the
 * conversation as the new partners. A plain Enter sends the caret's line through the conversation.
 * The log actions copy, paste into the editor or send the selection after filtering it by the
 * checkable options. Both the close box and Dispose end the conversation, and the `closed` flag
 * makes the owner hear of the close only once.
 */
#include "client/log/widgets/FormPriv.h"

#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/widgets/IeViewWidget.h"
#include "controls/widgets/OwnedWindow.h"
#include "controls/widgets/SEdit.h"
#include "controls/widgets/WindowDockVcl.h"
#include "platform/Cp932.h"
#include "platform/UiHooks.h"

#include <QAction>
#include <QCloseEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QAbstractListModel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace Qor {

namespace {

using TextWindows::Text;

} // namespace

// The recipient rows of one window: indexes into the shared names, the partners first, each
// with its check mark. Only the rows in view are ever turned into text.
class TRecipientModel : public QAbstractListModel {
public:
    explicit TRecipientModel(QObject* parent) : QAbstractListModel(parent) {}

    // A check mark the user changed (not the window's own filling).
    std::function<void()> OnUserCheck;

    // The first checkedCount rows start checked and the rest unchecked, so the caller puts the
    // checked names first. For example, five rows with checkedCount 2 give checks {1,1,0,0,0}.
    // checkedCount must not exceed the number of rows.
    void Reset(TUserNames shared, std::vector<std::uint32_t> newRows, std::size_t checkedCount)
    {
        // Wrapping the swap in begin/endResetModel makes attached views drop every cached row and
        // ask again for the count and the data.
        beginResetModel();
        names = std::move(shared);
        rows = std::move(newRows);
        checks.assign(rows.size(), 0);
        std::fill(checks.begin(), checks.begin() + static_cast<std::ptrdiff_t>(checkedCount), 1);
        endResetModel();
    }

    // Maps a view row to its index in `rows` and then to the shared name. There is no bounds
    // check, so row must lie in [0, rowCount()).
    const std::string& Name(int row) const { return (*names)[rows[static_cast<std::size_t>(row)]]; }
    bool Checked(int row) const { return checks[static_cast<std::size_t>(row)] != 0; }
    // Sets the mark and signals only the check role, without calling OnUserCheck, so the window's
    // own filling (PartnersChanged) goes through here.
    void Check(int row, bool on)
    {
        checks[static_cast<std::size_t>(row)] = on ? 1 : 0;
        const QModelIndex at = index(row);
        emit dataChanged(at, at, {Qt::CheckStateRole});
    }

    // A flat list: a valid parent has no children.
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    // DisplayRole gives the converted text for painting, while UserRole gives the name's raw bytes
    // unchanged.
    QVariant data(const QModelIndex& at, int role) const override
    {
        if (!at.isValid() || at.row() >= rowCount())
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return Text(Name(at.row()));
        case Qt::CheckStateRole:
            return Checked(at.row()) ? Qt::Checked : Qt::Unchecked;
        case Qt::UserRole:
            return QByteArray::fromStdString(Name(at.row()));
        default:
            return {};
        }
    }
    Qt::ItemFlags flags(const QModelIndex& at) const override
    {
        return at.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
    }
    // Only check-state changes are accepted. Any value other than Qt::Checked unchecks the row.
    // Unlike Check, this path calls OnUserCheck.
    bool setData(const QModelIndex& at, const QVariant& value, int role) override
    {
        if (role != Qt::CheckStateRole || !at.isValid() || at.row() >= rowCount())
            return false;
        Check(at.row(), value.toInt() == Qt::Checked);
        if (OnUserCheck)
            OnUserCheck();
        return true;
    }

private:
    // Starts as an empty shared list, so Name never dereferences a null pointer before the first
    // Reset.
    TUserNames names = std::make_shared<const std::vector<std::string>>();
    std::vector<std::uint32_t> rows;
    // One char per row rather than std::vector<bool>.
    std::vector<char> checks;
};

// The lambda holds its own copy of services, and each call makes a new window for the given owner.
classPrivMessage::WindowFactory TFormPriv::Factory(const TTextWindowServices& services)
{
    return [services](classPrivMessage& owner) -> classPrivWindow* { return new TFormPriv(owner, services); };
}

// The main window is the parent, with owned-window flags. The conversation is given the owner and
// this window as its host.
TFormPriv::TFormPriv(classPrivMessage& owner, const TTextWindowServices& services)
    : QWidget(services.mainWindow, TextWindows::OwnedWindowFlags),
      settings(owner.Settings()),
      services(services),
      owner(&owner),
      conversation(owner, *this)
{
    // Closing deletes the widget, which is why closeEvent has to tell the owner first.
    setAttribute(Qt::WA_DeleteOnClose);
    FormCreate();
    // Edge snapping to the screen and the client's other windows.
    auto* windowDock = new TWindowDockVcl(this);
    windowDock->setObjectName(QStringLiteral("WindowDockVcl1"));
    windowDock->SetDockOtherWindow(true);
}

// Hands the log view that AppendLines passed to BoundView to the static ForgetView while the view
// still exists.
TFormPriv::~TFormPriv()
{
    if (view)
        classPrivMessage::ForgetView(&view->View());
}

// ---- creation ---------------------------------------------------------------------------------

void TFormPriv::FormCreate()
{
    // The caption until UpdateCaption puts the conversation's caption in its place.
    setWindowTitle(Text(Platform::Cp932::Text("宛先がありません")));

    toolBar2 = new QToolBar(this);
    toolBar2->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Captions and hints are converted with Platform::Cp932::Text before Text. Only the list
    // button starts enabled, and only it is connected here.
    const auto button = [this](const char* caption, const char* hint, bool enabled) {
        auto* b = new QToolButton(toolBar2);
        b->setText(Text(Platform::Cp932::Text(caption)));
        b->setToolTip(Text(Platform::Cp932::Text(hint)));
        b->setEnabled(enabled);
        toolBar2->addWidget(b);
        return b;
    };
    addToListButton = button("リスト更新", "リストを更新する", true);
    toolButton1 = button("CALL", "相手を呼び出す", false);
    toolButton4 = button(" バージョン調査 ", "相手のクライアントのバージョンを調べる", false);
    connect(addToListButton, &QToolButton::clicked, this, [this] { AddToListButtonClick(); });

    view = new TIeViewWidget(this);
    view->View().SetStyleSheetHref(SkinLogStyleSheet(settings), -1);
    view->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter catches Ctrl+X, Ctrl+C and Delete on the log (see eventFilter).
    view->installEventFilter(this);
    // The log menu opens only when text is selected. popupMenuLog is made later in BuildActions,
    // before any right-click can happen.
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (view->View().IsTextSelected())
            popupMenuLog->popup(view->viewport()->mapToGlobal(at));
    });

    toBox = new QListView(this);
    toBox->setAttribute(Qt::WA_InputMethodEnabled, false);
    // Uniform sizes let the view lay out rows without asking each one for its size.
    toBox->setUniformItemSizes(true);
    // The model's parent is the list, so it goes with the list.
    recipients = new TRecipientModel(toBox);
    // The flag drops callbacks raised while the window fills the list itself.
    recipients->OnUserCheck = [this] {
        if (!fillingToBox)
            ToBoxClickCheck();
    };
    toBox->setModel(recipients);

    inputEdit = new TSEdit(this);
    inputEdit->SetWantTabs(false);
    inputEdit->SetAddLineAtDownLast(true);
    inputEdit->SetEOFMark("  ");
    TextWindows::ApplyEditSettings(inputEdit, settings);
    // The key is passed by reference to InputEditKeyDown.
    inputEdit->OnKeyDown = [this](int& key, TShiftState shift) { InputEditKeyDown(key, shift); };

    statusBar = new QStatusBar(this);
    statusBar->setSizeGripEnabled(false);

    // The log takes the extra width and the list keeps its own, and the upper pair takes the extra
    // height over the editor.
    splitter2 = new QSplitter(Qt::Horizontal, this);
    splitter2->addWidget(view);
    splitter2->addWidget(toBox);
    splitter2->setStretchFactor(0, 1);
    splitter2->setStretchFactor(1, 0);
    splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(splitter2);
    splitter->addWidget(inputEdit);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setChildrenCollapsible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar2);
    layout->addWidget(splitter, 1);
    layout->addWidget(statusBar);

    // Fonts and colours.
    setFont(TextWindows::Font(settings.Font->GetBaseFontName(), settings.Font->BaseFontSize.load()));
    TextWindows::SetColor(this, QPalette::WindowText, settings.BaseFontColorValue.load());
    TextWindows::SetColor(this, QPalette::Window, settings.BaseColorValue.load());
    inputEdit->setFont(TextWindows::Font(settings.Font->GetEditFontName(), settings.Font->EditFontSize.load()));
    toBox->setFont(TextWindows::Font(settings.Font->GetBaseFontName(), settings.Font->WindowTextFontSize.load()));
    TextWindows::SetColor(toBox, QPalette::Text, settings.WindowTextFontColorValue.load());
    TextWindows::SetColor(toBox, QPalette::Base, settings.WindowTextBackgroundColorValue.load());
    statusBar->setFont(
        TextWindows::Font(settings.Font->GetStatusBarFontName(), settings.Font->StatusBarFontSize.load()));

    BuildActions();

    // Layout: at least nine editor rows high, the editor at least three rows.
    const int row = QFontMetrics(inputEdit->font()).lineSpacing() + 2;
    inputEdit->setMinimumHeight(3 * row);
    splitter->setSizes({6 * row, 3 * row});
    toBox->setMinimumWidth(80);
    splitter2->setSizes({300, 100});
    if (height() < 9 * row)
        resize(width(), 9 * row);

    // Needs inputEdit, which exists by now.
    BuildInputMenu();
}

void TFormPriv::BuildActions()
{
    // Every action's tooltip and status tip is the same converted hint.
    const auto action = [this](const char* caption, const char* hint, bool checkable) {
        auto* a = new QAction(Text(Platform::Cp932::Text(caption)), this);
        a->setToolTip(Text(Platform::Cp932::Text(hint)));
        a->setStatusTip(Text(Platform::Cp932::Text(hint)));
        a->setCheckable(checkable);
        return a;
    };
    LogDelete = action("削除", "選択部分を削除する", false);
    LogCut = action("切り取り", "選択部分を切り取ってクリップボードに送る", false);
    LogCopy = action("コピー", "選択部分をクリップボードに送る", false);
    LogCopyTag = action("タグ付きでコピー", "選択部分をタグ付きでクリップボードに送る", false);
    LogCopyNoTag = action("タグ無しでコピー", "選択部分をタグ無しでクリップボードに送る", false);
    LogToInput = action("発言欄にコピー", "選択部分を発言欄にコピーする", false);
    LogSendLn = action("発言する", "選択部分を発言する", false);
    LogDispTag = action("タグを表示する", "選択部分のタグを表示する", false);
    LogTagDeleteAlways = action("常にタグ削除", "常にログのタグを削除してコピーする", true);
    LogTagDeleteCutCopy = action("切り取り・コピー時タグ削除", "切り取りコピー時に、ログのタグを削除してコピーする", true);
    LogTimeDelete = action("時刻削除", "時刻を削除してコピーする", true);
    LogNameDelete = action("キャラ名削除", "キャラ名を削除してコピーする", true);
    LogTagCancel = action("タグキャンセル", "タグをキャンセルする（/* → ／*）", true);

    const auto& logEdit = *settings.LogEdit;
    // The checkable options start from settings.LogEdit. Here their changes are not written back
    // but read when used, as in FilteredSelection and CopySelection.
    LogTagDeleteAlways->setChecked(logEdit.LogTagDeleteAlways.load());
    LogTagDeleteCutCopy->setChecked(logEdit.LogTagDeleteCutCopy.load());
    LogTimeDelete->setChecked(logEdit.LogTimeDelete.load());
    LogNameDelete->setChecked(logEdit.LogNameDelete.load());
    LogTagCancel->setChecked(logEdit.LogTagCancel.load());

    connect(LogDelete, &QAction::triggered, this, [this] { LogDeleteExecute(); });
    connect(LogCut, &QAction::triggered, this, [this] { LogCutExecute(); });
    connect(LogCopy, &QAction::triggered, this, [this] { LogCopyExecute(); });
    connect(LogCopyTag, &QAction::triggered, this, [this] { LogCopyTagExecute(false); });
    connect(LogCopyNoTag, &QAction::triggered, this, [this] { LogCopyTagExecute(true); });
    connect(LogToInput, &QAction::triggered, this, [this] { LogToInputExecute(); });
    connect(LogSendLn, &QAction::triggered, this, [this] { LogSendLnExecute(); });
    connect(LogDispTag, &QAction::triggered, this, [this] { LogDispTagExecute(); });
    // LogTagDeleteAlways is the only checkable action with a handler, since it locks the cut/copy
    // option.
    connect(LogTagDeleteAlways, &QAction::triggered, this, [this] { LogTagDeleteAlwaysExecute(); });

    popupMenuLog = new QMenu(this);
    popupMenuLog->addActions({LogDelete, LogCut, LogCopy, LogCopyTag, LogCopyNoTag});
    popupMenuLog->addSeparator();
    popupMenuLog->addActions({LogToInput, LogSendLn, LogDispTag});
    popupMenuLog->addSeparator();
    popupMenuLog->addActions({LogTagDeleteAlways, LogTagDeleteCutCopy, LogTimeDelete, LogNameDelete, LogTagCancel});
}

void TFormPriv::BuildInputMenu()
{
    // An editor without a pop-up menu gets no tag menu.
    QMenu* menu = inputEdit->PopupMenu();
    if (!menu)
        return;
    menu->addSeparator();
    TextWindows::AddTagMenu(menu, TagMenu::Entries(settings.TagMenuParser.Document), inputEdit);
}

// ---- classPrivWindow ----------------------------------------------------------------------------

void TFormPriv::AddReceived(const std::string& text)
{
    // While the game is minimised the window waits for its restore; after it, a window not on
    // the screen is shown.
    if (TextWindows::ApplicationMinimized(services.mainWindow)) {
        // A hidden window opened while the game is minimised waits for the restore. A window
        // already visible is left alone.
        if (!isVisible())
            OwnedWindow::WaitForOwnersRestore(this);
    } else if (isMinimized() || (!isVisible() && OwnedWindow::WaitsForOwnersRestore(this))) {
        // After the restore, a minimised window, or a hidden one still waiting, is shown without
        // taking the focus. A window that is visible and not minimised is not touched.
        OwnedWindow::StopWaitingForOwnersRestore(this);
        TextWindows::ShowWithoutFocus(this);
    }
    // Each message ends in CRLF so that it is one line of the log.
    std::string html = conversation.ReceivedHtml(text) + "\r\n";
    if (holding)
        held.push_back(std::move(html));
    else
        AppendLines({std::move(html)});
}

// Releasing the hold appends every held line in arrival order in a single call. The swap empties
// `held` first.
void TFormPriv::HoldLines(bool hold)
{
    holding = hold;
    if (!hold && !held.empty()) {
        std::vector<std::string> lines;
        lines.swap(held);
        AppendLines(std::move(lines));
    }
}

void TFormPriv::AppendLines(std::vector<std::string> lines)
{
    view->View().AppendFragments(lines, true);
    // After each append, the owner is given the view while the character still holds the window.
    if (owner)
        owner->BoundView(view->View());
}

void TFormPriv::SetStatusText(const std::string& text)
{
    statusBar->showMessage(Text(text));
}

// A null list is ignored. RecipientRows returns the rows and sets how many of the first ones start
// checked.
void TFormPriv::SetRecipientsFromUserList(const TUserNames& names)
{
    if (!names)
        return;
    std::size_t checked = 0;
    std::vector<std::uint32_t> rows = conversation.RecipientRows(*names, checked);
    fillingToBox = true;
    recipients->Reset(names, std::move(rows), checked);
    fillingToBox = false;
}

// RecipientName and RecipientChecked take rows in [0, RecipientCount()).
int TFormPriv::RecipientCount() const
{
    return recipients->rowCount();
}

std::string TFormPriv::RecipientName(int row) const
{
    return recipients->Name(row);
}

bool TFormPriv::RecipientChecked(int row) const
{
    return recipients->Checked(row);
}

// Goes through setData, so it counts as a user check. Outside a fill, this reaches ToBoxClickCheck
// and replaces the partners.
void TFormPriv::SetRecipientChecked(int row, bool checked)
{
    recipients->setData(recipients->index(row), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

// The place is derived from the last window's rectangle when there is one, otherwise from the
// stored place, and fitted to the monitor of the main window (or of this window).
void TFormPriv::Present(classPrivWindow* last, bool focus)
{
    const TWindowRect lastRect = last ? last->Rect() : TWindowRect{};
    // The stored place of the first window; the file's defaults without a store.
    const TWindowRect stored =
        TextWindows::StoredRect(services.positions, &classPosMemory::FormPriv, {447, 0, 400, 300});
    const TWindowRect rect = classPrivMessage::Placement(
        last ? &lastRect : nullptr, stored, TextWindows::MonitorOf(services.mainWindow ? services.mainWindow : this));
    TextWindows::SetRect(this, rect);
    // A window opened while the game is minimised is shown by the game's restore.
    if (TextWindows::ApplicationMinimized(services.mainWindow)) {
        OwnedWindow::WaitForOwnersRestore(this);
        return;
    }
    // Only with focus is the window raised and activated and the editor given the keyboard.
    if (focus) {
        show();
        raise();
        activateWindow();
        inputEdit->setFocus();
    } else {
        TextWindows::ShowWithoutFocus(this);
    }
}

TWindowRect TFormPriv::Rect() const
{
    return TextWindows::RectOf(this);
}

void TFormPriv::StorePosition()
{
    TextWindows::StoreRect(services.positions, &classPosMemory::FormPriv, this);
}

// `closed` is set so that a close event during the delete does not call PrivFormClose. The caller
// must not use the pointer afterwards.
void TFormPriv::Dispose()
{
    conversation.Abandon();
    owner = nullptr;
    closed = true;
    delete this;
}

// ---- classPrivConversation::Host ------------------------------------------------------------

void TFormPriv::AppendHtml(const std::string& html)
{
    // A fragment a line, so that the oldest lines can go on their own.
    AppendLines({html});
}

// A null `added` only refreshes the caption. Otherwise every row with that name is checked through
// Check, so the conversation is not told again.
void TFormPriv::PartnersChanged(const std::string* added)
{
    if (added) {
        fillingToBox = true;
        for (int i = 0; i < recipients->rowCount(); ++i)
            if (recipients->Name(i) == *added)
                recipients->Check(i, true);
        fillingToBox = false;
    }
    UpdateCaption();
}

void TFormPriv::After(int ms, std::function<void()> then)
{
    // The window is the timer's context: a window that is gone never runs `then`.
    QTimer::singleShot(ms, this, std::move(then));
}

// ---- events -----------------------------------------------------------------------------------

void TFormPriv::UpdateCaption()
{
    setWindowTitle(Text(conversation.Caption()));
}

// The checked names, in row order, become the whole new partner list.
void TFormPriv::ToBoxClickCheck()
{
    std::vector<std::string> checked;
    for (int i = 0; i < recipients->rowCount(); ++i)
        if (recipients->Checked(i))
            checked.push_back(recipients->Name(i));
    conversation.SetPartners(checked);
}

void TFormPriv::AddToListButtonClick()
{
    if (owner)
        owner->RequestUserList();
}

// Only a Return with no Shift, Ctrl or Alt is handled here.
void TFormPriv::InputEditKeyDown(int& key, TShiftState shift)
{
    if (key != EditKey::Return || !shift.Empty())
        return;
    // Enter may close the window, so it is checked again afterwards.
    const QPointer<TFormPriv> self(this);
    const int row = inputEdit->GetCaretPosY();
    // For example, with three lines and the caret on row 2, the caret is on the last line.
    const bool lastLine = row >= inputEdit->GetLinesCount() - 1;
    const classPrivConversation::TEnter result = conversation.Enter(inputEdit->GetCaretLine(), lastLine);
    // Only a line that was sent moves the caret.
    if (!self || result != classPrivConversation::TEnter::Sent)
        return;

    // The caret goes to the next line, which is made when there is none.
    if (!lastLine) {
        inputEdit->SetCaret(0, row + 1);
    } else {
        inputEdit->AddLine("");
        inputEdit->ScrollToLast();
    }
    // The editor keeps at most Edit/EditMaxLine lines above the caret.
    const int maxLines = settings.Edit->EditMaxLine.load();
    if (maxLines > 0) {
        inputEdit->BeginUpdate();
        int caretRow = inputEdit->GetCaretPosY();
        while (caretRow > maxLines) {
            inputEdit->DeleteLine(0);
            const int now = inputEdit->GetCaretPosY();
            if (now >= caretRow)
                break;
            caretRow = now;
        }
        inputEdit->EndUpdate();
        inputEdit->update();
    }
    // The caret's line stays in view.
    const int caretRow = inputEdit->GetCaretPosY();
    const int visible = inputEdit->GetDspRowCount();
    // For example, with 10 visible rows and the caret on row 25, the top becomes at least 17,
    // which leaves one row under the caret. A caret above the top moves the top to the caret.
    if (inputEdit->GetTopLine() < caretRow - visible + 2)
        inputEdit->SetTopLine(caretRow - visible + 2);
    if (caretRow < inputEdit->GetTopLine())
        inputEdit->SetTopLine(caretRow);
}

void TFormPriv::closeEvent(QCloseEvent* event)
{
    // Runs once. It ends the conversation, stores the place and tells the owner, then drops the
    // owner. The event is always accepted, so WA_DeleteOnClose deletes the window.
    if (!closed) {
        closed = true;
        conversation.Abandon();
        StorePosition();
        if (owner)
            owner->PrivFormClose(this);
        owner = nullptr;
    }
    event->accept();
}

void TFormPriv::changeEvent(QEvent* event)
{
    // Each activation change goes to FollowActivation with the move-mode setter, and then to the
    // base class.
    if (event->type() == QEvent::ActivationChange)
        TextWindows::FollowActivation(this, services.setMoveMode);
    QWidget::changeEvent(event);
}

bool TFormPriv::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Modifiers must match exactly, so for example Ctrl+Shift+C reaches the view unchanged. A
        // caught key is consumed.
        const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if (mods == Qt::ControlModifier && key->key() == Qt::Key_X) {
            LogCutExecute();
            return true;
        }
        if (mods == Qt::ControlModifier && key->key() == Qt::Key_C) {
            LogCopyExecute();
            return true;
        }
        if (mods == Qt::NoModifier && key->key() == Qt::Key_Delete) {
            LogDeleteExecute();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the log actions ----------------------------------------------------------------------------

std::string TFormPriv::FilteredSelection(bool noTags)
{
    // The time, name and tag-cancel options are read from the actions at each call, and the tag
    // removal comes from the caller.
    classPrivConversation::TCopyOptions options;
    options.timeDelete = LogTimeDelete->isChecked();
    options.nameDelete = LogNameDelete->isChecked();
    options.tagCancel = LogTagCancel->isChecked();
    return classPrivConversation::FilterCopiedText(settings, view->View().GetSelectedHtml(), noTags, options);
}

void TFormPriv::CopySelection()
{
    // Tags are removed when the cut/copy option is checked. Empty tags are always removed.
    const std::string text = classPrivConversation::RemoveEmptyTags(FilteredSelection(LogTagDeleteCutCopy->isChecked()));
    Platform::Ui().SetClipboardText(text);
}

void TFormPriv::LogDeleteExecute()
{
    // Delete and Cut end with ClearSelection, the copy actions with EmptySelection.
    if (view->View().IsTextSelected())
        view->View().ClearSelection();
}

void TFormPriv::LogCutExecute()
{
    if (!view->View().IsTextSelected())
        return;
    CopySelection();
    view->View().ClearSelection();
}

void TFormPriv::LogCopyExecute()
{
    if (!view->View().IsTextSelected())
        return;
    CopySelection();
    view->View().EmptySelection();
}

void TFormPriv::LogCopyTagExecute(bool noTags)
{
    if (!view->View().IsTextSelected())
        return;
    Platform::Ui().SetClipboardText(classPrivConversation::RemoveEmptyTags(FilteredSelection(noTags)));
    view->View().EmptySelection();
}

void TFormPriv::LogToInputExecute()
{
    if (!view->View().IsTextSelected())
        return;
    // The text goes in as typed input with CRLF added. Tags are removed only when "always" is
    // checked.
    inputEdit->KeyInput(FilteredSelection(LogTagDeleteAlways->isChecked()) + "\r\n");
    view->View().EmptySelection();
}

void TFormPriv::LogSendLnExecute()
{
    if (!view->View().IsTextSelected())
        return;
    // The filtered selection is split into lines and sent as several lines.
    conversation.SendLines(classPrivConversation::SplitLines(FilteredSelection(LogTagDeleteAlways->isChecked())));
    view->View().EmptySelection();
}

void TFormPriv::LogDispTagExecute()
{
    if (!view->View().IsTextSelected())
        return;
    // Shown with its tags.
    const std::string text = FilteredSelection(false);
    const QPointer<TFormPriv> self(this);
    Platform::Ui().ShowMessage(text, "Karvel", Platform::MessageIcon::Information, Platform::MessageButtons::Ok);
    // The message box runs its own event loop: the window may have been closed meanwhile.
    if (self)
        view->View().EmptySelection();
}

void TFormPriv::LogTagDeleteAlwaysExecute()
{
    // "Always" forces the cut/copy option on and locks it. Turning "always" off unlocks the option
    // but leaves it checked.
    if (LogTagDeleteAlways->isChecked()) {
        LogTagDeleteCutCopy->setChecked(true);
        LogTagDeleteCutCopy->setEnabled(false);
    } else {
        LogTagDeleteCutCopy->setEnabled(true);
    }
}

} // namespace Qor
