#pragma once
// Threads in the VCL's shape. Work that touches controls goes to the main
// thread with Synchronize (runs there and waits) or Queue (runs there later).
// The main thread serves those requests from its main loop and also while it
// waits in WaitFor, so a thread that synchronizes while the main thread waits
// for it does not deadlock.

#include "ui/Classes.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace ui {

using TThreadMethod = std::function<void()>;

class EThread : public Exception {
    using Exception::Exception;
};

class TThread : public TObject {
public:
    // Threads are created suspended; Start runs Execute. (A C++ base class
    // cannot start a thread before the derived class is constructed.)
    TThread();
    // Terminates and waits for a thread that still runs. A derived class
    // whose Execute uses its own members must stop the thread in its own
    // destructor (Terminate(); WaitFor();) before those members go.
    ~TThread() override;
    std::string ClassName() const override { return "TThread"; }

    void Start();
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    bool Finished() const { return FFinished.load(); }
    bool Started() const { return FStarted; }
    // Waits until Execute has returned (serving Synchronize and Queue on the
    // main thread meanwhile); returns ReturnValue. Throws EThread for a
    // thread that frees itself or was never started.
    int WaitFor();

    bool FreeOnTerminate = false;
    int ReturnValue = 0;
    // The exception that ended Execute, if any.
    std::exception_ptr FatalException() const { return FFatalException; }
    std::thread::id ThreadID() const { return FThreadId; }
    // Runs on the main thread after Execute, before the thread ends.
    TNotifyEvent OnTerminate;

    // Runs Method on the main thread and waits; an exception it throws is
    // thrown again here. From the main thread Method runs at once.
    static void Synchronize(TThread* AThread, const TThreadMethod& Method);
    // Runs Method on the main thread later; from the main thread at once.
    static void Queue(TThread* AThread, const TThreadMethod& Method);
    // Queues even from the main thread.
    static void ForceQueue(TThread* AThread, const TThreadMethod& Method);
    // A suspended thread that runs Proc and frees itself.
    static TThread* CreateAnonymousThread(std::function<void()> Proc);
    static void Sleep(unsigned ms);
    // Runs what other threads handed to the main thread; true when it ran something.
    static bool CheckSynchronize();
    static bool IsMainThread();

protected:
    virtual void Execute() = 0;
    void Synchronize(const TThreadMethod& Method) { Synchronize(this, Method); }
    void Queue(const TThreadMethod& Method) { Queue(this, Method); }
    virtual void DoTerminate();

private:
    void Run();
    std::thread FThread;
    std::thread::id FThreadId;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    bool FStarted = false;
    std::exception_ptr FFatalException;
};

} // namespace ui
