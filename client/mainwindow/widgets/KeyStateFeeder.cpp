#include "client/mainwindow/widgets/KeyStateFeeder.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace Qor {

namespace {

TKeyStateFeeder* g_installed = nullptr;

} // namespace

TKeyStateFeeder::TKeyStateFeeder(classKeyState& state, QObject* parent)
    : QObject(parent), QueryModifiers([] { return QGuiApplication::queryKeyboardModifiers(); }), state_(state)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
    g_installed = this;
}

TKeyStateFeeder::~TKeyStateFeeder()
{
    if (g_installed == this)
        g_installed = nullptr;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

TKeyStateFeeder* TKeyStateFeeder::Installed()
{
    return g_installed;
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

bool TKeyStateFeeder::Repeated(const QKeyEvent& press) const
{
    if (press.isAutoRepeat())
        return true;
    const auto found = held_.find(press.nativeScanCode());
    return press.nativeScanCode() != 0 && found != held_.end() && found->second.repeated &&
           found->second.pressTime == press.timestamp();
}

namespace {

// The modifier a key is, or no modifier.
Qt::KeyboardModifier ModifierOf(TKey key)
{
    switch (key) {
    case TKey::Shift: return Qt::ShiftModifier;
    case TKey::Control: return Qt::ControlModifier;
    case TKey::Alt: return Qt::AltModifier;
    default: return Qt::NoModifier;
    }
}

constexpr TKey Modifiers[] = {TKey::Shift, TKey::Control, TKey::Alt};

} // namespace

void TKeyStateFeeder::SetModifiers(Qt::KeyboardModifiers held)
{
    for (TKey key : Modifiers) {
        const bool down = held.testFlag(ModifierOf(key));
        state_.Set(key, down);
        if (down)
            continue;
        for (auto it = held_.begin(); it != held_.end();)
            it = it->second.key == key ? held_.erase(it) : std::next(it);
    }
}

void TKeyStateFeeder::FollowModifiers(const QKeyEvent& event)
{
    Qt::KeyboardModifiers held = event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const std::optional<TKey> key = KeyOf(event.key(), false);
    const Qt::KeyboardModifier own = key ? ModifierOf(*key) : Qt::NoModifier;
    if (own != Qt::NoModifier) {
        // Its own modifier: down on the press; on the release, down while the same modifier's
        // other key is held (an event without a scan code stands for the only one).
        bool down = event.type() == QEvent::KeyPress;
        if (!down && event.nativeScanCode() != 0)
            for (const auto& [place, h] : held_)
                down = down || (h.key == *key && place != event.nativeScanCode());
        held.setFlag(own, down);
    }
    SetModifiers(held);
}

void TKeyStateFeeder::KeyEvent(const QKeyEvent& event)
{
    const bool press = event.type() == QEvent::KeyPress;
    const std::optional<TKey> tracked = KeyOf(event.key(), event.modifiers() & Qt::KeypadModifier);
    const unsigned place = event.nativeScanCode();
    if (place == 0) {
        if (tracked)
            state_.Set(*tracked, press);
        return;
    }
    // Each event reaches the filter once per receiver on its way (the window, then its focus
    // widget, then the parents), with the same time each time.
    const unsigned long long time = event.timestamp();
    const auto found = held_.find(place);
    if (press) {
        if (found != held_.end()) {
            if (found->second.pressTime != time) {
                found->second.pressTime = time;
                found->second.repeated = true;
            }
            return;
        }
        // A repeat of a key let go of (its press came before the keyboard moved) is not a press.
        if (!tracked || event.isAutoRepeat())
            return;
        const bool repeated = event.isAutoRepeat() || (time != 0 && place == lastReleased_ && time == lastReleaseTime_);
        held_[place] = Held{*tracked, time, repeated};
        state_.Press(*tracked);
        return;
    }
    if (found == held_.end() || event.isAutoRepeat())
        return;  // a key that went down before the program had the keyboard, or a repeat
    state_.Release(found->second.key);
    held_.erase(found);
    lastReleased_ = place;
    lastReleaseTime_ = time;
}

void TKeyStateFeeder::LetGoOfKeys()
{
    for (auto it = held_.begin(); it != held_.end();) {
        const TKey key = it->second.key;
        if (key == TKey::Shift || key == TKey::Control || key == TKey::Alt) {
            ++it;
            continue;
        }
        state_.Release(key);
        it = held_.erase(it);
    }
}

bool TKeyStateFeeder::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        KeyEvent(*static_cast<QKeyEvent*>(event));
        FollowModifiers(*static_cast<QKeyEvent*>(event));
        break;
    case QEvent::FocusIn:
        // The keyboard has a new widget: what was pressed or released meanwhile may have gone
        // elsewhere.
        if (QueryModifiers)
            SetModifiers(QueryModifiers());
        break;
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
        held_.clear();
        break;
    case QEvent::FocusOut:
        // The keyboard goes to another widget, window or menu: what was held is let go, since
        // its release may now go where this filter never sees it. The modifiers stay: they
        // come with every key event and are asked for when a widget takes the keyboard.
        LetGoOfKeys();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Qor
