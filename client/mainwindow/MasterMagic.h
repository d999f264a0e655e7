// The master-magic menu of Config\MasterMagicMenu.xml: its entries (sub-menus and items), and
// the run of one item, whose steps send prepared commands in batches, ask for confirmation,
// a number or a text in between.
//
// An entry keeps a copy of its item's steps, so that a reload of the settings while an item
// waits in one of its dialogs frees nothing that the run still reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace XmlParser {
class TXmlNode;
}

namespace Qor {

class classSelectCharacters;

struct TMasterMagicStep {
    enum class Kind { Send, Confirm, Number, Text };
    Kind kind;
    std::string text;     // the send's text, or the dialog's message, caption or prompt
    bool listNo = false;  // a send whose list answer is not shown
};

struct TMasterMagicEntry {
    bool isMenu = false;
    std::string caption;
    std::string hint;
    std::vector<TMasterMagicEntry> children;  // a menu's entries
    std::vector<TMasterMagicStep> steps;      // an item's steps
};

struct TMasterMagicMenu {
    std::optional<std::string> caption, hint;  // of the main-menu item, from "mastermagic"
    std::vector<TMasterMagicEntry> entries;
};

// The menu for the children of the document. Menus nested deeper than 16 are left out.
TMasterMagicMenu MasterMagicMenu(const XmlParser::TXmlNode& document);

// What a run asks of the window. Texts are code page 932.
class classMasterMagicHost {
public:
    virtual ~classMasterMagicHost() = default;
    virtual bool Confirm(const std::string& text, const std::string& caption) = 0;
    // The number dialog: the field's text when it ends with OK.
    virtual std::optional<std::string> AskNumber(const std::string& caption) = 0;
    virtual std::optional<std::string> AskText(const std::string& prompt) = 0;
};

// Runs an item: at most five sends, batched between the dialogs; a cancelled dialog, or a
// number that is not a whole number, ends it.
void RunMasterMagic(std::vector<TMasterMagicStep> steps, const std::string& caption, classMasterMagicHost& host,
                    classSelectCharacters& characters);

}  // namespace Qor
