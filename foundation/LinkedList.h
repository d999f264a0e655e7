// The sequence container of the programs.
//
// TLinkedListVoid is a circular doubly linked list of untyped item pointers with one sentinel
// node and a cursor (the node reached last by index), so that walking the list by index costs
// one step per item. TLinkedList<T> is the typed list of objects the caller creates;
// TLinkedListInstance<T> keeps its own copies of values.
//
// Indexes are 0-based ints; Count is a public field. The lists do no locking, and even a read
// moves the cursor: a list shared between threads is guarded by its owner, readers included.
#pragma once

#include "platform/Exception.h"

#include <boost/noncopyable.hpp>

#include <functional>
#include <memory>
#include <string>

class TLinkedListVoid : private boost::noncopyable {
public:
    // An index that the list cannot reach (Insert; never happens with a clamped index).
    class EOutOfRange : public Exception {
    public:
        using Exception::Exception;
    };

    explicit TLinkedListVoid(bool ownsItems);
    virtual ~TLinkedListVoid();

    // Appends the item; answers its index (Count - 1).
    int Add(void* item);
    // Inserts the item so that it gets the index, clamped to 0..Count; answers the clamped index.
    int Insert(void* item, int index);
    // The item at the index; null for an index outside 0..Count - 1.
    void* Get(int index) const;
    // The first item; null when the list is empty.
    void* First() const;
    bool IsEmpty() const { return Count == 0; }

    // Removes the item at the index (passing it to DeleteItem when the list owns its items);
    // false, and nothing changes, for an index outside 0..Count - 1.
    bool Delete(int index);
    void DeleteFirst();
    void DeleteLast();
    // Moves the item at `from` so that it ends at index `to`, the others keeping their order;
    // false, and nothing changes, when either lies outside 0..Count - 1 or they are equal.
    bool Move(int from, int to);
    // Removes every item, first to last (owned items go to DeleteItem).
    void Clear();

    void SetOwnsItems(bool ownsItems) { OwnsItems = ownsItems; }
    bool GetOwnsItems() const { return OwnsItems; }

    // Stable merge sort by Compare.
    void Sort();

protected:
    struct TNode {
        TNode* Prev;
        TNode* Next;
        void* Data;
    };

    // Frees an owned item. This version only releases the memory: a typed list overrides it.
    virtual void DeleteItem(void* item);
    // True when item a must come before item b.
    virtual bool Compare(void* a, void* b) = 0;

    // The node at index -1..Count (-1 and Count: the sentinel); null outside. Moves the cursor.
    TNode* GetNode(int index) const;
    void ResetCursor() const;
    void FreeNode(TNode* node);
    // Moves the item at `from` just before the item at `before` (Count: to the end).
    bool MoveBefore(int from, int before);

    bool OwnsItems;
    TNode* Sentinel;
    mutable int CursorIndex;
    mutable TNode* CursorNode;

public:
    int Count;

private:
    TNode* MergeSort(TNode** link, int n);
    void LinkBefore(TNode* node, TNode* before);
    static void Unlink(TNode* node);
};

// The texts of the containers' errors, in code page 932.
namespace LinkedListDetail {
// "要素「<what>」が見つかりませんでした。" with `what` inserted as it stands.
std::string NotFoundMessage(const std::string& what);
} // namespace LinkedListDetail

// A list of objects of type T that the caller creates with new. An owning list (the default)
// deletes the items it removes, clears or still holds when it goes.
template <class T>
class TLinkedList : public TLinkedListVoid {
public:
    // The order used by Sort: true when a must come before b (strictly, for a stable sort).
    std::function<bool(T* a, T* b)> OnCompare;

    explicit TLinkedList(bool ownsItems = true) : TLinkedListVoid(ownsItems) {}
    ~TLinkedList() override { Clear(); }

    int Add(T* item) { return TLinkedListVoid::Add(item); }
    int Insert(T* item, int index) { return TLinkedListVoid::Insert(item, index); }
    T* Get(int index) const { return static_cast<T*>(TLinkedListVoid::Get(index)); }
    T* First() const { return static_cast<T*>(TLinkedListVoid::First()); }

protected:
    void DeleteItem(void* item) override { delete static_cast<T*>(item); }
    bool Compare(void* a, void* b) override
    {
        return OnCompare ? OnCompare(static_cast<T*>(a), static_cast<T*>(b)) : false;
    }
};

// A list of values: the list holds (and owns) heap copies. Get of a missing index throws
// ENotFound, or answers Default once SetDefault was called.
template <class T>
class TLinkedListInstance : public TLinkedListVoid {
public:
    class ENotFound : public Exception {
    public:
        using Exception::Exception;
    };

    std::function<bool(T* a, T* b)> OnCompare;
    bool ThrowIfNotFound = true;
    T Default{};

    explicit TLinkedListInstance(bool ownsItems = true) : TLinkedListVoid(ownsItems) {}
    ~TLinkedListInstance() override { Clear(); }

    void SetDefault(const T& value)
    {
        Default = value;
        ThrowIfNotFound = false;
    }

    int Add(const T& value)
    {
        std::unique_ptr<T> copy(new T(value));
        const int index = TLinkedListVoid::Add(copy.get());
        copy.release();
        return index;
    }

    int Insert(const T& value, int index)
    {
        std::unique_ptr<T> copy(new T(value));
        const int at = TLinkedListVoid::Insert(copy.get(), index);
        copy.release();
        return at;
    }

    // A copy of the value at the index.
    T Get(int index) const
    {
        if (index >= 0 && index < Count)
            return *static_cast<T*>(TLinkedListVoid::Get(index));
        if (ThrowIfNotFound)
            throw ENotFound(LinkedListDetail::NotFoundMessage(std::to_string(index)));
        return Default;
    }

protected:
    void DeleteItem(void* item) override { delete static_cast<T*>(item); }
    bool Compare(void* a, void* b) override
    {
        return OnCompare ? OnCompare(static_cast<T*>(a), static_cast<T*>(b)) : false;
    }
};
