/*
 * Implements TThread and the handing of work from worker threads to the main thread. Synchronize,
 * Queue and ForceQueue put SyncItems on one shared queue guarded by a mutex. Enqueue wakes the
 * GLib main loop, and CheckSynchronize drains the queue on the main thread, marking each item
 * done. One condition variable signals both finished items and finished threads (FFinished). On
 * the main thread, WaitFor keeps draining the queue while it waits, so a worker blocked in
 * Synchronize can still complete.
 */
#include "ui/Thread.h"

#include "ui/Internal.h"

#include <chrono>
#include <deque>
#include <glib.h>
#include <memory>

namespace ui {

namespace {

// Only items with wait set keep their exception in error, so it can be rethrown on the waiting
// thread. Exceptions from other items go to the application's handler.
struct SyncItem {
    TThreadMethod method;
    bool wait = false;
    bool done = false;
    std::exception_ptr error;
};

// Never freed: threads may still hand over work while the process exits.
struct SyncState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<SyncItem>> queue;
};
SyncState& S() {
    static SyncState* s = new SyncState;
    return *s;
}

// Run sets this for the thread it runs. The destructor and WaitFor use it to recognise a thread
// acting on its own object.
thread_local TThread* tCurrentThread = nullptr;

void Enqueue(const std::shared_ptr<SyncItem>& item) {
    {
        std::lock_guard lock(S().mutex);
        S().queue.push_back(item);
    }
    S().cv.notify_all();
    // Wakes the main loop; the request may already be served by a WaitFor.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer) -> gboolean {
            TThread::CheckSynchronize();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

class TAnonymousThread : public TThread {
public:
    explicit TAnonymousThread(std::function<void()> proc) : FProc(std::move(proc)) {
        // Run deletes the object once Proc returns. The caller only starts it, and WaitFor refuses
        // it.
        FreeOnTerminate = true;
    }

protected:
    void Execute() override { FProc(); }

private:
    std::function<void()> FProc;
};

std::mutex gStartMutex;

} // namespace

bool TThread::IsMainThread() {
    return detail::IsMainThread();
}

// On any other thread it returns false without touching the queue. Items are popped one at a time
// and run with the lock released, so a method may enqueue more work, which runs in the same pass.
bool TThread::CheckSynchronize() {
    if (!detail::IsMainThread())
        return false;
    bool ran = false;
    for (;;) {
        std::shared_ptr<SyncItem> item;
        {
            std::lock_guard lock(S().mutex);
            if (S().queue.empty())
                break;
            item = S().queue.front();
            S().queue.pop_front();
        }
        ran = true;
        try {
            item->method();
        } catch (...) {
            if (item->wait)
                item->error = std::current_exception();
            else
                detail::HandleCurrentException(nullptr);
        }
        {
            std::lock_guard lock(S().mutex);
            // Setting done under the mutex means a waiter testing its predicate cannot miss the
            // following notify.
            item->done = true;
        }
        S().cv.notify_all();
    }
    return ran;
}

void TThread::Synchronize(TThread*, const TThreadMethod& Method) {
    if (!Method)
        return;
    // On the main thread the method runs at once. Queueing it and waiting would block the only
    // thread that drains the queue.
    if (detail::IsMainThread()) {
        Method();
        return;
    }
    auto item = std::make_shared<SyncItem>();
    item->method = Method;
    item->wait = true;
    Enqueue(item);
    std::unique_lock lock(S().mutex);
    // All waiters share the condition variable. Each one wakes on notify_all and rechecks only its
    // own item.
    S().cv.wait(lock, [&] { return item->done; });
    if (item->error)
        std::rethrow_exception(item->error);
}

void TThread::Queue(TThread* AThread, const TThreadMethod& Method) {
    if (!Method)
        return;
    // Queue runs the method immediately on the main thread, whereas ForceQueue always defers it.
    if (detail::IsMainThread()) {
        Method();
        return;
    }
    ForceQueue(AThread, Method);
}

void TThread::ForceQueue(TThread*, const TThreadMethod& Method) {
    if (!Method)
        return;
    auto item = std::make_shared<SyncItem>();
    item->method = Method;
    Enqueue(item);
}

TThread* TThread::CreateAnonymousThread(std::function<void()> Proc) {
    return new TAnonymousThread(std::move(Proc));
}

void TThread::Sleep(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TThread::TThread() = default;

TThread::~TThread() {
    if (tCurrentThread == this) {
        // Freed by its own thread (FreeOnTerminate): nobody joins it.
        if (FThread.joinable())
            FThread.detach();
        return;
    }
    // A started but unfinished thread destroyed from outside is asked to stop and then waited for.
    // FreeOnTerminate is cleared for the call only because WaitFor rejects self-freeing threads.
    if (FStarted && !FFinished) {
        Terminate();
        const bool self = FreeOnTerminate;
        FreeOnTerminate = false;
        WaitFor();
        FreeOnTerminate = self;
    }
    if (FThread.joinable())
        FThread.join();
}

void TThread::Start() {
    if (FStarted)
        throw EThread("Cannot call Start on a running or terminated thread");
    FStarted = true;
    // Held while FThread and FThreadId are stored. Run takes the same lock first, so the new
    // thread cannot go on before those fields are written.
    std::lock_guard lock(gStartMutex);
    FThread = std::thread([this] { Run(); });
    FThreadId = FThread.get_id();
}

void TThread::Terminate() {
    FTerminated = true;
}

void TThread::Run() {
    {
        std::lock_guard lock(gStartMutex); // Start has stored the thread object
    }
    tCurrentThread = this;
    try {
        // A thread terminated before it runs skips Execute but still calls DoTerminate.
        if (!FTerminated)
            Execute();
    } catch (...) {
        FFatalException = std::current_exception();
    }
    try {
        DoTerminate();
    } catch (...) {
        if (!FFatalException)
            FFatalException = std::current_exception();
    }
    // Read before FFinished is published, because after that another thread may destroy the
    // object.
    const bool freeSelf = FreeOnTerminate;
    {
        std::lock_guard lock(S().mutex);
        FFinished = true;
    }
    S().cv.notify_all();
    g_main_context_wakeup(nullptr);
    if (freeSelf)
        delete this;
    tCurrentThread = nullptr;
}

void TThread::DoTerminate() {
    // OnTerminate runs on the main thread. An exception from it is rethrown here and recorded in
    // Run unless Execute already failed.
    if (OnTerminate)
        Synchronize(this, [this] { OnTerminate(this); });
}

int TThread::WaitFor() {
    if (FreeOnTerminate)
        throw EThread("Cannot call WaitFor on a thread that frees itself");
    if (!FStarted)
        throw EThread("Cannot call WaitFor on a thread that was not started");
    if (tCurrentThread == this)
        throw EThread("A thread cannot wait for itself");
    // The main thread alternates between running queued work and waiting up to 100 ms for the
    // thread to finish or for new work to arrive.
    if (detail::IsMainThread()) {
        for (;;) {
            CheckSynchronize();
            std::unique_lock lock(S().mutex);
            if (FFinished)
                break;
            S().cv.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return FFinished.load() || !S().queue.empty(); });
            if (FFinished && S().queue.empty())
                break;
        }
    } else {
        std::unique_lock lock(S().mutex);
        S().cv.wait(lock, [&] { return FFinished.load(); });
    }
    if (FThread.joinable())
        FThread.join();
    return ReturnValue;
}

namespace detail {

// Blocks until f has run on the main thread, rethrowing any exception it raised.
void RunOnMainThread(const std::function<void()>& f) {
    TThread::Synchronize(nullptr, f);
}

} // namespace detail

} // namespace ui
