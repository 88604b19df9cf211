/*
 * Runs a batch of indexed tasks across a thread pool. Start publishes the task and the count and
 * wakes the other threads. Each thread, and the caller in Wait, claims indices from the atomic
 * Next until they pass Count. Busy counts the threads inside Take, and Wait returns only when it
 * falls to 0. Round and Shared let each woken thread join a round just once.
 */
#include "Workers.h"

#include <algorithm>
#include <utility>

namespace hiromoji {

Workers::Workers(unsigned threads) : Wanted(std::max(threads, 1u)) {}

Workers::~Workers()
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        Stopping = true;
    }
    Wake.notify_all();
    for (std::thread& thread : Threads)
        thread.join();
}

void Workers::Start(size_t count, const std::function<void(size_t, unsigned)>& task)
{
    std::lock_guard<std::mutex> guard(Lock);
    Task = &task;
    Count = count;
    Next.store(0, std::memory_order_relaxed);
    Error = nullptr;
    Shared = false;
    // With fewer than two tasks or a single thread, no thread is woken, and Wait runs every task
    // on the caller.
    if (Wanted == 1 || count < 2)
        return; // all on the caller, in Wait
    // A new thread waits for the lock in Serve, and then sees this round.
    for (unsigned i = static_cast<unsigned>(Threads.size()) + 1; i < Wanted; ++i)
        Threads.emplace_back([this, i] { Serve(i); });
    Shared = true;
    ++Round;
    Wake.notify_all();
}

void Workers::Wait()
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        ++Busy;
    }
    Take(0);
    std::unique_lock<std::mutex> lock(Lock);
    // No thread is still inside Take, which reads Count: every task is done.
    Done.wait(lock, [this] { return Busy == 0; });
    Task = nullptr;
    // Clearing Shared keeps a thread that only wakes now from entering a finished round and
    // calling a null Task.
    Shared = false;
    if (Error)
        std::rethrow_exception(std::exchange(Error, nullptr));
}

void Workers::Take(unsigned thread)
{
    for (size_t i; (i = Next.fetch_add(1, std::memory_order_relaxed)) < Count;) {
        try {
            (*Task)(i, thread);
        } catch (...) {
            std::lock_guard<std::mutex> guard(Lock);
            // Only the first exception is kept; the loop still takes the remaining tasks.
            if (!Error)
                Error = std::current_exception();
        }
    }
    std::lock_guard<std::mutex> guard(Lock);
    if (--Busy == 0)
        Done.notify_all();
}

void Workers::Serve(unsigned thread)
{
    std::unique_lock<std::mutex> lock(Lock);
    unsigned long seen = 0;
    for (;;) {
        Wake.wait(lock, [&] { return Stopping || (Round != seen && Shared); });
        if (Stopping)
            return;
        seen = Round;
        // Busy rises under the same lock that saw the new round, so Wait cannot see 0 while this
        // thread is about to take tasks.
        ++Busy;
        lock.unlock();
        Take(thread);
        lock.lock();
    }
}

} // namespace hiromoji
