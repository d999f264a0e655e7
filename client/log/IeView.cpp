/*
 * Holds the HTML document a log view shows and acts on it for the rest of the client: it replaces,
 * appends and drops body fragments, keeps a selection, edits style sheets, loads local pages and
 * decides where clicked links go. Each change to the document ends by resetting the selection or
 * telling the attached surface what changed (Reset, Appended, Dropped), so a surface that is
 * attached never draws stale content. ShowDocument is the single place a whole document is swapped
 * in, and every navigation goes through it. Local addresses are mapped to native paths by
 * LocalPathOf and FileUrl, and web addresses are resolved with libcurl's URL API.
 */
#include "client/log/IeView.h"

#include "foundation/SHA1.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"

#include <curl/curl.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace Qor {

namespace {

using Platform::Cp932::HexDigitValue;

// The digest of a 44-byte phrase that only the authors know; a body that carries the phrase
// between "-=-=-" and "=-=-=" earns a greeting.
const char kEasterEggDigest[] = "90DF6D31 E8CF1AF5 8F000B00 B3112C5B 3AD74545";

const std::string& EasterEggGreeting()
{
    // Built on first use and kept for the program's life; FromUtf8OrThrow turns the UTF-8 literal
    // into the code page 932 bytes that the document holds.
    static const std::string text = Platform::Cp932::FromUtf8OrThrow(
        "<font color=\"red\"><br />1/2^160 のイースターエッグにようこそ<br />"
        "もしあなたがこのソフトの作者でなければ、SHA1 を破った事になります。</font><br />\r\n");
    return text;
}

// ASCII prefixes only.
bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    // substr clamps to the text, so a text shorter than the prefix compares against fewer bytes
    // and does not match.
    return Platform::Cp932::EqualsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

// "scheme:" at the start (two or more letters, so a drive letter is none).
bool HasScheme(std::string_view url)
{
    std::size_t i = 0;
    while (i < url.size() && ((url[i] >= 'a' && url[i] <= 'z') || (url[i] >= 'A' && url[i] <= 'Z') ||
                              (i > 0 && ((url[i] >= '0' && url[i] <= '9') || url[i] == '+' || url[i] == '-' || url[i] == '.'))))
        ++i;
    return i >= 2 && i < url.size() && url[i] == ':';
}

std::string PercentDecode(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' needs two hex digits after it to be decoded; "%4" or "%zz" is copied through
        // unchanged.
        if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        // n is the count of continuation bytes. Lead bytes C0, C1 and F5 to FF are refused, but
        // overlong three-byte forms and surrogates are not checked.
        if (c < 0x80)
            n = 0;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2)
            n = 1;
        else if ((c & 0xF0) == 0xE0)
            n = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
            n = 3;
        else
            return false;
        // Refuses a sequence that is cut off by the end of the text before the continuation loop
        // would read past it.
        if (i + n >= s.size() && n > 0)
            return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

std::optional<std::string> ReadNative(const std::string& path)
{
    // Reads the whole file as raw bytes; nullopt only when it cannot be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The content of a page's body; the whole text when it has no body element.
std::string BodyOf(const std::string& page)
{
    // Positions found in the lower-case copy are used to cut the original page. For "<body
    // x>hi</body>", open is 7 and close is 10, which gives substr(8, 2) = "hi".
    const std::string lower = Platform::Cp932::AsciiLowerText(page);
    const std::size_t body = lower.find("<body");
    if (body == std::string::npos)
        return page;
    const std::size_t open = lower.find('>', body);
    // A "<body" that has no closing '>' gives an empty body rather than the whole page.
    if (open == std::string::npos)
        return {};
    std::size_t close = lower.find("</body", open);
    if (close == std::string::npos)
        close = page.size();
    return page.substr(open + 1, close - open - 1);
}

} // namespace

// document_ must exist before Navigate, because ShowDocument reads its font size. The navigation
// gives the view its first blank style sheet and url_.
classIeView::classIeView() : document_(std::make_unique<classHtmlDocument>())
{
    Navigate("about:blank");
}

classIeView::~classIeView() = default;

// ---- the body -----------------------------------------------------------------------------

std::string classIeView::GetBodyHtml() const
{
    return document_->BodyHtml();
}

void classIeView::SetBodyHtml(const std::string& html)
{
    std::string body = html;
    const std::size_t open = html.find("-=-=-");
    // The 44-byte phrase follows the 5-byte opening marker, so the closing marker must be the
    // first "=-=-=" and sit exactly 49 bytes after the opening one.
    if (open != std::string::npos && html.find("=-=-=") == open + 49) {
        classSHA1 sha1;
        if (sha1.HexDigest(html.substr(open + 5, 44)) == kEasterEggDigest)
            body += EasterEggGreeting();
    }
    document_->SetBody(body);
    SelectionGone();
    if (surface_)
        surface_->Reset();
}

void classIeView::AppendFragments(const std::vector<std::string>& fragments, bool scroll)
{
    if (fragments.empty())
        return;
    // The value that the first Append returns is passed to the surface as the start of the new
    // content, so one Appended call covers all the fragments.
    std::size_t from = document_->Length();
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const std::size_t old = document_->Append(fragments[i]);
        if (i == 0)
            from = old;
    }
    if (surface_)
        surface_->Appended(from);
    if (scroll)
        ScrollToBottom();
}

bool classIeView::MayGreet(std::size_t first) const
{
    const classHtmlDocument& doc = *document_;
    for (std::size_t i = first; i < doc.FragmentCount(); ++i) {
        const std::string& html = doc.FragmentHtml(i);
        // A marker can be split across fragments, so any fragment before the last that ends in '-'
        // or '=' also counts as a possible greeting.
        if (html.find("-=-=-") != std::string::npos ||
            (i + 1 < doc.FragmentCount() && !html.empty() && (html.back() == '-' || html.back() == '=')))
            return true;
    }
    return false;
}

void classIeView::SetBodyFragments(const std::vector<std::string>& fragments)
{
    // Fragments are appended one by one so that the document keeps them as separate fragments,
    // which DropOldestFragments relies on later.
    document_->SetBody({});
    for (const std::string& fragment : fragments)
        document_->Append(fragment);
    if (SettleBodyFragments())
        return;
    SelectionGone();
    if (surface_)
        surface_->Reset();
}

bool classIeView::SettleBodyFragments()
{
    // Unless SameAsParsedFrom(0) fails or a greeting may be due, the fragment-by-fragment result
    // stands. Otherwise the joined text is set as one body, which also runs the marker check.
    if (document_->SameAsParsedFrom(0) && !MayGreet(0))
        return false;
    std::string body;
    for (std::size_t i = 0; i < document_->FragmentCount(); ++i)
        body += document_->FragmentHtml(i);
    SetBodyHtml(body);
    return true;
}

bool classIeView::DropOldestFragments(std::size_t count)
{
    const classHtmlDocument& doc = *document_;
    // Refuses when fewer fragments exist than asked for, or when SameAsParsedFrom(count) does not
    // hold; the caller then has to rebuild the body itself.
    if (count > doc.FragmentCount() || !doc.SameAsParsedFrom(count))
        return false;
    // Setting the body would greet the player when it holds the marker: leave that to it.
    if (MayGreet(count))
        return false;
    const std::size_t oldLength = doc.Length();
    if (!document_->DropFragments(count))
        return false;
    SelectionGone();
    // The surface is told how much length was removed from the front, worked out as the old length
    // minus the new one.
    if (surface_)
        surface_->Dropped(oldLength - document_->Length());
    return true;
}

void classIeView::ClearBody()
{
    SetBodyHtml({});
}

void classIeView::AppendHtml(const std::string& html, bool scroll)
{
    const std::size_t from = document_->Append(html);
    if (surface_)
        surface_->Appended(from);
    if (scroll)
        ScrollToBottom();
}

void classIeView::SetScrollTop(int value)
{
    if (surface_)
        surface_->SetScrollTop(value);
}

void classIeView::ScrollToBottom()
{
    if (surface_)
        surface_->ScrollToBottom();
}

bool classIeView::CallLater(int ms, std::function<void()> call)
{
    return surface_ && surface_->CallLater(ms, std::move(call));
}

// ---- the selection ------------------------------------------------------------------------

void classIeView::SetSelection(std::size_t anchor, std::size_t position)
{
    const std::size_t length = document_->Length();
    // Both ends are clamped to the document length. The anchor may lie after the position, as it
    // does for a backward selection.
    anchor_ = std::min(anchor, length);
    position_ = std::min(position, length);
}

bool classIeView::IsTextSelected() const
{
    return anchor_ != position_;
}

std::string classIeView::GetSelectedHtml() const
{
    return document_->RangeHtml(anchor_, position_);
}

void classIeView::ClearSelection()
{
    if (!IsTextSelected())
        return;
    // Deleting changes every later offset, so the selection is dropped and the surface redrawn
    // from scratch.
    document_->DeleteRange(anchor_, position_);
    SelectionGone();
    if (surface_)
        surface_->Reset();
}

void classIeView::EmptySelection()
{
    anchor_ = position_;
    if (surface_)
        surface_->ShowSelection(anchor_, position_);
}

void classIeView::SelectionGone()
{
    // Resets the selection without telling the surface; each caller follows this with its own
    // surface update.
    anchor_ = position_ = 0;
}

// ---- style sheets -------------------------------------------------------------------------

std::size_t classIeView::SheetIndex(int index) const
{
    const std::size_t count = document_->StyleSheets().size();
    // A negative or too-large index picks the last sheet. Callers check for an empty list first,
    // because with no sheets there is no last one.
    if (index < 0 || static_cast<std::size_t>(index) >= count)
        return count - 1;
    return static_cast<std::size_t>(index);
}

void classIeView::LoadSheet(StyleSheetEntry& sheet, const std::string& href)
{
    sheet.href = href;
    sheet.rules.clear();
    // Rules are cleared first, so an empty href, an "about:" href or a file that cannot be read
    // leaves the sheet with no rules.
    if (href.empty() || StartsWithNoCase(href, "about:"))
        return;
    std::optional<std::string> css;
    if (HasScheme(href)) {
        // A URL with a scheme is read only when it maps to a local path; a name without a scheme
        // is read through Platform::Fs.
        if (auto path = LocalPathOf(href))
            css = ReadNative(*path);
    } else {
        css = Platform::Fs::ReadFile(href);
    }
    if (css)
        sheet.rules = Css::ParseStyleSheet(*css);
}

void classIeView::StylesChanged()
{
    document_->StylesChanged();
    if (surface_)
        surface_->Reset();
}

void classIeView::CreateStyleSheet(const std::string& href, int index)
{
    auto& sheets = document_->StyleSheets();
    // An index below zero or past the end appends, while one equal to the size also appends,
    // through the normal path.
    const std::size_t at = (index < 0 || static_cast<std::size_t>(index) > sheets.size())
                               ? sheets.size()
                               : static_cast<std::size_t>(index);
    StyleSheetEntry sheet;
    LoadSheet(sheet, href);
    sheets.insert(sheets.begin() + static_cast<std::ptrdiff_t>(at), std::move(sheet));
    StylesChanged();
}

void classIeView::SetStyleSheetHref(const std::string& href, int index)
{
    if (document_->StyleSheets().empty()) {
        CreateStyleSheet(href, -1);
        return;
    }
    LoadSheet(document_->StyleSheets()[SheetIndex(index)], href);
    StylesChanged();
}

void classIeView::AddRule(const std::string& selector, const std::string& style, int index)
{
    if (document_->StyleSheets().empty())
        CreateStyleSheet("about:blank", -1);
    Css::Rule rule;
    rule.selectors = Css::ParseSelectors(selector);
    rule.declarations = Css::ParseDeclarations(style);
    // A rule with no parsable selector or no declaration is dropped silently.
    if (rule.selectors.empty() || rule.declarations.empty())
        return;
    document_->StyleSheets()[SheetIndex(index)].rules.push_back(std::move(rule));
    StylesChanged();
}

void classIeView::SetBodyStyle(const std::string& name, const std::string& value)
{
    document_->SetBodyStyle(name, value);
    StylesChanged();
}

std::size_t classIeView::StyleSheetCount() const
{
    return document_->StyleSheets().size();
}

std::string classIeView::StyleSheetHref(int index) const
{
    if (document_->StyleSheets().empty())
        return {};
    return document_->StyleSheets()[SheetIndex(index)].href;
}

// ---- navigation ---------------------------------------------------------------------------

void classIeView::Navigate(const std::string& url)
{
    std::string body;
    // "about:" addresses, empty URLs and pages that cannot be read all show an empty body.
    if (!StartsWithNoCase(url, "about:")) {
        std::optional<std::string> page;
        if (HasScheme(url)) {
            if (auto path = LocalPathOf(url))
                page = ReadNative(*path);
        } else if (!url.empty()) {
            page = Platform::Fs::ReadFile(url);
        }
        if (page)
            body = BodyOf(*page);
    }
    webPage_ = false;
    ShowDocument(url, MakeDocument(body));
}

void classIeView::ShowWebPage(const std::string& baseUrl, const std::string& page)
{
    ShowWebDocument(baseUrl, MakeWebDocument(page));
}

std::unique_ptr<classHtmlDocument> classIeView::MakeWebDocument(const std::string& page)
{
    return MakeDocument(BodyOf(page));
}

void classIeView::ShowWebDocument(const std::string& baseUrl, std::unique_ptr<classHtmlDocument> document)
{
    webPage_ = true;
    ShowDocument(baseUrl, document ? std::move(document) : MakeDocument(std::string()));
}

std::string classIeView::ResolveWebAddress(const std::string& href) const
{
    if (!webPage_ || href.empty())
        return {};
    // The handle is freed by curl_url_cleanup on every return path.
    std::unique_ptr<CURLU, void (*)(CURLU*)> h(curl_url(), curl_url_cleanup);
    // Setting href on a handle that already holds url_ makes libcurl resolve href relative to it,
    // so relative links follow the page's base address.
    if (!h || curl_url_set(h.get(), CURLUPART_URL, url_.c_str(), 0) != CURLUE_OK ||
        curl_url_set(h.get(), CURLUPART_URL, href.c_str(), 0) != CURLUE_OK)
        return {};
    char* resolved = nullptr;
    if (curl_url_get(h.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK || !resolved)
        return {};
    std::string url = resolved;
    curl_free(resolved);
    // Only http and https results are kept; any other scheme gives the empty string, which callers
    // treat as no link.
    return IsWebAddress(url) ? url : std::string();
}

std::unique_ptr<classHtmlDocument> classIeView::MakeDocument(const std::string& body)
{
    auto document = std::make_unique<classHtmlDocument>();
    document->SetBody(body);
    StyleSheetEntry blank;
    blank.href = "about:blank";
    document->StyleSheets().push_back(std::move(blank));
    document->StylesChanged();
    return document;
}

void classIeView::ShowDocument(const std::string& url, std::unique_ptr<classHtmlDocument> document)
{
    // The view's font size carries over; styles are worked out when they are asked for.
    document->SetMediumFontPx(document_->MediumFontPx());
    // The old document stays alive until the state and the surface have moved to the new one, and
    // only then is it handed to disposer_ or destroyed here.
    std::unique_ptr<classHtmlDocument> old = std::exchange(document_, std::move(document));
    url_ = url;
    SelectionGone();
    if (surface_)
        surface_->Reset();
    if (disposer_)
        disposer_(std::move(old));
}

void classIeView::NavigateAndWait(const std::string& url)
{
    Navigate(url);
    WaitReady(10000, false);
}

void classIeView::WaitReady(int, bool) {}

// ---- clipboard ----------------------------------------------------------------------------

void classIeView::Copy()
{
    // The clipboard gets the plain text of the range, not its HTML.
    if (IsTextSelected())
        Platform::Ui().SetClipboardText(document_->RangeText(anchor_, position_));
}

void classIeView::Cut()
{
    if (!IsTextSelected())
        return;
    Copy();
    ClearSelection();
}

void classIeView::Paste() {}

// ---- links --------------------------------------------------------------------------------

bool classIeView::IsWebAddress(const std::string& url)
{
    const std::string u(Html::Trim(url));
    std::size_t prefix;
    if (StartsWithNoCase(u, "http://"))
        prefix = 7;
    else if (StartsWithNoCase(u, "https://"))
        prefix = 8;
    else
        return false;
    if (u.size() == prefix)
        return false;
    for (const char c : u)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    return true;
}

bool classIeView::ClickLink(const std::string& href)
{
    // On a web page every link is resolved against the page address and goes to opener_; links
    // there never navigate this view.
    if (webPage_) {
        const std::string resolved = ResolveWebAddress(std::string(Html::Trim(href)));
        return !resolved.empty() && opener_ && opener_(resolved);
    }
    const std::string url(Html::Trim(href));
    if (IsWebAddress(url))
        return opener_ && opener_(url);
    // Unless linksOutside_ is set, "about:" and local file links load in this view and count as
    // handled. The result tells the caller whether anything took the click.
    if (!linksOutside_ && (StartsWithNoCase(url, "about:") || LocalPathOf(url))) {
        Navigate(url);
        return true;
    }
    return false;
}

void classIeView::NotifyEnter() const
{
    if (OnEnter)
        OnEnter();
}

void classIeView::NotifyExit() const
{
    if (OnExit)
        OnExit();
}

// ---- the surface --------------------------------------------------------------------------

void classIeView::AttachSurface(Surface* surface)
{
    surface_ = surface;
    if (surface_)
        surface_->Reset();
}

// ---- local addresses ----------------------------------------------------------------------

std::string classIeView::FileUrl(const std::string& cp932Path)
{
    std::string native;
    try {
        native = Platform::Fs::Native(cp932Path);
    } catch (const std::exception&) {
        return {};
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // A path that does not start with '/' gets one, so the URL always has an empty host and an
    // absolute path.
    if (native.empty() || native[0] != '/')
        url += '/';
    for (const char ch : native) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~' || c == '/') {
            url += ch;
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0x0F];
        }
    }
    return url;
}

std::optional<std::string> classIeView::LocalPathOf(const std::string& url, bool readFolders)
{
    if (!HasScheme(url)) {
        // A URL without a scheme counts as local only when it is an absolute path and readFolders
        // is set.
        if (url.empty() || (url[0] != '/' && url[0] != '\\') || !readFolders)
            return std::nullopt;
        try {
            return Platform::Fs::Native(url);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (!StartsWithNoCase(url, "file:"))
        return std::nullopt;
    std::string_view rest = std::string_view(url).substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        // The host must be empty or "localhost" in any case; exactly 9 bytes are needed, so
        // "localhostx" is refused.
        if (!host.empty() && (host.size() != 9 || !StartsWithNoCase(host, "localhost")))
            return std::nullopt;
        if (slash == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest[0] != '/')
        return std::nullopt;
    const std::string decoded = PercentDecode(rest);
    if (IsValidUtf8(decoded) && decoded.find('\\') == std::string::npos)
        return decoded;
    if (!readFolders)
        return std::nullopt;
    try {
        return Platform::Fs::Native(decoded);  // a code page 932 path
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace Qor
