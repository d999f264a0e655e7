// The progress dialog over a running worker: the worker's ProgressSink. Status and detail
// numbers arrive as queued calls, a detail text waits until the dialog has shown it, and End
// closes the dialog with the run's result. Enter and close requests do nothing before End;
// Esc (and the Cancel button) raise InstallAborted.
#pragma once

#include "installer/core/InstallerState.h"
#include "installer/core/ProgressBar.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace Platform {
class Dispatcher;
}

namespace Installer {

// The moving bar: a timer over ProgressBarModel, drawn with its gradients.
class ProgressBarWidget final : public QWidget {
public:
    explicit ProgressBarWidget(QWidget* parent);
    ProgressBarModel& Model() { return model_; }
    // Interval (starts the timer when enabled), block count and step.
    void Configure(int intervalMs, int blockCount, int step);

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    void Start();
    ProgressBarModel model_;
    QTimer timer_;
};

class ProgressDialog final : public QDialog, public ProgressSink {
public:
    // Test tools: told of every dialog that opens, on the UI thread.
    static void SetOpenObserver(std::function<void(ProgressDialog&)> observer);
    // Told of each detail text once it shows, on the UI thread while the worker waits.
    void SetDetailObserver(std::function<void(const std::string&)> observer) { detailObserver_ = std::move(observer); }

    // `frame`: the window the dialog is placed over (may be null).
    ProgressDialog(QWidget* frame, Platform::Dispatcher& dispatcher);
    ~ProgressDialog() override;

    // ProgressSink, from the worker's thread.
    void Status(int textId) override;
    void DetailId(int textId) override;
    void DetailText(const std::string& text) override;
    void End(int endCode) override;

    // The dialog's parts, for its window and its tests.
    QLabel* StatusLabel() const { return status_; }
    QLabel* DetailLabel() const { return detail_; }
    QPushButton* CancelButton() const { return cancel_; }
    ProgressBarWidget* Bar() const { return bar_; }
    bool Ended() const { return ended_; }

    void done(int result) override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Cancel();
    void Post(std::function<void()> call);

    Platform::Dispatcher& dispatcher_;
    QPointer<QWidget> frame_;
    QLabel* status_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* cancel_ = nullptr;
    ProgressBarWidget* bar_ = nullptr;
    bool ended_ = false;
    bool placed_ = false;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::function<void(const std::string&)> detailObserver_;
};

} // namespace Installer
