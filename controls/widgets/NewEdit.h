// An edit box that can take only the characters of numbers and that sizes itself to its font.
#pragma once

#include <QLineEdit>

#include <functional>

enum class TNewBorderStyle { nbNone, nbSingle };

class TNewEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TNewEdit(QWidget* parent = nullptr);
    ~TNewEdit() override;

    // Only digits, Backspace, "-" and "." can be typed; anything else beeps.
    bool GetNoOnly() const { return noOnly; }
    void SetNoOnly(bool on);
    // The height follows the font: its pixel height + 6 with a border, + 0 without.
    bool GetAutoSize() const { return autoSize; }
    void SetAutoSize(bool on);
    TNewBorderStyle GetBorderStyle() const { return borderStyle; }
    void SetBorderStyle(TNewBorderStyle style);

    // The font's change handler: a handler set before still runs on every font change.
    void SetFontOnChange(std::function<void()> handler) { fontOnChange = std::move(handler); }
    virtual void FontOnChange();
    void ComputeHeight();

    // The characters dropped so far (each with a beep).
    int Rejected = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool noOnly = false;
    bool autoSize = true;
    TNewBorderStyle borderStyle = TNewBorderStyle::nbSingle;
    std::function<void()> fontOnChange;
};
