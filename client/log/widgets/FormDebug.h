// The trace window: the raw traffic of the active character, what the server sent in the right
// pane, what the client sent in the left pane, level with each other line for line.
//
// At most one exists (FormDebug); the main window's command "デバッグモード" opens it with
// ShowDebugWindow. It switches tracing on while it is open and its switch "デバッグデータ追加" is
// down, frees itself when closed, and is not remembered among the window positions. The two
// panes scroll together: moving the right pane's vertical scroll bar moves the left one.
#pragma once

#include "client/log/Debug.h"

#include <QWidget>

#include <functional>

class QPlainTextEdit;
class QToolButton;

namespace Qor {

class classConfigEx;

class TFormDebug : public QWidget, public classDebugView {
public:
    // Tells the status bars whether keys move the character (true) or type (false); the trace
    // window takes the keys while it is the active window.
    using MoveModeHook = std::function<void(bool moveMode)>;

    // The window over `owner` (the main window), coloured and set in fonts from the settings.
    // Switches tracing on.
    TFormDebug(QWidget* owner, const classConfigEx& config, MoveModeHook moveMode = {});
    ~TFormDebug() override;

    // classDebugView: adds the blocks to both panes (cutting them back first when the right
    // one holds more than 500 lines) and shows the last lines of both.
    void ShowTrace(const std::vector<TDebugBlock>& blocks) override;

    // The panes' contents.
    const classDebugPanes& Panes() const { return panes; }
    QPlainTextEdit* MemoRecvWidget() const { return MemoRecv; }
    QPlainTextEdit* MemoSendWidget() const { return MemoSend; }
    QToolButton* ClearButton() const { return Clear; }
    QToolButton* DebugToggleButton() const { return DebugToggle; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormCreate(const classConfigEx& config);
    void FormClose();
    void ClearClick();
    void DebugToggleClick(bool down);
    // Takes `removed` lines from the top of the pane and appends `added`; `wasEmpty` tells
    // that the pane held no line before.
    static void Apply(QPlainTextEdit* memo, std::size_t removed, const QStringList& added, bool wasEmpty);

    QToolButton* Clear = nullptr;
    QToolButton* DebugToggle = nullptr;
    QPlainTextEdit* MemoRecv = nullptr;
    QPlainTextEdit* MemoSend = nullptr;
    classDebugPanes panes;
    MoveModeHook moveMode;
    bool closed = false;
};

// The one trace window, null while there is none (main thread).
extern TFormDebug* FormDebug;

// The menu command "デバッグモード": makes the window when there is none, and shows it (not
// modally). Answers the window.
TFormDebug* ShowDebugWindow(QWidget* mainWindow, const classConfigEx& config, TFormDebug::MoveModeHook moveMode = {});

} // namespace Qor
