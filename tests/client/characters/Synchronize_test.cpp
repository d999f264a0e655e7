/*
 * Checks where classSynchronize runs a method and what its caller sees, over a table of cases:
 * called from the main thread or a worker, through Synchronize or SynchronizeChecked, with or
 * without a forwarder built from a HeadlessDispatcher, and with a method that throws or not. A
 * worker's call can only be served while the main thread runs ServeWhileWaiting, so every method
 * that runs must run on the main thread. A second test stops the dispatcher first: the checked
 * call returns quietly, while the plain call throws EDispatcherStopped to the worker.
 */
#include "client/characters/Synchronize.h"

#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using Qor::classSynchronize;

namespace {

// One row of the table: four inputs that pick the situation, then the two outcomes the test
// expects.
struct Case {
    const char* name;
    bool fromWorker;     // called from another thread (else from the main thread)
    bool checked;        // SynchronizeChecked (else Synchronize)
    bool forwarder;      // a connection thread has installed its forwarder
    bool methodThrows;
    // expected
    bool runs;
    bool callerSeesException;
};

// The table expects a worker call without a forwarder never to run the method, the checked form on
// the main thread not to run it either, and an exception to reach the caller only through plain
// Synchronize.
const Case kCases[] = {
    {"main thread, no forwarder", false, false, false, false, true, false},
    {"main thread, exception", false, false, true, true, true, true},
    {"worker, no forwarder", true, false, false, false, false, false},
    {"worker, forwarder", true, false, true, false, true, false},
    {"worker, exception", true, false, true, true, true, true},
    {"checked on main thread", false, true, true, false, false, false},
    {"checked from worker", true, true, true, false, true, false},
    {"checked from worker, exception dropped", true, true, true, true, true, false},
    {"checked from worker, no forwarder", true, true, false, false, false, false},
};

} // namespace

TEST(Synchronize, WhereTheMethodRunsAndWhatTheCallerSees)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh dispatcher and classSynchronize per case, so a forwarder set in one case cannot
        // carry into the next.
        Platform::HeadlessDispatcher ui;
        classSynchronize sync;
        if (c.forwarder)
            sync.SetForwarder(classSynchronize::ForwarderOf(ui));

        std::atomic<bool> ran{false};
        std::thread::id ranOn;
        auto method = [&] {
            ran = true;
            ranOn = std::this_thread::get_id();
            if (c.methodThrows)
                throw std::runtime_error("failed");
        };
        bool sawException = false;
        auto call = [&] {
            try {
                if (c.checked)
                    sync.SynchronizeChecked("SendStatusBarMainTimer", method);
                else
                    sync.Synchronize(method);
            } catch (const std::runtime_error&) {
                sawException = true;
            }
        };
        if (c.fromWorker) {
            std::atomic<bool> done{false};
            // The jthread joins at the end of this block, so ran, ranOn and sawException are read
            // only after the worker has finished.
            std::jthread worker([&] {
                call();
                done = true;
            });
            // The main thread serves queued calls until the worker reports done; without this, a
            // forwarded call from the worker would have nobody to run it.
            ui.ServeWhileWaiting([&] { return done.load(); });
        } else {
            call();
        }
        EXPECT_EQ(ran.load(), c.runs);
        if (c.runs) {
            EXPECT_EQ(ranOn, std::this_thread::get_id()) << "the method ran off the main thread";
        }
        EXPECT_EQ(sawException, c.callerSeesException);
    }
}

TEST(Synchronize, AHandOffThatCannotBeServedDoesNotEscapeTheCheckedCall)
{
    Platform::HeadlessDispatcher ui;
    classSynchronize sync;
    sync.SetForwarder(classSynchronize::ForwarderOf(ui));
    // Stopping the dispatcher before the worker starts means no forwarded call can be served.
    ui.Stop();
    bool plainFailed = false;
    std::jthread worker([&] {
        // Not inside a try: if the checked call let its failure out, the exception would leave the
        // jthread's function and std::terminate would end the test.
        sync.SynchronizeChecked("AddPrivLog", [] {});
        try {
            sync.Synchronize([] {});
        } catch (const Platform::EDispatcherStopped&) {
            plainFailed = true;
        }
    });
    // Joined explicitly so plainFailed is read only after the worker is done.
    worker.join();
    EXPECT_TRUE(plainFailed);
}
