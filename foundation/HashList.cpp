#include "foundation/HashList.h"

#include "foundation/LinkedList.h"

#include <algorithm>

namespace HashListDetail {

std::string NotFoundMessage(const std::string& key)
{
    return LinkedListDetail::NotFoundMessage(key);
}

} // namespace HashListDetail

namespace {

// One step of the hash: h * 31 + byte in 32-bit arithmetic, the top bit then cleared.
inline std::uint32_t Step(std::uint32_t h, char byte)
{
    const auto b = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(byte)));
    return (h * THashListBase::HashMultiplier + b) & 0x7FFFFFFFu;
}

} // namespace

std::uint32_t THashListBase::HashValue(std::string_view key)
{
    const int n = static_cast<int>(key.size());
    std::uint32_t h = 0;
    if (n < 2 * (EdgeLength + SampleCount)) {
        for (char c : key)
            h = Step(h, c);
        return h;
    }
    h = static_cast<std::uint32_t>(n);
    const int stride = std::max(2, (n - 2 * EdgeLength) / SampleCount);
    // Positions are 1-based.
    for (int pos = EdgeLength; pos < n - EdgeLength; pos += stride)
        h = Step(h, key[pos - 1]);
    for (int pos = 1; pos <= EdgeLength; ++pos)
        h = Step(h, key[pos - 1]);
    for (int pos = n - EdgeLength + 1; pos <= n; ++pos)
        h = Step(h, key[pos - 1]);
    return h;
}

THashListBase::THashListBase(int bucketCount, bool autoGrow, bool ownsValues)
    : OwnsValues(ownsValues), AutoGrow(autoGrow), BucketCount(std::max(1, bucketCount))
{
    Buckets = std::make_unique<TNode*[]>(BucketCount);  // all null
}

THashListBase::~THashListBase()
{
    // A typed table has cleared itself already; what is left here goes to this class's
    // DeleteValue, which is pure: only nodes without owned values can remain.
    const bool owns = OwnsValues;
    OwnsValues = false;
    Clear();
    OwnsValues = owns;
}

unsigned THashListBase::Hash(const std::string& key) const
{
    return HashValue(key) % static_cast<std::uint32_t>(BucketCount);
}

THashListBase::TNode* THashListBase::FindNode(const std::string& key, unsigned& bucket,
                                              TNode*& previous) const
{
    bucket = Hash(key);
    previous = nullptr;
    for (TNode* node = Buckets[bucket]; node; node = node->Next) {
        if (node->Key == key)
            return node;
        previous = node;
    }
    return nullptr;
}

void* THashListBase::Find(const std::string& key) const
{
    unsigned bucket;
    TNode* previous;
    TNode* node = FindNode(key, bucket, previous);
    return node ? node->Value : nullptr;
}

THashListBase::TNode* THashListBase::FindOrAdd(const std::string& key)
{
    unsigned bucket;
    TNode* previous;
    if (TNode* node = FindNode(key, bucket, previous))
        return node;
    TNode* node = new TNode{key, nullptr, Buckets[bucket]};
    if (!node->Next)
        ++UsedBuckets;
    Buckets[bucket] = node;
    ++Count;
    if (AutoGrow)
        GrowIfNeeded(0, 75);
    return node;
}

void THashListBase::Set(const std::string& key, void* value)
{
    TNode* node;
    try {
        node = FindOrAdd(key);
    } catch (...) {
        // The table took the value over: an owning table must not leak it.
        if (OwnsValues && value)
            DeleteValue(value);
        throw;
    }
    if (OwnsValues && node->Value && node->Value != value)
        DeleteValue(node->Value);
    node->Value = value;
}

void THashListBase::FreeNode(TNode* node)
{
    if (OwnsValues && node->Value)
        DeleteValue(node->Value);
    delete node;
}

void THashListBase::Clear()
{
    for (int i = 0; i < BucketCount; ++i) {
        TNode* node = Buckets[i];
        Buckets[i] = nullptr;
        while (node) {
            TNode* next = node->Next;
            FreeNode(node);
            node = next;
        }
    }
    Count = 0;
    UsedBuckets = 0;
}

int THashListBase::Rehash(int newBucketCount)
{
    if (newBucketCount <= 0)
        newBucketCount = 2 * std::max(Count, BucketCount) + 1;
    auto fresh = std::make_unique<TNode*[]>(newBucketCount);
    std::unique_ptr<TNode*[]> old = std::move(Buckets);
    const int oldCount = BucketCount;
    Buckets = std::move(fresh);
    BucketCount = newBucketCount;
    UsedBuckets = 0;
    for (int i = 0; i < oldCount; ++i) {
        TNode* node = old[i];
        while (node) {
            TNode* next = node->Next;
            const unsigned bucket = Hash(node->Key);
            node->Next = Buckets[bucket];
            if (!node->Next)
                ++UsedBuckets;
            Buckets[bucket] = node;
            node = next;
        }
    }
    return BucketCount;
}

int THashListBase::GrowIfNeeded(int newBucketCount, int percent)
{
    if (static_cast<long long>(Count) * 100 / BucketCount > percent)
        return Rehash(newBucketCount);
    return 0;
}
