// The multi-line editor: signboards and several lines of speech at once.
//
// When the server wants a multi-line text from the character (a signboard) it sends "#m-edit";
// the character's classMEdit opens an editor in signboard mode and the character is blocked
// (nothing else is sent for it) until the editor closes. Sending writes the text and the end
// line "."; closing without sending writes ".!" (abort); the server's "#." closes the editor
// without writing anything. The main window's command opens the same editor in statement mode:
// its lines go out as speech, and the character is not blocked.
//
// The wire format is the server's: a line "." or ".!" inside the text would end or abort the
// signboard early and let the lines after it reach the server as commands. Such a text is not
// sent in signboard mode; the editor stays open and tells the player which line stops it.
//
// The window is a Qt widget (client/log/widgets/FormMEdit.h), seen here through
// classMEditWindow; the process installs its maker once (SetWindowFactory). The texts the
// window sends, shows and checks are made by the static functions below.
//
// Threads: Open and Close come from the connection thread and hand their work to the main
// thread; everything else runs there.
#pragma once

#include "client/characters/CharacterBase.h"
#include "client/characters/ThreadNeighbours.h"

#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace XmlParser {
class TXmlNode;
}

namespace Qor {

class classMEdit;

// An editor window as classMEdit drives it. Main thread.
class classMEditWindow {
public:
    virtual ~classMEditWindow() = default;
    virtual void ShowEditor() = 0;
    // The window is freed without its close handling: nothing is sent.
    virtual void Dispose() = 0;
    // The text the player has written so far.
    virtual std::string EditorText() const = 0;
};

class classMEdit : public classCharacterBase, public classMEditLink {
public:
    // Makes a new, hidden editor for the character of `owner`.
    using WindowFactory = std::function<classMEditWindow*(classMEdit& owner, bool signboard)>;

    // Main thread. Without a factory no editor opens (and the character is not blocked).
    static void SetWindowFactory(WindowFactory factory);

    explicit classMEdit(classCommonData* common);
    // DoClose, then every statement editor of the character is freed.
    ~classMEdit() override;

    // ---- connection thread (classMEditLink) ----
    // "#m-edit": RequestArrived on the main thread.
    void Open() override;
    // Main thread: the Write command opens the editor without waiting for the world. When its
    // "write" went out (`sent`), the world's "#m-edit" that answers it is owed.
    void OpenForWrite(bool sent) override;
    // "#.": EndArrived on the main thread. The connection thread gives the editor up to 100 ms
    // first, in a wait that a shut-down or the server's next lines cut short.
    void Close() override;
    // The connection has ended: DoConnectionEnded on the main thread.
    void ConnectionEnded() override;

    // ---- main thread ----
    // The world answers in the order it was asked, however late. The character keeps what the
    // world owes it, oldest first: an "#m-edit" for each "write" of the Write command (whose
    // editor opened at once) and a "#." for each end line (".", ".!") of an editor.
    //
    // "#m-edit": when a request is owed, the first one owed is answered and nothing opens
    // (its editor is open, or the player has sent or closed it already). Otherwise the world
    // asks on its own and the signboard editor opens.
    void RequestArrived();
    // "#.": when an end is owed, the first one owed is answered and nothing closes (its editor
    // closed when the end line went out); the requests owed before it are given up (the world
    // answered past them: it refused them). When only requests are owed, the world has not yet
    // seen the editor that is open, so it is not the one that closes: nothing happens.
    // Otherwise the world ends the signboard on its own: the editor closes and a text the
    // player has written is kept on the clipboard, and the character's log says so.
    void EndArrived();
    // Opens the signboard editor and blocks the character; nothing when it is open.
    void DoOpen();
    // Frees the signboard editor without sending anything and unblocks the character.
    void DoClose();
    // A signboard editor whose connection is gone closes too (nothing can be sent any more,
    // and the blocked character could not connect again); a text the player has written is
    // kept on the clipboard, and the character's log says so. Nothing is owed any more.
    void DoConnectionEnded();
    // The main window's statement command: an editor in statement mode for this character.
    classMEditWindow* OpenStatementEditor();
    // A signboard editor closes: ".!" first when `sendCancel` (the world's "#." that answers
    // it is then owed), then the character is unblocked and the editor let go (the window
    // frees itself).
    void SignboardClosed(classMEditWindow* window, bool sendCancel);
    // A statement editor closes (it frees itself).
    void StatementClosed(classMEditWindow* window);

    bool IsOpen() const { return open; }
    classMEditWindow* Window() const { return window; }

    // The text on the character's connection: 0 all written, -1 no connection. Goes out
    // while the character is blocked.
    int Send(const std::string& text);
    // An editor's text on the connection (WireText); in signboard mode the world's "#." that
    // answers its end line is owed once it has all gone. Answers as Send.
    int SendText(const std::string& editorText, bool signboard);
    std::string DisplayName() const;

    // ---- the texts ----
    // What the editor's text becomes on the wire: LF line ends (CR LF and CR become LF),
    // every empty line a line of one blank, in signboard mode the end line ".", and a final
    // line feed.
    static std::string WireText(const std::string& editorText, bool signboard);
    // The first line (1-based) that is "." or ".!" exactly, which would end or abort a
    // signboard; 0 when there is none. `line` gets its text.
    static int StoppingLine(const std::string& editorText, std::string* line = nullptr);
    // What the player is told of such a line.
    static std::string StoppingLineMessage(int number, const std::string& line);
    // The preview's text: in signboard mode a header (the name padded to 16 bytes, the time
    // "(yyyy/mm/dd hh:nn:ss)", CR LF, 46 dashes, CR LF), then the editor's text.
    static std::string PreviewText(const std::string& editorText, bool signboard, const std::string& displayName,
                                   std::time_t now);
    static std::string Caption(bool signboard, const std::string& displayName);
    // Every "/*" disarmed as "/＊".
    static std::string CancelTags(const std::string& text);
    // The abort line.
    static constexpr const char* CancelLine = ".!\n";

private:
    // The text of the open editor is kept on the clipboard, and the log tells why.
    void KeepText(const std::string& why);

    enum class TOwed { Request, End };

    classMEditWindow* window = nullptr;  // the open signboard editor (owned)
    bool open = false;
    std::deque<TOwed> owed;  // the world's answers still to come, oldest first
    std::vector<classMEditWindow*> statementWindows;  // not owned: they free themselves
};

// The tag-insertion menus of the editors, from Config\TagMenu.xml: an element "menu" is a
// sub-menu (its "caption" and "hint", its children), an element "item" an entry that types
// its "tag" and "closetag" and puts the caret between the two. Other nodes give nothing.
namespace TagMenu {

struct TEntry {
    bool isMenu = false;
    std::string caption;
    std::string hint;            // a menu's hint; an entry's text: tag + closetag
    int caretBack = 0;           // an entry's bytes of closetag
    std::vector<TEntry> children;
};

// The entries for the children of `node` (the document, or a menu). Menus nested deeper
// than MaxDepth are left out.
constexpr int MaxDepth = 16;
std::vector<TEntry> Entries(const XmlParser::TXmlNode& node);

} // namespace TagMenu

} // namespace Qor
