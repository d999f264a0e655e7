// The dictionary of the programs: a chained hash table from texts (code page 932 bytes,
// compared exactly, case-sensitive) to values.
//
// THashListBase holds untyped value pointers and grows by rehashing once more than 75 keys per
// 100 buckets are stored (when AutoGrow is on). THashList<T> holds objects the caller creates;
// THashListInstance<T> keeps its own copies of values. Keys are never removed one by one: only
// Clear empties a table. No locking inside: the owner guards a shared table.
#pragma once

#include "foundation/HashChains.h"
#include "platform/Exception.h"

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class THashListBase : private boost::noncopyable {
public:
    struct TNode {
        std::string Key;
        void* Value;
        TNode* Next;  // next node of the same bucket
    };

    // Parameters of the hash of long keys (see HashValue).
    static constexpr int HashMultiplier = HashChains::Multiplier;
    static constexpr int EdgeLength = HashChains::EdgeLength;
    static constexpr int SampleCount = HashChains::SampleCount;

    // A bucket count below 1 is taken as 1.
    THashListBase(int bucketCount, bool autoGrow, bool ownsValues);
    virtual ~THashListBase();

    // The value stored under the key; null when the key is absent.
    void* Find(const std::string& key) const;
    // Stores the value under the key. An owning table deletes the value the key held before
    // (unless it is the very same object).
    void Set(const std::string& key, void* value);
    // The key's node, created with a null value when absent. Growing never moves nodes.
    TNode* FindOrAdd(const std::string& key);
    // Frees every node (owned values through DeleteValue); the bucket count stays.
    void Clear();
    // Rebuilds the table with that many buckets (<= 0: 2 * max(Count, buckets) + 1); answers
    // the new bucket count.
    int Rehash(int newBucketCount);
    // Rehash(newBucketCount) when Count * 100 / buckets is greater than percent; else 0.
    int GrowIfNeeded(int newBucketCount, int percent);

    int GetBucketCount() const { return BucketCount; }
    int GetUsedBuckets() const { return UsedBuckets; }
    bool GetOwnsValues() const { return OwnsValues; }

    // The hash of a key before it is reduced to a bucket: a key of fewer than 20 bytes is hashed
    // whole; a longer one by its length, bytes sampled from its middle and its first and last
    // EdgeLength bytes. Bytes count as signed 8-bit numbers.
    static std::uint32_t HashValue(std::string_view key);

    int Count = 0;

protected:
    // The bucket of a key.
    virtual unsigned Hash(const std::string& key) const;
    // Frees an owned value.
    virtual void DeleteValue(void* value) = 0;

    // The key's node or null; the key's bucket, and the node before it in the chain (null when
    // it is the head; the chain's last node when the key is absent).
    TNode* FindNode(const std::string& key, unsigned& bucket, TNode*& previous) const;
    void FreeNode(TNode* node);

    std::unique_ptr<TNode*[]> Buckets;
    bool OwnsValues;
    bool AutoGrow;
    int BucketCount;
    int UsedBuckets = 0;
};

namespace HashListDetail {
// "要素「<key>」が見つかりませんでした。" in code page 932, the key inserted as it stands.
std::string NotFoundMessage(const std::string& key);
} // namespace HashListDetail

// A table of objects of type T that the caller creates with new; an owning table deletes the
// values it replaces or clears and those it still holds when it goes.
template <class T>
class THashList : public THashListBase {
public:
    THashList(int bucketCount, bool autoGrow, bool ownsValues)
        : THashListBase(bucketCount, autoGrow, ownsValues)
    {
    }
    ~THashList() override { Clear(); }

    void Set(const std::string& key, T* value) { THashListBase::Set(key, value); }
    T* Find(const std::string& key) const { return static_cast<T*>(THashListBase::Find(key)); }

protected:
    void DeleteValue(void* value) override { delete static_cast<T*>(value); }
};

// A table of values, held as its own copies. Get of a missing key throws ENotFound, or answers
// Default once SetDefault was called.
template <class T>
class THashListInstance : public THashListBase {
public:
    class ENotFound : public Exception {
    public:
        using Exception::Exception;
    };

    bool ThrowIfNotFound = true;
    T Default{};

    THashListInstance(int bucketCount, bool autoGrow) : THashListBase(bucketCount, autoGrow, true) {}
    ~THashListInstance() override { Clear(); }

    void SetDefault(const T& value)
    {
        Default = value;
        ThrowIfNotFound = false;
    }

    void Set(const std::string& key, const T& value)
    {
        TNode* node = FindOrAdd(key);
        if (node->Value)
            *static_cast<T*>(node->Value) = value;
        else
            node->Value = new T(value);
    }

    // A copy of the value stored under the key.
    T Get(const std::string& key) const
    {
        if (const void* value = THashListBase::Find(key))
            return *static_cast<const T*>(value);
        if (ThrowIfNotFound)
            throw ENotFound(HashListDetail::NotFoundMessage(key));
        return Default;
    }

protected:
    void DeleteValue(void* value) override { delete static_cast<T*>(value); }
};
