// What the two text-keyed hash tables (THashListBase and THashLinkedListVoid) share: the hash
// of a key and the work on bucket chains. A table names the member that links a node to the
// next node of its bucket (Link); the chains are singly linked, a new node enters at the head.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace HashChains {

// Parameters of the hash of long keys (see SampledHash).
inline constexpr int Multiplier = 31;
inline constexpr int EdgeLength = 5;   // bytes hashed at either end of a long key
inline constexpr int SampleCount = 5;  // steps into which the middle of a long key is divided

// A table that grows by itself rehashes once more than this many keys per 100 buckets are
// stored.
inline constexpr int AutoGrowPercent = 75;

// One step of the hash: h * 31 + byte in 32-bit arithmetic, the top bit then cleared. Bytes
// count as signed 8-bit numbers.
constexpr std::uint32_t Step(std::uint32_t h, char byte) noexcept
{
    const auto b = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(byte)));
    return (h * static_cast<std::uint32_t>(Multiplier) + b) & 0x7FFFFFFFu;
}

// The hash of a key before it is reduced to a bucket. A key of fewer than
// 2 * (EdgeLength + SampleCount) bytes is hashed whole. A longer one (n bytes) starts at n;
// with the stride s = max(2, (n - 2 * EdgeLength) / SampleCount) the bytes at the 1-based
// positions middleFirst, middleFirst + s, ... are stepped in while the position is below
// n - middleStop, then the first EdgeLength bytes, then the last EdgeLength bytes. The tables
// differ only in where the sampled middle runs.
constexpr std::uint32_t SampledHash(std::string_view key, int middleFirst, int middleStop) noexcept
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
    for (int pos = middleFirst; pos < n - middleStop; pos += stride)
        h = Step(h, key[pos - 1]);
    for (int pos = 1; pos <= EdgeLength; ++pos)
        h = Step(h, key[pos - 1]);
    for (int pos = n - EdgeLength + 1; pos <= n; ++pos)
        h = Step(h, key[pos - 1]);
    return h;
}

// True when more than `percent` keys per 100 buckets are stored.
constexpr bool OverLoaded(int count, int bucketCount, int percent) noexcept
{
    return static_cast<long long>(count) * 100 / bucketCount > percent;
}

// The key's node in the chain that starts at head, or null; previous is the node before it
// (null when it is the head; the chain's last node when the key is absent).
template <class Node, Node* Node::*Link>
Node* FindInChain(Node* head, const std::string& key, Node*& previous)
{
    previous = nullptr;
    for (Node* node = head; node; node = node->*Link) {
        if (node->Key == key)
            return node;
        previous = node;
    }
    return nullptr;
}

// Puts node at the head of the chain; a chain that was empty counts as a bucket in use.
template <class Node, Node* Node::*Link>
void PushFront(Node*& head, Node* node, int& usedBuckets)
{
    node->*Link = head;
    if (!head)
        ++usedBuckets;
    head = node;
}

// Moves every node into a fresh array of newBucketCount buckets (<= 0: 2 * max(count,
// bucketCount) + 1), each to the bucket that bucketOf(key) names; bucketOf is asked once
// bucketCount holds the new count. Nodes never move in memory. Answers the new count.
template <class Node, Node* Node::*Link, class BucketOf>
int Rehash(std::unique_ptr<Node*[]>& buckets, int& bucketCount, int& usedBuckets, int count,
           int newBucketCount, BucketOf&& bucketOf)
{
    if (newBucketCount <= 0)
        newBucketCount = 2 * std::max(count, bucketCount) + 1;
    std::unique_ptr<Node*[]> old = std::exchange(buckets, std::make_unique<Node*[]>(newBucketCount));
    const int oldCount = std::exchange(bucketCount, newBucketCount);
    usedBuckets = 0;
    for (int i = 0; i < oldCount; ++i) {
        Node* node = old[i];
        while (node) {
            Node* next = node->*Link;
            PushFront<Node, Link>(buckets[bucketOf(node->Key)], node, usedBuckets);
            node = next;
        }
    }
    return bucketCount;
}

// Stores value in the node that addNode answers (the key's node, made when absent). An
// owning table deletes the value the node held before, unless it is the very same object,
// and the new value itself when adding fails: the table had taken it over.
template <class AddNode, class DeleteValue>
void StoreValue(bool ownsValues, void* value, AddNode&& addNode, DeleteValue&& deleteValue)
{
    decltype(addNode()) node = nullptr;
    try {
        node = addNode();
    } catch (...) {
        if (ownsValues && value)
            deleteValue(value);
        throw;
    }
    if (ownsValues && node->Value && node->Value != value)
        deleteValue(node->Value);
    node->Value = value;
}

} // namespace HashChains
