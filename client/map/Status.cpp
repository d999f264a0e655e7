/*
 * Keeps a character's last ten status numbers with their previous values and differences, plus
 * seven condition flags, and draws them into the map painter's status-panel and condition-icon
 * buffers. ParseStatus and ParseStates fill the arrays from status lines; DrawStatusPanel paints
 * the empty frame, then the values, and passes the panel to the painter's host; DrawConditionIcons
 * does the same for the icons. UpdateCaptions sets the captions and redraws the panel. Nothing is
 * drawn when no map painter is installed.
 */
#include "client/map/Status.h"

#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/config/ConfigEx.h"
#include "client/map/DrawRoutines.h"
#include "client/map/ImageStore.h"
#include "client/map/MapPainter.h"
#include "platform/Cp932.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Qor {

using namespace DrawRoutines;

namespace {

// Trims blanks, skips one leading plus, and returns 0 for an empty piece, trailing junk or a value
// outside int32, because from_chars must stop exactly at the last non-blank: " 12 " gives 12,
// "12a" gives 0.
std::int32_t ReadInt(const std::string& piece)
{
    std::size_t b = piece.find_first_not_of(" \t\r\n");
    std::size_t e = piece.find_last_not_of(" \t\r\n");
    if (b == std::string::npos)
        return 0;
    std::int32_t value = 0;
    const char* first = piece.data() + b;
    const char* last = piece.data() + e + 1;
    if (*first == '+')
        ++first;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last ? value : 0;
}

// The width of `part` of `whole` on a bar `length` wide, clamped to 0..length first.
long long BarWidth(double scale, long long part, int length)
{
    // Rounds half up, so scale 0.5 and part 3 give floor(2.0) = 2; a negative or NaN product fails
    // the w > 0 test and gives 0, and the result is capped at length, or at 0 for a negative
    // length.
    const double w = std::floor(scale * static_cast<double>(part) + 0.5);
    if (!(w > 0))
        return 0;
    return static_cast<long long>(std::min(w, static_cast<double>(std::max(length, 0))));
}

} // namespace

classStatus::classStatus(classCommonData* common, std::function<void()> damage)
    : common_(common), damage_(std::move(damage))
{
    Previous[1] = -1;
}

void classStatus::ParseStatus(const std::string& line)
{
    // Piece 0 is everything before the first ":"; ten values follow.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // At most 32 pieces are split off, and anything after the 32nd piece's start stays in that
    // piece. "#status:1:2" gives only three pieces and is refused.
    while (pieces.size() < 32) {
        const std::size_t colon = line.find(':', start);
        if (colon == std::string::npos) {
            pieces.push_back(line.substr(start));
            break;
        }
        pieces.push_back(line.substr(start, colon - start));
        start = colon + 1;
    }
    if (pieces.size() < 11)
        throw EStatusRecord("List index out of bounds (" + std::to_string(pieces.size()) + ")");
    // On the first record Previous is copied after Current is filled, so every Delta is 0 and no
    // damage is signalled; later records keep the record before in Previous.
    const bool seen = Seen();
    if (seen)
        Previous = Current;
    for (int i = 0; i < 10; ++i)
        Current[static_cast<std::size_t>(i)] = ReadInt(pieces[static_cast<std::size_t>(i) + 1]);
    if (!seen)
        Previous = Current;
    for (std::size_t i = 0; i < 10; ++i)
        Delta[i] = static_cast<std::int64_t>(Current[i]) - Previous[i];
    // Only a fall of value 0 or value 2 counts as damage.
    if (Delta[0] < 0 || Delta[2] < 0) {
        // Not reported from here: the caller holds the status lock, and the report waits for
        // the main thread, which may be waiting for that lock to draw the panel.
        if (damage_)
            damage_();
        else
            damaged_ = true;
    }
}

void classStatus::ParseStates(const std::string& line)
{
    if (line.size() < 13)
        throw EStatusRecord("String index out of range (" + std::to_string(line.size()) + ")");
    // Characters 6 to 12 are the seven flags, with '*' meaning set; a 13-character line is the
    // shortest accepted.
    for (std::size_t k = 0; k < 7; ++k)
        Flags[k] = line[6 + k] == '*';
}

int classStatus::CurrentValue(int index) const
{
    return index >= 0 && index < 10 ? Current[static_cast<std::size_t>(index)] : 0;
}

void classStatus::DrawBar(QImage& panel, int x, int y, long long n, int cell)
{
    if (!ImageStore)
        return;
    const classBitBltList& bar = ImageStore->HpMpBar();
    // Whole cells come first: n = 250 draws full cells at x and x + 100, then the first 50 columns
    // at x + 200.
    while (n > 99) {
        bar.Draw(panel, x, y, cell);
        n -= 100;
        x += 100;
    }
    if (n > 0)
        bar.DrawPart(panel, x, y, static_cast<int>(n), 15, cell, 0, 0);
}

void classStatus::DrawEmptyStatusPanel(QImage& panel)
{
    const int W = panel.width();
    classMapPainter* painter = MapWindows::MapPainter();
    {
        QPainter canvas(&panel);
        canvas.fillRect(panel.rect(), painter ? painter->FormColour() : QColor(0xF0, 0xF0, 0xF0));
        DrawSunkenFrame(canvas, 18, 6, W - 103, 25);
        DrawSunkenFrame(canvas, 18, 29, W - 103, 48);
    }
    if (ImageStore) {
        ImageStore->HpMpPanel().Draw(panel, 0, 0, 0);
        ImageStore->Status().Draw(panel, W - 100, 0, 0);
    }
    QPainter canvas(&panel);
    canvas.setBrush(painter ? painter->WindowTextBackground() : QColor(Qt::white));
    // These calls clear the five number boxes that DrawValues later writes into.
    DrawRightAlignedText(canvas, W - 80, 2, W - 52, 14, {});
    DrawRightAlignedText(canvas, W - 30, 2, W - 2, 14, {});
    DrawRightAlignedText(canvas, W - 80, 19, W - 52, 31, {});
    DrawRightAlignedText(canvas, W - 30, 19, W - 2, 31, {});
    DrawRightAlignedText(canvas, W - 30, 36, W - 2, 48, {});
}

void classStatus::DrawValues(QImage& panel) const
{
    if (!Seen())
        return;
    const int W = panel.width();
    const int L = W - 125;
    const auto bar = [&](int y, int valueIndex, int cell, int lostCell, int emptyCell) {
        const long long value = Current[static_cast<std::size_t>(valueIndex)];
        const long long maximum = Current[static_cast<std::size_t>(valueIndex) + 1];
        if (maximum == 0)
            return;
        // Each bar shows the value scaled to L, then the part lost since the previous record, then
        // empty cells to the end. With L = 200, maximum 400, value 100 and previous 300: scale 0.5
        // gives 50 filled pixels, the loss of 200 gives 100 pixels, and 50 empty pixels remain. A
        // maximum of 0 returns earlier, so there is no division by zero.
        const double scale = static_cast<double>(L) / static_cast<double>(maximum);
        long long w = BarWidth(scale, value, L);
        DrawBar(panel, 20, y, w, cell);
        int x = 20 + static_cast<int>(w);
        const long long previous = Previous[static_cast<std::size_t>(valueIndex)];
        if (value < previous) {
            const long long lost = std::min(previous, maximum) - value;
            const long long w2 = BarWidth(scale, lost, L + 20 - x);
            DrawBar(panel, x, y, w2, lostCell);
            x += static_cast<int>(w2);
        }
        DrawBar(panel, x, y, L + 20 - x, emptyCell);
    };
    // Flags 0 and 2 switch the filled cell of the first and second bar to another cell of the bar
    // image.
    bar(8, 0, Flags[0] ? 3 : 0, 1, 2);
    bar(31, 2, Flags[2] ? 7 : 4, 5, 6);

    classMapPainter* painter = MapWindows::MapPainter();
    QPainter canvas(&panel);
    const QString family = painter && painter->Config() ? Text(painter->Config()->Font->GetBaseFontName()) : QString();
    canvas.setFont(MakeFont(family, -13, true));  // 10 points
    const QFontMetrics metrics(canvas.font());
    const auto line = [&](int y, int valueIndex) {
        const QString text = QString::number(Current[static_cast<std::size_t>(valueIndex)]) + "/" +
                             QString::number(Current[static_cast<std::size_t>(valueIndex) + 1]);
        const int cx = metrics.horizontalAdvance(text), cy = metrics.height();
        // The text is centred horizontally between x 20 and W - 105, and vertically in the
        // 15-pixel band starting at y.
        const int left = (W - 125 - cx) / 2 + 20, top = (15 - cy) / 2 + y;
        const int right = (W - 125 + cx) / 2 + 20, bottom = (cy + 15) / 2 + y;
        DrawOutlinedText(canvas, left, top + (bottom - top - cy) / 2, QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)),
                         text, Qt::white, Gray);
    };
    line(8, 0);
    line(31, 2);
    canvas.setBrush(painter ? painter->WindowTextBackground() : QColor(Qt::white));
    canvas.setPen(painter ? painter->WindowTextColour() : QColor(Qt::black));
    canvas.setFont(MakeFont(family, -12, true));
    // Values 6 to 9 fill the four top boxes and value 5 the bottom-right one, matching the boxes
    // cleared in DrawEmptyStatusPanel.
    DrawRightAlignedText(canvas, W - 80, 2, W - 52, 14, QString::number(Current[6]));
    DrawRightAlignedText(canvas, W - 30, 2, W - 2, 14, QString::number(Current[7]));
    DrawRightAlignedText(canvas, W - 80, 19, W - 52, 31, QString::number(Current[8]));
    DrawRightAlignedText(canvas, W - 30, 19, W - 2, 31, QString::number(Current[9]));
    DrawRightAlignedText(canvas, W - 30, 36, W - 2, 48, QString::number(Current[5]));
}

void classStatus::DrawStatusPanel()
{
    classMapPainter* painter = MapWindows::MapPainter();
    if (!painter)
        return;
    DrawEmptyStatusPanel(painter->StatusBackBitmap);
    DrawValues(painter->StatusBackBitmap);
    if (painter->Host())
        painter->Host()->ShowStatusPanel(Seen() ? std::to_string(Current[4]) : std::string());
}

void classStatus::DrawConditionBitmap(QImage& icons) const
{
    classMapPainter* painter = MapWindows::MapPainter();
    icons.fill(painter ? painter->StatusBarColour() : QColor(0xF0, 0xF0, 0xF0));
    // Only flags 2, 4, 5, 6 and 7 have icons; icon j goes to the 18-pixel slot j, so an unset flag
    // leaves its slot in the background colour.
    static constexpr std::array<int, 5> kFlags{2, 4, 5, 6, 7};
    for (std::size_t j = 0; j < kFlags.size(); ++j)
        if (Flags[static_cast<std::size_t>(kFlags[j] - 1)] && ImageStore)
            ImageStore->StatusBarImage().Draw(icons, 18 * static_cast<int>(j), 0, static_cast<int>(j));
}

void classStatus::DrawConditionIcons()
{
    classMapPainter* painter = MapWindows::MapPainter();
    if (!painter)
        return;
    DrawConditionBitmap(painter->ConditionBitmap);
    if (painter->Host())
        painter->Host()->RepaintStatusBar();
}

void classStatus::UpdateCaptions()
{
    classMapPainter* painter = MapWindows::MapPainter();
    // Without common data or flags the captions are left alone, but the panel is still redrawn.
    if (common_ && common_->flags) {
        if (classThreadWindowLink* windows = ThreadNeighbours::Windows())
            windows->SetCaption(common_->flags->GetDisplayName());
        if (painter && painter->Host())
            painter->Host()->SetMapCaption(common_->flags->GetArea() + Platform::Cp932::FromUtf8OrThrow(" （") + common_->flags->GetLand() +
                                               Platform::Cp932::FromUtf8OrThrow("）"));
    }
    DrawStatusPanel();
}

void InstallStatusMaker()
{
    // Each character gets its own classStatus with no damage callback, so falls are kept for
    // TakeDamage.
    ThreadNeighbours::SetStatusMaker([](classCommonData* common) { return std::make_unique<classStatus>(common); });
}

} // namespace Qor
