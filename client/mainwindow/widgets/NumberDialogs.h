// The two small prompts of the commands: TIntInputDialog, a calculator whose field evaluates
// arithmetic (with a history of what was evaluated), and TStringDialog, a one-line prompt.
#pragma once

#include <QDialog>
#include <QStringList>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QToolButton;
class TNewEdit;

namespace Qor {

class TIntInputDialog : public QDialog {
public:
    static constexpr int HistoryLimit = 100;

    explicit TIntInputDialog(QWidget* parent = nullptr);

    // Makes "戻る" the send button: it closes the dialog with OK, and Enter closes it after a
    // successful evaluation.
    void SetSendButton(const QString& caption);
    // The buttons' faces, first found first (a configured face and the one that stands for it).
    void SetButtonFamilies(const QStringList& families);

    // The field (code page 932 text as the commands read it).
    TNewEdit* Edit() const { return edit_; }
    std::string FieldText() const;
    QToolButton* Button(const QString& objectName) const;
    const std::vector<QString>& History() const { return history_; }

    // The buttons' work.
    void Insert(const QString& text);
    void Clear();
    void Back();
    // Evaluates the field; true on success.
    bool Evaluate();
    void Previous();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* AddButton(const QString& name, const QString& caption);

    TNewEdit* edit_ = nullptr;
    QToolButton* previous_ = nullptr;
    bool sendButton_ = false;
    std::vector<QString> history_;
};

class TStringDialog : public QDialog {
public:
    explicit TStringDialog(QWidget* parent = nullptr);
    void SetPrompt(const QString& text);
    QLineEdit* InputArea() const { return input_; }

    // Shows the prompt modally with `value` as the initial text: true with `value` set (code
    // page 932) when it ends with OK.
    static bool Execute(std::string& value, const std::string& caption, const std::string& prompt,
                        bool imeClosed, const QFont* font, QWidget* parent = nullptr);

private:
    QLabel* prompt_ = nullptr;
    QLineEdit* input_ = nullptr;
};

}  // namespace Qor
