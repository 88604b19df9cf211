#include "Workers.h"

#include <utility>

namespace hiromoji {

Workers::Workers(unsigned threads)
{
    for (unsigned i = 1; i < threads; ++i)
        Threads.emplace_back([this] { Serve(); });
}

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

void Workers::Run(size_t count, const std::function<void(size_t)>& task)
{
    if (Threads.empty() || count < 2) {
        for (size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    std::unique_lock<std::mutex> lock(Lock);
    Task = &task;
    Count = count;
    Next = Finished = 0;
    Error = nullptr;
    ++Round;
    Wake.notify_all();
    Take(lock);
    Done.wait(lock, [this] { return Finished == Count; });
    Task = nullptr;
    if (Error)
        std::rethrow_exception(std::exchange(Error, nullptr));
}

void Workers::Take(std::unique_lock<std::mutex>& lock)
{
    while (Next < Count) {
        size_t i = Next++;
        lock.unlock();
        std::exception_ptr error;
        try {
            (*Task)(i);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !Error)
            Error = error;
        if (++Finished == Count)
            Done.notify_all();
    }
}

void Workers::Serve()
{
    std::unique_lock<std::mutex> lock(Lock);
    unsigned long seen = 0;
    for (;;) {
        Wake.wait(lock, [&] { return Stopping || (Round != seen && Task != nullptr); });
        if (Stopping)
            return;
        seen = Round;
        Take(lock);
    }
}

} // namespace hiromoji
