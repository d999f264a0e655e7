#include "client/mainwindow/widgets/KeyStateFeeder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace Qor {

TKeyStateFeeder::TKeyStateFeeder(classKeyState& state, QObject* parent) : QObject(parent), state_(state)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

TKeyStateFeeder::~TKeyStateFeeder()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

std::optional<TKey> TKeyStateFeeder::KeyOf(int qtKey, bool keypad)
{
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return static_cast<TKey>(static_cast<int>(TKey::A) + (qtKey - Qt::Key_A));
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        const TKey first = keypad ? TKey::Numpad0 : TKey::Digit0;
        return static_cast<TKey>(static_cast<int>(first) + (qtKey - Qt::Key_0));
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return static_cast<TKey>(static_cast<int>(TKey::F1) + (qtKey - Qt::Key_F1));
    switch (qtKey) {
    case Qt::Key_Up: return TKey::Up;
    case Qt::Key_Down: return TKey::Down;
    case Qt::Key_Left: return TKey::Left;
    case Qt::Key_Right: return TKey::Right;
    case Qt::Key_Shift: return TKey::Shift;
    case Qt::Key_Control: return TKey::Control;
    case Qt::Key_Alt: return TKey::Alt;
    case Qt::Key_Space: return TKey::Space;
    case Qt::Key_Return:
    case Qt::Key_Enter: return TKey::Enter;
    case Qt::Key_Escape: return TKey::Escape;
    default: return std::nullopt;
    }
}

bool TKeyStateFeeder::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Each event reaches the filter once per receiver on its way up: only the window's
        // own delivery counts (the state is the same either way).
        auto* key = static_cast<QKeyEvent*>(event);
        if (const auto tracked = KeyOf(key->key(), key->modifiers() & Qt::KeypadModifier))
            state_.Set(*tracked, event->type() == QEvent::KeyPress);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool down = event->type() == QEvent::MouseButtonPress;
        if (mouse->button() == Qt::LeftButton)
            state_.Set(TKey::LeftButton, down);
        else if (mouse->button() == Qt::RightButton)
            state_.Set(TKey::RightButton, down);
        break;
    }
    case QEvent::ApplicationDeactivate:
        state_.ReleaseAll();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Qor
