// A few threads that share the tasks of one call: the readings of -e over
// one block and the filtering of the runs of the block before, spread over
// the processors while the caller does its own work, then takes its share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hiromoji {

class Workers {
public:
    // `threads` in all, the caller's included; 1 runs every task on the caller.
    // The others start with the first call that shares its tasks: a run
    // that never has one (an empty input) makes none.
    explicit Workers(unsigned threads);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // task(0, t) .. task(count - 1, t), each once, in any order and on any
    // of the threads; t is the thread's number, 0 for the caller's, below
    // Size(). `alongside` is done on the caller's thread while the other
    // threads start on the tasks; then the caller takes its share of what
    // is left. Returns when all are done, rethrowing the first exception.
    // When `alongside` throws, the tasks are still waited for (they may use
    // what the caller is about to unwind), and its exception goes on.
    template <class Alongside>
    void Run(size_t count, const std::function<void(size_t, unsigned)>& task, Alongside&& alongside)
    {
        Start(count, task);
        try {
            alongside();
        } catch (...) {
            try {
                Wait();
            } catch (...) { // the first exception is the one that goes on
            }
            throw;
        }
        Wait();
    }
    // The threads in all, the caller's included.
    unsigned Size() const { return Wanted; }

private:
    // Start hands the tasks to the other threads and returns; Wait takes
    // the caller's share of what is left and returns when all are done.
    void Start(size_t count, const std::function<void(size_t, unsigned)>& task);
    void Wait();
    void Serve(unsigned thread);
    // Runs tasks until none is left to take.
    void Take(unsigned thread);

    std::mutex Lock;
    std::condition_variable Wake, Done;
    const unsigned Wanted;
    std::vector<std::thread> Threads;
    const std::function<void(size_t, unsigned)>* Task = nullptr;
    size_t Count = 0;
    // Tasks are taken without the lock, for they can be many and short.
    std::atomic<size_t> Next{0};
    unsigned Busy = 0; // threads inside Take, the caller's included
    unsigned long Round = 0;
    bool Shared = false; // the tasks are the other threads' too
    bool Stopping = false;
    std::exception_ptr Error;
};

} // namespace hiromoji
