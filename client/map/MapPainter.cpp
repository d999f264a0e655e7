/*
 * Paints the map window's back buffers: the map bitmap stretched into ImageMap with names and
 * guide lines, the side panel's compass square and name list, and the status panel's buttons.
 * Colours come from the configuration when there is one, otherwise from fixed defaults. Each paint
 * ends by asking the host, when there is one, to repaint the area it changed. The compass
 * remembers the cell it last drew so an unchanged draw is skipped, and a single-shot timer
 * finishes a turn by drawing the target cell after the in-between one.
 */
#include "client/map/MapPainter.h"

#include "client/config/ConfigEx.h"
#include "client/config/qt/DesktopColours.h"
#include "client/map/DrawRoutines.h"
#include "client/map/ImageStore.h"
#include "client/map/MapWindowRules.h"

#include <QGuiApplication>
#include <QPainter>

namespace Qor {

using namespace DrawRoutines;

QColor ToQColor(std::int32_t colour)
{
    // DesktopColour gives a colour or nothing; with nothing the application palette's window
    // colour is used.
    if (const auto qcolour = DesktopColour(colour))
        return *qcolour;
    return QGuiApplication::palette().color(QPalette::Window);
}

classMapPainter::classMapPainter(classConfigEx* config, classMapPainterHost* host) : config_(config), host_(host)
{
    compassTimer_.setSingleShot(true);
    // The timeout draws the stored target cell forced, so it shows even though it differs from
    // nothing that was skipped; DrawCompass stops the timer first, so any newer draw cancels it.
    QObject::connect(&compassTimer_, &QTimer::timeout, this, [this] { DrawCompass(pendingIndex_, pendingNorthFixed_, true); });
    ConditionBitmap = QImage(90, 18, QImage::Format_RGB32);
    ConditionBitmap.fill(StatusBarColour());
    // On the still-null images Resize only creates them at these sizes, filled, with nothing to
    // copy.
    Resize({224, 240}, {70, 240}, {294, 50});
}

classMapPainter::~classMapPainter() = default;

QColor classMapPainter::FormColour() const
{
    return config_ ? ToQColor(config_->BaseColorValue.load()) : QColor(0xF0, 0xF0, 0xF0);
}

QColor classMapPainter::WindowTextBackground() const
{
    return config_ ? ToQColor(config_->WindowTextBackgroundColorValue.load()) : QColor(Qt::white);
}

QColor classMapPainter::WindowTextColour() const
{
    return config_ ? ToQColor(config_->WindowTextFontColorValue.load()) : QColor(Qt::black);
}

classCharacterNameList::TStyle classMapPainter::NameStyle() const
{
    // Without a configuration the style's own font defaults stay; the side panel colours are set
    // in every case.
    classCharacterNameList::TStyle style;
    if (config_) {
        style.fontName = Text(config_->Font->GetBaseFontName());
        style.nameSize = config_->Map->CharacterNameSize.load();
        style.nameBold = config_->Map->CharacterNameBold.load();
    }
    style.sideBackground = WindowTextBackground();
    style.sideText = WindowTextColour();
    return style;
}

void classMapPainter::Resize(QSize map, QSize side, QSize status)
{
    // The size is clamped to at least 1 x 1 so the image is never null; a same-size call keeps the
    // image untouched, otherwise the old picture is copied to the top-left, so growing fills the
    // new area and shrinking crops.
    const auto resized = [](QImage& image, QSize size, const QColor& fill) {
        size = size.expandedTo(QSize(1, 1));
        if (image.size() == size)
            return;
        QImage next(size, QImage::Format_RGB32);
        next.fill(fill);
        if (!image.isNull()) {
            QPainter p(&next);
            p.drawImage(0, 0, image);
        }
        image = next;
    };
    resized(ImageMap, map, Qt::black);
    resized(ImageMapSide, side, FormColour());
    resized(StatusBackBitmap, status, FormColour());
    // Stored after the images change so the connection thread reads the sizes ImageMap really has.
    MapWidth.store(ImageMap.width());
    MapHeight.store(ImageMap.height());
}

void classMapPainter::ClearMap()
{
    ImageMap.fill(Qt::black);
    ImageMapSide.fill(FormColour());
    // The compass square is empty now: the next compass is drawn whatever it shows.
    lastCompass_ = -1;
    if (host_) {
        host_->RepaintMap();
        host_->RepaintSide();
    }
}

void classMapPainter::PaintToWindow(const QImage& bitmap, bool last7x7)
{
    Paint(bitmap, last7x7, false);
}

void classMapPainter::PaintMagicFrame(const QImage& bitmap, bool last7x7)
{
    Paint(bitmap, last7x7, true);
}

void classMapPainter::Paint(const QImage& bitmap, bool last7x7, bool magicFrame)
{
    {
        QPainter canvas(&ImageMap);
        // Smoothing only for normal paints with AntiAlias on; spell-effect frames always get a
        // plain stretch.
        const bool smooth = !magicFrame && config_ && config_->Map->AntiAlias.load();
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        // With 7 x 7 the whole 224 x 240 bitmap is used, otherwise only its top-left 160 x 176,
        // stretched to the full picture.
        const QRect source = last7x7 ? QRect(0, 0, 224, 240) : QRect(0, 0, 160, 176);
        canvas.drawImage(QRect(0, 0, ImageMap.width(), ImageMap.height()), bitmap, source);
    }
    bool draw = true, flip = false;
    if (config_) {
        draw = config_->Map->CharacterNameDraw.load();
        flip = config_->Map->CharacterNameDrawShift.load() && host_ && host_->ShiftFlipsNames();
    }
    // Names are drawn when exactly one of the two holds: drawing on and not flipped shows them, on
    // and flipped hides them, off and flipped shows them.
    if (draw != flip)
        NameList.DrawOnMap(ImageMap, last7x7, NameStyle());
    if (!magicFrame && config_ && config_->Map->MouseMoveLine.load() && host_ && host_->GuideLinesHeld()) {
        QPainter canvas(&ImageMap);
        // NotDestination inverts the pixels under each line, so the lines stay visible on any
        // picture.
        canvas.setCompositionMode(QPainter::RasterOp_NotDestination);
        canvas.setPen(QPen(Qt::black, 0));
        for (const QLine& line : MapWindowRules::GuideLines(ImageMap.width(), ImageMap.height()))
            canvas.drawLine(line);
    }
    if (host_)
        host_->RepaintMap();
}

void classMapPainter::PaintSidePanel(bool clearFirst)
{
    if (clearFirst) {
        QPainter canvas(&ImageMapSide);
        // Clearing fills the top 53-pixel band, the compass square included, and frames the name
        // area below it.
        canvas.fillRect(QRect(0, 0, ImageMapSide.width(), 53), FormColour());
        DrawSunkenFrame(canvas, 0, 53, ImageMapSide.width(), ImageMapSide.height());
    }
    NameList.DrawOnSide(ImageMapSide, NameStyle());
    if (host_)
        host_->RepaintSide();
}

int classMapPainter::LastCompass() const
{
    return lastCompass_;
}

void classMapPainter::DrawCompass(int index, bool northFixed, bool force)
{
    compassTimer_.stop();
    // lastCompass_ is -1 after ClearMap, so the first draw after a clear always happens.
    if (!force && northFixed == lastNorthFixed_ && index == lastCompass_)
        return;
    lastNorthFixed_ = northFixed;
    lastCompass_ = index;
    {
        QPainter canvas(&ImageMapSide);
        canvas.fillRect(QRect(0, 0, 53, 53), FormColour());
        if (northFixed)
            DrawInsetFrame(canvas, 0, 0, 53, 53);
        else
            DrawRaisedFrame(canvas, 0, 0, 53, 53);
    }
    if (ImageStore)
        ImageStore->Direction().Draw(ImageMapSide, northFixed ? 2 : 1, northFixed ? 2 : 1, index);
    if (host_)
        host_->RepaintSide();
}

void classMapPainter::DrawCompassTurn(int between, int index, bool northFixed)
{
    // The in-between cell shows at once; 50 ms later the timer draws `index` with the same north
    // setting. A second turn inside those 50 ms replaces the pending values and restarts the
    // timer.
    DrawCompass(between, northFixed, true);
    pendingIndex_ = index;
    pendingNorthFixed_ = northFixed;
    compassTimer_.start(50);
}

void classMapPainter::DrawStatusButton(int button, bool pressed)
{
    const int W = StatusBackBitmap.width();
    const QRect rect = MapWindowRules::StatusButtonRect(button, W);
    {
        QPainter canvas(&StatusBackBitmap);
        canvas.fillRect(rect, FormColour());  // 24 x 15, the button's own pixels
    }
    // Any button other than 1 uses the second rectangle of StatusButtonRect and the second source
    // column.
    if (ImageStore)
        ImageStore->Status().DrawPart(StatusBackBitmap, rect.left(), rect.top(), 24, 15, pressed ? 1 : 0,
                                      button == 1 ? 0 : 25, 35);
}

} // namespace Qor
