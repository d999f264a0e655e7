/*
 * Maps string keys to untyped value pointers in an array of singly linked bucket chains, with
 * HashChains helpers doing the chain walk, load check and rehash. Find and FindOrAdd both go
 * through FindNode, which gets the bucket from Hash. FindOrAdd puts each new node at the head of
 * its chain and may then grow the table. Whether the table owns its values decides if FreeNode,
 * and so Clear, passes them to the subclass's DeleteValue.
 */
#include "foundation/HashList.h"

#include "foundation/LinkedList.h"

#include <algorithm>

namespace HashListDetail {

std::string NotFoundMessage(const std::string& key)
{
    // Uses the linked list's error text, so both containers report a missing element the same way.
    return LinkedListDetail::NotFoundMessage(key);
}

} // namespace HashListDetail

std::uint32_t THashListBase::HashValue(std::string_view key)
{
    return HashChains::SampledHash(key, EdgeLength, EdgeLength);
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
    // The constructor keeps BucketCount at 1 or more, so the modulo is always defined; a hash of
    // 1000 with 7 buckets lands in bucket 6.
    return HashValue(key) % static_cast<std::uint32_t>(BucketCount);
}

THashListBase::TNode* THashListBase::FindNode(const std::string& key, unsigned& bucket,
                                              TNode*& previous) const
{
    bucket = Hash(key);
    return HashChains::FindInChain<TNode, &TNode::Next>(Buckets[bucket], key, previous);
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
    // The new node starts with a null value, which Set or the caller fills.
    TNode* node = new TNode{key, nullptr, nullptr};
    HashChains::PushFront<TNode, &TNode::Next>(Buckets[bucket], node, UsedBuckets);
    ++Count;
    // Growth runs after the node is linked and counted, so the load check includes it. Passing 0
    // lets Rehash choose the new bucket count by its rule for counts of 0 or below.
    if (AutoGrow)
        GrowIfNeeded(0, HashChains::AutoGrowPercent);
    return node;
}

void THashListBase::Set(const std::string& key, void* value)
{
    HashChains::StoreValue(OwnsValues, value, [&] { return FindOrAdd(key); },
                           [this](void* owned) { DeleteValue(owned); });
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
        // The bucket head is nulled before its chain is freed, so the table never points at a
        // freed node.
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
    return HashChains::Rehash<TNode, &TNode::Next>(Buckets, BucketCount, UsedBuckets, Count,
                                                   newBucketCount,
                                                   [this](const std::string& key) { return Hash(key); });
}

int THashListBase::GrowIfNeeded(int newBucketCount, int percent)
{
    return HashChains::OverLoaded(Count, BucketCount, percent) ? Rehash(newBucketCount) : 0;
}
