/*
 * Holds the rules behind the new-character wizard, with no widgets involved. ReadWorlds turns each
 * resist.ini section into a TWorld and ends the list with the custom world. BuildMacro runs the
 * checks in order: name, mail, password, address and then display name. It stops at the first
 * TFailure, which carries the message, the caption and the field to focus. Every message and help
 * text passes through Text, so callers get code page 932 bytes. The texts that are kept are
 * function-local statics, built on first use.
 */
#include "newcharacter/Wizard.h"

#include "client/characters/ListCharacters.h"
#include "client/characters/SafeName.h"
#include "foundation/BRegexp.h"
#include "foundation/CommentIniFile.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <curl/curl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace KarvelNewCharacter {

namespace {

using Platform::Cp932::Text;

// Every check's failure carries the wizard's own caption; only TooManyCharacters uses another.
TFailure Warn(const char* utf8, TField focus)
{
    return TFailure{Text(utf8), MessageCaption(), focus};
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Bytes below 0x20 and DEL count as control bytes; bytes of 0x80 and above pass, so double-byte
// characters are not caught here.
bool HasControlByte(const std::string& s)
{
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// Only spaces and tabs are cut, from both ends; CR and LF stay. An all-blank string gives an empty
// one.
std::string Trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// A whole number (an optional sign and digits); nullopt for anything else. Values beyond int
// are clamped, which keeps them out of every range the callers accept.
std::optional<long long> WholeNumber(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    // A lone sign is no number: "+" and "-" give nullopt, as does the empty string.
    if (i == s.size())
        return std::nullopt;
    long long v = 0;
    for (std::size_t k = i; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9')
            return std::nullopt;
        // The cap of ten billion keeps the product from overflowing long long on long runs of
        // digits; "99999999999" gives 10000000000.
        v = std::min(v * 10 + (s[k] - '0'), 10'000'000'000LL);
    }
    // The sign is applied after the clamp, so "-99999999999" gives -10000000000.
    return s[0] == '-' ? -v : v;
}

// Each line is converted on its own, and lines are joined with CR LF, with none after the last.
std::string JoinLines(std::initializer_list<const char*> lines)
{
    std::string text;
    for (const char* line : lines) {
        if (!text.empty())
            text += "\r\n";
        text += Text(line);
    }
    return text;
}

} // namespace

// ---- worlds ---------------------------------------------------------------------------------

TWorld CustomWorld()
{
    TWorld world;
    world.Name = Text("指定したアドレスの世界に登録");
    world.Host = "127.0.0.1";
    world.Port = DefaultPort;
    world.Url = "about:blank";
    world.Description = Text("指定したアドレスの世界に登録します。\r\n"
                             "アドレス欄に「IPアドレス:ポート番号」という形式で登録世界を指定します。");
    world.Custom = true;
    return world;
}

std::string CheckedUrl(const std::string& value)
{
    static const std::string blank = "about:blank";
    const std::string url = Trim(value);
    if (url.empty())
        return blank;
    // Any byte at or below space, or DEL, rejects the whole value rather than being cut or
    // escaped; only the outer spaces and tabs were trimmed.
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F)
            return blank;
    }
    // The unique_ptr frees the curl URL handle on every return path.
    std::unique_ptr<CURLU, void (*)(CURLU*)> h(curl_url(), curl_url_cleanup);
    if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return blank;
    char* scheme = nullptr;
    char* host = nullptr;
    bool ok = false;
    if (curl_url_get(h.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(h.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const std::string s = Platform::Cp932::AsciiLowerText(scheme);
        // curl reads "http:///x" as the host "x": a host must follow the "//" itself.
        const std::size_t slashes = url.find("://");
        ok = (s == "http" || s == "https") && host && *host && slashes != std::string::npos &&
             url.compare(slashes + 3, 1, "/") != 0;
    }
    // curl_free accepts null, so both strings are freed whether or not the gets succeeded.
    curl_free(scheme);
    curl_free(host);
    return ok ? url : blank;
}

void ReadWorlds(const std::string& iniPath, TLinkedList<TWorld>& worlds)
{
    // A missing file gives no listed worlds, only the custom one. List order is the order in which
    // ReadSections returns the sections.
    if (Platform::Fs::Exists(iniPath)) {
        TMemIniFile ini(iniPath);
        for (const std::string& section : ini.ReadSections()) {
            auto world = std::make_unique<TWorld>();
            world->Name = section;
            world->Host = ini.ReadString(section, "Address", "");
            // A Port that is absent or not a whole number falls back to DefaultPort; a number is
            // only clamped to the int range here.
            const std::optional<long long> port = WholeNumber(Trim(ini.ReadString(section, "Port", "")));
            world->Port = port ? static_cast<int>(std::clamp<long long>(*port, -2147483647LL, 2147483647LL))
                               : DefaultPort;
            world->Url = CheckedUrl(ini.ReadString(section, "URL", ""));
            std::string description;
            // Description lines are read as Line1, Line2 and so on, and reading stops at the first
            // missing key, so a gap hides every later line.
            for (int n = 1; ini.ValueExists(section, "Line" + std::to_string(n)); ++n)
                description += ini.ReadString(section, "Line" + std::to_string(n), "") + "\r\n";
            // The CR LF after the last line and any trailing blanks are cut, so the help text ends
            // on its last real line.
            while (!description.empty() && (IsBlank(description.back()) || description.back() == '\r' ||
                                            description.back() == '\n'))
                description.pop_back();
            world->Description = std::move(description);
            worlds.Add(world.release());
        }
    }
    // The custom world is added in every case, so the list is never empty and the custom world is
    // last.
    worlds.Add(new TWorld(CustomWorld()));
}

// ---- texts ----------------------------------------------------------------------------------

const std::string& MessageCaption()
{
    static const std::string text = Text("QORキャラクターの新規作成");
    return text;
}

const std::string& Title()
{
    static const std::string text = Text("QOR キャラクターの新規作成");
    return text;
}

TFailure TooManyCharacters()
{
    return TFailure{Text("Karvelで管理できるキャラクターの上限をこえています。"), "Karvel", TField::None};
}

TFailure NoClient()
{
    return Warn("Karvel.exe が見つかりません。\nキャラクターを作成できません。", TField::None);
}

const std::string& NameHelp()
{
    static const std::string text = JoinLines({
        "ゲーム内のキャラクターの名前です。",
        "使える文字は半角英数のみ、文字数は2～31文字です。",
        "QORでは他の人の名前と重複することがあります。",
        "重複を必要以上に恐れる必要はありません。",
        "他のプレイヤーの名前には、英語、造語、ローマ字など様々な物があります。",
        "名前は一度作成したら変更することはできません。",
    });
    return text;
}

const std::string& MailHelp()
{
    static const std::string text = JoinLines({
        "メールアドレスを入力します。",
        "メールアドレスは必須ではありませんが、キャラクターのIDを紛失してしまった場合の本人確認に有効です。",
        "メールアドレスは一般のプレイヤーには公開されません。",
        "メールアドレスは後から変更することも可能です。",
    });
    return text;
}

const std::string& AddressHelp()
{
    static const std::string text = JoinLines({
        "世界のIPアドレス、ポート番号を入力します。",
        "入力形式は「IPアドレス:ポート番号」です。",
    });
    return text;
}

// ---- checks ---------------------------------------------------------------------------------

bool IsSingleByte(const TText& text)
{
    // A text with no code page 932 form fails at once. An empty text passes, as there is no byte
    // to check.
    if (!text.cp932)
        return false;
    for (std::size_t i = 0; i < text.bytes.size(); ++i)
        if (Platform::Cp932::KindAt(text.bytes, i) != Platform::Cp932::ByteKind::Single)
            return false;
    return true;
}

std::optional<TFailure> CheckName(const TText& name)
{
    const std::string& s = name.bytes;
    const TField f = TField::CharacterName;
    // Sizes count bytes. The single-byte check that follows makes them count characters too, so 2
    // to 31 half-width characters pass.
    if (s.size() <= 1)
        return Warn("名前が短すぎます。\n名前は半角英数で2文字以上にして下さい。", f);
    if (s.size() >= 32)
        return Warn("名前が長すぎます。\n名前は半角英数で31文字以内にして下さい。", f);
    if (!IsSingleByte(name))
        return Warn("名前に全角文字が含まれています。\n名前には半角の英数のみを使うことができます", f);
    if (HasControlByte(s))
        return Warn("名前に制御文字が含まれています。\n入力しなおして下さい。", f);
    // These checks run only on single-byte text free of control bytes, so front and back are whole
    // characters.
    if (s.front() == ' ')
        return Warn("名前の最初の文字がスペースだと不具合が起こることがあります。\n入力しなおして下さい。", f);
    if (s.back() == ' ')
        return Warn("名前の最後の文字がスペースだと不具合が起こることがあります。\n入力しなおして下さい。", f);
    if (s.front() == '#')
        return Warn("「#」から始まる名前は登録できません。\n入力しなおして下さい。", f);
    // The comment markers are refused anywhere in the name, not only at its start.
    if (s.find("/*") != std::string::npos)
        return Warn("「/*」が入る名前は登録できません。\n入力しなおして下さい。", f);
    if (s.find("*/") != std::string::npos)
        return Warn("「*/」が入る名前は登録できません。\n入力しなおして下さい。", f);
    return std::nullopt;
}

std::optional<TFailure> CheckMail(const TText& mail, std::string& checked)
{
    // An empty mail passes both checks and becomes "@".
    if (!IsSingleByte(mail))
        return Warn("メールアドレスに全角文字が含まれています。\nメールアドレスは半角の英数のみを使うことができます",
                    TField::MailAddress);
    if (HasControlByte(mail.bytes))
        return Warn("メールアドレスに制御文字が含まれています。\n入力しなおして下さい。", TField::MailAddress);
    checked = mail.bytes;
    // Only a missing '@' is added: "a@b@c" stays as it is.
    if (checked.find('@') == std::string::npos)
        checked += '@';
    return std::nullopt;
}

std::optional<TFailure> ParseAddress(const std::string& address, std::string& host, int& port)
{
    // Without a colon the whole text is the host, and the port stays DefaultPort.
    const std::size_t colon = address.find(':');
    host = address.substr(0, colon);
    port = DefaultPort;
    const TFailure bad = Warn("IP アドレスが不正です。", TField::Address);
    if (colon != std::string::npos) {
        if (const std::optional<long long> n = WholeNumber(address.substr(colon + 1))) {
            if (*n < 1 || *n > 65535)
                return bad;
            port = static_cast<int>(*n);
        }
    }
    // Exactly four decimal numbers of 0 to 255, separated by dots.
    int parts = 0;
    std::size_t at = 0;
    while (true) {
        std::size_t digits = 0;
        int value = 0;
        while (at + digits < host.size() && host[at + digits] >= '0' && host[at + digits] <= '9' && digits < 4) {
            value = value * 10 + (host[at + digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return bad;
        ++parts;
        at += digits;
        if (at == host.size())
            break;
        // "1.2.3.4." fails here at parts == 4. "1.2.3." fails on the empty number after the last
        // dot, and "1.2.3" fails at the parts count.
        if (host[at] != '.' || parts == 4)
            return bad;
        ++at;
    }
    if (parts != 4)
        return bad;
    return std::nullopt;
}

unsigned char RandomByte()
{
    unsigned char b = 0;
    while (true) {
        // With no flags, getrandom blocks until the pool is ready. An interrupted call or a
        // zero-byte read is retried, and any other error throws.
        const ssize_t n = ::getrandom(&b, 1, 0);
        if (n == 1)
            return b;
        if (n < 0 && errno != EINTR)
            throw std::runtime_error("getrandom failed");
    }
}

std::string MakePassword(const TByteSource& source)
{
    // 62 characters: ten digits, then the upper-case and lower-case letters.
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string password;
    while (password.size() < 6) {
        const unsigned char b = source();
        if (b >= 248)  // 248 = 4 x 62: the bytes above would favour the first characters
            continue;
        // Each of the 62 characters comes from exactly four byte values. Byte 65 gives index 3,
        // which is the character '3'.
        password += alphabet[b % 62];
    }
    return password;
}

std::optional<TFailure> MakeDisplayName(const std::string& name, const Qor::classListCharacters& list,
                                        const std::string& rootFolder, std::string& displayName, bool& isNew)
{
    // The pattern replaces ESC, backslash, slash, colon, asterisk, question mark, quote, angle
    // brackets, bar, comma, semicolon and space with '-'. CR and LF are then dropped.
    std::string cleaned = GlobalBRegexp.Subst(name, R"(/[\x1B\\\/:*?"<>|,; ]/-/g)");
    cleaned = GlobalBRegexp.Subst(cleaned, R"(/[\r\n]//g)");
    // Room is checked before the number, so a full list reports TooManyCharacters rather than no
    // free number.
    if (list.count >= list.capacity)
        return TooManyCharacters();
    // New is true only for the first character of an empty list.
    isNew = list.count == 0;
    const int number = list.FreeNumber();
    if (number < 0)
        return Warn("キャラクターナンバーに空きがありません。", TField::None);
    char digits[16];
    // Numbers below 10 get a leading zero: number 3 and the name "Bob" give "03_Bob".
    std::snprintf(digits, sizeof digits, "%02d", number);
    displayName = std::string(digits) + "_" + cleaned;
    // The client makes the character's folder of this name, and refuses one that cannot be.
    if (!Qor::IsUsableDisplayName(displayName))
        return Warn(!cleaned.empty() && cleaned.back() == '.'
                        ? "名前の最後の文字が「.」だとフォルダー名に使えません。\n入力しなおして下さい。"
                        : "この名前はキャラクターのフォルダー名に使えません。\n入力しなおして下さい。",
                    TField::CharacterName);
    // The folder is rootFolder, then the display name, then ".Chara", as in rootFolder +
    // "03_Bob.Chara".
    if (Platform::Fs::IsDirectory(rootFolder + displayName + ".Chara"))
        return Warn("すでに存在するキャラクターとIDフォルダが重なってしまいます。", TField::None);
    return std::nullopt;
}

TMacro BuildMacro(const TInput& input, const Qor::classListCharacters& list, const std::string& rootFolder,
                  const TByteSource& source)
{
    TMacro macro;
    auto& lines = macro.lines;
    // Lines go out in this order. On a failure the lines built so far stay in the macro, so
    // callers must look at failure first.
    lines.push_back("Command=NewCharacter");
    if ((macro.failure = CheckName(input.name)))
        return macro;
    lines.push_back("Name=" + input.name.bytes);
    std::string mail;
    if ((macro.failure = CheckMail(input.mail, mail)))
        return macro;
    lines.push_back("Mail=" + mail);
    // The password is drawn before the address is checked, so a failing address still takes bytes
    // from the source.
    lines.push_back("Password=" + MakePassword(source));
    std::string host;
    int port = DefaultPort;
    // An address with no code page 932 form is passed as "?", which ParseAddress rejects with the
    // address message.
    if ((macro.failure = ParseAddress(input.address.cp932 ? input.address.bytes : std::string("?"), host, port)))
        return macro;
    lines.push_back("IP=" + host);
    lines.push_back("Port=" + std::to_string(port));
    std::string displayName;
    bool isNew = false;
    // The display name comes last, so a full list or a clashing folder is reported only for input
    // whose fields all passed.
    if ((macro.failure = MakeDisplayName(input.name.bytes, list, rootFolder, displayName, isNew)))
        return macro;
    lines.push_back("DisplayName=" + displayName);
    lines.push_back(std::string("New=") + (isNew ? "true" : "false"));
    return macro;
}

// ---- folders --------------------------------------------------------------------------------

std::string RootFolderOf(const std::string& ownFolder)
{
    std::string folder = ownFolder;
    // Trailing slashes are cut first, so the last component is the wizard's own folder:
    // "/opt/karvel/bin/" gives "/opt/karvel/".
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    const std::size_t cut = folder.rfind('/');
    if (cut == std::string::npos)
        return ownFolder + "..\\";
    return folder.substr(0, cut + 1);
}

} // namespace KarvelNewCharacter
