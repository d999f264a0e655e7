// Hooks a control's event handling: the replacement sees each event first and answers true
// when it handled it (the control then never sees it). Hooks on one control chain; each can be
// taken out in any order without disturbing the others.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class TWndProcOverride : public QObject {
    Q_OBJECT
public:
    using TWndProc = std::function<bool(QEvent* event)>;

    // Valid only on a widget; an invalid hook never does anything.
    TWndProcOverride(QObject* target, TWndProc replacement);
    ~TWndProcOverride() override;

    void SetActive(bool on);
    bool Active() const { return active; }
    bool Valid() const { return valid; }
    QWidget* Target() const { return target; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool valid = false;
    bool active = false;
    TWndProc replacement;
    QPointer<QWidget> target;
};
