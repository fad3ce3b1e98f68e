#pragma once
// The desktop the chat program runs on in these tests, private to the test
// program: an X server of its own (Xvfb, so no other test's window lies over
// ours), a session bus of its own, and on that bus a desktop shell that
// owns org.kde.StatusNotifierWatcher (items register with it) and
// org.gnome.SessionManager (clients register with it and are told when the
// session ends). The shell's bus side runs on a thread of its own.

#include <condition_variable>
#include <gio/gio.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace chattest {

class TestDesktop {
public:
    TestDesktop();
    ~TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    bool Ready() const { return FReady; }
    const std::string& Error() const { return FError; }
    // ":N" of the private X server.
    const std::string& Display() const { return FDisplay; }
    const std::string& BusAddress() const { return FBusAddress; }

    // Bus names of the items that registered with the watcher, in order.
    std::vector<std::string> RegisteredItems();
    // Waits until an item of the process registered (its name holds
    // "-<pid>-"); empty when none did in time.
    std::string WaitForItem(int pid, int timeoutMs);

    // Object paths handed to session clients, and the answers they gave.
    std::vector<std::string> SessionClients();
    int EndSessionResponses();
    // Emits EndSession to a registered client.
    void EndSession(const std::string& clientPath);

    // A connection of the test's own for calling into the program.
    GDBusConnection* Connection() const { return FCallConnection; }

private:
    bool StartX();
    bool StartBus();
    void ShellThread();

    bool FReady = false;
    std::string FError;
    std::string FDisplay;
    std::string FBusAddress;
    int FXPid = 0;
    int FBusPid = 0;
    GDBusConnection* FCallConnection = nullptr;

    std::thread FThread;
    GMainContext* FContext = nullptr;
    GMainLoop* FLoop = nullptr;
    GDBusConnection* FShellConnection = nullptr;

    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FShellUp = false;
    std::vector<std::string> FItems;
    std::vector<std::string> FClients;
    int FResponses = 0;

    friend struct ShellGlue;
};

} // namespace chattest
