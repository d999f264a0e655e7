// The base of the programs' own failures.
//
// Every failure that the programs raise themselves derives from Exception; its message is
// code page 932 text, shown to the player as it stands (what() answers the same bytes).
#pragma once

#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A read past the end of a stream.
class EReadError : public Exception {
public:
    using Exception::Exception;
};
