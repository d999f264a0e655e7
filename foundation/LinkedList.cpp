#include "foundation/LinkedList.h"

#include "platform/Cp932.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace LinkedListDetail {

std::string NotFoundMessage(const std::string& what)
{
    // Never destroyed: a connection thread may still use it while exit() runs the static
    // destructors, before the exit hook has stopped the threads.
    static const std::string& head = *new std::string(Platform::Cp932::FromUtf8OrThrow("要素「"));
    static const std::string& tail =
        *new std::string(Platform::Cp932::FromUtf8OrThrow("」が見つかりませんでした。"));
    return head + what + tail;
}

} // namespace LinkedListDetail

namespace {

std::string OutOfRangeMessage(int index)
{
    static const std::string& head =
        *new std::string(Platform::Cp932::FromUtf8OrThrow("指定したインデックス「"));
    static const std::string& tail = *new std::string(Platform::Cp932::FromUtf8OrThrow("」が範囲外です。"));
    return head + std::to_string(index) + tail;
}

} // namespace

TLinkedListVoid::TLinkedListVoid(bool ownsItems)
    : OwnsItems(ownsItems), Sentinel(new TNode{nullptr, nullptr, nullptr}), CursorIndex(0),
      CursorNode(Sentinel), Count(0)
{
    Sentinel->Prev = Sentinel;
    Sentinel->Next = Sentinel;
}

TLinkedListVoid::~TLinkedListVoid()
{
    Clear();
    delete Sentinel;
}

void TLinkedListVoid::DeleteItem(void* item)
{
    ::operator delete(item);
}

void TLinkedListVoid::ResetCursor() const
{
    CursorIndex = 0;
    CursorNode = Sentinel->Next;
}

void TLinkedListVoid::FreeNode(TNode* node)
{
    void* item = node->Data;
    delete node;
    if (OwnsItems && item)
        DeleteItem(item);
}

void TLinkedListVoid::LinkBefore(TNode* node, TNode* before)
{
    node->Prev = before->Prev;
    node->Next = before;
    before->Prev->Next = node;
    before->Prev = node;
}

void TLinkedListVoid::Unlink(TNode* node)
{
    node->Prev->Next = node->Next;
    node->Next->Prev = node->Prev;
}

TLinkedListVoid::TNode* TLinkedListVoid::GetNode(int index) const
{
    const int c = CursorIndex;
    if (index < -1 || index > Count)
        return nullptr;
    if (index == c + 1) {
        CursorNode = CursorNode->Next;
        ++CursorIndex;
        return CursorNode;
    }
    if (index == c - 1) {
        CursorNode = CursorNode->Prev;
        --CursorIndex;
        return CursorNode;
    }
    if (index == c)
        return CursorNode;
    if (index == 0)
        return Sentinel->Next;
    if (index == Count - 1)
        return Sentinel->Prev;
    if (index == -1 || index == Count)
        return Sentinel;

    // Walk from the nearer end when that is strictly shorter than the walk from the cursor.
    const int start = index + 1 < Count - index ? -1 : Count;
    if (std::abs(index - start) < std::abs(index - c)) {
        CursorNode = Sentinel;
        CursorIndex = start;
    }
    while (CursorIndex < index) {
        CursorNode = CursorNode->Next;
        ++CursorIndex;
    }
    while (CursorIndex > index) {
        CursorNode = CursorNode->Prev;
        --CursorIndex;
    }
    return CursorNode;
}

int TLinkedListVoid::Add(void* item)
{
    TNode* node = new TNode{nullptr, nullptr, item};
    LinkBefore(node, Sentinel);
    ++Count;
    ResetCursor();
    return Count - 1;
}

int TLinkedListVoid::Insert(void* item, int index)
{
    index = std::clamp(index, 0, Count);
    TNode* after = GetNode(index - 1);
    if (!after)
        throw EOutOfRange(OutOfRangeMessage(index));
    TNode* node = new TNode{nullptr, nullptr, item};
    LinkBefore(node, after->Next);
    ++Count;
    ResetCursor();
    return index;
}

void* TLinkedListVoid::Get(int index) const
{
    if (index < 0 || index >= Count)
        return nullptr;
    return GetNode(index)->Data;
}

void* TLinkedListVoid::First() const
{
    return Sentinel->Next->Data;  // the sentinel's Data is null
}

bool TLinkedListVoid::Delete(int index)
{
    if (index < 0 || index >= Count)
        return false;
    TNode* node = GetNode(index);
    Unlink(node);
    --Count;
    ResetCursor();
    FreeNode(node);
    return true;
}

void TLinkedListVoid::DeleteFirst()
{
    if (Count > 0)
        Delete(0);
}

void TLinkedListVoid::DeleteLast()
{
    if (Count > 0)
        Delete(Count - 1);
}

bool TLinkedListVoid::MoveBefore(int from, int before)
{
    if (from < 0 || from >= Count || before < 0 || before > Count)
        return false;
    if (before == from || before == from + 1)
        return false;
    TNode* p = GetNode(from);
    TNode* q = GetNode(before);
    Unlink(p);
    LinkBefore(p, q);
    ResetCursor();
    return true;
}

bool TLinkedListVoid::Move(int from, int to)
{
    if (from < 0 || from >= Count || to < 0 || to >= Count || from == to)
        return false;
    return from < to ? MoveBefore(from, to + 1) : MoveBefore(from, to);
}

void TLinkedListVoid::Clear()
{
    // Detach the whole chain first, so that the list is consistent (and empty) while the
    // items are being deleted.
    TNode* node = Sentinel->Next;
    const int n = Count;
    Sentinel->Next = Sentinel;
    Sentinel->Prev = Sentinel;
    Count = 0;
    ResetCursor();
    for (int i = 0; i < n; ++i) {
        TNode* next = node->Next;
        FreeNode(node);
        node = next;
    }
}

void TLinkedListVoid::Sort()
{
    if (Count < 2)
        return;
    MergeSort(&Sentinel->Next, Count);
    // Rebuild the Prev links along the sorted Next chain and close the circle.
    TNode* prev = Sentinel;
    TNode* node = Sentinel->Next;
    for (int i = 0; i < Count; ++i) {
        node->Prev = prev;
        prev = node;
        node = node->Next;
    }
    prev->Next = Sentinel;
    Sentinel->Prev = prev;
    ResetCursor();
}

// Sorts the n nodes whose first is held in *link, stores the new first node there and answers
// the node that followed the n nodes before the call. Nodes are counted, so a Next link past the
// last node of a run is never followed.
TLinkedListVoid::TNode* TLinkedListVoid::MergeSort(TNode** link, int n)
{
    const int firstCount = n / 2;
    const int secondCount = n - firstCount;

    TNode* second = firstCount == 1 ? (*link)->Next : MergeSort(link, firstCount);
    TNode* after = secondCount == 1 ? second->Next : MergeSort(&second, secondCount);

    TNode* f = *link;
    int fLeft = firstCount;
    TNode* s = second;
    int sLeft = secondCount;
    TNode** tail = link;
    while (fLeft > 0 && sLeft > 0) {
        // Taking from the second run only when it must come strictly first keeps the sort stable.
        if (Compare(s->Data, f->Data)) {
            *tail = s;
            tail = &s->Next;
            s = s->Next;
            --sLeft;
        } else {
            *tail = f;
            tail = &f->Next;
            f = f->Next;
            --fLeft;
        }
    }
    *tail = fLeft > 0 ? f : s;
    return after;
}
