// A few threads that share the tasks of one call: the readings of -e over
// one block spread over the processors while the caller waits.
#pragma once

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
    explicit Workers(unsigned threads);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // task(0) .. task(count - 1), each once, in any order and on any of the
    // threads; returns when all are done, rethrowing the first exception.
    void Run(size_t count, const std::function<void(size_t)>& task);

private:
    void Serve();
    // Runs tasks until none is left to take.
    void Take(std::unique_lock<std::mutex>& lock);

    std::mutex Lock;
    std::condition_variable Wake, Done;
    std::vector<std::thread> Threads;
    const std::function<void(size_t)>* Task = nullptr;
    size_t Count = 0, Next = 0, Finished = 0;
    unsigned long Round = 0;
    bool Stopping = false;
    std::exception_ptr Error;
};

} // namespace hiromoji
