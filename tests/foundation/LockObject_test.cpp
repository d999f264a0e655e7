#include "foundation/LockObject.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Counts the live instances, so that a test sees which ones were deleted.
struct Tracked {
    static inline std::atomic<int> alive{0};
    int value = 0;
    explicit Tracked(int v = 0) : value(v) { ++alive; }
    ~Tracked() { --alive; }
};

// Runs `fn` on another thread and waits for it.
template <class Fn>
void OnOtherThread(Fn fn)
{
    std::thread t(fn);
    t.join();
}

} // namespace

TEST(LockObject, OwnsItsObjectAndKeysSeeIt)
{
    {
        classLockObject<Tracked> lock;
        EXPECT_EQ(classLockObjectKey<Tracked>(lock).Get(), nullptr);
        lock.Reset(new Tracked(1));
        lock.Reset(new Tracked(2));  // the first one is deleted
        EXPECT_EQ(Tracked::alive, 1);
        {
            classLockObjectKey<Tracked> key(lock);
            key->value += 40;
            // Re-entrant: a nested key on the same thread does not block.
            classLockObjectKey<Tracked> nested(lock);
            EXPECT_EQ(nested->value, 42);
        }
        Tracked* same = classLockObjectKey<Tracked>(lock).Get();
        lock.Reset(same);  // handing it the object it holds keeps it
        EXPECT_EQ(Tracked::alive, 1);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(LockObject, KeyExcludesOtherThreadsAndReleasesOnException)
{
    classLockObject<int> lock;
    lock.Reset(new int(0));
    try {
        classLockObjectKey<int> key(lock);
        throw std::runtime_error("inside the key's scope");
    } catch (const std::runtime_error&) {
    }
    // Were the lock still held, the other thread would wait for ever.
    OnOtherThread([&] { *classLockObjectKey<int>(lock) += 1; });

    // Many threads adding through keys lose no update.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                classLockObjectKey<int> key(lock);
                *key += 1;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(*classLockObjectKey<int>(lock), 40001);
}

TEST(MultiLockObject, ReadersShareWritersExclude)
{
    classMultiLockObject<int> lock;
    lock.Reset(new int(0));

    // Two readers at once: the second gets in while the first holds its key.
    {
        classMultiLockReadKey<int> first(lock);
        OnOtherThread([&] { EXPECT_EQ(*classMultiLockReadKey<int>(lock), 0); });
    }

    // Writers and readers together: a reader never sees a half-done write.
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                classMultiLockWriteKey<int> key(lock);
                *key += 1;  // odd while the write is under way
                *key += 1;
            }
        });
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i)
                if (*classMultiLockReadKey<int>(lock) % 2 != 0)
                    torn = true;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(*classMultiLockReadKey<int>(lock), 30000);
}

TEST(MultiReadExclusiveWriteSynchronizer, IsReEntrantForItsHolder)
{
    TMultiReadExclusiveWriteSynchronizer sync;
    // The writer writes and reads again; a reader reads again.
    sync.BeginWrite();
    sync.BeginWrite();
    sync.BeginRead();
    sync.EndRead();
    sync.EndWrite();
    sync.EndWrite();

    // A nested read gets in even while a writer waits (else reader and writer would wait
    // for each other), and the writer gets in once every read has ended.
    std::atomic<bool> writerIn{false};
    sync.BeginRead();
    std::thread writer([&] {
        classMultiSynchronizerAutoLock guard(sync, true);
        writerIn = true;
    });
    for (int i = 0; i < 50; ++i) {
        sync.BeginRead();  // nested
        sync.EndRead();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(writerIn);  // the outer read is still held
    sync.EndRead();
    writer.join();
    EXPECT_TRUE(writerIn);

    // After the guards, other threads take it either way.
    { classMultiSynchronizerAutoLock guard(&sync, false); }
    OnOtherThread([&] { classMultiSynchronizerAutoLock guard(sync, true); });
}

TEST(MultiReadExclusiveWriteSynchronizer, WaitingWriterKeepsNewReadersOut)
{
    TMultiReadExclusiveWriteSynchronizer sync;
    std::atomic<int> step{0};
    std::atomic<pid_t> writerTid{0}, readerTid{0};
    std::atomic<bool> readerDone{false};
    sync.BeginRead();
    std::thread writer([&] {
        writerTid = TestSupport::CurrentTid();
        writerTid.notify_one();
        sync.BeginWrite();
        step = 1;  // the writer got in before the late reader
        sync.EndWrite();
    });
    // The writer queues up behind the read we hold: it sleeps on the lock's futex.
    writerTid.wait(0);
    ASSERT_TRUE(TestSupport::WaitUntilInSyscall(writerTid.load(), {SYS_futex}));
    int seenByReader = -1;
    std::thread lateReader([&] {
        readerTid = TestSupport::CurrentTid();
        readerTid.notify_one();
        sync.BeginRead();
        seenByReader = step;
        sync.EndRead();
        readerDone = true;
    });
    // The late reader either waits too, or (if the waiting writer did not keep it out) gets in
    // and finishes with the read still held.
    readerTid.wait(0);
    EXPECT_TRUE(TestSupport::WaitUntilInSyscall(readerTid.load(), {SYS_futex}, [&] { return readerDone.load(); }));
    sync.EndRead();
    writer.join();
    lateReader.join();
    EXPECT_EQ(seenByReader, 1);
}

TEST(AutoGuards, CriticalSectionAndFlagEndWithTheirScope)
{
    boost::scoped_ptr<TCriticalSection> section(new TCriticalSection);
    try {
        classAutoCriticalSection guard(section);
        classAutoCriticalSection nested(*section);
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    OnOtherThread([&] {
        EXPECT_TRUE(section->TryAcquire());
        section->Release();
    });

    bool flag = false;
    std::atomic<bool> shared{false};
    try {
        classAutoTrueFalse a(flag);
        classAutoTrueFalse b(shared);
        EXPECT_TRUE(flag);
        EXPECT_TRUE(shared);
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(flag);
    EXPECT_FALSE(shared);
}
