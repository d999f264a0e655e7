/*
 * Builds the trace window and keeps its two panes in step with a classDebugPanes model. FormCreate
 * registers the window with SetDebugView and switches AddDebugData on. From then on ShowTrace
 * feeds each batch of blocks to the model first; the model reports how many lines to drop from the
 * top of each pane, and Apply repeats that cut and the append on the pane's document. FormClose
 * undoes the registration. Because closeEvent and the destructor both call it, the `closed` flag
 * makes it run once.
 */
#include "client/log/widgets/FormDebug.h"

#include "client/config/ConfigEx.h"
#include "client/log/widgets/TextWindows.h"
#include "controls/widgets/WindowDockVcl.h"
#include "platform/Cp932.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Qor {

// Set only by ShowDebugWindow. FormClose clears it only while it still points at the window being
// closed.
TFormDebug* FormDebug = nullptr;

namespace {

using TextWindows::SetColor;
using TextWindows::Text;

// Lines never wrap, so each trace line stays one document block, which Apply's block counting
// depends on. The monospace hint and the 12-pixel size are kept when FormCreate later replaces the
// font families.
QPlainTextEdit* MakeMemo(QWidget* parent, const std::string& fontName)
{
    auto* memo = new QPlainTextEdit(parent);
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(Text(fontName));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(12);
    memo->setFont(font);
    return memo;
}

} // namespace

// Widgets and connections are made before FormCreate, because FormCreate checks DebugToggle and
// that emits toggled through the connection. Centring uses the size set by resize: rect().center()
// of 609x427 is (304,213), so with an owner frame centred at (500,400) the window's corner goes to
// (196,187).
TFormDebug::TFormDebug(QWidget* owner, const classConfigEx& config, MoveModeHook moveMode)
    : QWidget(owner, Qt::Window), moveMode(std::move(moveMode))
{
    // Closing deletes the window. The destructor then calls FormClose again, which returns at
    // once.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("FormDebug");
    resize(609, 427);
    // Edge snapping to the screen's edges.
    (new TWindowDockVcl(this))->setObjectName(QStringLiteral("WindowDockVcl1"));

    Clear = new QToolButton(this);
    Clear->setText(Text(Platform::Cp932::FromUtf8OrThrow("クリア")));
    Clear->setFixedSize(120, 22);
    DebugToggle = new QToolButton(this);
    DebugToggle->setText(Text(Platform::Cp932::FromUtf8OrThrow("デバッグデータ追加")));
    DebugToggle->setFixedSize(120, 22);
    DebugToggle->setCheckable(true);

    const std::string editFont = config.Font->GetEditFontName();
    MemoSend = MakeMemo(this, editFont);
    // The left pane has no scroll bar of its own; it moves only through the link from MemoRecv's
    // vertical bar.
    MemoSend->setFixedWidth(150);
    MemoSend->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoRecv = MakeMemo(this, editFont);
    MemoRecv->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(1);
    buttons->addWidget(Clear);
    buttons->addWidget(DebugToggle);
    buttons->addStretch();
    auto* memos = new QHBoxLayout;
    memos->setContentsMargins(0, 0, 0, 0);
    memos->setSpacing(1);
    memos->addWidget(MemoSend);
    memos->addWidget(MemoRecv, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 8, 8);
    layout->setSpacing(2);
    layout->addLayout(buttons);
    layout->addLayout(memos, 1);

    connect(Clear, &QToolButton::clicked, this, [this] { ClearClick(); });
    connect(DebugToggle, &QToolButton::toggled, this, [this](bool down) { DebugToggleClick(down); });
    // The panes scroll together: the right pane's vertical scroll bar moves the left pane.
    connect(MemoRecv->verticalScrollBar(), &QScrollBar::valueChanged, MemoSend->verticalScrollBar(),
            &QScrollBar::setValue);

    // Called after the connections above, so the setChecked(true) inside also runs
    // DebugToggleClick(true).
    FormCreate(config);
    if (owner) {
        // Centred on the main window.
        const QRect area = owner->frameGeometry();
        move(area.center() - rect().center());
    }
}

// Covers a deletion that never went through closeEvent, such as the owner's destruction.
TFormDebug::~TFormDebug()
{
    FormClose();
}

void TFormDebug::FormCreate(const classConfigEx& config)
{
    DebugToggle->setChecked(true);
    QFont font(Text(config.Font->GetBaseFontName()));
    // setPixelSize needs a positive size, so a size of zero or less in the settings becomes 1.
    font.setPixelSize(std::max(1, config.Font->BaseFontSize.load()));
    setFont(font);
    SetColor(this, QPalette::WindowText, config.BaseFontColorValue.load());
    SetColor(this, QPalette::Window, config.BaseColorValue.load());
    setAutoFillBackground(true);
    for (QPlainTextEdit* memo : {MemoRecv, MemoSend}) {
        QFont memoFont = memo->font();
        memoFont.setFamilies(TextWindows::Font(config.Font->GetEditFontName(), 0).families());  // with its stand-in
        memo->setFont(memoFont);
        SetColor(memo, QPalette::Text, config.WindowTextFontColorValue.load());
        SetColor(memo, QPalette::Base, config.WindowTextBackgroundColorValue.load());
    }
    // From here on the window receives ShowTrace; the flag is raised after registration.
    SetDebugView(this);
    AddDebugData = true;
}

void TFormDebug::FormClose()
{
    // Runs once, whichever of closeEvent and the destructor comes first.
    if (closed)
        return;
    closed = true;
    AddDebugData = false;
    SetDebugView(nullptr);
    if (FormDebug == this)
        FormDebug = nullptr;
}

void TFormDebug::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();  // the window frees itself (WA_DeleteOnClose)
}

void TFormDebug::changeEvent(QEvent* event)
{
    // (Keys type while the trace window is active.)
    if (event->type() == QEvent::ActivationChange)
        TextWindows::FollowActivation(this, moveMode);
    QWidget::changeEvent(event);
}

void TFormDebug::ClearClick()
{
    // The model is cleared together with the documents, so later trims count lines the panes
    // really hold.
    panes.Clear();
    MemoRecv->clear();
    MemoSend->clear();
}

void TFormDebug::DebugToggleClick(bool down)
{
    // After closing, the switch can no longer turn tracing back on.
    if (!closed)
        AddDebugData = down;
}

// With a pane holding a, b and c, removed=1 selects from the start to the start of the second
// block and deletes "a" and its break. Appending d and e then adds a new block after c and inserts
// them joined by a line break.
void TFormDebug::Apply(QPlainTextEdit* memo, std::size_t removed, const QStringList& added, bool wasEmpty)
{
    // One document block per line of the pane; an empty pane is a document of one empty
    // block, which the first line then fills.
    QTextDocument* document = memo->document();
    if (removed > 0) {
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(removed));
        cursor.removeSelectedText();
    }
    if (!added.isEmpty()) {
        if (wasEmpty)
            document->clear();
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::End);
        if (!wasEmpty)
            cursor.insertBlock();
        cursor.insertText(added.join('\n'));
    }
    memo->moveCursor(QTextCursor::End);
    memo->ensureCursorVisible();
}

void TFormDebug::ShowTrace(const std::vector<TDebugBlock>& blocks)
{
    // With the switch up, the blocks reach neither the model nor the panes.
    if (!AddDebugData.load())
        return;
    // Read before Add, which changes the model's contents.
    const bool recvWasEmpty = panes.Recv().empty();
    const bool sendWasEmpty = panes.Send().empty();
    const classDebugPanes::Trim trim = panes.Add(blocks);
    QStringList recv, send;
    for (const TDebugBlock& block : blocks) {
        for (const std::string& line : block.recv)
            recv << Text(line);
        for (const std::string& line : block.send)
            send << Text(line);
    }
    // Painting is held back so the cut and the append show in one repaint.
    MemoRecv->setUpdatesEnabled(false);
    MemoSend->setUpdatesEnabled(false);
    Apply(MemoRecv, trim.recv, recv, recvWasEmpty);
    Apply(MemoSend, trim.send, send, sendWasEmpty);
    MemoRecv->setUpdatesEnabled(true);
    MemoSend->setUpdatesEnabled(true);
    // Both panes show their last lines, level with each other.
    MemoSend->verticalScrollBar()->setValue(MemoRecv->verticalScrollBar()->value());
}

// A second call only shows and raises the existing window; its settings and hook are not applied
// again.
TFormDebug* ShowDebugWindow(QWidget* mainWindow, const classConfigEx& config, TFormDebug::MoveModeHook moveMode)
{
    if (!FormDebug)
        FormDebug = new TFormDebug(mainWindow, config, std::move(moveMode));
    FormDebug->show();
    FormDebug->raise();
    return FormDebug;
}

} // namespace Qor
