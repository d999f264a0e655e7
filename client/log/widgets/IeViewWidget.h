// The Qt widget that draws an HTML view (classIeView) with QTextBrowser.
//
// The widget builds its QTextDocument itself from the document's units: one block per line,
// laid out only when it is looked at (TIeViewWidgetLayout), and exactly one document
// position per unit, so that a position in the widget is the same position in the document
// (a selection made with the mouse maps straight back to the HTML that was written). The
// style sheets' rules become the text formats of the runs.
//
// A page from the web (the view's web mode) is drawn in pieces: a slice of its units at a time,
// each within a few milliseconds, with the event loop running between them, so that a page of
// tens of thousands of lines never holds the window up. Whatever needs positions further on
// (a scroll set by the program, a selection) draws the rest first.
//
// Links are never followed inside the widget: a click hands the address to the view, which
// opens http and https addresses with the desktop's web browser (through the link opener,
// which a test may replace) and refuses anything else.
#pragma once

#include "client/log/IeView.h"
#include "client/log/widgets/PictureResources.h"

#include <QTextBrowser>
#include <QTextCharFormat>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Qor {

class TIeViewWidgetLayout;

class TIeViewWidget : public QTextBrowser, private classIeView::Surface {
public:
    explicit TIeViewWidget(QWidget* parent = nullptr);
    ~TIeViewWidget() override;

    classIeView& View() { return view_; }
    const classIeView& View() const { return view_; }

    // Positions of the widget's document and of the view's document.
    std::size_t ModelPosition(int documentPosition) const;
    int DocumentPosition(std::size_t modelPosition) const;

    // How the documents of all views were redrawn as a whole on this thread: by keeping the
    // drawn tail, or anew (for measuring).
    struct RedrawCounts {
        std::uint64_t keptTail = 0;
        std::uint64_t redrawn = 0;
        std::uint64_t dropped = 0;  // the oldest lines removed without comparing anything
    };
    static RedrawCounts& Redraws();

    // Opens http and https addresses with QDesktopServices (the view's default opener).
    static bool OpenWithDesktop(const std::string& url);
    // Opens an http or https address with the desktop's watched opener; `failed` runs when it
    // is no such address, or the opener cannot be started or ends in failure (later).
    static void OpenWebAddress(const std::string& url, std::function<void()> failed);

    // The view's pictures (web and checked local ones, loaded off the UI thread).
    TPictureResources& Pictures() { return pictures_; }

    // Whether a web page is still being drawn in pieces (the first slice is drawn at once, so
    // a short page never is); the handler runs each time a document drawn in pieces is whole in
    // the widget.
    bool Drawing() const { return drawingFrom_.has_value(); }
    void SetDrawnHandler(std::function<void()> handler) { drawn_ = std::move(handler); }
    // Draws the rest of the document now.
    void FinishDrawing();

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // classIeView::Surface
    void Reset() override;
    void Appended(std::size_t from) override;
    void Dropped(std::size_t count) override;
    void SetScrollTop(int px) override;
    void ScrollToBottom() override;
    void ShowSelection(std::size_t anchor, std::size_t position) override;
    bool CallLater(int ms, std::function<void()> call) override;

    // Inserts the units from `from` on; with a deadline, stops at a run boundary after it. Answers where it stopped (the document's length when done).
    std::size_t InsertRuns(std::size_t from,
                           std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
    // Draws a slice of the document from `from` on and, unless it is whole now (true), plans
    // the next slice.
    bool DrawSlice(std::size_t from);
    // A new body that shows the last units of what is drawn (the log keeps its newest
    // lines): removes the leading blocks and keeps the rest with its layout. False, with
    // nothing changed, when the drawn document does not end with the new one.
    bool KeepTail();
    // Removes the first `cut` positions (a line start) and gives the new first block the
    // body's formats.
    void RemoveHead(std::size_t cut);
    // The format of an element's text, shared by elements with the same start tags from the
    // body down.
    const QTextCharFormat& FormatOf(const Html::Node& element);
    std::uint32_t ChainOf(const Html::Node& element);
    QTextCharFormat NewFormat(const Html::Node& element) const;
    void ForgetFormats();
    // The sources of the pictures the document's lines name.
    std::unordered_set<std::string> NamedPictures() const;
    // The names of the pictures in the lines the viewport shows; none while the widget is
    // hidden or its window minimised.
    std::unordered_set<QString> PicturesInSight() const;
    QTextImageFormat ImageFormatOf(const Html::Node& image);
    QTextBlockFormat BlockFormat() const;
    void SelectionFromWidget();
    // The width lines wrap at: the viewport's while the vertical scroll bar shows.
    int WrapWidth() const;
    void FollowWidth();
    // Sets the scroll bar's value as the view's own move (not the player's).
    void ScrollTo(int value);

    classIeView view_;
    TIeViewWidgetLayout* layout_ = nullptr;  // owned by the document
    std::deque<QTextCharFormat> formats_;  // by chain; a deque keeps references valid
    std::unordered_map<std::string, std::uint32_t> chains_;  // chain key -> index in formats_
    std::string chainKey_;
    std::unordered_set<std::string> images_;  // pictures added to the document's resources
    TPictureResources pictures_;
    std::optional<double> lineHeight_;
    std::uint64_t drawnStyles_ = 0;  // the style generation that the drawn document has
    QPalette defaultPalette_;  // the colours without the body's style
    bool showingSelection_ = false;
    bool followEnd_ = false;  // the view was scrolled to its end and stays there
    bool scrolling_ = false;  // the view moves its scroll bar itself
    std::optional<std::size_t> drawingFrom_;  // drawing in pieces: the next unit to insert
    std::uint64_t drawing_ = 0;  // counts the draws, so that a slice of an earlier one does nothing
    std::function<void()> drawn_;
};

} // namespace Qor
