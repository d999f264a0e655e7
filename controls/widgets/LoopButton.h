// A group of buttons that fly out from a point in animation frames; TLoopButton lays them out
// on the ellipse inside its bounds. The buttons stand on the component's parent; the component
// itself draws nothing.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <vector>

class TCustomMoveButton : public QObject {
    Q_OBJECT
public:
    explicit TCustomMoveButton(QObject* owner = nullptr);
    ~TCustomMoveButton() override;

    QWidget* Parent() const { return parent; }
    virtual void SetParent(QWidget* parent);
    int Count() const { return count; }
    void SetCount(int count);
    QToolButton* Button(int index) const;

    QRect Bounds() const { return bounds; }
    void SetBounds(const QRect& bounds);
    void SetButtonWidth(int width);
    void SetButtonHeight(int height);
    void SetVisible(bool on);
    void SetAllowAllUp(bool on);
    void SetGroupIndex(int index);
    void SetFlat(bool on);
    void SetTransparent(bool on);
    void SetCursor(Qt::CursorShape cursor);
    void SetShowHint(bool on);

    int Step = 10;
    int Wait = 20;

    // No: the button's index.
    std::function<void(QToolButton* sender, int no)> OnClick;
    std::function<void(QToolButton* sender, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y, int no)> OnMouseDown;
    std::function<void(QToolButton* sender, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y, int no)> OnMouseUp;
    std::function<void(QToolButton* sender, Qt::KeyboardModifiers, int x, int y, int no)> OnMouseMove;

    // Places the component at (x, y) and plays the fly-out.
    virtual void ExecPos(int x, int y);
    // Buttons at animation frame `step` (0: all on the centre; Step: fully out).
    virtual void ComputeButtonPos(int step) = 0;
    // Plays the frames 0 to Step, one every Wait milliseconds, on a timer.
    virtual void Animate();
    bool Animating() const { return timer.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void CreateButtons();
    void FreeButtons();
    void Resize() { ComputeButtonPos(Step); }

    QRect bounds{100, 100, 100, 100};
    std::vector<QPointer<QToolButton>> buttons;

private:
    void Frame();

    QPointer<QWidget> parent;
    int count = 8;
    int buttonWidth = 32, buttonHeight = 32;
    bool allowAllUp = false, flat = false, transparent = false, showHint = false, visible = false;
    int groupIndex = 0;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QTimer timer;
    int frame = 0;
};

class TLoopButton : public TCustomMoveButton {
    Q_OBJECT
public:
    explicit TLoopButton(QObject* owner = nullptr);
    ~TLoopButton() override;

    // Centres the component on (x, y) and plays the fly-out.
    void ExecPos(int x, int y) override;
    void ComputeButtonPos(int step) override;
    // Keeps the centre; the bounds become a square of 2r.
    void SetRadius(int r);
    // Centres the component on (x, y), the buttons fully out at once.
    void SetCenter(int x, int y);

    double TurnAngle = 0.5;
};
