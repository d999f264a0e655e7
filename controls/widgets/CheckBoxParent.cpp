/*
 * A framed panel whose caption check box switches the enabled state of every other descendant
 * widget. ApplyRule derives that state from the box's check, childEnabledCheck and the stored
 * enabled flag, then pushes it down through ChildEnabled. Each setter that changes one of these
 * inputs calls ApplyRule, and so does every click. A font change resets the box's height from
 * BoxHeight, and a resize stretches its width. The optional std::function handlers run before the
 * built-in handling.
 */
#include "controls/widgets/CheckBoxParent.h"

#include <QEvent>
#include <QFontInfo>

#include <algorithm>

TCheckBoxParent::TCheckBoxParent(QWidget* parent) : QFrame(parent), checkBox(new QCheckBox(this))
{
    setFrameShape(QFrame::StyledPanel);
    resize(width(), 96);
    checkBox->setTristate(false);
    checkBox->setChecked(false);
    checkBox->setText(QStringLiteral("CheckBoxParent"));
    checkBox->setFocusPolicy(Qt::StrongFocus);
    // The box sits 2 pixels down and spans the panel's width less 4, never below 0.
    checkBox->setGeometry(0, 2, std::max(0, width() - 4), BoxHeight());
    checkBox->show();
    connect(checkBox, &QCheckBox::clicked, this, [this] { CheckBoxOnClick(); });
    ApplyRule();
}

TCheckBoxParent::~TCheckBoxParent() = default;

int TCheckBoxParent::BoxHeight() const
{
    // pixelSize() is -1 for a font set in points, so the real pixel size comes from QFontInfo. The
    // result is never below 13: a 9-pixel font still gives 13.
    const int pixels = font().pixelSize() > 0 ? font().pixelSize() : QFontInfo(font()).pixelSize();
    return std::max(pixels, 13);
}

void TCheckBoxParent::SetChecked(bool on)
{
    checkBox->setChecked(on);
    ApplyRule();
}

void TCheckBoxParent::SetState(Qt::CheckState state)
{
    checkBox->setCheckState(state);
    ApplyRule();
}

void TCheckBoxParent::SetChildEnabledCheck(bool on)
{
    if (on == childEnabledCheck)
        return;
    childEnabledCheck = on;
    ApplyRule();
}

void TCheckBoxParent::SetEnabled(bool on)
{
    if (on == enabled)
        return;
    // The flag is kept apart from QWidget's own state, and GetEnabled reads the flag.
    enabled = on;
    QFrame::setEnabled(on);
    checkBox->setEnabled(on);
    ApplyRule();
}

void TCheckBoxParent::FontOnChange()
{
    if (fontOnChange)
        fontOnChange();
    checkBox->resize(checkBox->width(), BoxHeight());
}

void TCheckBoxParent::CheckBoxOnClick()
{
    if (checkBoxOnClick)
        checkBoxOnClick();
    ApplyRule();
}

void TCheckBoxParent::ChildEnabled(QWidget* container, bool on)
{
    for (QObject* child : container->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // The check box is skipped so it stays usable while the contents are off. Non-widget
        // children are skipped too.
        if (!w || w == checkBox)
            continue;
        w->setEnabled(on);
        ChildEnabled(w, on);
    }
}

// The contents are enabled while the box shows ChildEnabledCheck and the panel is enabled.
void TCheckBoxParent::ApplyRule()
{
    // Example: with childEnabledCheck false, an unchecked box and an enabled panel, the contents
    // are enabled.
    ChildEnabled(this, checkBox->isChecked() == childEnabledCheck && enabled);
}

void TCheckBoxParent::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        FontOnChange();
}

void TCheckBoxParent::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // Anchored left, top and right.
    checkBox->resize(std::max(0, width() - 4), checkBox->height());
}
