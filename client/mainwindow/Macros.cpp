/*
 * Carries out the macros that companion programs send, and supplies the helpers that register
 * announced characters, build the refusal warnings and send the server switches. Execute reads the
 * verb through Value and turns it into calls on the classMacroWindow interface. Register checks a
 * display name against the list's IndexOf, count, capacity and Add. SendServerSwitches builds the
 * command texts once with ServerSwitchTexts and sends them to each open character.
 */
#include "client/mainwindow/Macros.h"

#include "client/characters/ListCharacters.h"
#include "client/characters/NewCharacter.h"
#include "client/characters/SafeName.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "foundation/Constants.h"
#include "platform/Cp932.h"

#include <algorithm>

namespace Qor::Macros {

std::string Value(const std::vector<std::string>& lines, const std::string& name)
{
    // Delegated so that macro lines are looked up the same way the new-character code looks up its
    // own.
    return classNewCharacter::ValueOf(lines, name);
}

void Execute(const std::vector<std::string>& lines, classMacroWindow& window)
{
    // An absent Command line gives an empty verb, and a verb in another case such as
    // "newcharacter" matches no branch, so the macro does nothing.
    const std::string verb = Value(lines, "Command");
    if (verb == "NewCharacter") {
        // The names become a folder and a name on the server: blanks around them go.
        std::vector<std::string> values = lines;
        for (std::string& line : values) {
            const std::size_t equals = line.find('=');
            // Only the text after the first '=' is passed to TrimName; the key and the '=' are
            // kept as sent. A line without '=' gets an empty key and is left unchanged.
            const std::string_view key = std::string_view(line).substr(0, equals == std::string::npos ? 0 : equals);
            if (equals != std::string::npos && (Platform::Cp932::EqualsIgnoringAsciiCase(key, "DisplayName") ||
                                                Platform::Cp932::EqualsIgnoringAsciiCase(key, "Name")))
                line = line.substr(0, equals + 1) + TrimName(line.substr(equals + 1));
        }
        window.RestoreApplication();
        window.AddNewCharacter(values);
        return;
    }
    if (verb == "UpdateExists" || verb == "UpdateNotExists" || verb == "UpdateComplete" || verb == "UpdateCancel") {
        if (verb == "UpdateComplete" || verb == "UpdateCancel")
            window.InitializeGraCache();
        // UpdateExists and UpdateCancel leave the update action available; UpdateNotExists and
        // UpdateComplete remove it.
        window.SetUpdateAvailable(verb == "UpdateExists" || verb == "UpdateCancel");
        window.ClearMainStatusText();
        return;
    }
    if (verb == "Get") {
        // An item holding a control byte (a bare LF would end the command early and start
        // another), or bytes that are no code page 932 text, is skipped.
        const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20; };
        // Index 0 is skipped whatever it holds; every later line, including any other name=value
        // line, is treated as an item name.
        for (std::size_t i = 1; i < lines.size(); ++i)
            if (std::none_of(lines[i].begin(), lines[i].end(), control) && Platform::Cp932::ToUtf8(lines[i]))
                window.SendToActive("get " + lines[i] + "\n");
        return;
    }
    // Any other verb reaches the end with nothing done.
    if (verb == "ConfigChanged")
        window.ReloadConfig();
}

TRegistration Register(classListCharacters& list, const std::string& displayName)
{
    // The name is checked first, so a bad name is refused even when it is already known or the
    // list is full.
    if (!IsUsableDisplayName(displayName))
        return {TRegistration::TResult::BadName};
    // A known name keeps its slot even when the list is at capacity.
    if (const int known = list.IndexOf(displayName); known >= 0)
        return {TRegistration::TResult::Known, known};
    if (list.count >= list.capacity)
        return {TRegistration::TResult::Full};
    const int added = list.Add(displayName);
    // A negative index from Add is reported as Full as well.
    if (added < 0)
        return {TRegistration::TResult::Full};
    return {TRegistration::TResult::Added, added};
}

std::string FullListText()
{
    return Platform::Cp932::FromUtf8OrThrow("Karvelで管理できるキャラクターの上限をこえています。");
}

std::string BadNameText(const std::string& displayName)
{
    std::string shown;
    for (const char c : displayName)
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return Platform::Cp932::FromUtf8OrThrow("キャラクターの表示名「") + shown +
           Platform::Cp932::FromUtf8OrThrow("」はフォルダー名に使えません。キャラクターは登録されませんでした。");
}

std::vector<std::string> ServerSwitchTexts(const classConfigEx& config)
{
    std::vector<std::string> texts;
    // Each setting is read atomically when the texts are built. The two interval texts end with
    // one newline, and the three ex texts end with two.
    texts.push_back("#map-iv " + std::to_string(config.Map->MapUpdateTime.load()) + "\n");
    texts.push_back("#status-iv " + std::to_string(config.Status->StatusUpdateTime.load()) + "\n");
    if (config.Map->ExMapSize57.load())
        texts.push_back("#ex-map size=57\n\n");
    texts.push_back(config.Map->ExMapStyleTurn.load() ? "#ex-map style=turn\n\n" : "#ex-map style=solid\n\n");
    texts.push_back(config.Map->DispMagicClientSide.load() ? "#ex-switch ex-disp-magic=true\n\n"
                                                           : "#ex-switch ex-disp-magic=false\n\n");
    return texts;
}

void SendServerSwitches(const classConfigEx& config, classSelectCharacters& characters)
{
    const std::vector<std::string> texts = ServerSwitchTexts(config);
    // Texts are sent character by character: slot 0 receives every text, then slot 1, and so on.
    for (int i = 0; i < characters.Count(); ++i)
        for (const std::string& text : texts)
            characters.SendTo(text, i);
}

} // namespace Qor::Macros
