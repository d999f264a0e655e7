/*
 * Runs a server callback after SIGINT and SIGTERM are blocked on the calling thread, so that they
 * are taken only by the sigwait in the wait it passes. Any exception out of the callback ends in a
 * one-line message and exit code 1.
 */
#include "tools/demoworld/ServeProgram.h"

#include "platform/Cp932.h"
#include "platform/Exception.h"

#include <csignal>
#include <exception>
#include <iostream>
#include <pthread.h>

namespace DemoWorld {

int ServeUntilSignalled(const char* program,
                        const std::function<void(const std::function<void()>& waitForSignal)>& serve)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        serve([&signals] {
            int signal = 0;
            sigwait(&signals, &signal);
        });
    }
    catch (const Exception& e) {
        // Exception messages are code page 932 and are converted for the terminal; what() of other
        // exceptions is printed as it is.
        std::cerr << program << ": " << Platform::Cp932::ToDisplay(e.Message()) << "\n";
        return 1;
    }
    catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace DemoWorld
