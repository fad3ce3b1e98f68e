// Threads handing work to the main thread, and timers on the main loop.
#include "ui/Application.h"
#include "ui/Thread.h"
#include "ui/Timer.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace ui;
using namespace std::chrono_literals;

namespace {

class Worker : public TThread {
public:
    explicit Worker(std::function<void(Worker*)> body) : body_(std::move(body)) {}
    // The destructor asks the body to stop, then joins only a thread that was started and has not
    // yet finished, so body_ and everything it refers to is still alive while a running body winds
    // down.
    ~Worker() override {
        Terminate();
        if (Started() && !Finished())
            WaitFor();
    }
    using TThread::Queue;
    using TThread::Synchronize;

protected:
    // Passes this so the body can reach Synchronize, Queue, Terminated and ReturnValue on its own
    // thread object.
    void Execute() override { body_(this); }

private:
    std::function<void(Worker*)> body_;
};

// Runs the main loop until pred holds or the time is up.
template <class P> bool PumpUntil(P pred, std::chrono::milliseconds limit = 5000ms) {
    // The deadline comes from steady_clock, so clock adjustments cannot stretch or cut the wait;
    // with the default 5000 ms, a predicate that never holds returns false after about five
    // seconds.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The predicate is checked before any pumping, so one that already holds returns true without
    // calling ProcessMessages.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // ProcessMessages runs queued calls and due timers on this main thread; the 1 ms sleep
        // keeps the loop from spinning while nothing is due.
        Application->ProcessMessages();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Thread, SynchronizeFromSeveralThreadsWhileTheMainThreadWaitsInWaitFor) {
    const auto mainId = std::this_thread::get_id();
    // A plain int is enough only because every Synchronize lambda runs on the main thread; offMain
    // turns a lambda running anywhere else into a test failure.
    int counter = 0; // touched only on the main thread
    bool offMain = false;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < 4; ++t) {
        workers.push_back(std::make_unique<Worker>([&](Worker* w) {
            for (int i = 0; i < 50; ++i)
                w->Synchronize([&] {
                    if (std::this_thread::get_id() != mainId)
                        offMain = true;
                    ++counter;
                });
        }));
    }
    for (auto& w : workers)
        w->Start();
    for (auto& w : workers)
        w->WaitFor(); // serves the other threads' requests too
    // 4 workers times 50 calls gives 200; a lost or doubled Synchronize call changes the count.
    EXPECT_EQ(counter, 200);
    EXPECT_FALSE(offMain);
}

// The throw happens inside a Synchronize lambda on the main thread, yet the test expects it to end
// up in the worker's FatalException, an exception_ptr that is rethrown here to read its message.
TEST(Thread, ExceptionsComeBackToTheirThread) {
    std::string seen;
    Worker w(
        [&](Worker* self) { self->Synchronize([] { throw Exception("from the main thread"); }); });
    w.Start();
    w.WaitFor();
    // ASSERT stops the test before std::rethrow_exception is reached with a null pointer, which is
    // undefined.
    ASSERT_TRUE(w.FatalException());
    try {
        std::rethrow_exception(w.FatalException());
    } catch (const Exception& e) {
        seen = e.Message();
    }
    EXPECT_EQ(seen, "from the main thread");
}

TEST(Thread, QueueRunsLaterOnTheMainLoopAndOnTerminateOnTheMainThread) {
    const auto mainId = std::this_thread::get_id();
    std::atomic<int> queued{0};
    bool terminateOnMain = false;
    Worker w([&](Worker* self) {
        // The lambda adds 1 on the main thread and 100 anywhere else, so a total of exactly 1
        // proves it ran once, on the main thread.
        self->Queue([&] { queued = queued + (std::this_thread::get_id() == mainId ? 1 : 100); });
        self->ReturnValue = 42;
    });
    w.OnTerminate = [&](TObject* s) {
        terminateOnMain = std::this_thread::get_id() == mainId && s == &w;
    };
    w.Start();
    // WaitFor hands back the ReturnValue the body set, 42.
    EXPECT_EQ(w.WaitFor(), 42);
    // Queue does not block the worker, so the queued call is only run when the main loop is pumped
    // after WaitFor.
    EXPECT_TRUE(PumpUntil([&] { return queued.load() != 0; }));
    EXPECT_EQ(queued.load(), 1);
    EXPECT_TRUE(terminateOnMain);
    // A thread that has already run cannot be started again.
    EXPECT_THROW(w.Start(), EThread);
}

TEST(Thread, TerminatedIsSeenByExecuteAndSelfFreeingThreadsGo) {
    std::atomic<bool> sawTerminate{false}, running{false};
    {
        Worker w([&](Worker* self) {
            running = true;
            while (!self->Terminated())
                std::this_thread::sleep_for(1ms);
            sawTerminate = true;
        });
        w.Start();
        // Waits until the body is inside its polling loop, so Terminate is tested on a running
        // thread rather than on one not yet started.
        while (!running)
            std::this_thread::sleep_for(1ms);
        w.Terminate();
        w.WaitFor();
    }
    EXPECT_TRUE(sawTerminate);
    // Terminated before it ran: Execute is skipped, as in the VCL.
    bool executed = false;
    {
        Worker w([&](Worker*) { executed = true; });
        w.Terminate();
        w.Start();
        w.WaitFor();
    }
    EXPECT_FALSE(executed);

    std::atomic<bool> ran{false};
    TThread* t = TThread::CreateAnonymousThread([&] { ran = true; });
    // The self-freeing thread is never touched again after Start; completion is observed only
    // through ran.
    EXPECT_THROW(t->WaitFor(), EThread); // it frees itself: nothing to wait for
    t->Start();
    EXPECT_TRUE(PumpUntil([&] { return ran.load(); }));
    std::this_thread::sleep_for(50ms); // lets it free itself (checked by the leak checker)
}

TEST(Timer, FiresInsideProcessMessagesAtItsInterval) {
    TTimer timer(nullptr);
    timer.SetInterval(10);
    int fired = 0;
    timer.OnTimer = [&](TObject* s) {
        EXPECT_EQ(s, &timer);
        ++fired;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(PumpUntil([&] { return fired >= 3; }));
    // Three firings at 10 ms need about 30 ms; 25 ms leaves slack for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
    timer.SetEnabled(false);
    const int before = fired;
    // 30 ms covers three intervals, so a disabled timer that still fired would show up here.
    std::this_thread::sleep_for(30ms);
    Application->ProcessMessages();
    EXPECT_EQ(fired, before);
    timer.SetEnabled(true);
    EXPECT_TRUE(PumpUntil([&] { return fired > before; }));
}

TEST(Timer, IntervalZeroStopsAndAHandlerMayFreeItsTimer) {
    auto* timer = new TTimer(nullptr);
    timer->SetInterval(0);
    int fired = 0;
    timer->OnTimer = [&](TObject*) { ++fired; };
    // 20 ms of waiting plus a pump shows that interval 0 alone keeps the timer silent; setting 5
    // afterwards starts it.
    std::this_thread::sleep_for(20ms);
    Application->ProcessMessages();
    EXPECT_EQ(fired, 0);
    timer->SetInterval(5);
    timer->OnTimer = [&](TObject*) {
        ++fired;
        // The timer is deleted from inside its own handler, so the timer code must not touch the
        // object after OnTimer returns; fired staying at 1 proves nothing runs again.
        delete timer; // a one-shot that cleans up after itself
        timer = nullptr;
    };
    EXPECT_TRUE(PumpUntil([&] { return timer == nullptr; }));
    std::this_thread::sleep_for(20ms);
    Application->ProcessMessages();
    EXPECT_EQ(fired, 1);
}

TEST(Timer, TimersOwnedByAComponentGoWithIt) {
    int fired = 0;
    {
        TComponent owner(nullptr);
        auto* t = new TTimer(&owner);
        t->SetInterval(1);
        t->OnTimer = [&](TObject*) { ++fired; };
    }
    std::this_thread::sleep_for(10ms);
    Application->ProcessMessages();
    // The owner's destructor deleted t; a surviving 1 ms timer would have fired several times in
    // 10 ms.
    EXPECT_EQ(fired, 0);
}

TEST(Timer, ExceptionsInHandlersGoToTheApplication) {
    std::string seen;
    Application->OnException = [&](TObject*, const std::exception& e) { seen = e.what(); };
    TTimer timer(nullptr);
    timer.SetInterval(1);
    timer.OnTimer = [&](TObject*) {
        // Disabling before the throw limits the test to a single exception reaching OnException.
        timer.SetEnabled(false);
        throw Exception("Type not supported.");
    };
    EXPECT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, "Type not supported.");
    // Application is global, so the handler is cleared before later tests run.
    Application->OnException = nullptr;
}

} // namespace
