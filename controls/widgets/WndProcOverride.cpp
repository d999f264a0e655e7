/*
 * Routes the target widget's events through the replacement while active, using an event filter
 * installed by SetActive(true). SetActive(false) and the destructor remove that filter.
 */
#include "controls/widgets/WndProcOverride.h"

TWndProcOverride::TWndProcOverride(QObject* target, TWndProc replacement) : replacement(std::move(replacement))
{
    if (auto* widget = qobject_cast<QWidget*>(target)) {
        valid = true;
        this->target = widget;
    }
}

TWndProcOverride::~TWndProcOverride()
{
    SetActive(false);
}

void TWndProcOverride::SetActive(bool on)
{
    // Repeating the current state does nothing; a hook without a widget target never changes.
    if (!valid || on == active)
        return;
    // If the widget is gone, only the flag changes.
    if (target && replacement) {
        if (on)
            target->installEventFilter(this);
        else
            target->removeEventFilter(this);
    }
    active = on;
}

bool TWndProcOverride::eventFilter(QObject* watched, QEvent* event)
{
    if (active && watched == target && replacement && replacement(event))
        return true;
    return QObject::eventFilter(watched, event);
}
