// Reports of failures the program does not expect.
//
// The owning holders (boost::scoped_ptr, boost::scoped_array) check their use: dereferencing
// an empty holder, indexing an empty array or with a negative index, resetting a holder to
// the object it already holds. Boost hands a failed check to boost::assertion_failed, which
// is defined here and calls one of the two reporters below. A reporter puts a short report
// on the clipboard, shows it in an error dialog that asks the user to send it to us, and
// then ends the program: going on would only run into the bad memory access.
//
// The programs also call InstallFatalSignalHandler at start-up, so that a crash leaves a
// short report on standard error (and in a file, when one is named) before the process dies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// `check` is the condition that failed (not shown), `line` the source line of the check,
// `heldType` the held type's name as the compiler writes it.
[[noreturn]] void ReportScopedPtrAssert(const char* check, int line, const std::string& heldType);
[[noreturn]] void ReportScopedArrayAssert(const char* check, int line, const std::string& heldType);

namespace ErrorReport {

// The name part of the running program's path, as code page 932 text.
std::string ProgramFileName();

// The report of a failed check: program name, LF, holder "<" type ">", LF, "行：" line.
// `holder` is "scoped_ptr" or "scoped_array".
std::string CheckReportText(std::string_view programName, std::string_view holder,
                            std::string_view heldType, long line);

// The text of the dialog that shows a report.
std::string CheckDialogText(std::string_view programName, std::string_view report);

// The type T of a function signature as GCC and Clang write it ("... [with T = TDll]");
// empty when the signature names none.
std::string TypeNameFromSignature(std::string_view signature);

template <class T>
std::string HeldTypeName()
{
    return TypeNameFromSignature(__PRETTY_FUNCTION__);
}

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that write a short report
// (program, signal, fault address, call stack) to standard error and, when `reportFile` is
// given (a native path), append it to that file; then the signal is raised again with its
// default action, so the process still dies as it would have. Call once, early in main().
void InstallFatalSignalHandler(const char* reportFile = nullptr);

} // namespace ErrorReport

// The exception record of a fault, and the filter that decides which faults the connection
// thread answers with a line in the log instead of passing them on. The codes are the
// original platform's; a Linux fault is never continued, so only code that carries such
// a record (tests, reports) meets it.
class classExceptData {
public:
    struct TExceptionRecord {
        std::uint32_t ExceptionCode = 0;
        std::uint32_t ExceptionFlags = 0;
        std::uintptr_t ExceptionAddress = 0;
    };

    // Stores the record; 1 (handle it here) for the faults below, 0 (search further) for
    // the others: 0x80000002 misalignment, 0xC0000005 access violation, 0xC0000025
    // non-continuable exception, 0xC000008C..0xC0000096 array bounds, floating-point
    // faults, integer division by zero and overflow, privileged instruction.
    int Filter(const TExceptionRecord& record);

    std::uint32_t Code() const { return Record.ExceptionCode; }
    std::uintptr_t Address() const { return Record.ExceptionAddress; }

private:
    TExceptionRecord Record;
};
