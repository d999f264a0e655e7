/*
 * Checks THashLinkedList, a hash table whose entries also sit on a doubly linked recency list
 * around a sentinel node. Set adds a key as the newest or replaces its value in place, Get moves
 * the entry to the newest end, GetOldest only peeks, and RemoveOldest evicts. Probe reads the
 * protected Sentinel, Buckets and links to compare both walking directions and each node's bucket.
 * Picture::Live counts living values so that the tests can check which values the table deletes.
 */
#include "foundation/HashLinkedList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Picture {
    // This counts the Pictures alive at any moment, so the tests can check deletions.
    static int Live;
    explicit Picture(std::string name) : Name(std::move(name)) { ++Live; }
    virtual ~Picture() { --Live; }
    std::string Name;
};
int Picture::Live = 0;

// A table that can also read its recency order and check its buckets from the inside.
class Probe : public THashLinkedList<Picture> {
public:
    using THashLinkedList<Picture>::THashLinkedList;

    // Keys from the oldest to the newest; fails the test when the Prev links disagree.
    std::vector<std::string> Order() const
    {
        // Each walk stops after Count + 1 nodes, so a broken cycle fails the comparison instead of
        // looping. The backward walk inserts at the front, so both vectors read from oldest to
        // newest.
        std::vector<std::string> forward, backward;
        for (TNode* n = Sentinel->Next; n != Sentinel && forward.size() <= static_cast<size_t>(Count); n = n->Next)
            forward.push_back(n->Key);
        for (TNode* n = Sentinel->Prev; n != Sentinel && backward.size() <= static_cast<size_t>(Count); n = n->Prev)
            backward.insert(backward.begin(), n->Key);
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(forward.size(), static_cast<size_t>(Count));
        return forward;
    }

    // This counts non-empty buckets and checks, through ChainNext, that every node sits in bucket
    // Hash(key); the result is compared with the table's own GetUsedBuckets.
    int CountUsedBuckets() const
    {
        int used = 0;
        for (int i = 0; i < BucketCount; ++i) {
            if (Buckets[i])
                ++used;
            for (TNode* n = Buckets[i]; n; n = n->ChainNext)
                EXPECT_EQ(Hash(n->Key), static_cast<unsigned>(i));
        }
        return used;
    }

    // The table takes the new Picture; with the third constructor argument true, the table deletes
    // it.
    void Put(const std::string& key) { Set(key, new Picture(key)); }
};

using Keys = std::vector<std::string>;

} // namespace

TEST(HashLinkedList, HashValues)
{
    // The first and last values equal THashList's, but the 20-byte key hashes differently here.
    EXPECT_EQ(THashLinkedListVoid::HashValue("abc"), 96354u);
    EXPECT_EQ(THashLinkedListVoid::HashValue("abcdefghijklmnopqrst"), 86346373u);
    EXPECT_EQ(THashLinkedListVoid::HashValue("\x82\xA0"), 2147479646u);
}

TEST(HashLinkedList, GetMakesAnEntryTheNewest)
{
    Probe table(101, true, true);
    table.Put("a");
    table.Put("b");
    table.Put("c");
    EXPECT_EQ(table.Order(), (Keys{"a", "b", "c"}));

    EXPECT_EQ(table.Get("a")->Name, "a");
    EXPECT_EQ(table.Order(), (Keys{"b", "c", "a"}));
    EXPECT_EQ(table.GetOldest()->Name, "b");
    // Peeking at the oldest entry must not count as a use.
    EXPECT_EQ(table.Order(), (Keys{"b", "c", "a"})) << "GetOldest leaves the order";

    EXPECT_EQ(table.Get("a")->Name, "a");  // already the newest
    EXPECT_EQ(table.Get("missing"), nullptr);
    EXPECT_EQ(table.Order(), (Keys{"b", "c", "a"}));

    EXPECT_EQ(table.Get("c")->Name, "c");  // from the middle
    EXPECT_EQ(table.Order(), (Keys{"b", "a", "c"}));
    EXPECT_EQ(table.Get("b")->Name, "b");  // from the oldest end
    EXPECT_EQ(table.Order(), (Keys{"a", "c", "b"}));

    // Each eviction deletes its Picture, leaving only "b" alive.
    table.RemoveOldest();
    table.RemoveOldest();
    EXPECT_EQ(table.Order(), (Keys{"b"}));
    EXPECT_EQ(Picture::Live, 1);
    EXPECT_EQ(table.GetUsedBuckets(), table.CountUsedBuckets());
}

TEST(HashLinkedList, SetOfAPresentKeyReplacesInPlace)
{
    {
        Probe table(101, true, true);
        table.Put("a");
        table.Put("b");
        table.Put("c");
        // Replacing a value keeps the key's place, so "a" stays oldest, and it deletes the old
        // Picture.
        table.Set("a", new Picture("a2"));
        EXPECT_EQ(Picture::Live, 3) << "the replaced value is deleted";
        EXPECT_EQ(table.Order(), (Keys{"a", "b", "c"}));
        EXPECT_EQ(table.GetOldest()->Name, "a2");
        Picture* same = table.GetOldest();
        // Setting the pointer already stored must not delete it.
        table.Set("a", same);
        EXPECT_EQ(table.GetOldest()->Name, "a2");
        EXPECT_EQ(table.Count, 3);
    }
    EXPECT_EQ(Picture::Live, 0) << "the destructor deletes what is left";

    Picture one("1"), two("2");
    {
        // With the third argument false, neither Set, Remove nor the destructor deletes the
        // values, which here live on the stack.
        Probe borrowing(10, true, false);
        borrowing.Set("k", &one);
        borrowing.Set("k", &two);
        EXPECT_EQ(borrowing.Get("k"), &two);
        EXPECT_TRUE(borrowing.Remove("k"));
        borrowing.Set("k", &one);
    }
    EXPECT_EQ(Picture::Live, 2);
}

TEST(HashLinkedList, RemoveClearAndTheEmptyTable)
{
    Probe table(10, true, true);
    // On an empty table RemoveOldest and Clear do nothing.
    table.RemoveOldest();
    table.Clear();
    EXPECT_EQ(table.GetOldest(), nullptr);
    EXPECT_EQ(table.Count, 0);

    for (const char* k : {"a", "b", "c", "d"})
        table.Put(k);
    EXPECT_FALSE(table.Remove("x"));
    EXPECT_TRUE(table.Remove("c"));
    EXPECT_FALSE(table.Remove("c"));
    EXPECT_EQ(Picture::Live, 3);
    EXPECT_EQ(table.Order(), (Keys{"a", "b", "d"}));
    EXPECT_EQ(table.GetUsedBuckets(), table.CountUsedBuckets());
    EXPECT_EQ(table.Get("c"), nullptr);

    // Clear deletes every value and empties every bucket, and the table stays usable afterwards.
    table.Clear();
    EXPECT_EQ(Picture::Live, 0);
    EXPECT_EQ(table.Count, 0);
    EXPECT_EQ(table.GetUsedBuckets(), 0);
    EXPECT_EQ(table.GetOldest(), nullptr);
    EXPECT_EQ(table.Get("a"), nullptr);
    table.Put("e");
    EXPECT_EQ(table.Order(), (Keys{"e"}));
}

TEST(HashLinkedList, GrowingKeepsTheOrder)
{
    Probe table(101, true, true);
    Keys expected;
    // For 76 keys in 101 buckets, 76 * 100 / 101 is 75, so the table does not grow yet.
    for (int i = 0; i < 76; ++i) {
        table.Put("pic" + std::to_string(i));
        expected.push_back("pic" + std::to_string(i));
    }
    EXPECT_EQ(table.GetBucketCount(), 101);
    // Touch a few so that the order is no longer the order of addition.
    for (int i : {0, 40, 3}) {
        table.Get("pic" + std::to_string(i));
        expected.erase(std::find(expected.begin(), expected.end(), "pic" + std::to_string(i)));
        expected.push_back("pic" + std::to_string(i));
    }
    table.Put("pic76");
    expected.push_back("pic76");
    // The 77th key pushes the load over 75 %, and the table grows to 2 * 101 + 1 buckets without
    // changing the recency order.
    EXPECT_EQ(table.GetBucketCount(), 203);
    EXPECT_EQ(table.Order(), expected);
    EXPECT_EQ(table.GetUsedBuckets(), table.CountUsedBuckets());
    for (const std::string& key : Keys(expected))
        ASSERT_EQ(table.Get(key)->Name, key);
    EXPECT_EQ(table.Order(), expected) << "reading in order of age keeps the order";

    // Evicting the oldest one by one gives them back in order of age.
    for (const std::string& key : expected) {
        ASSERT_EQ(table.GetOldest()->Name, key);
        table.RemoveOldest();
    }
    EXPECT_EQ(table.Count, 0);
    EXPECT_EQ(table.GetUsedBuckets(), 0);
    EXPECT_EQ(Picture::Live, 0);
}
