/*
 * Builds the calculator and the one-line prompt. The calculator's keypad comes from a table: each
 * entry becomes a tool button known by its object name. Entries with insert text type that text at
 * the cursor, and the rest are wired by name after the loop. Evaluate records the field in a
 * bounded history and replaces the field with the computed result. Previous either pops that
 * history or, once SetSendButton has run, accepts the dialog. Text passes to and from the commands
 * through Bytes and Text.
 */
#include "client/mainwindow/widgets/NumberDialogs.h"

#include "client/log/widgets/TextWindows.h"
#include "controls/widgets/NewEdit.h"
#include "controls/widgets/WindowDockVcl.h"
#include "foundation/Compute.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace Qor {

using TextWindows::Bytes;
using TextWindows::Text;

// ---- TIntInputDialog ------------------------------------------------------------------------

TIntInputDialog::TIntInputDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("IntInputDialog"));
    setWindowTitle(QString::fromUtf8("電卓"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The height is fixed while the keypad grid takes the stretch, so only the width can change.
    setFixedHeight(267);
    setMinimumWidth(216);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    auto* dock = new TWindowDockVcl(this);
    dock->SetDockOtherWindow(true);

    auto* layout = new QVBoxLayout(this);
    edit_ = new TNewEdit(this);
    edit_->setObjectName(QStringLiteral("Edit"));
    edit_->setAttribute(Qt::WA_InputMethodEnabled, false);
    // Return, Enter and Escape are caught in eventFilter before the field handles them.
    edit_->installEventFilter(this);
    layout->addWidget(edit_);

    auto* grid = new QGridLayout;
    layout->addLayout(grid, 1);
    struct Key {
        const char* name;
        const char* caption;
        const char* inserts;  // null: a button with work of its own
        int row, column;
    };
    static const Key keys[] = {
        {"ButtonClear", "C", nullptr, 0, 0},  {"ButtonBack", "BS", nullptr, 0, 1},
        {"ButtonParL", "(", "(", 0, 2},       {"ButtonParR", ")", ")", 0, 3},
        {"Button7", "7", "7", 1, 0},          {"Button8", "8", "8", 1, 1},
        {"Button9", "9", "9", 1, 2},          {"ButtonDiv", "÷", "/", 1, 3},
        {"Button4", "4", "4", 2, 0},          {"Button5", "5", "5", 2, 1},
        {"Button6", "6", "6", 2, 2},          {"ButtonMul", "×", "*", 2, 3},
        {"Button1", "1", "1", 3, 0},          {"Button2", "2", "2", 3, 1},
        {"Button3", "3", "3", 3, 2},          {"ButtonMinus", "－", "-", 3, 3},
        {"Button0", "0", "0", 4, 0},          {"Button00", "00", "00", 4, 1},
        {"Button000", "000", "000", 4, 2},    {"ButtonPlus", "＋", "+", 4, 3},
        {"ButtonDot", " ．", ".", 5, 0},      {"ButtonPrevious", "戻る", nullptr, 5, 1},
        {"ButtonEqual", "＝", nullptr, 5, 3},
    };
    for (const Key& key : keys) {
        QToolButton* button = AddButton(QString::fromLatin1(key.name), QString::fromUtf8(key.caption));
        // Only row 5, column 1 (ButtonPrevious) spans two columns. It fills the gap before
        // ButtonEqual at column 3.
        grid->addWidget(button, key.row, key.column, 1, key.column == 1 && key.row == 5 ? 2 : 1);
        if (key.inserts) {
            const QString text = QString::fromLatin1(key.inserts);
            connect(button, &QToolButton::clicked, this, [this, text] { Insert(text); });
        }
    }
    // These lookups go by object name, so each name must match one in the table above.
    connect(Button("ButtonClear"), &QToolButton::clicked, this, [this] { Clear(); });
    connect(Button("ButtonBack"), &QToolButton::clicked, this, [this] { Back(); });
    connect(Button("ButtonEqual"), &QToolButton::clicked, this, [this] { Evaluate(); });
    previous_ = Button("ButtonPrevious");
    // It stays disabled until there is history to recall or SetSendButton makes it the send
    // button.
    previous_->setEnabled(false);
    connect(previous_, &QToolButton::clicked, this, [this] { Previous(); });
    edit_->setCursorPosition(edit_->text().size());
    edit_->setFocus();
}

QToolButton* TIntInputDialog::AddButton(const QString& name, const QString& caption)
{
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setText(caption);
    // The buttons never take focus, so the field keeps its cursor and selection while they are
    // clicked.
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return button;
}

QToolButton* TIntInputDialog::Button(const QString& objectName) const
{
    return findChild<QToolButton*>(objectName);
}

void TIntInputDialog::SetSendButton(const QString& caption)
{
    sendButton_ = true;
    // The send button reuses the history button; Previous checks sendButton_ and accepts instead
    // of recalling.
    previous_->setText(caption);
    previous_->setEnabled(true);
}

void TIntInputDialog::SetButtonFamilies(const QStringList& families)
{
    for (QToolButton* button : findChildren<QToolButton*>()) {
        QFont f = button->font();
        f.setFamilies(families);
        button->setFont(f);
    }
}

std::string TIntInputDialog::FieldText() const
{
    return Bytes(edit_->text());
}

void TIntInputDialog::Insert(const QString& text)
{
    edit_->insert(text);
}

void TIntInputDialog::Clear()
{
    edit_->clear();
}

void TIntInputDialog::Back()
{
    // With no selection, the one character before the cursor is selected and then deleted. With a
    // selection, the selection is deleted. At position 0 with no selection, nothing happens.
    if (!edit_->hasSelectedText()) {
        if (edit_->cursorPosition() == 0)
            return;
        edit_->cursorBackward(true, 1);
    }
    edit_->del();
}

bool TIntInputDialog::Evaluate()
{
    const QString text = edit_->text();
    // The text as typed is recorded even if it fails to evaluate. Past HistoryLimit the oldest
    // entry goes first: the 101st push removes the first entry.
    history_.push_back(text);
    if (static_cast<int>(history_.size()) > HistoryLimit)
        history_.erase(history_.begin());
    previous_->setEnabled(true);
    double result = 0;
    std::string message;
    const bool ok = TCompute::Compute(result, Bytes(text), message);
    if (ok) {
        setWindowTitle(QStringLiteral("Calculator"));
        edit_->setToolTip(QString());
        // Fifteen significant digits are kept: 10/4 shows 2.5, 1/3 shows 0.333333333333333, and
        // 1e20 shows 1e+20.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.15g", result);  // the C locale: a dot always
        edit_->setText(QString::fromLatin1(buffer));
    } else {
        // On failure the field keeps its text for correction, and the tooltip carries the
        // evaluator's message.
        setWindowTitle(QStringLiteral("Error!!"));
        edit_->setToolTip(Text(message));
    }
    edit_->setCursorPosition(edit_->text().size());
    return ok;
}

void TIntInputDialog::Previous()
{
    if (sendButton_) {
        accept();
        return;
    }
    // Each press restores the newest recorded text and removes it, so repeated presses walk back
    // through the history. The button is disabled once nothing is left.
    if (!history_.empty()) {
        edit_->setText(history_.back());
        edit_->setCursorPosition(edit_->text().size());
        history_.pop_back();
    }
    if (history_.empty())
        previous_->setEnabled(false);
}

bool TIntInputDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // A send button sends only what evaluated: a failed expression stays for mending.
            if (Evaluate() && sendButton_ && previous_->isEnabled())
                Previous();
            // The key is consumed whether or not evaluation succeeded, so the field does not pass
            // it on to the dialog.
            return true;
        }
        if (key == Qt::Key_Escape) {
            reject();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- TStringDialog --------------------------------------------------------------------------

TStringDialog::TStringDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("StringDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    // The dialog's size follows the layout's size hint, so a longer prompt widens the dialog
    // rather than wrapping in a fixed frame.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    prompt_ = new QLabel(this);
    prompt_->setObjectName(QStringLiteral("PromptMessage"));
    prompt_->setMinimumWidth(207);
    layout->addWidget(prompt_);
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* row = new QVBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    input_ = new QLineEdit(panel);
    input_->setObjectName(QStringLiteral("InputArea"));
    input_->setMinimumWidth(210);
    row->addWidget(input_);
    auto* buttons = new QDialogButtonBox(panel);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ButtonOK"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QString::fromUtf8("キャンセル"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("ButtonCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    row->addWidget(buttons);
    layout->addWidget(panel);
}

void TStringDialog::SetPrompt(const QString& text)
{
    prompt_->setText(text);
}

bool TStringDialog::Execute(std::string& value, const std::string& caption, const std::string& prompt,
                            bool imeClosed, const QFont* font, QWidget* parent)
{
    // Each call builds a fresh dialog on the stack, so nothing carries over between prompts.
    TStringDialog dialog(parent);
    if (font)
        dialog.setFont(*font);
    dialog.setWindowTitle(Text(caption));
    dialog.SetPrompt(Text(prompt));
    // With imeClosed the field takes no input-method composition; otherwise it does.
    dialog.input_->setAttribute(Qt::WA_InputMethodEnabled, !imeClosed);
    dialog.input_->setText(Text(value));
    // On cancel or close, `value` keeps its original contents.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = Bytes(dialog.input_->text());
    return true;
}

}  // namespace Qor
