// The eagle-eye window: the wide overview picture, stretched, keeping 30 : 31. It is made on
// the first picture and frees itself when the player closes it; TEagleEyeWindows (installed
// for the process) holds it by a guarded pointer and makes it anew for the next picture.
#pragma once

#include "client/map/MapWindows.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace Qor {

class classConfigEx;
class classPosMemory;

class TFormEagleEye : public QWidget {
public:
    TFormEagleEye(classConfigEx& config, classPosMemory* positions, QWidget* owner);
    void ShowPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }
    // Saves the picture into the active character's EagleEye folder and tells the log.
    std::string SaveScreenShot();
    QSize FormCanResize(QSize asked, QPoint cursor, bool shift) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    classPosMemory* positions_;
    QImage picture_;
    bool resizing_ = false;
};

class TEagleEyeWindows : public classEagleEyeWindowLink {
public:
    TEagleEyeWindows(classConfigEx& config, classPosMemory* positions, QWidget* owner);
    ~TEagleEyeWindows() override;
    void ShowEagleEye(const QImage& picture) override;
    TFormEagleEye* Window() const { return window_.data(); }

private:
    classConfigEx& config_;
    classPosMemory* positions_;
    QPointer<QWidget> owner_;
    QPointer<TFormEagleEye> window_;
};

} // namespace Qor
