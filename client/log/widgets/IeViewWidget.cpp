#include "client/log/widgets/IeViewWidget.h"

#include "client/log/widgets/IeViewWidgetLayout.h"

#include "platform/Cp932.h"
#include "platform/qt/DesktopOpener.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <optional>
#include <vector>

namespace Qor {

namespace {

QString FromCp932(const std::string& text)
{
    return QString::fromStdString(Platform::Cp932::ToDisplay(text));
}

QColor ToQColor(std::uint32_t rgb)
{
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

void ApplyFamilies(QTextCharFormat& format, const std::vector<std::string>& families)
{
    if (families.empty())
        return;
    QStringList names;
    for (const std::string& f : families) {
        const QString name = FromCp932(f);
        const QString lower = name.toLower();
        if (lower == "monospace")
            format.setFontStyleHint(QFont::Monospace);
        else if (lower == "serif")
            format.setFontStyleHint(QFont::Serif);
        else if (lower == "sans-serif")
            format.setFontStyleHint(QFont::SansSerif);
        names << name;
    }
    format.setFontFamilies(names);
}

// Formats kept at most before they are made again.
constexpr std::size_t kMaxFormats = 4096;

int PixelSize(double px)
{
    return std::max(1, static_cast<int>(std::lround(px)));
}

// A whole number of pixels from an attribute ("100", "100px"); 0 when there is none.
int PixelAttribute(const Html::Node& node, std::string_view name)
{
    const Html::Attribute* a = node.Find(name);
    if (!a)
        return 0;
    int v = 0;
    for (const char c : a->value) {
        if (c < '0' || c > '9')
            break;
        v = std::min(v * 10 + (c - '0'), 100000);
    }
    return v;
}

} // namespace

TIeViewWidget::TIeViewWidget(QWidget* parent)
    : QTextBrowser(parent), pictures_([this] { return document(); })
{
    defaultPalette_ = palette();
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    document()->setUndoRedoEnabled(false);
    layout_ = new TIeViewWidgetLayout(document());
    document()->setDocumentLayout(layout_);
    // The pictures in sight are those the view keeps first; a picture is seen as it is drawn.
    pictures_.SetInSight([this] { return PicturesInSight(); });
    pictures_.SetPixelRatio([this] { return devicePixelRatioF(); });
    layout_->SetPictureDrawn([this](const QString& name) { pictures_.Drawn(name); });
    // Lines wrap at the width the viewport has while the vertical scroll bar shows, whether
    // it shows or not: the bar then never changes what the lines need, so it cannot come
    // and go by itself at the height where the lines fill the view.
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    FollowWidth();
    // A view shown at its end stays at its end while lines already drawn change height (a
    // picture arrives, a line is laid out for the first time); one the player scrolled, or
    // that was given lines without being scrolled, stays where it is.
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!scrolling_)
            followEnd_ = value >= bar->maximum();
        TPictureResources::SightChanged();
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [] { TPictureResources::SightChanged(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (followEnd_ && bar->value() != maximum)
            ScrollTo(maximum);
    });
    view_.SetLinkOpener(&TIeViewWidget::OpenWithDesktop);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
        view_.ClickLink(Platform::Cp932::FromUtf8(text).value_or(std::string()));
    });
    connect(this, &QTextEdit::selectionChanged, this, [this] { SelectionFromWidget(); });
    view_.AttachSurface(this);
}

TIeViewWidget::~TIeViewWidget()
{
    view_.AttachSurface(nullptr);
}

TIeViewWidget::RedrawCounts& TIeViewWidget::Redraws()
{
    static thread_local RedrawCounts counts;
    return counts;
}

namespace {

// An http or https address that the desktop may be asked to open (nothing else).
std::optional<QUrl> DesktopWebAddress(const std::string& url)
{
    if (!classIeView::IsWebAddress(url))
        return std::nullopt;
    QUrl qurl(FromCp932(url), QUrl::StrictMode);
    if (!qurl.isValid())
        return std::nullopt;
    const QString scheme = qurl.scheme().toLower();
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    return qurl;
}

} // namespace

bool TIeViewWidget::OpenWithDesktop(const std::string& url)
{
    const auto qurl = DesktopWebAddress(url);
    return qurl && QDesktopServices::openUrl(*qurl);
}

void TIeViewWidget::OpenWebAddress(const std::string& url, std::function<void()> failed)
{
    if (const auto qurl = DesktopWebAddress(url))
        Platform::OpenWithDesktop(qurl->toString(QUrl::FullyEncoded), std::move(failed));
    else if (failed)
        failed();
}

std::size_t TIeViewWidget::ModelPosition(int documentPosition) const
{
    if (documentPosition <= 0)
        return 0;
    return std::min(static_cast<std::size_t>(documentPosition), view_.Document().Length());
}

int TIeViewWidget::DocumentPosition(std::size_t modelPosition) const
{
    const std::size_t p = std::min(modelPosition, view_.Document().Length());
    return static_cast<int>(p);
}

QVariant TIeViewWidget::loadResource(int type, const QUrl& name)
{
    // Never a null answer: Qt would read the named file itself.
    return pictures_.Resource(type, name);
}

// ---- drawing the document -------------------------------------------------------------------

QTextBlockFormat TIeViewWidget::BlockFormat() const
{
    QTextBlockFormat format;
    if (lineHeight_)
        format.setLineHeight(*lineHeight_, QTextBlockFormat::FixedHeight);
    return format;
}

std::uint32_t TIeViewWidget::ChainOf(const Html::Node& element)
{
    if (!element.parent) {
        if (formats_.empty())
            formats_.push_back(NewFormat(element));
        return 0;
    }
    // What the style sheets can see of an element: its start tag as written and the start
    // tags of its ancestors. Elements with the same chain share one format.
    const std::uint32_t parent = ChainOf(*element.parent);
    chainKey_.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
    chainKey_ += element.name;
    chainKey_ += '\0';
    chainKey_ += element.raw;
    const auto found = chains_.find(chainKey_);
    if (found != chains_.end())
        return found->second;
    const auto id = static_cast<std::uint32_t>(formats_.size());
    formats_.push_back(NewFormat(element));
    chains_.emplace(chainKey_, id);
    return id;
}

const QTextCharFormat& TIeViewWidget::FormatOf(const Html::Node& element)
{
    return formats_[ChainOf(element)];
}

void TIeViewWidget::ForgetFormats()
{
    formats_.clear();
    chains_.clear();
}

QTextCharFormat TIeViewWidget::NewFormat(const Html::Node& element) const
{
    const Css::TextStyle& style = view_.Document().StyleOf(element);
    QTextCharFormat format;
    if (style.color)
        format.setForeground(ToQColor(*style.color));
    if (style.background)
        format.setBackground(ToQColor(*style.background));
    ApplyFamilies(format, style.fontFamilies);
    format.setProperty(QTextFormat::FontPixelSize, PixelSize(style.fontSizePx));
    format.setFontWeight(std::clamp(style.fontWeight, 100, 900));
    format.setFontItalic(style.italic);
    format.setFontUnderline(style.underline);
    format.setFontStrikeOut(style.lineThrough);
    format.setFontOverline(style.overline);
    if (const Html::Node* link = classHtmlDocument::LinkOf(&element)) {
        format.setAnchor(true);
        format.setAnchorHref(FromCp932(link->Find("href")->value));
    }
    return format;
}

QTextImageFormat TIeViewWidget::ImageFormatOf(const Html::Node& image)
{
    QTextImageFormat format;
    format.merge(FormatOf(*image.parent));
    const Html::Attribute* src = image.Find("src");
    const int w = PixelAttribute(image, "width"), h = PixelAttribute(image, "height");
    // A page from the web loads no picture: its paths are no business of the disk. Another
    // picture is kept at the size it is shown at.
    if (src && !view_.IsWebPage())
        format.setName(pictures_.NameOf(src->value, QSize(w, h)));
    if (w)
        format.setWidth(w);
    if (h)
        format.setHeight(h);
    return format;
}

std::size_t TIeViewWidget::InsertRuns(std::size_t from, std::optional<std::chrono::steady_clock::time_point> until)
{
    // Within a slice, the clock is read every so many runs. A run goes in whole: a line cut
    // between slices would be laid out again for every slice.
    constexpr std::size_t kRunsBetweenClockReads = 64;
    const classHtmlDocument& doc = view_.Document();
    if (chains_.size() > kMaxFormats)
        ForgetFormats();  // a world that writes ever new tags
    const auto& runs = doc.Runs();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    std::size_t runsDone = 0;
    for (std::size_t r = doc.RunIndexAt(from); r < runs.size(); ++r) {
        const Html::Run& run = runs[r];
        if (until && ++runsDone % kRunsBetweenClockReads == 0 && std::chrono::steady_clock::now() >= *until) {
            cursor.endEditBlock();
            return std::max(from, run.pos);
        }
        const std::size_t skip = from > run.pos ? from - run.pos : 0;
        switch (run.kind) {
        case Html::UnitKind::Text: {
            const Html::Node& text = *run.node;
            const QString chars(reinterpret_cast<const QChar*>(text.units.data() + run.unitIndex + skip),
                                static_cast<qsizetype>(run.length - skip));
            cursor.insertText(chars, FormatOf(*text.parent));
            break;
        }
        case Html::UnitKind::Break: {
            const Html::Node& owner = *run.node;
            const QTextCharFormat& format = FormatOf(owner.name == "br" && owner.parent ? *owner.parent : owner);
            for (std::size_t i = skip; i < run.length; ++i)
                cursor.insertBlock(BlockFormat(), format);
            break;
        }
        case Html::UnitKind::Image:
            for (std::size_t i = skip; i < run.length; ++i)
                cursor.insertImage(ImageFormatOf(*run.node));
            break;
        }
    }
    cursor.endEditBlock();
    return doc.Length();
}

namespace {

// A slice short enough that input and painting go on between the slices.
constexpr auto kSlice = std::chrono::milliseconds(12);

} // namespace

bool TIeViewWidget::DrawSlice(std::size_t from)
{
    const std::size_t next = InsertRuns(from, std::chrono::steady_clock::now() + kSlice);
    if (next >= view_.Document().Length()) {
        drawingFrom_.reset();
        return true;
    }
    drawingFrom_ = next;
    QTimer::singleShot(0, this, [this, draw = drawing_] {
        if (draw == drawing_ && drawingFrom_ && DrawSlice(*drawingFrom_) && drawn_)
            drawn_();
    });
    return false;
}

void TIeViewWidget::FinishDrawing()
{
    if (!drawingFrom_)
        return;
    InsertRuns(*drawingFrom_);
    drawingFrom_.reset();
    ++drawing_;
    if (drawn_)
        drawn_();
}

bool TIeViewWidget::KeepTail()
{
    const classHtmlDocument& doc = view_.Document();
    if (drawnStyles_ != doc.StyleGeneration())
        return false;
    QTextDocument* d = document();
    const std::size_t drawn = static_cast<std::size_t>(d->characterCount() - 1);
    const std::size_t length = doc.Length();
    if (length == 0 || length > drawn)
        return false;
    const std::size_t cut = drawn - length;

    // The shown units: the new document's, after a line break of the drawn one.
    const QString raw = d->toRawText();
    if (static_cast<std::size_t>(raw.size()) < drawn)
        return false;
    if (cut > 0 && raw.at(static_cast<qsizetype>(cut - 1)) != QChar::ParagraphSeparator)
        return false;
    const std::u16string text = doc.Text(0, length);
    if (QStringView(raw).mid(static_cast<qsizetype>(cut), static_cast<qsizetype>(length)) !=
        QStringView(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size())))
        return false;

    // Their formats: every run's format on every drawn fragment that it covers, and a line
    // break's format on the block that it starts.
    struct Fragment {
        std::size_t begin, end;
        QTextCharFormat format;
    };
    std::vector<Fragment> fragments;
    for (QTextBlock block = d->findBlock(static_cast<int>(cut)); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            fragments.push_back({static_cast<std::size_t>(f.position()),
                                 static_cast<std::size_t>(f.position() + f.length()), f.charFormat()});
        }
    std::size_t f = 0;
    for (const Html::Run& run : doc.Runs()) {
        const std::size_t begin = run.pos + cut, end = begin + run.length;
        if (run.kind == Html::UnitKind::Break) {
            const Html::Node& owner = *run.node;
            const QTextCharFormat& format = FormatOf(owner.name == "br" && owner.parent ? *owner.parent : owner);
            for (std::size_t p = begin; p < end; ++p)
                if (d->findBlock(static_cast<int>(p + 1)).charFormat() != format)
                    return false;
            continue;
        }
        const QTextCharFormat format = run.kind == Html::UnitKind::Text ? FormatOf(*run.node->parent)
                                                                         : QTextCharFormat(ImageFormatOf(*run.node));
        while (f < fragments.size() && fragments[f].end <= begin)
            ++f;
        for (std::size_t g = f; g < fragments.size() && fragments[g].begin < end; ++g)
            if (fragments[g].format != format)
                return false;
    }

    // The drawn document ends with the new one: drop what comes before it.
    RemoveHead(cut);
    return true;
}

void TIeViewWidget::RemoveHead(std::size_t cut)
{
    QTextDocument* d = document();
    QScrollBar* bar = verticalScrollBar();
    // The lines that stay keep their place on the screen: the view moves up by the height
    // the layout counts for the lines that go (their estimate when never laid out), or
    // stays at its end. Nothing is laid out for it.
    const bool atEnd = followEnd_;
    const int before = bar->value();
    const int firstKept = cut > 0 ? d->findBlock(static_cast<int>(cut)).blockNumber() : 0;
    const qreal gone = layout_->HeightAbove(firstKept);
    showingSelection_ = true;
    scrolling_ = true;
    QTextCursor cursor(d);
    cursor.beginEditBlock();
    if (cut > 0) {
        cursor.setPosition(static_cast<int>(cut), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.setBlockFormat(BlockFormat());
    cursor.setBlockCharFormat(FormatOf(view_.Document().Body()));
    cursor.endEditBlock();
    // The view's selection is gone with the lines. Setting the widget's cursor lays out the
    // line it lands on and scrolls to it: done only when there is a selection to take away.
    if (textCursor().hasSelection())
        setTextCursor(QTextCursor(d));
    bar->setValue(atEnd ? bar->maximum() : std::max(0, before - static_cast<int>(std::lround(gone))));
    followEnd_ = atEnd;
    scrolling_ = false;
    showingSelection_ = false;
}

void TIeViewWidget::Dropped(std::size_t count)
{
    const classHtmlDocument& doc = view_.Document();
    const std::size_t drawn = static_cast<std::size_t>(document()->characterCount() - 1);
    if (drawnStyles_ != doc.StyleGeneration() || drawn != doc.Length() + count) {
        Reset();
        return;
    }
    ++Redraws().dropped;
    RemoveHead(count);
    pictures_.Retain(NamedPictures());
}

std::unordered_set<std::string> TIeViewWidget::NamedPictures() const
{
    std::unordered_set<std::string> named;
    if (view_.IsWebPage())
        return named;
    for (const Html::Run& run : view_.Document().Runs())
        if (run.kind == Html::UnitKind::Image && run.node)
            if (const Html::Attribute* src = run.node->Find("src"))
                named.insert(src->value);
    return named;
}

std::unordered_set<QString> TIeViewWidget::PicturesInSight() const
{
    std::unordered_set<QString> names;
    if (!isVisible() || window()->isMinimized())
        return names;
    const qreal top = verticalScrollBar()->value();
    const auto [first, last] = layout_->BlocksBetween(top, top + viewport()->height());
    if (first < 0)
        return names;
    for (QTextBlock block = document()->findBlockByNumber(first); block.isValid() && block.blockNumber() <= last;
         block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                names.insert(format.toImageFormat().name());
        }
    return names;
}

void TIeViewWidget::Reset()
{
    // A draw in pieces of the document before is over.
    ++drawing_;
    drawingFrom_.reset();
    followEnd_ = false;
    const classHtmlDocument& doc = view_.Document();
    ForgetFormats();
    // The pictures the lines no longer name go with them.
    pictures_.Retain(NamedPictures());
    if (KeepTail()) {
        ++Redraws().keptTail;
        return;
    }
    ++Redraws().redrawn;
    images_.clear();
    drawnStyles_ = doc.StyleGeneration();
    const Css::BodyStyle body = doc.BodyStyle();
    lineHeight_ = body.lineHeightPx;
    layout_->SetFixedLineHeight(lineHeight_);

    QPalette colours = defaultPalette_;
    if (body.text.color)
        colours.setColor(QPalette::Text, ToQColor(*body.text.color));
    if (body.text.background)
        colours.setColor(QPalette::Base, ToQColor(*body.text.background));
    setPalette(colours);
    const Qt::ScrollBarPolicy bars = body.overflowHidden ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    setVerticalScrollBarPolicy(bars);
    setHorizontalScrollBarPolicy(bars);
    FollowWidth();

    QTextDocument* d = document();
    d->clear();
    QFont font = d->defaultFont();
    font.setPixelSize(PixelSize(body.text.fontSizePx));
    d->setDefaultFont(font);
    d->setDocumentMargin(0);
    QTextFrameFormat frame = d->rootFrame()->frameFormat();
    frame.setLeftMargin(body.margin[0]);
    frame.setTopMargin(body.margin[1]);
    frame.setRightMargin(body.margin[2]);
    frame.setBottomMargin(body.margin[3]);
    d->rootFrame()->setFrameFormat(frame);
    QTextCursor first(d);
    first.setBlockFormat(BlockFormat());
    first.setBlockCharFormat(FormatOf(doc.Body()));
    if (view_.IsWebPage()) {
        DrawSlice(0);
    } else {
        InsertRuns(0);
    }
}

void TIeViewWidget::Appended(std::size_t from)
{
    // The widget holds one position per unit plus its closing paragraph mark.
    if (static_cast<std::size_t>(document()->characterCount() - 1) != from) {
        Reset();
        return;
    }
    followEnd_ = false;  // new lines move the view only when it is told to scroll
    InsertRuns(from);
}

void TIeViewWidget::SetScrollTop(int px)
{
    FinishDrawing();
    verticalScrollBar()->setValue(px);
}

void TIeViewWidget::ScrollTo(int value)
{
    scrolling_ = true;
    verticalScrollBar()->setValue(value);
    scrolling_ = false;
}

void TIeViewWidget::ScrollToBottom()
{
    FinishDrawing();
    // Only the lines that fill the viewport at the bottom are laid out; the scroll range
    // follows their real heights.
    layout_->LayOutBottom(viewport()->height());
    ScrollTo(verticalScrollBar()->maximum());
    followEnd_ = true;
}

bool TIeViewWidget::CallLater(int ms, std::function<void()> call)
{
    // With the widget as the context, the call is dropped when the widget goes first.
    QTimer::singleShot(std::max(0, ms), this, std::move(call));
    return true;
}

// ---- selection, focus and keys ----------------------------------------------------------------

void TIeViewWidget::SelectionFromWidget()
{
    if (showingSelection_)
        return;
    const QTextCursor c = textCursor();
    view_.SetSelection(ModelPosition(c.anchor()), ModelPosition(c.position()));
}

void TIeViewWidget::ShowSelection(std::size_t anchor, std::size_t position)
{
    FinishDrawing();
    showingSelection_ = true;
    QTextCursor c(document());
    c.setPosition(DocumentPosition(anchor));
    c.setPosition(DocumentPosition(position), QTextCursor::KeepAnchor);
    setTextCursor(c);
    showingSelection_ = false;
}

int TIeViewWidget::WrapWidth() const
{
    const QScrollBar* bar = verticalScrollBar();
    const QStyle* s = style();
    int width = contentsRect().width();
    if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
        !s->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar)) {
        width -= bar->sizeHint().width();
        if (s->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents, nullptr, this))
            width -= s->pixelMetric(QStyle::PM_ScrollView_ScrollBarSpacing, nullptr, this);
    }
    return std::max(1, width);
}

void TIeViewWidget::FollowWidth()
{
    const int width = WrapWidth();
    if (width != lineWrapColumnOrWidth())
        setLineWrapColumnOrWidth(width);
}

void TIeViewWidget::resizeEvent(QResizeEvent* event)
{
    FollowWidth();
    QTextBrowser::resizeEvent(event);
    TPictureResources::SightChanged();
}

void TIeViewWidget::showEvent(QShowEvent* event)
{
    QTextBrowser::showEvent(event);
    // Minimising and restoring the window changes what is in sight too.
    if (window() != this)
        window()->installEventFilter(this);
    TPictureResources::SightChanged();
}

void TIeViewWidget::hideEvent(QHideEvent* event)
{
    QTextBrowser::hideEvent(event);
    TPictureResources::SightChanged();
}

bool TIeViewWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window() && watched != this && event->type() == QEvent::WindowStateChange)
        TPictureResources::SightChanged();
    return QTextBrowser::eventFilter(watched, event);
}

void TIeViewWidget::focusInEvent(QFocusEvent* event)
{
    QTextBrowser::focusInEvent(event);
    view_.NotifyEnter();
}

void TIeViewWidget::focusOutEvent(QFocusEvent* event)
{
    QTextBrowser::focusOutEvent(event);
    view_.NotifyExit();
}

void TIeViewWidget::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        view_.Copy();
    } else if (event == QKeySequence::Cut) {
        view_.Cut();
    } else if (event == QKeySequence::Paste) {
        view_.Paste();
    } else {
        QTextBrowser::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace Qor
