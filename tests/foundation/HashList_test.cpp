/*
 * Checks THashList, a chained hash table that can grow once its load passes 75 % and can own its
 * values, together with THashListBase::HashValue and THashListInstance. THashListInstance stores
 * values by copy and, for a missing key, throws ENotFound or answers a default. Probe exposes Hash
 * and the buckets, checking that every node sits in bucket Hash(key) and that the node total
 * equals Count. Value::Live counts living values so that the tests can check deletion by owning
 * tables.
 */
#include "foundation/HashList.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestSupport::Sjis;

namespace {

struct Value {
    // This counts the Values alive at any moment, so the tests can check deletions.
    static int Live;
    explicit Value(int n) : N(n) { ++Live; }
    virtual ~Value() { --Live; }
    int N;
};
int Value::Live = 0;

// A table that can also count its non-empty buckets and chain lengths from the inside.
class Probe : public THashList<Value> {
public:
    using THashList<Value>::THashList;
    using THashList<Value>::Hash;

    int CountUsedBuckets() const
    {
        int used = 0, nodes = 0;
        for (int i = 0; i < BucketCount; ++i) {
            if (Buckets[i])
                ++used;
            for (TNode* n = Buckets[i]; n; n = n->Next) {
                ++nodes;
                EXPECT_EQ(Hash(n->Key), static_cast<unsigned>(i)) << n->Key << " in the wrong bucket";
            }
        }
        // A node missing from the chains, or counted twice, shows up here as a mismatch with
        // Count.
        EXPECT_EQ(nodes, Count);
        return used;
    }
};

std::string KeyOf(int i)
{
    return "key" + std::to_string(i);
}

} // namespace

TEST(HashList, HashValues)
{
    struct {
        std::string key;
        std::uint32_t h;
    } cases[] = {
        {"abc", 96354},
        {"abcdefghijklmnopqrst", 1045624836},
        {"\x82\xA0", 2147479646},
    };
    for (const auto& c : cases)
        EXPECT_EQ(THashListBase::HashValue(c.key), c.h) << c.key;

    Probe table(101, false, true);
    // A bucket index is HashValue modulo the bucket count.
    EXPECT_EQ(table.Hash("abc"), 96354u % 101);
}

// Up to 19 bytes every byte affects the hash, while a 20-byte key is sampled, so index 5 is
// skipped and index 4 is used.
TEST(HashList, ShortKeysAreHashedWholeAndLongKeysAreSampled)
{
    // 19 bytes: every byte counts. 20 bytes: position 6 (1-based) lies between the samples.
    const std::string short19(19, 'x');
    for (size_t i = 0; i < short19.size(); ++i) {
        std::string other = short19;
        other[i] = 'y';
        EXPECT_NE(THashListBase::HashValue(other), THashListBase::HashValue(short19)) << i;
    }
    const std::string a = "abcdefghijklmnopqrst";
    std::string b = a;
    b[5] = 'Z';
    // The collision checks below need these two keys to hash alike, so the test stops if they do
    // not.
    ASSERT_EQ(THashListBase::HashValue(a), THashListBase::HashValue(b));
    std::string c = a;
    c[4] = 'Z';  // position 5 is sampled
    EXPECT_NE(THashListBase::HashValue(a), THashListBase::HashValue(c));

    // Keys with equal hashes, or differing only in case, are still different keys.
    THashList<Value> table(10, true, true);
    // Colliding keys and keys differing only in case stay separate, and lookups compare case
    // exactly, so "KEY" and "" are not found.
    table.Set(a, new Value(1));
    table.Set(b, new Value(2));
    table.Set("Key", new Value(3));
    table.Set("key", new Value(4));
    EXPECT_EQ(table.Count, 4);
    EXPECT_EQ(table.Find(a)->N, 1);
    EXPECT_EQ(table.Find(b)->N, 2);
    EXPECT_EQ(table.Find("Key")->N, 3);
    EXPECT_EQ(table.Find("key")->N, 4);
    EXPECT_EQ(table.Find("KEY"), nullptr);
    EXPECT_EQ(table.Find(""), nullptr);
}

TEST(HashList, GrowsAboveThreeQuartersLoad)
{
    struct {
        int buckets;
        int keys;
        int bucketsAfter;
    } cases[] = {{10, 7, 10}, {10, 8, 21}, {101, 76, 101}, {101, 77, 203}, {1, 1, 3}, {0, 2, 3}};
    for (const auto& c : cases) {
        Probe table(c.buckets, true, true);
        for (int i = 0; i < c.keys; ++i)
            table.Set(KeyOf(i), new Value(i));
        EXPECT_EQ(table.GetBucketCount(), c.bucketsAfter) << c.buckets << "/" << c.keys;
        EXPECT_EQ(table.GetUsedBuckets(), table.CountUsedBuckets()) << c.buckets << "/" << c.keys;
        for (int i = 0; i < c.keys; ++i) {
            ASSERT_NE(table.Find(KeyOf(i)), nullptr) << KeyOf(i);
            EXPECT_EQ(table.Find(KeyOf(i))->N, i);
        }
    }

    // Many keys: the load stays at or below 75 % after every addition; nodes never move.
    Probe table(10, true, true);
    // The node pointers are kept to show that growing relinks the nodes rather than copying them.
    std::vector<THashListBase::TNode*> nodes;
    for (int i = 0; i < 1000; ++i) {
        nodes.push_back(table.FindOrAdd(KeyOf(i)));
        ASSERT_LE(table.Count * 100 / table.GetBucketCount(), 75);
    }
    EXPECT_EQ(table.GetUsedBuckets(), table.CountUsedBuckets());
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(table.FindOrAdd(KeyOf(i)), nodes[i]);
    EXPECT_EQ(table.Count, 1000);

    // With the second argument false the table never grows, and 50 keys chain into 10 buckets.
    Probe fixed(10, false, true);
    for (int i = 0; i < 50; ++i)
        fixed.Set(KeyOf(i), new Value(i));
    EXPECT_EQ(fixed.GetBucketCount(), 10);
    EXPECT_EQ(fixed.Find(KeyOf(49))->N, 49);
    // An explicit Rehash(0) still works on a table that does not grow; for these 50 keys it
    // chooses 101 buckets and keeps every key reachable.
    EXPECT_EQ(fixed.Rehash(0), 101);
    EXPECT_EQ(fixed.GetUsedBuckets(), fixed.CountUsedBuckets());
    EXPECT_EQ(fixed.Find(KeyOf(49))->N, 49);
}

TEST(HashList, SetReplacesAndOwnershipDecidesWhoDeletes)
{
    ASSERT_EQ(Value::Live, 0);
    {
        THashList<Value> owning(10, true, true);
        owning.Set("a", new Value(1));
        owning.Set("a", new Value(2));
        EXPECT_EQ(Value::Live, 1) << "the earlier value is deleted";
        EXPECT_EQ(owning.Find("a")->N, 2);
        Value* same = owning.Find("a");
        // Storing the same pointer again neither deletes it nor counts as a replacement.
        owning.Set("a", same);  // setting the very same object keeps it alive
        EXPECT_EQ(owning.Find("a")->N, 2);
        owning.Set("b", new Value(3));
        owning.Clear();
        EXPECT_EQ(Value::Live, 0);
        EXPECT_EQ(owning.Count, 0);
        EXPECT_EQ(owning.GetUsedBuckets(), 0);
        // Clear deletes the values but keeps the bucket count.
        EXPECT_EQ(owning.GetBucketCount(), 10);
        EXPECT_EQ(owning.Find("a"), nullptr);
        owning.Clear();  // on an empty table: nothing changes
        EXPECT_EQ(owning.GetBucketCount(), 10);
        owning.Set("c", new Value(4));
    }
    EXPECT_EQ(Value::Live, 0) << "the destructor deletes what is left";

    Value first(1), second(2);
    {
        // With the third argument false the table never deletes values, so the two stack objects
        // outlive it.
        THashList<Value> borrowing(10, true, false);
        borrowing.Set("a", &first);
        borrowing.Set("a", &second);
        EXPECT_EQ(borrowing.Find("a"), &second);
        borrowing.Clear();
        borrowing.Set("b", &first);
    }
    EXPECT_EQ(Value::Live, 2);
}

TEST(HashListInstance, MissingKeyThrowsOrAnswersTheDefault)
{
    // Values are stored by copy, so setting a key twice just replaces the string.
    THashListInstance<std::string> aliases(101, true);
    const std::string key = Sjis("表示名");
    aliases.Set(key, "first");
    aliases.Set(key, "second");
    EXPECT_EQ(aliases.Get(key), "second");
    EXPECT_EQ(aliases.Count, 1);

    const std::string missing = Sjis("ソ");
    // Without a default, a missing key throws ENotFound, whose message embeds the key.
    try {
        aliases.Get(missing);
        ADD_FAILURE() << "no exception";
    } catch (const THashListInstance<std::string>::ENotFound& e) {
        EXPECT_EQ(e.Message(), Sjis("要素「ソ」が見つかりませんでした。"));
    }

    // Once a default is set, a missing key answers it instead of throwing.
    aliases.SetDefault(std::string());
    EXPECT_EQ(aliases.Get(missing), "");
    EXPECT_EQ(aliases.Get(key), "second");

    // A node added without a value reads as missing.
    aliases.FindOrAdd("bare");
    // A node made by FindOrAdd without a value answers the default, like a missing key.
    EXPECT_EQ(aliases.Get("bare"), "");
}
