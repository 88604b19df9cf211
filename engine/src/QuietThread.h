// Threads of the engine's own (a reader, a writer) that take no signal: the
// process's signals reach the run's thread, where they cut short a read or
// write blocked on a pipe.
#pragma once

#include <csignal>
#include <pthread.h>
#include <thread>
#include <utility>

namespace hiromoji {

// Throws std::system_error when no thread can be had, as std::thread does.
template <class Body>
std::thread StartQuietThread(Body&& body)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        std::thread thread(std::forward<Body>(body));
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return thread;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        throw;
    }
}

} // namespace hiromoji
