// Messages to window handles: posted and sent within the process, from
// another thread, and from another process through the window's socket.
#include "UiFixture.h"
#include "support/TestSupport.h"
#include "ui/Internal.h"
#include "ui/Messages.h"
#include "ui/Thread.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace ui;
using namespace uitest;

namespace {

// The cross-process test passes this number to the helper as the decimal text "1124", so the
// handler registered under this constant only runs if the two agree.
constexpr UINT WM_SECOND_INSTANCE = WM_USER + 100; // 1124

// Runs the helper on another thread while this (main) thread keeps its loop
// going, so the helper's send can be answered.
test::RunResult RunHelperPumping(const std::vector<std::string>& argv) {
    // Atomic because the worker thread sets it while the main thread reads it inside PumpUntil.
    std::atomic<bool> done{false};
    test::RunResult r;
    // r is written on the worker thread and read only after join, so the join orders the write
    // before the return.
    std::thread t([&] {
        r = test::Run(argv, {}, {}, 20000);
        done = true;
    });
    // The main thread must keep pumping here, or a send from the helper could not be answered; the
    // join below waits for the thread whether or not the pump timed out.
    PumpUntil([&] { return done.load(); }, 20000);
    t.join();
    return r;
}

// The "0x" prefix matters: the helper parses the handle with strtoull base 0, which reads it as
// hexadecimal.
std::string Hex(HWND h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(h));
    return buf;
}

TEST(Messages, HandlesNameTheProcessAndAreUnique) {
    REQUIRE_DISPLAY();
    TForm a(nullptr), b(nullptr);
    EXPECT_NE(a.Handle(), 0u);
    EXPECT_NE(a.Handle(), b.Handle());
    EXPECT_EQ(GetWindowProcessId(a.Handle()), static_cast<uint32_t>(::getpid()));
    EXPECT_TRUE(IsWindow(a.Handle()));
    HWND gone;
    {
        TForm c(nullptr);
        gone = c.Handle();
    }
    // Destroying c at the end of its scope must make its handle invalid, so a post fails and a
    // send returns 0 instead of reaching a freed form.
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_FALSE(PostMessage(gone, WM_USER));
    EXPECT_EQ(SendMessage(gone, WM_USER), 0);
}

TEST(Messages, PostedMessagesRunOnTheMainLoopAndSentOnesAtOnce) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    std::vector<std::string> log;
    f.SetMessageHandler(WM_USER + 1, [&](TMessage& m) {
        log.push_back("got " + std::to_string(m.WParam) + "," + std::to_string(m.LParam));
        m.Result = 99;
    });
    // A post only queues the message, so the handler has not run until the loop is pumped.
    EXPECT_TRUE(PostMessage(f.Handle(), WM_USER + 1, 1, 2));
    EXPECT_TRUE(log.empty()); // not yet
    // A send runs the handler at once and returns its m.Result, so log holds only the "3,-4" entry
    // while the posted one is still queued.
    EXPECT_EQ(SendMessage(f.Handle(), WM_USER + 1, 3, -4), 99);
    ASSERT_EQ(log.size(), 1u);
    // Pumping then delivers the posted message, which lands second: log[1] is "got 1,2".
    EXPECT_TRUE(PumpUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log[1], "got 1,2");

    // From another thread the send waits for the main thread, which may be
    // waiting for that very thread.
    struct Sender : TThread {
        HWND h;
        LRESULT r = 0;
        explicit Sender(HWND hh) : h(hh) {}
        void Execute() override { r = SendMessage(h, WM_USER + 1, 7, 8); }
    } sender(f.Handle());
    sender.Start();
    // The main thread blocks here while Sender's send needs the main thread to run the handler;
    // finishing with r == 99 shows the pending send is handled during WaitFor.
    sender.WaitFor();
    EXPECT_EQ(sender.r, 99);
    EXPECT_EQ(log.back(), "got 7,8");
}

TEST(Messages, Message1124FromAnotherProcessReachesTheFormsHandler) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    int calls = 0;
    WPARAM w = 0;
    LPARAM l = 0;
    f.SetMessageHandler(WM_SECOND_INSTANCE, [&](TMessage& m) {
        ++calls;
        w = m.WParam;
        l = m.LParam;
        m.Result = 77;
    });
    const HWND h = f.Handle();
    // The helper always sends wParam 5 and lParam -6 and prints the answer with a newline, hence
    // "77\n", w == 5 and l == -6.
    auto r = RunHelperPumping({UI_TEST_HELPER, "send", Hex(h), "1124", "5000"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "77\n");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(l, -6);

    // The helper's post carries wParam 5 and lParam 6; pumping until the second call lets the
    // handler store l = 6.
    r = RunHelperPumping({UI_TEST_HELPER, "post", Hex(h), "1124"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(PumpUntil([&] { return calls == 2; }));
    EXPECT_EQ(l, 6);

    // The window's socket is the user's only.
    const std::string sock = detail::WindowSocketPath(h);
    struct stat st {};
    ASSERT_EQ(::stat(sock.c_str(), &st), 0) << sock;
    // Masking with 0077 leaves only group and other bits, which must all be clear; the parent
    // directory must be exactly 0700.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    ASSERT_EQ(::stat(std::filesystem::path(sock).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Messages, ASendToAnotherProcessEndsWhenTheWindowIsGoneOrHangs) {
    REQUIRE_DISPLAY();
    HWND gone;
    {
        TForm f(nullptr);
        gone = f.Handle();
        EXPECT_TRUE(std::filesystem::exists(detail::WindowSocketPath(gone)));
    }
    // Destroying the form removes its socket file, so a send to it fails without waiting: exit 1
    // well inside 3 s although 5000 ms were allowed.
    EXPECT_FALSE(std::filesystem::exists(detail::WindowSocketPath(gone)));
    auto t0 = std::chrono::steady_clock::now();
    auto r = test::Run({UI_TEST_HELPER, "send", Hex(gone), "1124", "5000"}, {}, {}, 20000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

    // This process does not run its loop while the helper waits: the helper
    // gives up after its time limit instead of hanging.
    TForm f(nullptr);
    f.SetMessageHandler(WM_SECOND_INSTANCE, [](TMessage& m) { m.Result = 1; });
    t0 = std::chrono::steady_clock::now();
    // test::Run blocks this thread without pumping, so the handler cannot run; the helper's 300 ms
    // limit ends it with exit 1, which the checks bound to at least 250 ms and under 5 s.
    r = test::Run({UI_TEST_HELPER, "send", Hex(f.Handle()), "1124", "300"}, {}, {}, 20000);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(5));
    // The abandoned request is answered into the void without harm.
    Settle(50);
    EXPECT_TRUE(IsWindow(f.Handle()));
}

TEST(Messages, GarbageOnTheSocketIsDropped) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    int calls = 0;
    f.SetMessageHandler(WM_SECOND_INSTANCE, [&](TMessage&) { ++calls; });
    const std::string path = detail::WindowSocketPath(f.Handle());
    std::atomic<bool> done{false};
    std::thread t([&] {
        // On a thread so the main thread can pump and let the window's socket answer; 40 'x' bytes
        // are not a valid request, and read waits for a reply or for the connection to close.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const std::string junk(40, 'x');
            (void)!::write(fd, junk.data(), junk.size());
            char reply[16];
            (void)!::read(fd, reply, sizeof reply);
        }
        ::close(fd);
        done = true;
    });
    PumpUntil([&] { return done.load(); }, 5000);
    t.join();
    EXPECT_EQ(calls, 0);
    // A valid send after the garbage must still reach the handler, showing the socket keeps
    // serving after dropping a bad connection.
    auto r = RunHelperPumping({UI_TEST_HELPER, "send", Hex(f.Handle()), "1124", "5000"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(calls, 1);
}

} // namespace
