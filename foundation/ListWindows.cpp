/*
 * Rebuilds a list of top-level window records from a window provider. Windows that an enabled
 * filter rejects are dropped, and titles and class names are copied only when asked for.
 */
#include "foundation/ListWindows.h"

#include "platform/Cp932.h"

TListWindows::TListWindows(Platform::RawWindowProvider* provider)
    : Windows(new TLinkedList<TListWindowsElement>(true)), Provider(provider)
{
}

TListWindows::~TListWindows() = default;

void TListWindows::Clear()
{
    Windows->Clear();
}

void TListWindows::Refresh()
{
    Clear();
    Platform::RawWindowProvider& provider = Provider ? *Provider : Platform::RawWindows();
    for (Platform::RawWindow& w : provider.TopLevelWindows()) {
        std::string className = w.className;
        // The class name is cut before the filters run, so the Progman test compares the shortened
        // name.
        if (className.size() > ClassNameLimit)
            className.resize(Platform::Cp932::SafeCut(className, ClassNameLimit));
        if (SkipInvisible == 1 && !w.visible)
            continue;
        if (SkipUntitled == 1 && w.title.empty())
            continue;
        if (SkipProgman == 1 && (w.desktop || className == "Progman"))
            continue;
        if (SkipIconic == 1 && w.iconic)
            continue;
        if (SkipEmptyRect == 1 && (w.rect.left == w.rect.right || w.rect.top == w.rect.bottom))
            continue;
        auto* e = new TListWindowsElement;
        e->Handle = w.handle;
        e->Rect = w.rect;
        // The title is moved out of the provider's record, which is not read again after this
        // point.
        if (GetTitle == 1)
            e->Title = std::move(w.title);
        if (GetClassName == 1)
            e->ClassName = std::move(className);
        // The list owns the element from here on and deletes it on the next Clear.
        Windows->Add(e);
    }
}
