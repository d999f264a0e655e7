#include "controls/widgets/HintPause.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace {

QPointer<THintPause> g_pause;

} // namespace

void THintPause::Install(int milliseconds)
{
    if (!QCoreApplication::instance())
        return;
    if (!g_pause) {
        g_pause = new THintPause(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(g_pause);
    }
    g_pause->milliseconds_ = milliseconds;
}

int THintPause::Milliseconds()
{
    return g_pause ? g_pause->milliseconds_ : 0;
}

bool THintPause::eventFilter(QObject* watched, QEvent* event)
{
    // The tip is shown by the widget itself (or by a parent the event passes on to), with
    // the widget's own time.
    if (event->type() == QEvent::ToolTip && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->toolTipDuration() < 0)
            widget->setToolTipDuration(milliseconds_);
    }
    return false;
}
