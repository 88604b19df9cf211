#include "Mapping.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

namespace hiromoji {

namespace {

// The windows mapped now, for the handler to tell our faults from others.
// A window's owner fills Start and End after it is mapped and clears them
// before it is unmapped; a fault in it can only come in between.
struct WindowSlot {
    std::atomic<bool> Taken{false};
    std::atomic<uintptr_t> Start{0}, End{0};
    std::atomic<bool> Faulted{false};
};

constexpr int SlotCount = 64;
WindowSlot Slots[SlotCount];
struct sigaction Previous {};
uintptr_t Page = 4096;

// Async-signal-safe: atomics and system calls only (mmap is one on Linux).
void OnBus(int signal, siginfo_t* info, void* context)
{
    int saved = errno;
    uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    if (info->si_code > 0) { // a fault, not a signal that someone sent
        for (WindowSlot& slot : Slots) {
            uintptr_t start = slot.Start.load(std::memory_order_acquire);
            uintptr_t end = slot.End.load(std::memory_order_acquire);
            if (at < start || at >= end)
                continue;
            // What is gone from the file is gone to its end: zeros from this
            // page to the window's end, and the access is made again.
            uintptr_t page = at & ~(Page - 1);
            void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros != MAP_FAILED) {
                slot.Faulted.store(true, std::memory_order_release);
                errno = saved;
                return;
            }
        }
    }
    // Not ours: the process goes on as it would without this handler, which
    // for a fault is ended by it when the access is made again.
    if ((Previous.sa_flags & SA_SIGINFO) != 0 && Previous.sa_sigaction != nullptr) {
        errno = saved;
        Previous.sa_sigaction(signal, info, context);
        return;
    }
    ::sigaction(SIGBUS, &Previous, nullptr);
    if (info->si_code <= 0)
        ::raise(signal);
    errno = saved;
}

bool InstallGuard()
{
    long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || (page & (page - 1)) != 0)
        return false;
    Page = static_cast<uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = OnBus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &Previous) == 0;
}

bool GuardInPlace()
{
    static const bool installed = InstallGuard();
    return installed;
}

} // namespace

MappedWindow::MappedWindow()
{
    if (!GuardInPlace())
        return;
    for (int i = 0; i < SlotCount; ++i) {
        bool free = false;
        if (Slots[i].Taken.compare_exchange_strong(free, true)) {
            Slot = i;
            return;
        }
    }
}

MappedWindow::~MappedWindow()
{
    Unmap();
    if (Slot >= 0)
        Slots[Slot].Taken.store(false);
}

bool MappedWindow::Map(int fd, uint64_t offset, size_t n)
{
    Unmap();
    if (Slot < 0 || n == 0 || offset % Page != 0) {
        errno = EINVAL;
        return false;
    }
    void* address = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
    if (address == MAP_FAILED)
        return false;
    Address = address;
    Length = n;
    WindowSlot& slot = Slots[Slot];
    slot.Faulted.store(false, std::memory_order_relaxed);
    slot.Start.store(reinterpret_cast<uintptr_t>(address), std::memory_order_release);
    slot.End.store(reinterpret_cast<uintptr_t>(address) + n, std::memory_order_release);
    return true;
}

void MappedWindow::Unmap()
{
    if (Address == nullptr)
        return;
    WindowSlot& slot = Slots[Slot];
    slot.End.store(0, std::memory_order_release);
    slot.Start.store(0, std::memory_order_release);
    // Nothing to report: the pages were only read, and the range is ours.
    (void)::munmap(Address, Length);
    Address = nullptr;
    Length = 0;
}

bool MappedWindow::Faulted() const
{
    return Slot >= 0 && Slots[Slot].Faulted.load(std::memory_order_acquire);
}

size_t MappedWindow::PageSize()
{
    return GuardInPlace() ? Page : 0;
}

} // namespace hiromoji
