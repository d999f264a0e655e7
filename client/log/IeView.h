// The HTML view that every text window of the client uses: the main window's log, the
// private-message window, the editor's preview and the picture window.
//
// classIeView holds the document (classHtmlDocument: the body as set and appended, the style
// sheets, the selection) and offers the view's operations; all of them are synchronous. A
// surface draws it: the Qt view (client/log/widgets) attaches itself and is told what
// changed; without a surface (in tests, or before the window exists) the document works
// just the same.
//
// Links are never followed inside the view: a clicked http or https link is handed to the
// link opener (the desktop's web browser), anything else is refused. With links outside
// switched off, a link to a local page or "about:blank" opens in the view itself.
//
// User-interface thread only; other threads reach a view through the hand-off to the UI
// thread.
#pragma once

#include "client/log/HtmlDocument.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Qor {

class classIeView {
public:
    // What draws the document.
    class Surface {
    public:
        virtual ~Surface() = default;
        // The whole document changed (body set, content deleted, style sheets changed).
        virtual void Reset() = 0;
        // Units from `from` to the end are new; the ones before it are unchanged.
        virtual void Appended(std::size_t from) = 0;
        // The first `count` units are gone (the oldest fragments of the body were dropped);
        // the rest are unchanged and now start at 0.
        virtual void Dropped(std::size_t count)
        {
            (void)count;
            Reset();
        }
        virtual void SetScrollTop(int px) = 0;
        virtual void ScrollToBottom() = 0;
        // The program changed the selection (to [anchor, position); empty when equal).
        virtual void ShowSelection(std::size_t anchor, std::size_t position) = 0;
        // Runs `call` on this thread after `ms` milliseconds, unless the surface is gone
        // by then; false when the surface has no timer (the caller then goes on at once).
        virtual bool CallLater(int ms, std::function<void()> call)
        {
            (void)ms;
            (void)call;
            return false;
        }
    };

    // Opens a URL (code page 932 text) outside the view; answers whether it could.
    using LinkOpener = std::function<bool(const std::string& url)>;

    // The document of "about:blank" with one empty style sheet.
    classIeView();
    ~classIeView();
    classIeView(const classIeView&) = delete;
    classIeView& operator=(const classIeView&) = delete;

    // ---- the body ----
    std::string GetBodyHtml() const;
    void SetBodyHtml(const std::string& html);
    void ClearBody();
    void AppendHtml(const std::string& html, bool scroll);
    // Appends each piece as a fragment of its own (see classHtmlDocument::Append), so that
    // the oldest of them can be dropped later; the surface is told once.
    void AppendFragments(const std::vector<std::string>& fragments, bool scroll);
    // The body becomes the pieces one after another, each a fragment of its own when that
    // gives what setting the body to them all gives (see DropOldestFragments); otherwise
    // the body is set to them all.
    void SetBodyFragments(const std::vector<std::string>& fragments);
    // For a body that was emptied and then appended to a fragment at a time: when that gives
    // another document than setting the body to all its fragments (one leaves a tag open),
    // the body is set to them all. Answers whether it was.
    bool SettleBodyFragments();
    // Drops the oldest `count` fragments of the body without parsing the rest again: the
    // same as setting the body to the fragments that remain. False, with nothing changed,
    // when that could give another document (see classHtmlDocument::SameAsParsedFrom).
    bool DropOldestFragments(std::size_t count);
    void SetScrollTop(int value);
    void ScrollToBottom();
    // The surface's CallLater; false without a surface or a timer.
    bool CallLater(int ms, std::function<void()> call);

    // ---- the selection ----
    bool IsTextSelected() const;
    // The HTML written for the selection (see classHtmlDocument::RangeHtml).
    std::string GetSelectedHtml() const;
    // Deletes the selected content.
    void ClearSelection();
    // Removes the selection; the content stays.
    void EmptySelection();

    // ---- style sheets ----
    // A new sheet loaded from href, placed before sheet `index` (an index below 0 or beyond
    // the last places it after the last).
    void CreateStyleSheet(const std::string& href, int index);
    // The sheet at `index` (below 0, or not below the number of sheets: the last) loads href.
    void SetStyleSheetHref(const std::string& href, int index);
    // Adds "selector { style }" to the sheet at `index` (the same index rule).
    void AddRule(const std::string& selector, const std::string& style, int index);
    // A property of the body's style in its script form ("marginLeft", "overflow").
    void SetBodyStyle(const std::string& name, const std::string& value);
    std::size_t StyleSheetCount() const;
    std::string StyleSheetHref(int index) const;

    // ---- navigation ----
    // "about:blank", or a local page (a file URL or a path): its body is shown. Every other
    // address gives an empty page. The style sheets start again with one empty sheet.
    void Navigate(const std::string& url);
    void NavigateAndWait(const std::string& url);
    // The document is always complete: nothing to wait for.
    void WaitReady(int timeoutMs, bool allowInteractive);
    const std::string& Url() const { return url_; }

    // ---- a page from the web ----
    // Shows the body of a page (code page 932) that came from the web address `baseUrl`.
    // Until the next Navigate the view is in web mode: links resolve against that address
    // and only http and https links go (to the link opener); local pages and file
    // addresses are never followed, and no picture is loaded, neither from the disk nor
    // from the web. The style sheets start again with one empty sheet.
    void ShowWebPage(const std::string& baseUrl, const std::string& page);
    // The document ShowWebPage makes of a page, made on any thread (a large page is parsed
    // off the user-interface thread), and showing it: the same as ShowWebPage(baseUrl, page).
    static std::unique_ptr<classHtmlDocument> MakeWebDocument(const std::string& page);
    void ShowWebDocument(const std::string& baseUrl, std::unique_ptr<classHtmlDocument> document);
    // Takes each document that a new one replaces (a large page is freed off the
    // user-interface thread); without one it is freed at once.
    using Disposer = std::function<void(std::unique_ptr<classHtmlDocument>)>;
    void SetDocumentDisposer(Disposer disposer) { disposer_ = std::move(disposer); }
    bool IsWebPage() const { return webPage_; }
    // `href` resolved against the web page's address: an http or https address, or empty.
    std::string ResolveWebAddress(const std::string& href) const;

    // ---- clipboard ----
    // Copy puts the selected text on the clipboard; Cut copies and deletes it. The document
    // is not editable, so Paste changes nothing.
    void Cut();
    void Copy();
    void Paste();

    // ---- links ----
    bool LinksOutside() const { return linksOutside_; }
    void SetLinksOutside(bool on) { linksOutside_ = on; }
    void SetLinkOpener(LinkOpener opener) { opener_ = std::move(opener); }
    // A link was clicked (href as written, references resolved). The document stays as it
    // is, except that with links outside switched off a local page opens in the view.
    // Answers whether the link was opened.
    bool ClickLink(const std::string& href);
    // An http or https address without blanks or control characters.
    static bool IsWebAddress(const std::string& url);

    // ---- focus ----
    std::function<void()> OnEnter;
    std::function<void()> OnExit;
    void NotifyEnter() const;
    void NotifyExit() const;

    // ---- for the surface ----
    classHtmlDocument& Document() { return *document_; }
    const classHtmlDocument& Document() const { return *document_; }
    // The user's selection as the surface sees it.
    void SetSelection(std::size_t anchor, std::size_t position);
    std::size_t SelectionStart() const { return std::min(anchor_, position_); }
    std::size_t SelectionEnd() const { return std::max(anchor_, position_); }
    // Attaches the surface (nullptr detaches); it is told to draw the document at once.
    void AttachSurface(Surface* surface);

    // A file URL for a local path (code page 932; "\" or "/" between folders): "file://"
    // and the native path with everything but letters, digits, "-._~/" percent-encoded.
    // Empty when the path does not convert.
    static std::string FileUrl(const std::string& cp932Path);
    // The native path that a file URL ("file:///p", "file://localhost/p", "file:/p") or an
    // absolute path names; nullopt for anything else. With `readFolders` false nothing on disk
    // is looked at: a path that is not UTF-8 as written (a code page 932 one, whose folders
    // would have to be found) gives nullopt.
    static std::optional<std::string> LocalPathOf(const std::string& url, bool readFolders = true);

private:
    void LoadSheet(StyleSheetEntry& sheet, const std::string& href);
    std::size_t SheetIndex(int index) const;
    void StylesChanged();
    void SelectionGone();
    // A fresh document with this body and one empty style sheet.
    static std::unique_ptr<classHtmlDocument> MakeDocument(const std::string& body);
    // Shows `document` (made by MakeDocument) for `url`.
    void ShowDocument(const std::string& url, std::unique_ptr<classHtmlDocument> document);
    // Whether the fragments from `first` on might hold the marker that setting the body
    // answers with a greeting.
    bool MayGreet(std::size_t first) const;

    std::unique_ptr<classHtmlDocument> document_;
    Surface* surface_ = nullptr;
    std::size_t anchor_ = 0;
    std::size_t position_ = 0;
    bool linksOutside_ = true;
    LinkOpener opener_;
    std::string url_;
    bool webPage_ = false;
    Disposer disposer_;
};

} // namespace Qor
