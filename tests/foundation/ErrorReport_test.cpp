/*
 * Checks ErrorReport. A failed check inside boost::scoped_ptr or scoped_array copies a report to
 * the clipboard, shows it in an error dialog and ends the process. The tests also cover type names
 * taken from a function signature, the fatal-signal handler that writes a short report yet still
 * dies by the signal, and the classExceptData filter. The death tests run in a child process: it
 * installs EchoingHooks, which print what the UI receives as hex on standard error, and the parent
 * matches those exact bytes with a regular expression.
 */
#include "foundation/ErrorReport.h"
#include "platform/UiHooks.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <boost/scoped_array.hpp>
#include <boost/scoped_ptr.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

using TestSupport::Sjis;

// A held type whose name the report must print as "TDll".
struct TDll {
    int handle = 0;
};

namespace Qor {
// A namespaced held type, to show the report keeps the qualified name.
struct classSaveData {
    int x = 0;
};
} // namespace Qor

namespace {

// Hex output uses only [0-9a-f], so code page 932 bytes need no regex escaping.
std::string Hex(const std::string& bytes)
{
    std::string out;
    char buffer[3];
    // Bytes are taken as unsigned char so that values from 0x80 upward print as two digits.
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", c);
        out += buffer;
    }
    return out;
}

// Desktop hooks for the dying child: what they are given goes to standard error, hex-coded
// so that the parent can match the exact bytes.
class EchoingHooks : public Platform::UiHooks {
public:
    // The hook records whether the dialog was an error with only OK, then answers Ok so the caller
    // continues to its end.
    Platform::MessageResult ShowMessage(const std::string& text, const std::string& caption,
                                        Platform::MessageIcon icon, Platform::MessageButtons buttons) override
    {
        const bool errorOk = icon == Platform::MessageIcon::Error && buttons == Platform::MessageButtons::Ok;
        std::fprintf(stderr, "MESSAGE:%s:%s;\n", errorOk ? "error-ok" : "other", Hex(text).c_str());
        return Platform::MessageResult::Ok;
    }
    void SetClipboardText(const std::string& text) override
    {
        std::fprintf(stderr, "CLIPBOARD:%s;\n", Hex(text).c_str());
    }
    // The clipboard is never read back, so an empty text is enough.
    std::string ClipboardText() override { return {}; }
};

void InstallEchoingHooks()
{
    // This must run inside the death-test body so that the hooks exist in the child that fails.
    Platform::InstallUiHooks(std::make_unique<EchoingHooks>());
}

// The hex of a report with any decimal line number where `line` stands ("3" then a digit,
// per digit).
std::string ReportPattern(const std::string& before, const std::string& after)
{
    return Hex(before) + "(3[0-9])+" + Hex(after);
}

const std::string& Program()
{
    // The name is read once and kept, as the prefix of every expected report.
    static const std::string name = program_invocation_short_name;
    return name;
}

} // namespace

TEST(ErrorReportDeathTest, FailedPointerCheckShowsAndCopiesTheReportThenEnds)
{
    // The report is the program name, the holder and its held type, then the line label followed
    // by a number.
    const std::string head = Program() + "\nscoped_ptr<TDll>\n" + Sjis("行：");
    // The dialog wraps the same report in a lead and a tail; the clipboard gets the bare report.
    const std::string dialogHead =
        Program() + Sjis("で例外が発生しました。\n以下の内容を制作者にご連絡下さい。クリップボードにコピーしました。\n\n") + head;
    const std::string dialogTail =
        Sjis("\n\nまた、この次に出てくるダイアログの\n「モジュール 'xxxxxxxx' のアドレス ???????? で‥‥‥」\n"
             "の ???????? の部分も連絡してもらえると助かります。");

    // The clipboard gets exactly the report, then the dialog shows it; the program ends
    // instead of going on to the null access.
    EXPECT_DEATH(
        {
            InstallEchoingHooks();
            boost::scoped_ptr<TDll> dll;
            dll->handle = 1;
            std::fprintf(stderr, "went on\n");
        },
        "CLIPBOARD:" + ReportPattern(head, "") + ";\nMESSAGE:error-ok:" + ReportPattern(dialogHead, dialogTail) + ";");
}

TEST(ErrorReportDeathTest, EachHolderCheckNamesItsHolderAndType)
{
    // Each function trips a different holder check, and the report names the holder with its held
    // type.
    struct Case {
        const char* name;
        void (*fail)();
        std::string holderLine;
    } cases[] = {
        {"dereference", [] { boost::scoped_ptr<Qor::classSaveData> p; (*p).x = 1; },
         "scoped_ptr<Qor::classSaveData>"},
        {"self reset", [] {
             boost::scoped_ptr<TDll> p(new TDll);
             // Resetting to the pointer already held trips the self-reset check.
             p.reset(p.get());
         },
         "scoped_ptr<TDll>"},
        {"empty array", [] { boost::scoped_array<unsigned char> a; a[0] = 1; }, "scoped_array<unsigned char>"},
        {"negative index", [] {
             boost::scoped_array<int> a(new int[2]);
             volatile std::ptrdiff_t index = -1;  // out of the compiler's sight
             a[index] = 1;
         },
         "scoped_array<int>"},
    };
    // Each case dies in its own child, and only the clipboard text is matched.
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                InstallEchoingHooks();
                c.fail();
            },
            "CLIPBOARD:" + ReportPattern(Program() + "\n" + c.holderLine + "\n" + Sjis("行："), "") + ";")
            << c.name;
    }
}

// The type is the text after "T = " up to the following ';' or closing ']', with brackets inside
// it such as char[3] kept; a signature without one gives an empty name.
TEST(ErrorReport, TypeNameFromSignature)
{
    struct Case {
        const char* signature;
        const char* type;
    } cases[] = {
        {"T* boost::scoped_ptr<T>::operator->() const [with T = TDll]", "TDll"},
        {"T& boost::scoped_array<T>::operator[](std::ptrdiff_t) const [with T = unsigned char; "
         "std::ptrdiff_t = long int]",
         "unsigned char"},
        {"T* boost::scoped_ptr<T>::operator->() const [with T = std::map<int, std::pair<int, "
         "char[3]>, std::less<int> >]",
         "std::map<int, std::pair<int, char[3]>, std::less<int> >"},
        {"void f()", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorReport::TypeNameFromSignature(c.signature), c.type) << c.signature;
    EXPECT_EQ(ErrorReport::HeldTypeName<Qor::classSaveData>(), "Qor::classSaveData");
}

TEST(ErrorReportDeathTest, FatalSignalLeavesAShortReportAndStillKills)
{
    TestSupport::TempDir dir;
    // The path is joined directly, because Path() ends with a separator.
    const std::string file = dir.Path() + "crash.txt";
    // Even with the handler installed, the child must end by SIGFPE itself, after printing the
    // signal line and a call stack to standard error.
    EXPECT_EXIT(
        {
            ErrorReport::InstallFatalSignalHandler(file.c_str());
            std::raise(SIGFPE);
        },
        testing::KilledBySignal(SIGFPE), Program() + ": fatal signal [0-9]+ \\(SIGFPE\\)\ncall stack:\n.+");
    // The parent reads the file after the child has died; it must hold the same signal line.
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_NE(content.str().find(": fatal signal " + std::to_string(SIGFPE) + " (SIGFPE)"), std::string::npos)
        << content.str();
}

TEST(ExceptData, FilterHandlesTheFaultsOnly)
{
    struct Case {
        std::uint32_t code;
        int handled;
    } cases[] = {{0xC0000094u, 1}, {0xC0000005u, 1}, {0x80000002u, 1}, {0xC0000025u, 1},
                 {0xC000008Cu, 1}, {0xC0000096u, 1}, {0x80000003u, 0}, {0xC000008Bu, 0},
                 {0xC0000097u, 0}, {0xC00000FDu, 0}, {0u, 0}};
    classExceptData data;
    for (const Case& c : cases) {
        // The first field comes back as Code() and the third as Address() for every code, handled
        // or not.
        EXPECT_EQ(data.Filter({c.code, 0, 0x401000}), c.handled) << std::hex << c.code;
        EXPECT_EQ(data.Code(), c.code);
        EXPECT_EQ(data.Address(), 0x401000u);
    }
}
