// The writers under the run: the sink that writes on a thread of its own.
#include "hiromoji/TextWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <random>
#include <string>
#include <thread>

using namespace hiromoji;

namespace {

// Keeps what it is given and where; fails its FailAt-th write (from 0).
class RecordingSink final : public ByteSink {
public:
    int Write(const uint8_t* data, size_t n) override
    {
        std::lock_guard guard(Lock);
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        SignalsTaken = SignalsTaken || sigismember(&mask, SIGINT) == 0;
        OnCaller = OnCaller || std::this_thread::get_id() == Caller;
        if (Writes++ == FailAt)
            return ENOSPC;
        Bytes.append(reinterpret_cast<const char*>(data), n);
        return 0;
    }
    std::mutex Lock;
    std::string Bytes;
    int Writes = 0, FailAt = -1;
    bool OnCaller = false, SignalsTaken = false;
    std::thread::id Caller = std::this_thread::get_id();
};

std::string RandomBytes(std::mt19937_64& random, size_t n)
{
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Writes of every size, below, at and past the buffer's: every byte arrives
// in order, on the writer's thread, which takes no signal.
TEST(BackgroundSinkTest, PassesEveryByteInOrderOnItsOwnThread)
{
    for (size_t capacity : {size_t(1), size_t(64), size_t(4096)}) {
        RecordingSink target;
        std::mt19937_64 random(capacity);
        std::string sent;
        {
            BackgroundSink sink(target, capacity);
            for (int i = 0; i < 500; ++i) {
                std::string piece = RandomBytes(random, random() % (3 * capacity + 2));
                ASSERT_EQ(sink.Write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), 0);
                sent += piece;
            }
            EXPECT_EQ(sink.Finish(), 0);
            EXPECT_EQ(sink.Finish(), 0);
        }
        EXPECT_TRUE(target.Bytes == sent) << capacity;
        EXPECT_FALSE(target.OnCaller) << capacity;
        EXPECT_FALSE(target.SignalsTaken) << capacity;
    }
}

// A failed write comes back from a later Write or from Finish, and nothing
// after it is written: the output keeps just what was written before.
TEST(BackgroundSinkTest, AFailureComesBackAndStopsTheWrites)
{
    for (int failAt : {0, 3}) {
        RecordingSink target;
        target.FailAt = failAt;
        BackgroundSink sink(target, 10);
        std::string piece(10, 'w');
        int first = 0, writes = 0;
        for (; writes < 100 && first == 0; ++writes)
            first = sink.Write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        EXPECT_EQ(first, ENOSPC) << failAt;
        EXPECT_LE(writes, failAt + 3) << failAt;
        EXPECT_EQ(sink.Write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), ENOSPC);
        EXPECT_EQ(sink.Finish(), ENOSPC) << failAt;
        EXPECT_EQ(target.Writes, failAt + 1) << failAt;
        EXPECT_EQ(target.Bytes, std::string(10 * failAt, 'w')) << failAt;
    }
}

// What is held when the sink ends is written out without a Finish.
TEST(BackgroundSinkTest, EndingWritesWhatIsHeld)
{
    RecordingSink target;
    {
        BackgroundSink sink(target, 1 << 20);
        ASSERT_EQ(sink.Write(reinterpret_cast<const uint8_t*>("held"), 4), 0);
    }
    EXPECT_EQ(target.Bytes, "held");
}

} // namespace
