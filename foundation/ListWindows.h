// A snapshot of the desktop's top-level windows: their handles and screen rectangles and, on
// request, their titles and class names, without the windows that the filters reject.
#pragma once

#include "foundation/LinkedList.h"
#include "platform/RawWindows.h"

#include <boost/noncopyable.hpp>
#include <boost/scoped_ptr.hpp>

#include <string>

class TListWindowsElement {
public:
    Platform::WindowHandle Handle = 0;
    tagRECT Rect;
    std::string ClassName;  // only with GetClassName on
    std::string Title;      // only with GetTitle on
};

class TListWindows : private boost::noncopyable {
public:
    // Windows come from `provider`, or from the installed one when it is null.
    explicit TListWindows(Platform::RawWindowProvider* provider = nullptr);
    ~TListWindows();

    // Clear, then one element for each top-level window that passes the filters, topmost first.
    void Refresh();
    void Clear();

    // Owning, topmost first.
    boost::scoped_ptr<TLinkedList<TListWindowsElement>> Windows;

    // A flag is on only when it holds exactly 1.
    unsigned char GetTitle = 0;
    unsigned char GetClassName = 0;
    unsigned char SkipInvisible = 1;
    unsigned char SkipUntitled = 1;
    unsigned char SkipProgman = 1;   // the desktop's own window
    unsigned char SkipIconic = 1;
    unsigned char SkipEmptyRect = 1;

    // The longest class name kept, in bytes.
    static constexpr std::size_t ClassNameLimit = 254;

private:
    Platform::RawWindowProvider* Provider;
};
