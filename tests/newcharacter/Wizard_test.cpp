// The wizard's rules: the macro or the message for each input, the worlds of resist.ini, the
// character numbers and the password.
#include "newcharacter/Wizard.h"

#include "client/characters/ListCharacters.h"
#include "platform/Fs.h"
#include "platform/MacroSender.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace KarvelNewCharacter;
using TestSupport::Sjis;
using TestSupport::TempDir;

namespace {

// Bytes handed out in order; the test fails when more are drawn than given.
TByteSource Bytes(std::vector<unsigned char> bytes)
{
    // The bytes and the read position sit in shared_ptrs, so every copy of the returned function
    // draws from one sequence. Past the end it records a test failure and returns 0 rather than
    // reading out of range.
    auto shared = std::make_shared<std::vector<unsigned char>>(std::move(bytes));
    auto next = std::make_shared<std::size_t>(0);
    return [shared, next]() -> unsigned char {
        if (*next >= shared->size()) {
            ADD_FAILURE() << "more random bytes drawn than given";
            return 0;
        }
        return (*shared)[(*next)++];
    };
}

// Each test uses its own temporary folder as the program folder, so the .chara folders made by
// Character() are the ones the wizard sees. TearDown sets the program folder back to "".
class WizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = Platform::Fs::FromNative(dir.Path());
        Platform::Fs::SetProgramFolder(root);
    }
    void TearDown() override { Platform::Fs::SetProgramFolder(""); }

    void Character(const std::string& name) const
    {
        // The name is appended straight to dir.Path(), so that path is taken to end with a
        // separator.
        ASSERT_EQ(::mkdir((dir.Path() + name + ".chara").c_str(), 0700), 0) << name;
    }

    // The list is empty with room for MaxCharacters. The bytes 0 to 5 give the password "012345"
    // seen in the expected macros.
    TMacro Build(const std::string& name, const std::string& mail, const std::string& address) const
    {
        Qor::classListCharacters list(MaxCharacters, "");
        return BuildMacro(TInput{TText{name}, TText{mail}, TText{address}}, list, root, Bytes({0, 1, 2, 3, 4, 5}));
    }

    TempDir dir;
    std::string root;
};

TEST_F(WizardTest, TheMacroCarriesTheCheckedInputByteForByte)
{
    // "ab" with no mail gives "Mail=@". The address splits into IP and Port, and in an empty
    // folder the number is 01 and New is true.
    const TMacro first = Build("ab", "", "127.0.0.1:20017");
    // The message after << is built only when the assertion fails, that is, only when failure is
    // set.
    ASSERT_FALSE(first.failure) << first.failure->text;
    // Encode ends every line, the last one included, with CRLF.
    EXPECT_EQ(Platform::Macro::Encode(first.lines),
              "Command=NewCharacter\r\nName=ab\r\nMail=@\r\nPassword=012345\r\nIP=127.0.0.1\r\nPort=20017\r\n"
              "DisplayName=01_ab\r\nNew=true\r\n");

    // A blank and a colon stay in the name but become '-' in the display name; a mail gets
    // its "@"; an address without a port, and a port that is no number, mean 20017.
    const TMacro second = Build("a b:c", "x", "1.2.3.4");
    ASSERT_FALSE(second.failure);
    EXPECT_EQ(second.lines, (std::vector<std::string>{"Command=NewCharacter", "Name=a b:c", "Mail=x@",
                                                       "Password=012345", "IP=1.2.3.4", "Port=20017",
                                                       "DisplayName=01_a-b-c", "New=true"}));
    // A mail that already holds '@' is passed on as written. The lines come in a fixed order, so
    // lines[2] is always Mail and lines[5] is Port.
    const TMacro third = Build("ab", "me@example.com", "1.2.3.4:x");
    ASSERT_FALSE(third.failure);
    EXPECT_EQ(third.lines[2], "Mail=me@example.com");
    EXPECT_EQ(third.lines[5], "Port=20017");
    // 65535 is accepted as a port and 255 as an octet, the top value of each.
    const TMacro fourth = Build("ab", "", "255.0.0.9:65535");
    ASSERT_FALSE(fourth.failure);
    EXPECT_EQ(fourth.lines[4], "IP=255.0.0.9");
    EXPECT_EQ(fourth.lines[5], "Port=65535");
}

// Each row makes one field bad and keeps the others valid. It expects the code page 932 form of
// the message, the shared caption, and the field the dialog should focus.
TEST_F(WizardTest, BadInputGivesItsMessageAndTheFieldForTheFocus)
{
    struct Case {
        TText name, mail;
        std::string address;
        const char* message;  // UTF-8
        TField focus;
    };
    const char* shortName = "名前が短すぎます。\n名前は半角英数で2文字以上にして下さい。";
    const char* control = "名前に制御文字が含まれています。\n入力しなおして下さい。";
    const char* fullWidth = "名前に全角文字が含まれています。\n名前には半角の英数のみを使うことができます";
    const char* badAddress = "IP アドレスが不正です。";
    // The two-character name "ab" keeps the name valid while the mail and address rows are
    // checked.
    const TText ok{"ab"};
    const Case cases[] = {
        {TText{"a"}, {}, "1.2.3.4", shortName, TField::CharacterName},
        {TText{std::string(32, 'a')}, {}, "1.2.3.4", "名前が長すぎます。\n名前は半角英数で31文字以内にして下さい。",
         TField::CharacterName},
        {TText{Sjis("名前")}, {}, "1.2.3.4", fullWidth, TField::CharacterName},
        {TText{" ab"}, {}, "1.2.3.4",
         "名前の最初の文字がスペースだと不具合が起こることがあります。\n入力しなおして下さい。", TField::CharacterName},
        {TText{"ab "}, {}, "1.2.3.4",
         "名前の最後の文字がスペースだと不具合が起こることがあります。\n入力しなおして下さい。", TField::CharacterName},
        {TText{"#ab"}, {}, "1.2.3.4", "「#」から始まる名前は登録できません。\n入力しなおして下さい。",
         TField::CharacterName},
        {TText{"a/*b"}, {}, "1.2.3.4", "「/*」が入る名前は登録できません。\n入力しなおして下さい。",
         TField::CharacterName},
        {TText{"a*/b"}, {}, "1.2.3.4", "「*/」が入る名前は登録できません。\n入力しなおして下さい。",
         TField::CharacterName},
        // A control byte would add lines to the macro and answers to the world.
        {TText{"a\rb"}, {}, "1.2.3.4", control, TField::CharacterName},
        {TText{"a\x1B" "b"}, {}, "1.2.3.4", control, TField::CharacterName},
        {TText{"a\x7F"}, {}, "1.2.3.4", control, TField::CharacterName},
        // Text with no code page 932 form has no bytes to send.
        {TText{"\xC3\xA9", false}, {}, "1.2.3.4", fullWidth, TField::CharacterName},
        {ok, TText{Sjis("ａ")}, "1.2.3.4",
         "メールアドレスに全角文字が含まれています。\nメールアドレスは半角の英数のみを使うことができます",
         TField::MailAddress},
        {ok, TText{"\xF0\x9F\x98\x80", false}, "1.2.3.4",
         "メールアドレスに全角文字が含まれています。\nメールアドレスは半角の英数のみを使うことができます",
         TField::MailAddress},
        {ok, TText{"a\nb"}, "1.2.3.4", "メールアドレスに制御文字が含まれています。\n入力しなおして下さい。",
         TField::MailAddress},
        {ok, {}, "host.example:1", badAddress, TField::Address},
        {ok, {}, "evil1.2.3.4.example", badAddress, TField::Address},
        {ok, {}, "999.1.1.1", badAddress, TField::Address},
        {ok, {}, "1.2.3", badAddress, TField::Address},
        {ok, {}, "1.2.3.4.5", badAddress, TField::Address},
        {ok, {}, "1..3.4", badAddress, TField::Address},
        {ok, {}, "1.2.3.4:70000", badAddress, TField::Address},
        {ok, {}, "1.2.3.4:0", badAddress, TField::Address},
        {ok, {}, "1.2.3.4:-5", badAddress, TField::Address},
        {ok, {}, "", badAddress, TField::Address},
    };
    // SCOPED_TRACE adds the row's three inputs to any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.bytes + " / " + c.mail.bytes + " / " + c.address);
        Qor::classListCharacters list(MaxCharacters, "");
        // A fresh list in every row keeps the rows from affecting each other.
        const TMacro macro = BuildMacro(TInput{c.name, c.mail, TText{c.address}}, list, root, Bytes({0, 1, 2, 3, 4, 5}));
        ASSERT_TRUE(macro.failure);
        EXPECT_EQ(macro.failure->text, Sjis(c.message));
        EXPECT_EQ(macro.failure->caption, Sjis("QORキャラクターの新規作成"));
        EXPECT_EQ(macro.failure->focus, c.focus);
    }
}

// The backslash, slash, colon, asterisk, question mark, double quote, both angle brackets, bar,
// comma, semicolon, blank and escape byte each become '-', giving 13 dashes between the 14
// letters.
TEST_F(WizardTest, TheDisplayNameReplacesWhatCannotStandInAFolderName)
{
    Qor::classListCharacters list(MaxCharacters, "");
    std::string display;
    bool isNew = false;
    // A null result means no failure, and display and isNew are filled in.
    ASSERT_FALSE(MakeDisplayName("a\\b/c:d*e?f\"g<h>i|j,k;l m\x1Bn", list, root, display, isNew));
    EXPECT_EQ(display, "01_a-b-c-d-e-f-g-h-i-j-k-l-m-n");
    EXPECT_TRUE(isNew);
}

// The list passed to Build is empty, yet 01, 02 and 04 are taken, so the numbers in use come from
// the .chara folders on disk. 03 is the lowest free one, and because characters exist, New is
// false.
TEST_F(WizardTest, TheNumberIsTheFirstFreeOneAndNewOnlyWithoutCharacters)
{
    Character("01_a");
    Character("02_b");
    Character("04_c");
    const TMacro macro = Build("ab", "", "1.2.3.4");
    ASSERT_FALSE(macro.failure);
    EXPECT_EQ(macro.lines[6], "DisplayName=03_ab");
    EXPECT_EQ(macro.lines[7], "New=false");
}

// The first block fills a list of capacity 2 and gets the limit message with the caption "Karvel".
// The second has room for 200 but uses every number from 01 to 99, so no number is left.
TEST_F(WizardTest, AFullListOrNoFreeNumberRefuses)
{
    std::string display;
    bool isNew = false;
    {
        Qor::classListCharacters list(2, "");
        list.Add("01_x");
        list.Add("02_y");
        const auto failure = MakeDisplayName("ab", list, root, display, isNew);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->text, Sjis("Karvelで管理できるキャラクターの上限をこえています。"));
        EXPECT_EQ(failure->caption, "Karvel");
    }
    {
        Qor::classListCharacters list(200, "");
        // One-digit numbers get a leading zero, giving "01_x" through "99_x".
        for (int n = 1; n <= 99; ++n)
            list.Add((n < 10 ? "0" : "") + std::to_string(n) + "_x");
        const auto failure = MakeDisplayName("ab", list, root, display, isNew);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->text, Sjis("キャラクターナンバーに空きがありません。"));
    }
}

// "01_ab.CHARA" differs only in case from the "01_ab.chara" the wizard would make, and the list is
// empty. The refusal can therefore only come from a folder check that ignores case.
TEST_F(WizardTest, AnExistingFolderOfTheDisplayNameInAnyCaseRefuses)
{
    // Listed by the client under another name, the folder is no character of this list.
    Qor::classListCharacters list(MaxCharacters, "");
    ASSERT_EQ(::mkdir((dir.Path() + "01_ab.CHARA").c_str(), 0700), 0);
    std::string display;
    bool isNew = false;
    const auto failure = MakeDisplayName("ab", list, root, display, isNew);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text, Sjis("すでに存在するキャラクターとIDフォルダが重なってしまいます。"));
}

// Each byte is taken modulo 62 onto 0-9, A-Z, a-z, and bytes from 248 (4 × 62) up are drawn again.
// Traced for the second call: 248 is skipped, 0→'0', 255 and 252 skipped, 9→'9', 62→'0', 249
// skipped, 97→35→'Z', 123→61→'z', 250 skipped, 247→61→'z'.
TEST(Password, MapsBytesToTheAlphabetAndDrawsTheBiasedOnesAgain)
{
    EXPECT_EQ(MakePassword(Bytes({0, 9, 10, 35, 36, 61})), "09AZaz");
    EXPECT_EQ(MakePassword(Bytes({248, 0, 255, 252, 9, 62, 249, 97, 123, 250, 247})), "090Zzz");
    std::set<std::string> seen;
    // Without a source, MakePassword draws real random bytes. With 62^6 possible passwords,
    // repeats among 200 draws should be rare.
    for (int i = 0; i < 200; ++i) {
        const std::string password = MakePassword();
        ASSERT_EQ(password.size(), 6u);
        for (const char c : password)
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << password;
        seen.insert(password);
    }
    EXPECT_GT(seen.size(), 190u);  // real draws differ
}

// Each section of resist.ini gives one world in file order, and the custom world is added last, so
// three sections make four worlds.
TEST_F(WizardTest, WorldsComeFromResistIniThenTheCustomWorld)
{
    // Line1 and Line2 join with CRLF, and only the last kept line loses its trailing blanks. Line4
    // is not read because Line3 is missing. A missing or non-numeric Port gives DefaultPort, and a
    // URL that is not a bare http address becomes about:blank.
    dir.Write("resist.ini", Sjis("[デモ世界]\r\nAddress=10.0.0.1\r\nPort=3000\r\nURL=http://a.example/\r\n"
                                 "Line1=一行目  \r\nLine2=二行目 \r\nLine4=not read\r\n"
                                 "[No port]\r\nAddress=10.0.0.2\r\nURL=https://a.example/p?q#f\r\n"
                                 "[Bad port]\r\nAddress=10.0.0.3\r\nPort=abc\r\nURL=see http://x\r\n"));
    TLinkedList<TWorld> worlds;
    ReadWorlds(root + "resist.ini", worlds);
    ASSERT_EQ(worlds.Count, 4);
    const TWorld& demo = *worlds.Get(0);
    EXPECT_EQ(demo.Name, Sjis("デモ世界"));
    EXPECT_EQ(demo.Host, "10.0.0.1");
    EXPECT_EQ(demo.Port, 3000);
    EXPECT_EQ(demo.Url, "http://a.example/");
    EXPECT_EQ(demo.Description, Sjis("一行目  \r\n二行目"));
    EXPECT_FALSE(demo.Custom);
    EXPECT_EQ(worlds.Get(1)->Port, DefaultPort);
    EXPECT_EQ(worlds.Get(1)->Url, "https://a.example/p?q#f");
    EXPECT_EQ(worlds.Get(1)->Description, "");
    EXPECT_EQ(worlds.Get(2)->Port, DefaultPort);
    EXPECT_EQ(worlds.Get(2)->Url, "about:blank");
    const TWorld& custom = *worlds.Get(3);
    EXPECT_EQ(custom.Name, Sjis("指定したアドレスの世界に登録"));
    EXPECT_TRUE(custom.Custom);
}

TEST_F(WizardTest, WithoutResistIniOnlyTheCustomWorld)
{
    TLinkedList<TWorld> worlds;
    ReadWorlds(root + "resist.ini", worlds);
    ASSERT_EQ(worlds.Count, 1);
    EXPECT_EQ(worlds.Get(0)->Host, "127.0.0.1");
    EXPECT_EQ(worlds.Get(0)->Port, 20017);
    EXPECT_EQ(worlds.Get(0)->Url, "about:blank");
    EXPECT_TRUE(worlds.Get(0)->Custom);
}

// Blanks around the value are trimmed and the scheme is matched in any case. Anything else gives
// about:blank: text before the scheme, a longer scheme, a missing host, or a control byte.
TEST(CheckedUrl, KeepsOnlyAWholeHttpAddressWithAHost)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://a.example/", "http://a.example/"},
        {"https://a.example/p?q#f", "https://a.example/p?q#f"},
        {"  HTTP://a.example:8080/x  ", "HTTP://a.example:8080/x"},
        {"javascript:alert('http://x')", "about:blank"},
        {"see http://x", "about:blank"},
        {"shttp://a.example/", "about:blank"},
        {"file:///x", "about:blank"},
        {"http://", "about:blank"},
        {"http:///path", "about:blank"},
        {"http://a.example/\x01", "about:blank"},
        {"", "about:blank"},
    };
    for (const auto& [value, url] : cases)
        EXPECT_EQ(CheckedUrl(value), url) << value;
}

// RootFolderOf drops the last folder of a path that ends in a slash, and "/" stays "/".
TEST(Folders, TheClientFolderIsTheOneAboveTheWizards)
{
    EXPECT_EQ(RootFolderOf("/opt/karvel/bin/"), "/opt/karvel/");
    EXPECT_EQ(RootFolderOf("/bin/"), "/");
}

} // namespace
