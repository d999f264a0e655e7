/*
 * Tests shared memory blocks and shared counters across forked processes and threads. The fixture
 * gives each test a block name made from the process id and the test name, and unlinks that block
 * afterwards. ChildProcess forks a child and joins the two sides with a pair of pipes, so parent
 * and child can step each other through a scenario one byte at a time. The tests check several
 * things: the first opener finds the block zeroed and later openers see its bytes; a block whose
 * last holder was killed starts afresh; creation failures throw one message; and counters count
 * exactly and lose a killed process's share.
 */
#include "foundation/FileMappingBase.h"
#include "foundation/SharedCounter.h"

#include "platform/Exception.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <latch>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A name of our own for each test; the block is removed afterwards.
class SharedMemory : public ::testing::Test {
protected:
    // The pid keeps concurrent runs of the suite apart, and the test name keeps the tests of one
    // run apart, so no two of them use the same block name.
    SharedMemory()
    {
        name = "KarvelTest " + std::to_string(getpid()) + " " +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // Unlinking by the name SystemName derives means a later run of this test does not open a
    // block this one left behind.
    ~SharedMemory() override { shm_unlink(classFileMappingBase::SystemName(name).c_str()); }

    std::string name;
};

// A forked process running `body`, with a byte channel each way. The child never returns
// into the test: it ends with body's result as its exit code.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int(ChildProcess&)>& body)
    {
        // Both pipes are made before fork, so each side inherits all four ends. Each side then
        // closes the two ends it does not use.
        if (pipe(toChild_) != 0 || pipe(toParent_) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            inChild_ = true;
            close(toChild_[1]);
            close(toParent_[0]);
            // 99 is the exit code when body throws, because the catch swallows the exception and
            // leaves rc unchanged.
            int rc = 99;
            try {
                rc = body(*this);
            } catch (...) {
            }
            // _exit skips atexit handlers and static destructors, so the child never runs the
            // framework's teardown or flushes its copy of the parent's buffers.
            _exit(rc);
        }
        close(toChild_[0]);
        close(toParent_[1]);
    }
    ~ChildProcess()
    {
        // In the child pid_ is 0, so only the parent kills and reaps here. After Wait, reaped_
        // prevents a second waitpid.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // Each side closes only the two ends it kept. The other two were closed right after fork.
        close(inChild_ ? toChild_[0] : toChild_[1]);
        close(inChild_ ? toParent_[1] : toParent_[0]);
    }

    // The result of write is discarded. A failed send shows up on the other side as Receive
    // returning 0.
    void Send(char c) { (void)!write(inChild_ ? toParent_[1] : toChild_[1], &c, 1); }
    // The next byte from the other side; 0 when none comes within 30 s or the side is gone.
    char Receive()
    {
        const int fd = inChild_ ? toChild_[0] : toParent_[0];
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        // A closed writing end also makes the pipe readable, with read returning 0, so a side that
        // has gone yields 0 at once instead of waiting out the timeout.
        if (poll(&p, 1, 30'000) == 1 && read(fd, &c, 1) == 1)
            return c;
        return 0;
    }
    void Kill() { kill(pid_, SIGKILL); }
    // The exit code, or 128 + the signal that ended the child.
    int Wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        // Example: a child ended by SIGKILL (9) gives 137, which the tests compare with 128 +
        // SIGKILL.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    int toChild_[2]{-1, -1};
    int toParent_[2]{-1, -1};
    pid_t pid_ = -1;
    bool inChild_ = false;
    bool reaped_ = false;
};

std::string CreateError()
{
    // Every creation failure in these tests, whether from size, name or a full set of slots, is
    // expected to carry exactly this message.
    return TestSupport::Sjis("classFileMappingBase Error：共有メモリが作成できませんでした");
}

} // namespace

TEST_F(SharedMemory, OtherHoldersSeeTheBytesAndOnlyTheFirstStartsThem)
{
    const std::string systemName = classFileMappingBase::SystemName(name);
    // Garbage with a loose mode, as an earlier crashed run could have left it.
    {
        // fchmod follows shm_open because the mode given to shm_open is reduced by the umask.
        // fchmod sets 0644 regardless, so the leftover really starts with a loose mode.
        const int fd = shm_open(systemName.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        fchmod(fd, 0644);
        ASSERT_EQ(ftruncate(fd, 8), 0);
        ASSERT_EQ(write(fd, "GARBAGE!", 8), 8);
        close(fd);
    }

    auto first = std::make_unique<classFileMappingBase>(name, 8, classFileMappingBase::PageReadWrite);
    EXPECT_TRUE(first->IsCreatedNew());
    EXPECT_EQ(std::string(static_cast<char*>(first->GetView()), 8), std::string(8, '\0'));
    std::memcpy(first->GetView(), "abcdefgh", 8);

    struct stat st;
    // POSIX shared memory objects appear under /dev/shm on Linux. Stat on that path shows the
    // block was given mode 0600 and this user as owner, despite the loose leftover.
    ASSERT_EQ(stat(("/dev/shm" + systemName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());

    // Another process, and a second holder in this one, open what the first made.
    ChildProcess child([&](ChildProcess&) {
        classFileMappingBase other(name, 8, classFileMappingBase::PageReadWrite);
        const bool sees = std::memcmp(other.GetView(), "abcdefgh", 8) == 0;
        static_cast<char*>(other.GetView())[0] = 'X';
        // The child exits 0 only if it opened an existing block and saw the parent's bytes. Its
        // 'X' is then checked through a second holder in the parent.
        return !other.IsCreatedNew() && sees ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(), 0);
    classFileMappingBase second(name, 8, 0);
    EXPECT_FALSE(second.IsCreatedNew());
    EXPECT_EQ(std::string(static_cast<char*>(second.GetView()), 8), "Xbcdefgh");

    // A holder that leaves ends nothing for the others.
    first.reset();
    // Resetting first drops one holder. Second still sees the bytes, and third still finds an
    // existing block.
    EXPECT_EQ(std::string(static_cast<char*>(second.GetView()), 8), "Xbcdefgh");
    {
        classFileMappingBase third(name, 8, classFileMappingBase::PageReadWrite);
        EXPECT_FALSE(third.IsCreatedNew());
    }
}

TEST_F(SharedMemory, BlockIsStartedAfreshWhenItsLastHolderWasKilled)
{
    ChildProcess child([&](ChildProcess& self) {
        classFileMappingBase block(name, 4, classFileMappingBase::PageReadWrite);
        std::memcpy(block.GetView(), "live", 4);
        self.Send('r');
        // The child blocks here with the block open until it is killed. The parent can therefore
        // open the block while the child lives, then end the child without any normal close.
        self.Receive();
        return 0;
    });
    ASSERT_EQ(child.Receive(), 'r');
    {
        classFileMappingBase whileAlive(name, 4, classFileMappingBase::PageReadWrite);
        EXPECT_FALSE(whileAlive.IsCreatedNew());
        EXPECT_EQ(std::memcmp(whileAlive.GetView(), "live", 4), 0);
    }
    child.Kill();
    EXPECT_EQ(child.Wait(), 128 + SIGKILL);

    classFileMappingBase after(name, 4, classFileMappingBase::PageReadWrite);
    // With its only holder killed, the next opener reports a new block and finds it zeroed rather
    // than holding "live".
    EXPECT_TRUE(after.IsCreatedNew());
    EXPECT_EQ(std::memcmp(after.GetView(), "\0\0\0\0", 4), 0);
}

TEST_F(SharedMemory, CreationFailuresThrowTheCreateMessage)
{
    struct Case {
        const char* what;
        std::string name;
        int size;
    };
    // A zero size and an over-long name must each fail inside the constructor with the single
    // creation message.
    const std::vector<Case> cases = {
        {"empty block", name, 0},
        {"name longer than the system allows", name + std::string(300, 'x'), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            classFileMappingBase block(c.name, c.size, classFileMappingBase::PageReadWrite);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), CreateError());
        }
    }
}

TEST_F(SharedMemory, CountsOfTwoProcessesAndManyThreadsAreExact)
{
    // Four threads of 200000 and one child of 200000 give 1000000 increments in all. Any increment
    // lost to a race would show as a wrong total.
    constexpr int perThread = 200000, threads = 4, perChild = 200000;
    classSharedCounter counter(name);

    ChildProcess child([&](ChildProcess& self) {
        classSharedCounter own(name);
        // The child waits for the parent's '1' so that it counts while the parent's threads do.
        // 'a' and 'b' report each phase done, and the last Receive keeps the child's counter open
        // until the parent has checked.
        self.Receive();
        for (int i = 0; i < perChild; ++i)
            own.Increment();
        self.Send('a');
        self.Receive();
        for (int i = 0; i < perChild; ++i)
            own.Decrement();
        self.Send('b');
        self.Receive();
        return own.OwnCount() == 0 ? 0 : 1;
    });

    auto runThreads = [&](bool up) {
        // The latch holds every worker until all four have arrived, so their updates overlap. The
        // jthreads join when workers goes out of scope, so runThreads returns only after all
        // counting is done.
        std::latch start(threads);
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                start.arrive_and_wait();
                for (int i = 0; i < perThread; ++i)
                    up ? counter.Increment() : counter.Decrement();
            });
    };

    child.Send('1');  // the child counts while our threads do
    runThreads(true);
    ASSERT_EQ(child.Receive(), 'a');
    const int total = threads * perThread + perChild;
    EXPECT_EQ(counter.Count(), total);
    // Count sums every holder's share, while OwnCount is this instance's share only: 800000 from
    // the threads here, with the child's 200000 excluded.
    EXPECT_EQ(counter.OwnCount(), threads * perThread);
    {
        // A holder that counted nothing reads the same total, which shows the total comes from the
        // shared block.
        classSharedCounter observer(name);
        EXPECT_EQ(observer.Count(), total);
    }

    child.Send('2');
    runThreads(false);
    ASSERT_EQ(child.Receive(), 'b');
    EXPECT_EQ(counter.Count(), 0);
    child.Send('3');
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(SharedMemory, KilledProcessLeavesNoCountsBehind)
{
    // Starts a child that adds counts increments and then waits. The parent returns only after the
    // child's 'c', so the increments are in place before anyone reads them.
    auto startCountingChild = [&](int counts) {
        auto child = std::make_unique<ChildProcess>([&, counts](ChildProcess& self) {
            classSharedCounter own(name);
            for (int i = 0; i < counts; ++i)
                own.Increment();
            self.Send('c');
            self.Receive();
            return 0;
        });
        EXPECT_EQ(child->Receive(), 'c');
        return child;
    };

    {
        classSharedCounter counter(name);
        counter.Increment();
        auto child = startCountingChild(3);
        // One increment from this process plus three from the child gives 4. After the kill the
        // child's three are gone and 1 remains.
        EXPECT_EQ(counter.Count(), 4);
        child->Kill();
        EXPECT_EQ(child->Wait(), 128 + SIGKILL);
        EXPECT_EQ(counter.Count(), 1);

        classSharedCounter next(name);
        // A block still held by another process is not recreated, so the new holder sees the
        // survivor's count and adds to it.
        EXPECT_FALSE(next.IsCreatedNew());
        EXPECT_EQ(next.Count(), 1);
        next.Increment();
        EXPECT_EQ(counter.Count(), 2);
    }

    // The only holder killed while counting: the next client starts at 0.
    auto child = startCountingChild(5);
    child->Kill();
    child->Wait();
    classSharedCounter next(name);
    EXPECT_TRUE(next.IsCreatedNew());
    EXPECT_EQ(next.Count(), 0);
}

TEST_F(SharedMemory, EverySlotTakenRefusesAnotherCounterUntilOneIsFree)
{
    // With 2 as the second argument, a and b take every slot between them, so constructing c
    // throws the creation message.
    auto a = std::make_unique<classSharedCounter>(name, 2);
    classSharedCounter b(name, 2);
    a->Increment();
    b.Increment();
    try {
        classSharedCounter c(name, 2);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), CreateError());
    }
    // Releasing a frees a slot for c. c's own share starts at 0, and the total is 1 because a's
    // increment left with a while b's remains.
    a.reset();
    classSharedCounter c(name, 2);
    EXPECT_EQ(c.OwnCount(), 0);
    EXPECT_EQ(c.Count(), 1);
}
