// A panel whose caption line is a check box: the box enables or disables every control inside
// the panel (nested ones too).
#pragma once

#include <QCheckBox>
#include <QFrame>

#include <functional>

class TCheckBoxParent : public QFrame {
    Q_OBJECT
public:
    explicit TCheckBoxParent(QWidget* parent = nullptr);
    ~TCheckBoxParent() override;

    bool GetAllowGrayed() const { return checkBox->isTristate(); }
    void SetAllowGrayed(bool on) { checkBox->setTristate(on); }
    bool GetChecked() const { return checkBox->isChecked(); }
    void SetChecked(bool on);
    Qt::CheckState GetState() const { return checkBox->checkState(); }
    void SetState(Qt::CheckState state);
    QString GetCaption() const { return checkBox->text(); }
    void SetCaption(const QString& caption) { checkBox->setText(caption); }

    // true: the contents are enabled while the box is checked; false: while it is unchecked.
    bool GetChildEnabledCheck() const { return childEnabledCheck; }
    void SetChildEnabledCheck(bool on);
    bool GetEnabled() const { return enabled; }
    void SetEnabled(bool on);

    // Handlers that were there before: they still run.
    void SetFontOnChange(std::function<void()> handler) { fontOnChange = std::move(handler); }
    void SetCheckBoxOnClick(std::function<void()> handler) { checkBoxOnClick = std::move(handler); }

    virtual void FontOnChange();
    virtual void CheckBoxOnClick();

    // Every control in the container but the check box, recursively.
    void ChildEnabled(QWidget* container, bool enabled);

    QCheckBox* CheckBox() const { return checkBox; }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyRule();
    int BoxHeight() const;

    QCheckBox* checkBox;
    std::function<void()> fontOnChange;
    std::function<void()> checkBoxOnClick;
    bool childEnabledCheck = true;
    bool enabled = true;
};
