/*
 * Builds the master-magic menu tree from a parsed XML document and runs one item's steps.
 * AddEntries walks the element children recursively, turning "menu" into nested entries, "item"
 * into leaf entries whose steps come from Steps, and "mastermagic" into the menu's caption and
 * hint while its children join the current level. RunMasterMagic walks its own copy of the steps,
 * substituting values into each send and collecting it into a batch. Every dialog step first
 * flushes that batch to the active character, and number and text answers feed later sends through
 * %int and %string.
 */
#include "client/mainwindow/MasterMagic.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/ListMode.h"
#include "client/characters/SelectCharacters.h"
#include "foundation/XmlParser.h"

#include <charconv>

namespace Qor {

namespace {

// MaxDepth bounds how deep AddEntries recurses into nested elements. MaxSends counts send steps
// per run, not batches.
constexpr int MaxDepth = 16;
constexpr int MaxSends = 5;

// The source text of the element's first child when that is a text.
std::string TextContent(const XmlParser::TXmlNode& node)
{
    // Only the first child is looked at, so an element whose first child is another element yields
    // empty text. For example "<send><b/>x</send>" gives "".
    const XmlParser::TXmlNode* first = node.Children.Count > 0 ? node.Children.Get(0) : nullptr;
    return first && !first->IsElement ? first->Source : std::string();
}

std::vector<TMasterMagicStep> Steps(const XmlParser::TXmlNode& item)
{
    std::vector<TMasterMagicStep> steps;
    for (int i = 0; i < item.Children.Count; ++i) {
        const XmlParser::TXmlNode* child = item.Children.Get(i);
        if (!child || !child->IsElement)
            continue;
        using K = TMasterMagicStep::Kind;
        // The list attribute is compared exactly with "no". Any other element name is ignored
        // along with its children.
        if (child->Name == "send")
            steps.push_back({K::Send, TextContent(*child), child->GetAttribute("list") == "no"});
        else if (child->Name == "ok_dialog")
            steps.push_back({K::Confirm, TextContent(*child)});
        else if (child->Name == "int_dialog")
            steps.push_back({K::Number, TextContent(*child)});
        else if (child->Name == "string_dialog")
            steps.push_back({K::Text, TextContent(*child)});
    }
    return steps;
}

void AddEntries(const XmlParser::TXmlNode& node, TMasterMagicMenu& menu, std::vector<TMasterMagicEntry>& out,
                int depth)
{
    for (int i = 0; i < node.Children.Count; ++i) {
        const XmlParser::TXmlNode* child = node.Children.Get(i);
        if (!child || !child->IsElement)
            continue;
        // Each mastermagic element overwrites the caption and hint, so the last one wins. Its
        // children are added to `out`, the current level, not to a new entry.
        if (child->Name == "mastermagic") {
            menu.caption = child->GetAttribute("caption");
            menu.hint = child->GetAttribute("hint");
            if (depth < MaxDepth)
                AddEntries(*child, menu, out, depth + 1);
        } else if (child->Name == "menu") {
            // A menu at depth 16 or more is dropped with everything inside it, while items at that
            // depth are still added.
            if (depth >= MaxDepth)
                continue;
            TMasterMagicEntry entry;
            entry.isMenu = true;
            entry.caption = child->GetAttribute("caption");
            entry.hint = child->GetAttribute("hint");
            AddEntries(*child, menu, entry.children, depth + 1);
            out.push_back(std::move(entry));
        } else if (child->Name == "item") {
            TMasterMagicEntry entry;
            entry.caption = child->GetAttribute("caption");
            entry.hint = child->GetAttribute("hint");
            entry.steps = Steps(*child);
            out.push_back(std::move(entry));
        }
    }
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // Searching resumes after the inserted text, so a replacement containing `what` is not
    // replaced again. For example, "%int%int" with "5" becomes "55".
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
}

}  // namespace

TMasterMagicMenu MasterMagicMenu(const XmlParser::TXmlNode& document)
{
    TMasterMagicMenu menu;
    // Top-level elements are at depth 0.
    AddEntries(document, menu, menu.entries, 0);
    return menu;
}

void RunMasterMagic(std::vector<TMasterMagicStep> steps, const std::string& caption, classMasterMagicHost& host,
                    classSelectCharacters& characters)
{
    std::string batch, stringValue;
    // intValue stays -1 until a number dialog succeeds, so a %int before one becomes "-1"; a
    // %string before a text dialog becomes empty.
    int listNo = 0, intValue = -1, sends = 0;
    const auto flush = [&] {
        classCharacter* active = characters.Active();
        // listNo is kept together with the batch, so both go out with the next flush to whichever
        // character is active then.
        if (batch.empty() || !active || !active->Connected())
            return;  // kept for a later flush
        characters.SendToActive(batch);
        // The cancel count is the number of list="no" sends in this batch.
        active->common->listMode->SetCancelCount(listNo);
        batch.clear();
        listNo = 0;
    };
    for (const TMasterMagicStep& step : steps) {
        // Sends are counted when queued: the sixth send step and everything after it are dropped,
        // but the final flush still sends what was queued.
        if (sends >= MaxSends)
            break;
        using K = TMasterMagicStep::Kind;
        if (step.kind == K::Send) {
            ++sends;
            std::string text = step.text;
            // %string is replaced before %int, so a typed text such as "a%int" with the number 3
            // becomes "a3".
            ReplaceAll(text, "%string", stringValue);
            ReplaceAll(text, "%int", std::to_string(intValue));
            // Line breaks are removed after substitution, so each send, even one holding typed
            // text, stays exactly one command line.
            std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
            batch += text + "\n";
            if (step.listNo)
                ++listNo;
            continue;
        }
        // Flushing here sends the earlier sends before the dialog opens. If nothing could be sent
        // and the dialog then ends the run, the held batch is never sent.
        flush();
        if (step.kind == K::Confirm) {
            if (!host.Confirm(step.text, caption))
                return;
        } else if (step.kind == K::Number) {
            const std::optional<std::string> field = host.AskNumber(step.text);
            if (!field)
                return;
            // Only a whole number goes on; anything else ends the item rather than sending 0.
            int value = 0;
            const auto [end, error] = std::from_chars(field->data(), field->data() + field->size(), value);
            // "12" and "-5" pass; "", " 12", "12a" and a value out of int range end the run.
            if (field->empty() || error != std::errc() || end != field->data() + field->size())
                return;
            intValue = value;
        } else {
            const std::optional<std::string> text = host.AskText(step.text);
            if (!text)
                return;
            stringValue = *text;
        }
    }
    // Sends queued after the last dialog go out here.
    flush();
}

}  // namespace Qor
