/*
 * Tests TLinkedList through Probe, a subclass that reads the protected Sentinel, Count and
 * CursorIndex so it can check both link chains and the cached index. Each test builds a list with
 * MakeList or directly, changes it with Add, Insert, Delete, Move, Sort or Clear, and compares
 * Walk (the links) and Keys (the Get path) with an expected vector. Base::Live counts the Items
 * alive, so the ownership test can see which removals delete. The last two tests cover
 * TLinkedListInstance, which takes plain values and either throws ENotFound or answers a set
 * default for a missing index.
 */
#include "foundation/LinkedList.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

using TestSupport::Sjis;

namespace {

// Counts live objects; the virtual destructor shows that a typed list deletes through it.
struct Base {
    // Every Base constructor adds one and the destructor takes one away, so Live equals the number
    // of Items alive; tests that read it expect earlier tests to have left it at zero.
    static int Live;
    Base() { ++Live; }
    virtual ~Base() { --Live; }
};
int Base::Live = 0;

// Key is what the tests order and compare by; Seq keeps the input position so the sort test can
// see whether equal keys kept their order.
struct Item : Base {
    explicit Item(int key, int seq = 0) : Key(key), Seq(seq) {}
    int Key;
    int Seq;
};

// A list of Items that can also check its links from the inside.
class Probe : public TLinkedList<Item> {
public:
    using TLinkedList<Item>::TLinkedList;

    // Walks the Next chain and the Prev chain; answers the keys seen forwards and fails the
    // test when the backward walk is not exactly the reverse or the chain length is not Count.
    std::vector<int> Walk() const
    {
        // Each walk stops after at most Count+1 nodes, so a chain that never returns to the
        // Sentinel still ends, and the size check below then reports the surplus.
        std::vector<int> forward, backward;
        for (TNode* n = Sentinel->Next; n != Sentinel && forward.size() <= static_cast<size_t>(Count); n = n->Next)
            forward.push_back(static_cast<Item*>(n->Data)->Key);
        // The backward walk starts at the tail through Prev and is reversed, so a correct list
        // gives the same vector as the forward walk.
        for (TNode* n = Sentinel->Prev; n != Sentinel && backward.size() <= static_cast<size_t>(Count); n = n->Prev)
            backward.push_back(static_cast<Item*>(n->Data)->Key);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(forward.size(), static_cast<size_t>(Count));
        EXPECT_EQ(forward, backward) << "Prev links disagree with Next links";
        return forward;
    }

    // The keys as seen through Get, index by index.
    std::vector<int> Keys() const
    {
        std::vector<int> keys;
        // Reads by increasing index, so the cursor path inside Get is exercised, which Walk
        // bypasses.
        for (int i = 0; i < Count; ++i)
            keys.push_back(Get(i)->Key);
        return keys;
    }

    // CursorIndex is where Get last stopped; the reset and sort tests expect it to be 0 after any
    // change.
    int Cursor() const { return CursorIndex; }
};

// The caller owns the returned list, and the tests wrap it in unique_ptr; with owns true the list
// deletes its Items as well.
Probe* MakeList(std::initializer_list<int> keys, bool owns = true)
{
    auto* list = new Probe(owns);
    for (int k : keys)
        list->Add(new Item(k));
    return list;
}

} // namespace

TEST(LinkedList, ReadsOutsideTheListYieldNothing)
{
    Probe empty;
    EXPECT_EQ(empty.Get(0), nullptr);
    EXPECT_EQ(empty.Get(-1), nullptr);
    EXPECT_EQ(empty.First(), nullptr);
    EXPECT_TRUE(empty.IsEmpty());
    // On an empty list Delete answers false and DeleteFirst and DeleteLast leave Count at 0.
    EXPECT_FALSE(empty.Delete(0));
    empty.DeleteFirst();
    empty.DeleteLast();
    EXPECT_EQ(empty.Count, 0);

    std::unique_ptr<Probe> list(MakeList({10, 11, 12}));
    // Out-of-range indexes on both sides, including the int extremes, must each answer nullptr
    // rather than some node.
    for (int index : {-1, -2, 3, 4, 100, INT_MIN, INT_MAX})
        EXPECT_EQ(list->Get(index), nullptr) << index;
    for (int index : {-1, 3, INT_MAX})
        EXPECT_FALSE(list->Delete(index)) << index;
    // The cursor may have moved during the misses; reads still land right.
    EXPECT_EQ(list->Keys(), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(list->First()->Key, 10);
}

TEST(LinkedList, InsertClampsItsIndex)
{
    // index is passed to Insert, answered is the position Insert reports, after is the expected
    // key order; for example -5 clamps to 0 so 9 goes first, and 4 or INT_MAX clamp to Count 3 so
    // 9 goes last.
    struct Case {
        int index;
        int answered;
        std::vector<int> after;
    } cases[] = {
        {-5, 0, {9, 0, 1, 2}}, {-1, 0, {9, 0, 1, 2}}, {0, 0, {9, 0, 1, 2}}, {1, 1, {0, 9, 1, 2}},
        {2, 2, {0, 1, 9, 2}},  {3, 3, {0, 1, 2, 9}},  {4, 3, {0, 1, 2, 9}}, {INT_MAX, 3, {0, 1, 2, 9}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Probe> list(MakeList({0, 1, 2}));
        // Moving the cursor first makes sure Insert does not depend on it being at the start.
        list->Get(1);  // cursor somewhere in the middle
        EXPECT_EQ(list->Insert(new Item(9), c.index), c.answered) << c.index;
        EXPECT_EQ(list->Walk(), c.after) << c.index;
        EXPECT_EQ(list->Keys(), c.after) << c.index;
    }
    Probe empty;
    // On an empty list every index clamps to 0.
    EXPECT_EQ(empty.Insert(new Item(5), 7), 0);
    EXPECT_EQ(empty.Walk(), std::vector<int>{5});
}

TEST(LinkedList, Move)
{
    // Move takes out the item at from and puts it back so that it ends at index to: for 1->3,
    // removing 1 gives 0,2,3,4 and inserting at 3 gives 0,2,3,1,4. Equal or out-of-range indexes
    // answer false and leave the order.
    struct Case {
        int from, to;
        bool moved;
        std::vector<int> after;
    } cases[] = {
        {0, 4, true, {1, 2, 3, 4, 0}},  {4, 0, true, {4, 0, 1, 2, 3}}, {1, 3, true, {0, 2, 3, 1, 4}},
        {3, 1, true, {0, 3, 1, 2, 4}},  {1, 2, true, {0, 2, 1, 3, 4}}, {2, 1, true, {0, 2, 1, 3, 4}},
        {2, 2, false, {0, 1, 2, 3, 4}}, {0, 5, false, {0, 1, 2, 3, 4}}, {5, 0, false, {0, 1, 2, 3, 4}},
        {-1, 2, false, {0, 1, 2, 3, 4}}, {2, -1, false, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Probe> list(MakeList({0, 1, 2, 3, 4}));
        list->Get(3);
        EXPECT_EQ(list->Move(c.from, c.to), c.moved) << c.from << "->" << c.to;
        EXPECT_EQ(list->Walk(), c.after) << c.from << "->" << c.to;
        EXPECT_EQ(list->Keys(), c.after) << c.from << "->" << c.to;
        EXPECT_EQ(list->Count, 5);
    }
}

TEST(LinkedList, ChangesResetTheCursorToTheFirstItem)
{
    std::unique_ptr<Probe> list(MakeList({0, 1, 2, 3, 4, 5}));
    // Checks that the cursor is back at 0 and that Get(0) is First, then moves the cursor to the
    // middle so the next change has to reset it again; after Clear, Count is 0 and only the cursor
    // is checked.
    const auto expectReset = [&](const char* what) {
        EXPECT_EQ(list->Cursor(), 0) << what;
        if (list->Count > 0) {
            EXPECT_EQ(list->Get(0), list->First()) << what;
        }
        list->Get(list->Count / 2);  // move it away again
    };
    list->Get(4);
    list->Add(new Item(6));
    expectReset("Add");
    list->Insert(new Item(7), 3);
    expectReset("Insert");
    list->Delete(2);
    expectReset("Delete");
    list->Move(1, 4);
    expectReset("Move");
    list->Clear();
    expectReset("Clear");
}

// Compares every kind of walk through Get with a plain vector while the list is changed at
// random: whatever the cursor did before, Get must answer the right item.
TEST(LinkedList, IndexedReadsAgreeWithAModelUnderRandomChanges)
{
    // The fixed seed makes every run replay the same changes.
    std::mt19937 random(12345);
    Probe list;
    std::vector<int> model;
    int next = 0;
    for (int round = 0; round < 2000; ++round) {
        const int n = static_cast<int>(model.size());
        // Choices 0 to 3 are Add, Insert, Delete and Move; 4 and 5 fall to default, so about a
        // third of the rounds only read.
        switch (random() % 6) {
        case 0:
            list.Add(new Item(next));
            model.push_back(next++);
            break;
        case 1: {
            // at runs from -1 to n+1, one beyond each end of the valid range; for n=4 a draw of 6
            // gives at 5, which clamps to 4 and so appends.
            const int at = static_cast<int>(random() % (n + 3)) - 1;
            const int clamped = std::clamp(at, 0, n);
            ASSERT_EQ(list.Insert(new Item(next), at), clamped);
            model.insert(model.begin() + clamped, next++);
            break;
        }
        case 2:
            if (n > 0) {
                const int at = static_cast<int>(random() % n);
                ASSERT_TRUE(list.Delete(at));
                model.erase(model.begin() + at);
            }
            break;
        case 3:
            if (n > 1) {
                const int from = static_cast<int>(random() % n), to = static_cast<int>(random() % n);
                // Move answers false only when from equals to; the model's erase-then-insert
                // leaves the vector unchanged in that case.
                ASSERT_EQ(list.Move(from, to), from != to);
                const int key = model[from];
                model.erase(model.begin() + from);
                model.insert(model.begin() + to, key);
            }
            break;
        default:
            // Reads only: single jumps, then forward and backward runs from a random place.
            for (int i = 0; i < 5 && n > 0; ++i) {
                const int at = static_cast<int>(random() % n);
                ASSERT_EQ(list.Get(at)->Key, model[at]);
                // After a jump, short runs of up to three reads forward and four backward check
                // Get when the cursor moves one step at a time in either direction.
                for (int j = at; j < std::min(n, at + 3); ++j)
                    ASSERT_EQ(list.Get(j)->Key, model[j]);
                for (int j = at; j >= std::max(0, at - 3); --j)
                    ASSERT_EQ(list.Get(j)->Key, model[j]);
            }
            break;
        }
        ASSERT_EQ(list.Count, static_cast<int>(model.size()));
    }
    EXPECT_EQ(list.Walk(), model);
    std::vector<int> backwards;
    // Reading from the last index down is compared, once reversed, with the model.
    for (int i = list.Count - 1; i >= 0; --i)
        backwards.push_back(list.Get(i)->Key);
    EXPECT_TRUE(std::equal(backwards.rbegin(), backwards.rend(), model.begin(), model.end()));
}

TEST(LinkedList, SortIsStableAndKeepsThePrevLinks)
{
    std::mt19937 random(777);
    // Sizes from 0 to 40 cover the empty list, a single item, and both odd and even lengths.
    for (int size = 0; size <= 40; ++size) {
        Probe list;
        // The model is stable-sorted on the key alone, so checking Seq at each index catches equal
        // keys that changed places.
        std::vector<std::pair<int, int>> model;  // key, input position
        for (int i = 0; i < size; ++i) {
            const int key = static_cast<int>(random() % 4);  // many equal keys
            list.Add(new Item(key, i));
            model.emplace_back(key, i);
        }
        list.OnCompare = [](Item* a, Item* b) { return a->Key < b->Key; };
        // The cursor is moved away before Sort, which is expected to leave it at 0.
        list.Get(size / 2);
        list.Sort();
        EXPECT_EQ(list.Cursor(), 0);
        std::stable_sort(model.begin(), model.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<int> keys;
        ASSERT_EQ(list.Count, size);
        for (int i = 0; i < size; ++i) {
            const Item* item = list.Get(i);
            EXPECT_EQ(item->Key, model[i].first) << "size " << size << " at " << i;
            EXPECT_EQ(item->Seq, model[i].second) << "size " << size << " at " << i;
            keys.push_back(item->Key);
        }
        EXPECT_EQ(list.Walk(), keys) << "size " << size;  // also checks Prev against Next
    }
}

TEST(LinkedList, SortWithoutAnOrderOrWithDescendingOrder)
{
    std::unique_ptr<Probe> list(MakeList({3, 1, 2}));
    // With no OnCompare the order stays as it was.
    list->Sort();  // no OnCompare: nothing comes before anything
    EXPECT_EQ(list->Walk(), (std::vector<int>{3, 1, 2}));
    list->OnCompare = [](Item* a, Item* b) { return a->Key > b->Key; };
    list->Sort();
    EXPECT_EQ(list->Walk(), (std::vector<int>{3, 2, 1}));
}

TEST(LinkedList, AnOwningListDeletesItsItemsAndANonOwningOneDoesNot)
{
    ASSERT_EQ(Base::Live, 0);
    {
        // Items are held as Base pointers, so an owning list deletes them through the virtual
        // destructor.
        TLinkedList<Base> owning;  // owns by default
        for (int i = 0; i < 6; ++i)
            owning.Add(new Item(i));
        ASSERT_EQ(Base::Live, 6);
        owning.Delete(2);
        EXPECT_EQ(Base::Live, 5);
        owning.DeleteFirst();
        owning.DeleteLast();
        EXPECT_EQ(Base::Live, 3);
        owning.Clear();
        EXPECT_EQ(Base::Live, 0);
        // These two remain in the list when it goes out of scope, so the destructor has to delete
        // them.
        owning.Add(new Item(1));
        owning.Add(new Item(2));
    }
    EXPECT_EQ(Base::Live, 0) << "the destructor deletes what the list still holds";

    std::vector<std::unique_ptr<Item>> mine;
    for (int i = 0; i < 4; ++i)
        mine.push_back(std::make_unique<Item>(i));
    {
        // Not owning: the Items belong to mine, and no removal or clearing may delete them.
        TLinkedList<Item> borrowing(false);
        for (auto& item : mine)
            borrowing.Add(item.get());
        borrowing.Delete(0);
        borrowing.DeleteFirst();
        borrowing.DeleteLast();
        EXPECT_EQ(Base::Live, 4);
        borrowing.Add(mine[0].get());
        borrowing.Clear();
        EXPECT_EQ(Base::Live, 4);
        borrowing.Add(mine[1].get());
    }
    EXPECT_EQ(Base::Live, 4);

    // Ownership counts at the moment of removal (the thread queue's way of clearing).
    {
        TLinkedList<Item> queue(false);
        for (int i = 0; i < 3; ++i)
            queue.Add(new Item(i));
        std::unique_ptr<Item> popped(queue.First());
        queue.DeleteFirst();
        // The four in mine plus the three queued, one of which popped now holds.
        EXPECT_EQ(Base::Live, 7);
        queue.SetOwnsItems(true);
        queue.Clear();
        queue.SetOwnsItems(false);
        // After Clear, the four in mine plus popped remain; popped is deleted at the end of the
        // scope, which leaves four.
        EXPECT_EQ(Base::Live, 5) << "Clear while owning deletes the two queued items";
        queue.Add(mine[3].get());
    }
    EXPECT_EQ(Base::Live, 4);
    mine.clear();
    EXPECT_EQ(Base::Live, 0);
}

TEST(LinkedListInstance, MissingIndexThrowsOrAnswersTheDefault)
{
    TLinkedListInstance<int> numbers;
    numbers.Add(7);
    // Insert at 0 answers 0 and leaves 5 before 7.
    EXPECT_EQ(numbers.Insert(5, 0), 0);
    EXPECT_EQ(numbers.Get(0), 5);
    EXPECT_EQ(numbers.Get(1), 7);
    // Without a default, both a negative index and Count throw ENotFound, whose message carries
    // the index.
    for (int index : {-1, 2}) {
        try {
            numbers.Get(index);
            ADD_FAILURE() << "no exception for " << index;
        } catch (const TLinkedListInstance<int>::ENotFound& e) {
            EXPECT_EQ(e.Message(), Sjis("要素「" + std::to_string(index) + "」が見つかりませんでした。"));
        }
    }
    // Once a default is set, missing indexes answer it instead of throwing.
    numbers.SetDefault(-1);
    EXPECT_EQ(numbers.Get(numbers.Count), -1);
    EXPECT_EQ(numbers.Get(-1), -1);

    TLinkedListInstance<std::string> words;
    words.SetDefault(std::string());
    const std::string word = Sjis("表示");
    words.Add(word);
    EXPECT_EQ(words.Get(0), word);
    EXPECT_EQ(words.Get(1), "");
}

TEST(LinkedListInstance, SortsItsCopies)
{
    TLinkedListInstance<std::string> words;
    for (const char* w : {"pear", "apple", "fig"})
        words.Add(w);
    // OnCompare receives pointers to the strings the list stores.
    words.OnCompare = [](std::string* a, std::string* b) { return *a < *b; };
    words.Sort();
    EXPECT_EQ(words.Get(0), "apple");
    EXPECT_EQ(words.Get(1), "fig");
    EXPECT_EQ(words.Get(2), "pear");
}
