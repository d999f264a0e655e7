// The installer's message boxes on Qt: a QMessageBox owned by the given window and placed,
// as it shows, centred on the centre window (or at the given offsets from its client
// origin). A box asked for on another thread (a worker) is shown on the UI thread through
// the dispatcher, and the worker waits for the answer.
#pragma once

#include "installer/core/Messages.h"

#include <string>

class QWidget;

namespace Platform {
class Dispatcher;
}

namespace Installer {

inline WindowHandle HandleOf(QWidget* w)
{
    return static_cast<void*>(w);
}
inline QWidget* WidgetOf(WindowHandle h)
{
    return static_cast<QWidget*>(h);
}

// The box itself; UI thread only. Answers BoxAnswer values.
int ShowCenteredBox(QWidget* owner, QWidget* centre, int x, int y, const std::string& caption, const std::string& text,
                    unsigned style);

class QtMessageBoxes final : public MessageBoxes {
public:
    // The dispatcher must outlive the object.
    explicit QtMessageBoxes(Platform::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
    int Show(WindowHandle owner, WindowHandle centre, int x, int y, const std::string& caption,
             const std::string& text, unsigned style) override;

private:
    Platform::Dispatcher& dispatcher_;
};

} // namespace Installer
