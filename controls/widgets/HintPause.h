// How long the application's tool tips stay: every widget whose tip shows keeps it for the
// set time, unless the widget chose a time of its own. One filter per application.
#pragma once

#include <QObject>

class THintPause : public QObject {
    Q_OBJECT
public:
    // Filters the application's tool tips from now on (a second call changes the time).
    static void Install(int milliseconds);
    // The time set; 0 before Install.
    static int Milliseconds();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit THintPause(QObject* parent) : QObject(parent) {}
    int milliseconds_ = 0;
};
