/*
 * Drives a character's multi-line editors and builds the texts they send, preview and check. Open,
 * Close and ConnectionEnded hand their work to the main thread through the character's
 * synchronizer, where RequestArrived, EndArrived and DoConnectionEnded open or close the signboard
 * editor through DoOpen and DoClose. The deque `owed` pairs the world's late answers with what was
 * asked: OpenForWrite queues a Request, while SendText and SignboardClosed queue an End once their
 * end line is fully written. Editor windows come from one process-wide factory, and TagMenu turns
 * the tag-menu XML into nested entries.
 */
#include "client/log/MEdit.h"

#include "client/characters/CommonData.h"
#include "client/log/HtmlLog.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlParser.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "platform/UiHooks.h"

#include <algorithm>
#include <cstdio>

namespace Qor {

namespace {

// Each string is converted from UTF-8 to code page 932 once, when Jp() first builds the set.
struct Texts {
    std::string signboardCaption = Platform::Cp932::FromUtf8OrThrow("看板エディッタ（");
    std::string statementCaption = Platform::Cp932::FromUtf8OrThrow("複数発言エディッタ（");
    std::string captionEnd = Platform::Cp932::FromUtf8OrThrow("）");
    std::string stopLine = Platform::Cp932::FromUtf8OrThrow(" 行目の「");
    std::string stopEnd = Platform::Cp932::FromUtf8OrThrow(
        "」で看板が終わってしまうため、送信できません。この行を書き換えてください。");
    std::string stopAbort = Platform::Cp932::FromUtf8OrThrow(
        "」で看板が取り消されてしまうため、送信できません。この行を書き換えてください。");
    std::string disarmed = Platform::Cp932::FromUtf8OrThrow("/＊");
    std::string signboardKept = Platform::Cp932::FromUtf8OrThrow(
        "接続が終わったため看板エディッタを閉じました。書きかけの文章はクリップボードにコピーしました。");
    std::string signboardEnded = Platform::Cp932::FromUtf8OrThrow(
        "サーバーが看板エディッタを閉じました。書きかけの文章はクリップボードにコピーしました。");
};

const Texts& Jp()
{
    // Never destroyed: a connection thread may still use it while exit() runs the static
    // destructors, before the exit hook has stopped the threads.
    static const Texts& texts = *new Texts;
    return texts;
}

// One maker for the whole process; SetWindowFactory replaces it, and DoOpen and
// OpenStatementEditor call a copy of it.
classMEdit::WindowFactory& Factory()
{
    static classMEdit::WindowFactory factory;
    return factory;
}

// The editor's lines: cut at CR LF, CR or LF like every text, but as the editor shows them a
// text that ends with a line break ends with an empty line, and an empty text is one empty line.
std::vector<std::string> Lines(const std::string& text)
{
    // The extra empty line is added for an empty text and for one ending in CR or LF, so WireText
    // sends it too, as a line of one blank.
    std::vector<std::string> lines = SplitLines(text);
    if (text.empty() || text.back() == '\r' || text.back() == '\n')
        lines.emplace_back();
    return lines;
}

void AddEntries(const XmlParser::TXmlNode& node, std::vector<TagMenu::TEntry>& entries, int depth)
{
    // Skipped nodes add nothing. A menu at depth MaxDepth or deeper is skipped along with all its
    // children, so at most MaxDepth levels of menus appear.
    for (int i = 0; i < node.Children.Count; ++i) {
        const XmlParser::TXmlNode* child = node.Children.Get(i);
        if (!child || !child->IsElement)
            continue;
        TagMenu::TEntry entry;
        if (child->Name == "menu") {
            if (depth >= TagMenu::MaxDepth)
                continue;
            entry.isMenu = true;
            entry.caption = child->GetAttribute("caption");
            entry.hint = child->GetAttribute("hint");
            AddEntries(*child, entry.children, depth + 1);
        } else if (child->Name == "item") {
            const std::string closeTag = child->GetAttribute("closetag");
            entry.caption = child->GetAttribute("caption");
            entry.hint = child->GetAttribute("tag") + closeTag;
            // caretBack counts the closetag's bytes. For tag "<b>" and closetag "</b>" the hint is
            // "<b></b>" and caretBack is 4, which puts the caret between the two tags.
            entry.caretBack = static_cast<int>(closeTag.size());
        } else {
            continue;
        }
        entries.push_back(std::move(entry));
    }
}

} // namespace

void classMEdit::SetWindowFactory(WindowFactory factory)
{
    Factory() = std::move(factory);
}

classMEdit::classMEdit(classCommonData* common) : classCharacterBase(common) {}

// The list is moved into a local before the loop, so the member is already empty while each window
// is disposed.
classMEdit::~classMEdit()
{
    DoClose();
    std::vector<classMEditWindow*> statements;
    statements.swap(statementWindows);
    for (classMEditWindow* editor : statements)
        editor->Dispose();
}

void classMEdit::Open()
{
    // Without common data or a synchronizer the request is dropped and no editor opens.
    if (common && common->synchronize)
        common->synchronize->Synchronize([this] { RequestArrived(); });
}

void classMEdit::OpenForWrite(bool sent)
{
    // The Request is queued only when the "write" actually went out, so that exactly one later
    // "#m-edit" is absorbed instead of opening a second editor.
    if (sent)
        owed.push_back(TOwed::Request);
    DoOpen();
}

void classMEdit::Close()
{
    // The connection thread has paused (a pause its shut-down cuts) before it calls this.
    if (common && common->synchronize)
        common->synchronize->Synchronize([this] { EndArrived(); });
}

void classMEdit::ConnectionEnded()
{
    if (common && common->synchronize)
        common->synchronize->Synchronize([this] { DoConnectionEnded(); });
}

void classMEdit::RequestArrived()
{
    // The first Request anywhere in the queue is answered, even one that stands behind queued
    // Ends.
    const auto request = std::find(owed.begin(), owed.end(), TOwed::Request);
    if (request != owed.end()) {
        owed.erase(request);
        return;
    }
    DoOpen();
}

void classMEdit::EndArrived()
{
    const auto end = std::find(owed.begin(), owed.end(), TOwed::End);
    if (end != owed.end()) {
        // Everything up to and including the first End is erased, which gives up the Requests
        // before it. For example, [Request, End, Request] becomes [Request].
        owed.erase(owed.begin(), end + 1);
        return;
    }
    // If only Requests remain, the world has not yet seen the open editor, so this "#." is not its
    // end.
    if (!owed.empty() || !open)
        return;
    KeepText(Jp().signboardEnded);
    DoClose();
}

void classMEdit::DoConnectionEnded()
{
    // The queue is cleared even when no editor is open, because no answer can arrive on an ended
    // connection.
    owed.clear();
    if (!open)
        return;
    KeepText(Jp().signboardKept);
    DoClose();
}

void classMEdit::KeepText(const std::string& why)
{
    const std::string text = window ? window->EditorText() : std::string();
    // With no window, or a text of only blanks, tabs and line breaks, nothing is copied and no log
    // line is written.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return;
    Platform::Ui().SetClipboardText(text);
    if (common && common->htmlLog)
        common->htmlLog->AddSystemMessage(why, false, true, true);
}

void classMEdit::DoOpen()
{
    const WindowFactory factory = Factory();
    // An open editor makes this a no-op. Without a maker the character is never blocked.
    if (open || !factory)
        return;
    if (window) {
        classMEditWindow* old = window;
        window = nullptr;
        old->Dispose();
    }
    // `open` and the block are set only after the maker returns an editor, so a null result leaves
    // the character unblocked.
    classMEditWindow* editor = factory(*this, true);
    if (!editor)
        return;
    open = true;
    if (common && common->flags)
        common->flags->blocked = true;
    window = editor;
    window->ShowEditor();
}

void classMEdit::DoClose()
{
    if (!open)
        return;
    open = false;
    // The member is cleared before Dispose, so it never points at a freed window.
    if (window) {
        classMEditWindow* editor = window;
        window = nullptr;
        editor->Dispose();
    }
    if (common && common->flags)
        common->flags->blocked = false;
}

classMEditWindow* classMEdit::OpenStatementEditor()
{
    const WindowFactory factory = Factory();
    classMEditWindow* editor = factory ? factory(*this, false) : nullptr;
    if (!editor)
        return nullptr;
    statementWindows.push_back(editor);
    editor->ShowEditor();
    return editor;
}

void classMEdit::SignboardClosed(classMEditWindow* closing, bool sendCancel)
{
    // An End is owed only if ".!" was written in full (Send returned 0). The character is
    // unblocked either way.
    if (sendCancel && Send(CancelLine) == 0)
        owed.push_back(TOwed::End);
    if (common && common->flags)
        common->flags->blocked = false;
    // Only the current editor resets the state, so a stale window closing late leaves a newer
    // editor open.
    if (window == closing) {
        window = nullptr;
        open = false;
    }
}

void classMEdit::StatementClosed(classMEditWindow* closing)
{
    statementWindows.erase(std::remove(statementWindows.begin(), statementWindows.end(), closing),
                           statementWindows.end());
}

int classMEdit::Send(const std::string& text)
{
    if (!common)
        return -1;
    const std::shared_ptr<classConnection> connection = common->connection.Get();
    return connection ? connection->Send(text) : -1;
}

int classMEdit::SendText(const std::string& editorText, bool signboard)
{
    // For example, "a\r\n\r\nb" in signboard mode goes out as "a\n \nb\n.\n", and its End is owed
    // only when Send returned 0.
    const int result = Send(WireText(editorText, signboard));
    if (signboard && result == 0)
        owed.push_back(TOwed::End);
    return result;
}

std::string classMEdit::DisplayName() const
{
    return common && common->flags ? common->flags->GetDisplayName() : std::string();
}

std::string classMEdit::WireText(const std::string& editorText, bool signboard)
{
    std::string text;
    for (const std::string& line : Lines(editorText))
        text += (line.empty() ? std::string(" ") : line) + "\n";
    if (signboard)
        text += ".\n";
    return text;
}

int classMEdit::StoppingLine(const std::string& editorText, std::string* line)
{
    const std::vector<std::string> lines = Lines(editorText);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Only an exact match counts. For "x\n.\ny" the result is 2, with `line` set to ".".
        if (lines[i] == "." || lines[i] == ".!") {
            if (line)
                *line = lines[i];
            return static_cast<int>(i + 1);
        }
    }
    return 0;
}

std::string classMEdit::StoppingLineMessage(int number, const std::string& line)
{
    const Texts& jp = Jp();
    // ".!" gets the abort wording, and any other line gets the end wording.
    return std::to_string(number) + jp.stopLine + line + (line == ".!" ? jp.stopAbort : jp.stopEnd);
}

std::string classMEdit::PreviewText(const std::string& editorText, bool signboard, const std::string& displayName,
                                    std::time_t now)
{
    std::string text;
    if (signboard) {
        text = displayName;
        // Names shorter than 16 bytes are padded with blanks; longer ones are kept whole.
        if (text.size() < 16)
            text.append(16 - text.size(), ' ');
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[80];
        // tm_year counts from 1900 and tm_mon from 0, hence the adjustments.
        std::snprintf(stamp, sizeof stamp, "(%04d/%02d/%02d %02d:%02d:%02d)", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        text += stamp;
        text += "\r\n" + std::string(46, '-') + "\r\n";
    }
    return text + editorText;
}

std::string classMEdit::Caption(bool signboard, const std::string& displayName)
{
    const Texts& jp = Jp();
    return (signboard ? jp.signboardCaption : jp.statementCaption) + displayName + jp.captionEnd;
}

std::string classMEdit::CancelTags(const std::string& text)
{
    // "/" and "*" are never the second byte of a double-byte character.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            out += Jp().disarmed;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace TagMenu {

std::vector<TEntry> Entries(const XmlParser::TXmlNode& node)
{
    std::vector<TEntry> entries;
    // Top-level entries start at depth 0.
    AddEntries(node, entries, 0);
    return entries;
}

} // namespace TagMenu

} // namespace Qor
