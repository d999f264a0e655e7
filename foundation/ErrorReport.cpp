#include "foundation/ErrorReport.h"

#include "platform/Cp932.h"
#include "platform/UiHooks.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <boost/assert.hpp>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace ErrorReport {

namespace {

const std::string& LineLabel()
{
    // Never destroyed: a connection thread may still use it while exit() runs the static
    // destructors, before the exit hook has stopped the threads.
    static const std::string& text = *new std::string(Platform::Cp932::FromUtf8OrThrow("行："));
    return text;
}

const std::string& DialogHead()
{
    static const std::string& text = *new std::string(Platform::Cp932::FromUtf8OrThrow(
        "で例外が発生しました。\n以下の内容を制作者にご連絡下さい。クリップボードにコピーしました。\n\n"));
    return text;
}

const std::string& DialogTail()
{
    static const std::string& text = *new std::string(Platform::Cp932::FromUtf8OrThrow(
        "\n\nまた、この次に出てくるダイアログの\n"
        "「モジュール 'xxxxxxxx' のアドレス ???????? で‥‥‥」\n"
        "の ???????? の部分も連絡してもらえると助かります。"));
    return text;
}

// The thread that is showing a report; the mutex is never released once taken, because the
// reporting thread ends the process.
std::atomic<std::thread::id> g_reportingThread{};
std::mutex g_reportMutex;

[[noreturn]] void EndProgram()
{
    // The report has been made: the fatal-signal handler need not make another one.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

[[noreturn]] void ShowReportAndEnd(const std::string& report)
{
    if (g_reportingThread.load() == std::this_thread::get_id())
        EndProgram();  // a check failed while the report itself was being shown
    g_reportMutex.lock();  // a second thread waits here until the first ends the process
    g_reportingThread.store(std::this_thread::get_id());

    const std::string program = ProgramFileName();
    std::fprintf(stderr, "%s\n", Platform::Cp932::ToDisplay(report).c_str());
    std::fflush(stderr);
    try {
        Platform::UiHooks& ui = Platform::Ui();
        ui.SetClipboardText(report);
        ui.ShowMessage(CheckDialogText(program, report), program, Platform::MessageIcon::Error,
                       Platform::MessageButtons::Ok);
    } catch (...) {
        // Reporting never fails on its own account.
    }
    EndProgram();
}

// --- the fatal-signal handler: nothing below may allocate or take a lock -------------------

char g_signalProgram[256] = "program";
char g_signalReportFile[4096] = "";

void WriteAll(int fd, const char* text, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void WriteText(int fd, const char* text)
{
    WriteAll(fd, text, std::strlen(text));
}

void WriteNumber(int fd, unsigned long long value, unsigned base, int minDigits)
{
    char digits[32];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 && n < 32);
    while (n < minDigits && n < 32)
        digits[n++] = '0';
    char out[32];
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    WriteAll(fd, out, static_cast<std::size_t>(n));
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void WriteSignalReport(int fd, int signal, const siginfo_t* info)
{
    WriteText(fd, g_signalProgram);
    WriteText(fd, ": fatal signal ");
    WriteNumber(fd, static_cast<unsigned>(signal), 10, 1);
    WriteText(fd, " (");
    WriteText(fd, SignalName(signal));
    WriteText(fd, ")");
    if (info && info->si_code > 0) {  // sent by the kernel for a fault, not by kill or raise
        WriteText(fd, ", fault address 0x");
        WriteNumber(fd, reinterpret_cast<std::uintptr_t>(info->si_addr), 16, 2 * sizeof(void*));
    }
    WriteText(fd, "\ncall stack:\n");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
}

void FatalSignal(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    WriteSignalReport(STDERR_FILENO, signal, info);
    if (g_signalReportFile[0] != '\0') {
        const int fd = ::open(g_signalReportFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            WriteSignalReport(fd, signal, info);
            ::close(fd);
        }
    }
    errno = savedErrno;
    // SA_RESETHAND has put the default action back: the signal now ends the process.
    ::raise(signal);
}

} // namespace

std::string ProgramFileName()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string native;
    if (n > 0) {
        native.assign(path, static_cast<std::size_t>(n));
        const std::size_t slash = native.rfind('/');
        if (slash != std::string::npos)
            native.erase(0, slash + 1);
    } else {
        native = program_invocation_short_name;
    }
    if (std::optional<std::string> cp932 = Platform::Cp932::FromUtf8(native))
        return *cp932;
    return native;
}

std::string CheckReportText(std::string_view programName, std::string_view holder,
                            std::string_view heldType, long line)
{
    std::string text(programName);
    text += '\n';
    text += holder;
    text += '<';
    text += heldType;
    text += ">\n";
    text += LineLabel();
    text += std::to_string(line);
    return text;
}

std::string CheckDialogText(std::string_view programName, std::string_view report)
{
    std::string text(programName);
    text += DialogHead();
    text += report;
    text += DialogTail();
    return text;
}

std::string TypeNameFromSignature(std::string_view signature)
{
    static constexpr std::string_view marker = "[with T = ";
    const std::size_t start = signature.find(marker);
    if (start == std::string_view::npos)
        return {};
    const std::size_t begin = start + marker.size();
    int depth = 0;
    for (std::size_t i = begin; i < signature.size(); ++i) {
        const char c = signature[i];
        if (c == '<' || c == '(' || c == '[')
            ++depth;
        else if ((c == '>' || c == ')') && depth > 0)
            --depth;
        else if (c == ']' && depth > 0)
            --depth;
        else if ((c == ';' || c == ']') && depth == 0)
            return std::string(signature.substr(begin, i - begin));
    }
    return std::string(signature.substr(begin));
}

void InstallFatalSignalHandler(const char* reportFile)
{
    std::snprintf(g_signalProgram, sizeof g_signalProgram, "%s",
                  Platform::Cp932::ToDisplay(ProgramFileName()).c_str());
    std::snprintf(g_signalReportFile, sizeof g_signalReportFile, "%s", reportFile ? reportFile : "");

    // backtrace() loads its unwinder on first use, which allocates: do that now.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    // Its own stack, so that a stack overflow can still be reported (this thread's).
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = FatalSignal;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::sigaction(signal, &action, nullptr);
}

} // namespace ErrorReport

void ReportScopedPtrAssert(const char* check, int line, const std::string& heldType)
{
    ErrorReport::ShowReportAndEnd(
        ErrorReport::CheckReportText(ErrorReport::ProgramFileName(), "scoped_ptr", heldType, line));
}

void ReportScopedArrayAssert(const char* check, int line, const std::string& heldType)
{
    ErrorReport::ShowReportAndEnd(
        ErrorReport::CheckReportText(ErrorReport::ProgramFileName(), "scoped_array", heldType, line));
}

int classExceptData::Filter(const TExceptionRecord& record)
{
    Record = record;
    const std::uint32_t code = record.ExceptionCode;
    const bool handled = code == 0x80000002u || code == 0xC0000005u || code == 0xC0000025u ||
                         (code >= 0xC000008Cu && code <= 0xC0000096u);
    return handled ? 1 : 0;
}

// Boost's checks (BOOST_ENABLE_ASSERT_HANDLER is defined for the whole build) end up here.
namespace boost {

namespace {

[[noreturn]] void Dispatch(const char* expr, const char* function, long line)
{
    const std::string_view signature = function ? function : "";
    const std::string_view head = signature.substr(0, signature.find(" [with"));
    if (head.find("boost::scoped_array<T>::") != std::string_view::npos)
        ReportScopedArrayAssert(expr, static_cast<int>(line), ErrorReport::TypeNameFromSignature(signature));
    if (head.find("boost::scoped_ptr<T>::") != std::string_view::npos)
        ReportScopedPtrAssert(expr, static_cast<int>(line), ErrorReport::TypeNameFromSignature(signature));
    // Any other check of the Boost headers: the same report with the function's signature
    // where the holder stands.
    std::string report(ErrorReport::ProgramFileName());
    report += '\n';
    report += signature;
    report += '\n';
    report += ErrorReport::LineLabel();
    report += std::to_string(line);
    ErrorReport::ShowReportAndEnd(report);
}

} // namespace

void assertion_failed(char const* expr, char const* function, char const* file, long line)
{
    Dispatch(expr, function, line);
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file, long line)
{
    Dispatch(expr, function, line);
}

} // namespace boost
