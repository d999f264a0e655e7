// A text-keyed hash table that also keeps its entries in order of use, from the least recently
// used to the most recently used, so that its owner can drop the oldest entry when it is full
// (the picture caches).
//
// Keys are code page 932 texts compared exactly. Get makes its entry the newest; Set of a new
// key adds it as the newest, Set of a present key replaces the value in place. Growth follows
// the hash list's rule (more than 75 keys per 100 buckets). No locking inside, and Get changes
// the order: the owner guards a shared table, readers included.
#pragma once

#include "foundation/HashChains.h"

#include <boost/noncopyable.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

class THashLinkedListVoid : private boost::noncopyable {
public:
    struct TNode {
        std::string Key;
        TNode* ChainNext;  // next node of the same bucket
        TNode* Prev;       // towards older entries
        TNode* Next;       // towards newer entries
        void* Value;
    };

    // A bucket count below 1 is taken as 1.
    THashLinkedListVoid(int bucketCount, bool autoGrow, bool ownsValues)
        : OwnsValues(ownsValues), BucketCount(std::max(1, bucketCount)), AutoGrow(autoGrow)
    {
        Buckets = std::make_unique<TNode*[]>(BucketCount);
        Sentinel = new TNode{std::string(), nullptr, nullptr, nullptr, nullptr};
        Sentinel->Prev = Sentinel;
        Sentinel->Next = Sentinel;
    }

    virtual ~THashLinkedListVoid()
    {
        Clear();
        delete Sentinel;
    }

    // Stores the value under the key. A new key becomes the newest entry; a present key keeps
    // its place, and an owning table deletes the value it held (unless it is the same object).
    void Set(const std::string& key, void* value)
    {
        HashChains::StoreValue(OwnsValues, value, [&] { return FindOrAdd(key); },
                               [this](void* owned) { DeleteValue(owned); });
    }

    // The key's value, null when absent; a hit makes the entry the newest.
    void* Get(const std::string& key)
    {
        TNode* node = Find(key);
        if (!node)
            return nullptr;
        MoveBefore(node, Sentinel);
        return node->Value;
    }

    // The value of the oldest entry (null when the table is empty); the order stays.
    void* GetOldest() const { return Sentinel->Next->Value; }
    // The key of the oldest entry (empty when the table is empty).
    const std::string& GetOldestKey() const { return Sentinel->Next->Key; }

    void RemoveOldest()
    {
        if (Count > 0)
            Remove(Sentinel->Next->Key);
    }

    // Removes the key's entry (its value to DeleteValue when owning); false when absent.
    bool Remove(const std::string& key)
    {
        unsigned bucket;
        TNode* previous;
        TNode* node = FindNode(key, bucket, previous);
        if (!node)
            return false;
        if (previous)
            previous->ChainNext = node->ChainNext;
        else
            Buckets[bucket] = node->ChainNext;
        if (!Buckets[bucket])
            --UsedBuckets;
        node->Prev->Next = node->Next;
        node->Next->Prev = node->Prev;
        --Count;
        FreeNode(node);
        return true;
    }

    // Frees every entry from the oldest to the newest; the bucket count stays.
    void Clear()
    {
        TNode* node = Sentinel->Next;
        Sentinel->Next = Sentinel;
        Sentinel->Prev = Sentinel;
        std::fill_n(Buckets.get(), BucketCount, nullptr);
        Count = 0;
        UsedBuckets = 0;
        while (node != Sentinel) {
            TNode* next = node->Next;
            FreeNode(node);
            node = next;
        }
    }

    // Rebuilds the bucket chains with that many buckets (<= 0: 2 * max(Count, buckets) + 1);
    // the order of use is untouched. Answers the new bucket count.
    int Rehash(int newBucketCount)
    {
        return HashChains::Rehash<TNode, &TNode::ChainNext>(
            Buckets, BucketCount, UsedBuckets, Count, newBucketCount,
            [this](const std::string& key) { return Hash(key); });
    }

    // Rehash(newBucketCount) when Count * 100 / buckets is greater than percent; else 0.
    int GrowIfNeeded(int newBucketCount, int percent)
    {
        return HashChains::OverLoaded(Count, BucketCount, percent) ? Rehash(newBucketCount) : 0;
    }

    int GetBucketCount() const { return BucketCount; }
    int GetUsedBuckets() const { return UsedBuckets; }
    bool GetOwnsValues() const { return OwnsValues; }

    // The hash of a key before it is reduced to a bucket. Keys below 20 bytes hash as in the hash
    // list; a longer key by its length, bytes sampled from position 6 while below n - 4, then its
    // first and last five bytes. Bytes count as signed 8-bit numbers.
    static std::uint32_t HashValue(std::string_view key)
    {
        return HashChains::SampledHash(key, HashChains::EdgeLength + 1, HashChains::EdgeLength - 1);
    }

    int Count = 0;

protected:
    // Frees an owned value. This version only releases the memory: a typed table overrides it.
    virtual void DeleteValue(void* value) { ::operator delete(value); }
    // The bucket of a key.
    virtual unsigned Hash(const std::string& key) const
    {
        return HashValue(key) % static_cast<std::uint32_t>(BucketCount);
    }

    // The key's node or null, without touching the order.
    TNode* Find(const std::string& key) const
    {
        unsigned bucket;
        TNode* previous;
        return FindNode(key, bucket, previous);
    }

    // The key's node or null; its bucket and the node before it in the chain (null for the head).
    TNode* FindNode(const std::string& key, unsigned& bucket, TNode*& previous) const
    {
        bucket = Hash(key);
        return HashChains::FindInChain<TNode, &TNode::ChainNext>(Buckets[bucket], key, previous);
    }

    // The key's node; a new one (null value) enters its bucket and the newest end of the order.
    TNode* FindOrAdd(const std::string& key)
    {
        unsigned bucket;
        TNode* previous;
        if (TNode* node = FindNode(key, bucket, previous))
            return node;
        TNode* node = new TNode{key, nullptr, Sentinel->Prev, Sentinel, nullptr};
        HashChains::PushFront<TNode, &TNode::ChainNext>(Buckets[bucket], node, UsedBuckets);
        Sentinel->Prev->Next = node;
        Sentinel->Prev = node;
        ++Count;
        if (AutoGrow)
            GrowIfNeeded(0, HashChains::AutoGrowPercent);
        return node;
    }

    void FreeNode(TNode* node)
    {
        if (OwnsValues && node->Value)
            DeleteValue(node->Value);
        delete node;
    }

    // Links node again just before `before` in the order; false when either is null, they are
    // the same, or node already stands just before it.
    bool MoveBefore(TNode* node, TNode* before)
    {
        if (!node || !before || node == before || node->Next == before)
            return false;
        node->Prev->Next = node->Next;
        node->Next->Prev = node->Prev;
        node->Prev = before->Prev;
        node->Next = before;
        before->Prev->Next = node;
        before->Prev = node;
        return true;
    }

    bool OwnsValues;
    int BucketCount;
    bool AutoGrow;
    int UsedBuckets = 0;
    TNode* Sentinel;
    std::unique_ptr<TNode*[]> Buckets;
};

// A recency table of objects of type T that the caller creates with new; an owning table
// deletes (as T) the values it replaces, removes or still holds when it goes.
template <class T>
class THashLinkedList : public THashLinkedListVoid {
public:
    THashLinkedList(int bucketCount, bool autoGrow, bool ownsValues)
        : THashLinkedListVoid(bucketCount, autoGrow, ownsValues)
    {
    }
    ~THashLinkedList() override { Clear(); }

    void Set(const std::string& key, T* value) { THashLinkedListVoid::Set(key, value); }
    T* Get(const std::string& key) { return static_cast<T*>(THashLinkedListVoid::Get(key)); }
    T* GetOldest() const { return static_cast<T*>(THashLinkedListVoid::GetOldest()); }

protected:
    void DeleteValue(void* value) override { delete static_cast<T*>(value); }
};
