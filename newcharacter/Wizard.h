// The new-character wizard's rules: the worlds of resist.ini, the checks of the typed fields,
// the password, the display name and the macro "NewCharacter" that hands the character to the
// running client.
//
// All texts are code page 932. The window (newcharacter/widgets) only turns Qt text into these
// texts, shows the messages and moves the focus.
#pragma once

#include "foundation/LinkedList.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Qor {
class classListCharacters;
}

namespace KarvelNewCharacter {

constexpr int DefaultPort = 20017;
constexpr int MaxCharacters = 20;

// One selectable world.
struct TWorld {
    std::string Name;         // the list text (the section name)
    std::string Host;
    int Port = DefaultPort;
    std::string Url;          // the home page: an http or https address, or "about:blank"
    std::string Description;  // help text, lines joined by CR LF
    bool Custom = false;      // the address is typed by the user
};

// The world "指定したアドレスの世界に登録", always last.
TWorld CustomWorld();

// The home page of a resist.ini value: the whole value, blanks trimmed, when it is an http or
// https address with a host and no blank or control byte; otherwise "about:blank".
std::string CheckedUrl(const std::string& value);

// Appends the worlds of the resist.ini at `iniPath` (none when it does not exist), then the
// custom world.
void ReadWorlds(const std::string& iniPath, TLinkedList<TWorld>& worlds);

// A typed field at the window's edge: its code page 932 bytes, or, when the text has no code
// page 932 form, its UTF-8 bytes with `cp932` false (such a text has no bytes to send).
struct TText {
    std::string bytes;
    bool cp932 = true;
};

enum class TField { None, CharacterName, MailAddress, Address };

// A check that failed: the message box to show and the field that gets the focus.
struct TFailure {
    std::string text;
    std::string caption;
    TField focus = TField::None;
};

// The caption of the wizard's messages, and the application title.
const std::string& MessageCaption();  // "QORキャラクターの新規作成"
const std::string& Title();           // "QOR キャラクターの新規作成"
// "Karvelで管理できるキャラクターの上限をこえています。" with the caption "Karvel".
TFailure TooManyCharacters();
// The send failed (no client, or not ours): "Karvel.exe が見つかりません。..."
TFailure NoClient();

// True when no byte of the text is part of a double-byte character (and the text has a code
// page 932 form at all).
bool IsSingleByte(const TText& text);
std::optional<TFailure> CheckName(const TText& name);
// Appends "@" to a mail without one.
std::optional<TFailure> CheckMail(const TText& mail, std::string& checked);
// "host[:port]": the host exactly four dot-separated decimal numbers of 0 to 255; a port that
// is a number must be 1 to 65535, port text that is no number means 20017.
std::optional<TFailure> ParseAddress(const std::string& address, std::string& host, int& port);

// A source of random bytes (tests inject their own).
using TByteSource = std::function<unsigned char()>;
// A byte from getrandom(2).
unsigned char RandomByte();
// Six characters of 0-9, A-Z, a-z: each from a byte below 248 (others are drawn again), taken
// modulo 62.
std::string MakePassword(const TByteSource& source = RandomByte);

// The character number, "_" and the name with the characters that cannot stand in a folder
// name replaced by '-'. Checks the list's room, the free number and that no folder
// `rootFolder` + display name + ".Chara" exists (any case).
std::optional<TFailure> MakeDisplayName(const std::string& name, const Qor::classListCharacters& list,
                                        const std::string& rootFolder, std::string& displayName, bool& isNew);

struct TInput {
    TText name;
    TText mail;
    TText address;
};

// The macro's lines for the input, or the first failure.
struct TMacro {
    std::vector<std::string> lines;
    std::optional<TFailure> failure;
};
TMacro BuildMacro(const TInput& input, const Qor::classListCharacters& list, const std::string& rootFolder,
                  const TByteSource& source = RandomByte);

// The client's folder above the wizard's own folder (Platform::Fs::CompanionFolder()), as a code
// page 932 path ending with a separator.
std::string RootFolderOf(const std::string& ownFolder);

// The help lines of the fields, joined by CR LF.
const std::string& NameHelp();
const std::string& MailHelp();
const std::string& AddressHelp();

} // namespace KarvelNewCharacter
