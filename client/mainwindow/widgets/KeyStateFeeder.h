// Feeds the key-state tracker (classKeyState::Global) from every key and mouse event of the
// application: an application-wide event filter. When the application loses the focus every
// key counts as released, since the key-up events of that moment go to another program.
#pragma once

#include "client/characters/KeyState.h"

#include <QObject>

#include <optional>

namespace Qor {

class TKeyStateFeeder : public QObject {
public:
    explicit TKeyStateFeeder(classKeyState& state = classKeyState::Global(), QObject* parent = nullptr);
    ~TKeyStateFeeder() override;

    // The tracker's key for a Qt key (the keypad's digits are keys of their own).
    static std::optional<TKey> KeyOf(int qtKey, bool keypad);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    classKeyState& state_;
};

} // namespace Qor
