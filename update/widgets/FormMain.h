// KarvelUpdate's window: the list of newer sources with their check boxes, 更新する and
// 閉じる, and one status text. It is hidden until the start logic shows it.
//
// The start logic runs once, from a single-shot timer, on a worker thread; the update run of
// the button runs on the same kind of worker. The worker reaches the widgets only through the
// dispatcher. A close (閉じる, Esc, the window's close box, a termination signal, or the run
// itself when its switches say so) hides the window and cancels the worker, and returns at
// once: the UI thread goes on serving its loop (a close may come from inside the loop of a
// box the worker waits for), and a watch on that loop sees the worker end, then sends the
// close report on a thread of its own and emits Finished once that has ended.
#pragma once

#include "platform/Dispatcher.h"
#include "update/UpdateRun.h"

#include <QWidget>

#include <memory>

class QCloseEvent;
class QKeyEvent;
class QListWidget;
class QPushButton;
class QStatusBar;
class QTimer;

namespace KarvelUpdate {

class TFormMain final : public QWidget, private TUpdateView {
    Q_OBJECT
public:
    TFormMain(TSwitches switches, std::string ownFolder, Platform::Dispatcher& dispatcher, TUpdateLimits limits = {},
              int startDelayMs = 1000);
    ~TFormMain() override;

    classUpdateRun& Run() { return *run_; }
    // Closes as 閉じる does (safe from the UI thread only).
    void CancelAndClose();
    bool IsFinished() const { return finished_; }

    QListWidget* UpdeteCheckListBox = nullptr;
    QPushButton* ButtonUpdate = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QStatusBar* StatusBar = nullptr;

signals:
    // The close report has been sent; the program may end.
    void Finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Timer1Timer();
    void ButtonUpdateClick();
    void ButtonCancelClick();
    void FormClose();
    // The close's next step once the thread it waits for has ended.
    void ContinueClose();

    // TUpdateView, called from the worker.
    void SetStatus(const std::string& text) override;
    void ShowForm() override;
    void AddSource(const std::string& title) override;
    std::vector<bool> CheckedLines() override;
    void EnableUpdate(bool enabled) override;
    void ShowMessage(const std::string& text, Platform::MessageIcon icon) override;
    void RequestClose() override;

    Platform::Dispatcher& dispatcher_;
    std::unique_ptr<classUpdateRun> run_;
    Platform::ServedThread worker_;
    Platform::ServedThread reporter_;
    QTimer* timer1_ = nullptr;
    QTimer* closeWatch_ = nullptr;
    bool closing_ = false;
    bool reporting_ = false;
    bool finished_ = false;
};

} // namespace KarvelUpdate
