// The web view in a GTK window: the demo client from the virtual host,
// navigation results, new windows, scripts, autoplay, creation failures and
// the end of the engine's processes. Needs a display.
#include "SoundBridge.h"
#include "support/TestSupport.h"
#include "webview/Internal.h"
#include "webview/WebView.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace webview;
using Status = CoreWebView2WebErrorStatus;

namespace {

// Host name that MapDemo maps onto bin/source. The .invalid top-level name is reserved and never
// resolves through DNS, so only the folder mapping can answer for it.
constexpr const char* kHost = "murmelchat.invalid";
constexpr const char* kStartUrl = "http://murmelchat.invalid/web/index.html";
// Window and view size in pixels. ZoomDialogsAndBounds expects window.innerWidth to be kWidth at
// zoom 1 and kWidth / 2 = 550 at zoom 2.
constexpr int kWidth = 1100;
constexpr int kHeight = 720;

// Runs the default GLib main context until done returns true or timeoutMs passes, and reports
// which happened. done is checked before each iteration, so a condition that is already true
// returns at once without running the loop.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // g_main_context_iteration blocks while nothing is due. This 10 ms timer gives it something to
    // wake for, so the deadline and done are checked at least that often even when the engine
    // sends no events.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    // Without this removal, every call would leave one more source firing every 10 ms for the rest
    // of the program.
    g_source_remove(tick);
    return ok;
}

// Keeps the main loop running for ms milliseconds so queued events get handled. The outer timeout
// is ms + 1000, so the clock predicate, not the deadline, normally ends the run.
void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    RunUntil([&] { return std::chrono::steady_clock::now() > end; }, ms + 1000);
}

// A port on 127.0.0.1 where nothing listens.
std::uint16_t ClosedPort() {
    // The zeroed address carries port 0, so the kernel picks a free port, and getsockname reads it
    // back. The socket is closed without listen, so connections to that port are refused;
    // FailedNavigationsCarryTheRuntimesStatus expects CannotConnect there.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// A server on 127.0.0.1 that accepts connections and never answers.
class SilentServer {
public:
    // Port 0 lets the kernel choose, and getsockname reads the choice back. With listen and no
    // accept, the kernel completes TCP handshakes up to the backlog of 8, so a navigation here
    // gets a connection and then waits for an answer that never comes.
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 8);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { close(fd_); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow"; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A server on 127.0.0.1 that answers every request with a redirect.
class RedirectServer {
public:
    // Same bind-and-listen steps as SilentServer, plus a thread that serves one connection at a
    // time until accept fails.
    explicit RedirectServer(std::string location) : location_(std::move(location)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 8);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            while (true) {
                // accept returns an error once the destructor shuts the socket down, and that is
                // what ends the thread.
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                char buf[4096];
                (void)!read(c, buf, sizeof buf);
                // Content-Length: 0 and Connection: close mark the reply as complete and the
                // connection as not reused, so every request arrives on a fresh connection through
                // accept.
                const std::string answer = "HTTP/1.1 302 Found\r\nLocation: " + location_ +
                                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)!write(c, answer.data(), answer.size());
                close(c);
            }
        });
    }
    // Order matters here. shutdown wakes the accept blocked in the thread so it returns an error,
    // and only then can join finish; joining first would wait forever.
    ~RedirectServer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    // The server never looks at the path /old; any path gets the same redirect.
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/old"; }

private:
    std::string location_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Screenshots go two parent_path steps above what BinPath returns for an empty name.
fs::path ScreenshotDir() {
    return test::BinPath("").parent_path().parent_path() / "screenshots";
}

class Engine : public ::testing::Test {
protected:
    // gtk_init_check returns false instead of exiting when no display can be opened. A missing
    // display therefore shows as one assertion failure with this message.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    void SetUp() override {
        // MapDemo serves bin/source, so the demo client must be there before any test can load
        // kStartUrl.
        ASSERT_TRUE(fs::exists(test::BinPath("source") / "web" / "index.html"))
            << "the demo client is not in bin/source";
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
        // Screenshot crops the root window at the window's origin, so the window is kept at the
        // top-left corner.
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        // Views are created as children of this container. ZoomDialogsAndBounds checks the view's
        // allocation against the bounds it sets, including a negative y.
        parent = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(window), parent);
        gtk_widget_show_all(window);
        // Lets the window be mapped before a test creates a view inside it.
        Pump(50);
    }

    // Drops the test's own references to the view and controller before the hosts that made them
    // go, then destroys the window. The last Pump lets pending GTK and engine events run before
    // the next test builds a new window.
    void TearDown() override {
        webView.reset();
        controller.reset();
        hosts.clear();
        if (window)
            gtk_widget_destroy(window);
        Pump(50);
    }

    // Creates a host with its view filling the window and records the
    // navigation events of its web view.
    WebViewHost& Create(const std::string& args = "--autoplay-policy=no-user-gesture-required",
                        fs::path folder = {}) {
        // The host is kept on the heap inside hosts, so the returned reference stays valid when
        // later Create calls grow the vector.
        auto host = std::make_unique<WebViewHost>();
        // An empty folder means dir/Browser. AutoplayFollowsTheBrowserArgument passes Browser0 and
        // Browser1 to give each case its own folder.
        host->UserDataFolder = (folder.empty() ? dir.path() / "Browser" : folder).string();
        host->Options.AdditionalBrowserArguments = args;
        // The result slot is shared with the callback, so the callback writes to valid memory even
        // if it runs after this frame has returned.
        auto created = std::make_shared<std::optional<HRESULT>>();
        host->OnCreated = [created](HRESULT hr) { *created = hr; };
        EXPECT_EQ(host->Create(parent), S_OK);
        // Create only starts creation. The state stays Creating until OnCreated runs from the main
        // loop, which RunUntil drives.
        EXPECT_EQ(host->State(), BrowserControlState::Creating);
        EXPECT_TRUE(RunUntil([&] { return created->has_value(); }));
        EXPECT_EQ(created->value_or(E_FAIL), S_OK);
        EXPECT_EQ(host->State(), BrowserControlState::Created);
        EXPECT_EQ(host->LastErrorCode(), S_OK);
        controller = host->Controller();
        webView = host->WebView();
        // Throwing ends the test as a failure; continuing with null pointers would crash the whole
        // test program.
        if (!controller || !webView)
            throw std::runtime_error("no web view");
        EXPECT_EQ(controller->put_Bounds({0, 0, kWidth, kHeight}), S_OK);
        // Both handlers write their tokens into the same variable. Neither is ever removed, so
        // both stay for the life of the web view.
        EventRegistrationToken token = 0;
        webView->add_NavigationStarting(
            [this](CoreWebView2&, CoreWebView2NavigationStartingEventArgs& a) {
                // Every start is recorded. When cancelNext is set, only the next start is
                // cancelled, because the flag is cleared at once.
                starting.push_back(a);
                if (cancelNext) {
                    a.Cancel = true;
                    cancelNext = false;
                }
            },
            &token);
        webView->add_NavigationCompleted(
            [this](CoreWebView2&, CoreWebView2NavigationCompletedEventArgs& a) {
                completed.push_back(a);
            },
            &token);
        hosts.push_back(std::move(host));
        return *hosts.back();
    }

    // Maps kHost to bin/source so that kStartUrl loads the demo client from disk. It needs
    // webView, so it must run after Create.
    void MapDemo() {
        ASSERT_EQ(
            webView->SetVirtualHostNameToFolderMapping(kHost, test::BinPath("source").string(),
                                                       CoreWebView2HostResourceAccessKind::Allow),
            S_OK);
    }

    // Navigates and waits for the navigation's completion.
    CoreWebView2NavigationCompletedEventArgs Load(const std::string& url) {
        // Load waits for the completion count to grow, not for a particular navigation id, so any
        // completion ends the wait.
        const std::size_t before = completed.size();
        EXPECT_EQ(webView->Navigate(url), S_OK);
        EXPECT_TRUE(RunUntil([&] { return completed.size() > before; })) << url;
        // With no completion at all, a default-built args value is returned, so later checks fail
        // instead of reading an empty vector.
        return completed.empty() ? CoreWebView2NavigationCompletedEventArgs{} : completed.back();
    }

    // Runs script in the page and returns the JSON text of its result, for example 2 for 1 + 1, or
    // a string in double quotes. On timeout the empty string comes back. When code is given, it
    // receives the HRESULT the callback reported.
    std::string Eval(const std::string& script, HRESULT* code = nullptr) {
        struct Result {
            bool done = false;
            HRESULT hr = E_FAIL;
            std::string json;
        };
        // The result is shared with the callback as in Create, because the callback may still run
        // after a timed-out Eval has returned.
        auto result = std::make_shared<Result>();
        EXPECT_EQ(webView->ExecuteScript(script,
                                         [result](HRESULT hr, std::string json) {
                                             result->done = true;
                                             result->hr = hr;
                                             result->json = std::move(json);
                                         }),
                  S_OK);
        EXPECT_TRUE(RunUntil([&] { return result->done; }, 10000)) << script;
        if (code)
            *code = result->hr;
        return result->json;
    }

    // Polls a script condition about every 50 ms until it is true or timeoutMs passes. The !!
    // turns any value into a boolean, so the JSON is exactly true or false; a condition that
    // throws yields null and is simply polled again.
    bool WaitForScript(const std::string& condition, int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Each Eval can itself wait up to 10 s, so a page that stops answering can keep this loop
        // running longer than timeoutMs.
        while (std::chrono::steady_clock::now() < deadline) {
            if (Eval("!!(" + condition + ")") == "true")
                return true;
            Pump(50);
        }
        return false;
    }

    // Saves the window's picture as name under ScreenshotDir using ImageMagick's import. The test
    // fails when identify counts 200 colours or fewer in the picture.
    void Screenshot(const std::string& name) {
        fs::create_directories(ScreenshotDir());
        // The whole screen cut to the window (no window manager under Xvfb).
        gtk_window_present(GTK_WINDOW(window));
        Pump(100);
        GdkWindow* gdk = gtk_widget_get_window(window);
        ASSERT_NE(gdk, nullptr);
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        // The crop geometry is WIDTHxHEIGHT+X+Y. With the window at 0,0 and its default size, this
        // is 1100x720+0+0.
        const std::string crop = std::to_string(gtk_widget_get_allocated_width(window)) + "x" +
                                 std::to_string(gtk_widget_get_allocated_height(window)) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
        const auto file = (ScreenshotDir() / name).string();
        const auto r = test::Run(
            {"/usr/bin/import", "-window", "root", "-crop", crop, "+repage", file}, {}, {}, 30000);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // A page that did not reach the screen is one flat colour.
        const auto colours = test::Run({"/usr/bin/identify", "-format", "%k", file}, {}, {}, 30000);
        // %k prints the number of unique colours. If identify prints nothing, atoi gives 0 and the
        // check fails.
        EXPECT_GT(std::atoi(colours.out.c_str()), 200) << name << " looks blank";
    }

    // A temporary folder per test, holding the user data folders and the served sites.
    test::TempDir dir;
    GtkWidget* window = nullptr;
    GtkWidget* parent = nullptr;
    // Owns every host made by Create. controller and webView always belong to the most recent
    // host.
    std::vector<std::unique_ptr<WebViewHost>> hosts;
    std::shared_ptr<CoreWebView2Controller> controller;
    std::shared_ptr<CoreWebView2> webView;
    // Navigation events in arrival order, across all views of the test. Tests clear these lists
    // when they need counts of their own.
    std::vector<CoreWebView2NavigationStartingEventArgs> starting;
    std::vector<CoreWebView2NavigationCompletedEventArgs> completed;
    // Set by a test to cancel the next NavigationStarting; the handler clears it again.
    bool cancelNext = false;
};

TEST_F(Engine, StartPageComesFromTheVirtualHost) {
    Create();
    MapDemo();
    // On success the runtime reports status Unknown together with HTTP 200.
    const auto done = Load(kStartUrl);
    EXPECT_TRUE(done.IsSuccess);
    EXPECT_EQ(done.WebErrorStatus, Status::Unknown);
    EXPECT_EQ(done.HttpStatusCode, 200);
    // Exactly one start, because the virtual-host load does not redirect.
    ASSERT_EQ(starting.size(), 1u);
    EXPECT_EQ(starting[0].Uri, kStartUrl);
    // The shared id ties the start and the end of one navigation together.
    EXPECT_EQ(starting[0].NavigationId, done.NavigationId);

    std::string source;
    EXPECT_EQ(webView->get_Source(&source), S_OK);
    EXPECT_EQ(source, kStartUrl);
    // Eval returns JSON, so a string result comes wrapped in double quotes.
    EXPECT_EQ(Eval("location.href"), std::string("\"") + kStartUrl + "\"");
    EXPECT_EQ(Eval("document.getElementById('client-version').textContent"), "\"2.11.2.0\"");
    EXPECT_EQ(Eval("document.querySelectorAll('#conversation-list .conversation').length"), "5");
    // Stylesheet and script came through the same host.
    EXPECT_EQ(Eval("getComputedStyle(document.getElementById('app')).display"), "\"grid\"");
    EXPECT_EQ(Eval("typeof window.MURMEL_RING_TONE"), "\"string\"");
    std::string title;
    EXPECT_EQ(webView->get_DocumentTitle(&title), S_OK);
    EXPECT_EQ(title, "(2) MurmelChat");

    Pump(300); // let it paint
    Screenshot("webview-demo.png");
    // The simulated contact answers.
    const std::string incoming = Eval("document.querySelectorAll('.message.in').length");
    Eval("window.murmel.send('Hello there')");
    // The count read before sending is pasted into the condition as text, for example length > 3
    // when three incoming messages were shown.
    EXPECT_TRUE(
        WaitForScript("document.querySelectorAll('.message.in').length > " + incoming, 8000));
    Eval("window.murmel.simulateIncomingCall()");
    // Gives the call view time to appear before the screenshot.
    Pump(700);
    Screenshot("webview-demo-call.png");
    // Declines the call this test started.
    Eval("window.murmel.declineCall()");
}

TEST_F(Engine, NavigationsOfEveryKindReportStartAndEnd) {
    Create();
    MapDemo();
    // The program waits for this one to start before it goes on.
    auto done = Load("about:blank");
    EXPECT_TRUE(done.IsSuccess);
    ASSERT_EQ(starting.size(), 1u);
    EXPECT_EQ(starting[0].Uri, "about:blank");
    // An address that does not parse is refused at once with E_INVALIDARG and starts no
    // navigation.
    EXPECT_EQ(webView->Navigate("not an address"), E_INVALIDARG);

    done = Load(kStartUrl);
    EXPECT_TRUE(done.IsSuccess);
    // Cleared so that starting holds only the redirect's events.
    starting.clear();
    // The server redirects every request to kStartUrl, so one Navigate produces two starts.
    RedirectServer redirect(kStartUrl);
    done = Load(redirect.Url());
    EXPECT_TRUE(done.IsSuccess);
    ASSERT_EQ(starting.size(), 2u);
    EXPECT_EQ(starting[0].Uri, redirect.Url());
    EXPECT_FALSE(starting[0].IsRedirected);
    EXPECT_EQ(starting[1].Uri, kStartUrl);
    EXPECT_TRUE(starting[1].IsRedirected);
    // A redirect keeps the navigation id: both starts and the completion carry the first id.
    EXPECT_EQ(starting[1].NavigationId, starting[0].NavigationId);
    EXPECT_EQ(done.NavigationId, starting[0].NavigationId);
    EXPECT_EQ(Eval("location.href"), std::string("\"") + kStartUrl + "\"");

    const std::size_t before = completed.size();
    // Waited for by hand instead of with Load, because Load calls Navigate.
    ASSERT_EQ(webView->NavigateToString("<title>inline</title><p id=p>from a string</p>"), S_OK);
    ASSERT_TRUE(RunUntil([&] { return completed.size() > before; }));
    EXPECT_TRUE(completed.back().IsSuccess);
    EXPECT_EQ(Eval("document.getElementById('p').textContent"), "\"from a string\"");

    const std::size_t beforeReload = completed.size();
    // A reload also ends in a completion event, counted the same way.
    ASSERT_EQ(webView->Reload(), S_OK);
    ASSERT_TRUE(RunUntil([&] { return completed.size() > beforeReload; }));
    EXPECT_TRUE(completed.back().IsSuccess);
}

TEST_F(Engine, MissingFileCompletesWithTheHttpStatus) {
    Create();
    MapDemo();
    // As the runtime reports a 4xx answer: not a success, no network error.
    const auto done = Load("http://murmelchat.invalid/web/missing.html");
    EXPECT_FALSE(done.IsSuccess);
    EXPECT_EQ(done.WebErrorStatus, Status::Unknown);
    // The HTTP status arrives even though no network error is reported.
    EXPECT_EQ(done.HttpStatusCode, 404);
}

TEST_F(Engine, FailedNavigationsCarryTheRuntimesStatus) {
    Create();
    MapDemo();
    struct Case {
        std::string url;
        Status status;
    };
    // Each case pairs an address with its expected status: a name that cannot resolve, a port
    // nobody listens on (from ClosedPort), and plain http to a host with no mapping.
    const Case cases[] = {
        {"https://nonexistent-host.invalid/", Status::HostNameNotResolved},
        {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", Status::CannotConnect},
        // Plain http to a host that is not mapped: the proxy turns it away.
        {"http://not-mapped.invalid/page.html", Status::CannotConnect},
    };
    for (const auto& c : cases) {
        // Cleared per case so that the one-start, one-completion counts below belong to this
        // address alone.
        starting.clear();
        completed.clear();
        const auto done = Load(c.url);
        EXPECT_FALSE(done.IsSuccess) << c.url;
        EXPECT_EQ(done.WebErrorStatus, c.status) << c.url;
        EXPECT_EQ(done.HttpStatusCode, 0) << c.url;
        // The error page that follows is shown without events of its own.
        EXPECT_TRUE(WaitForScript("document.body && document.body.innerText.indexOf("
                                  "'could not be loaded') >= 0"))
            << c.url;
        // Exactly one of each, even though the error page replaced the document.
        EXPECT_EQ(starting.size(), 1u) << c.url;
        EXPECT_EQ(completed.size(), 1u) << c.url;
        std::string source;
        webView->get_Source(&source);
        // Source stays the failed address, not the address of the error page.
        EXPECT_EQ(source, c.url);
    }

    std::shared_ptr<CoreWebView2Settings> settings;
    ASSERT_EQ(webView->get_Settings(&settings), S_OK);
    // With the built-in error page off, a failed navigation must leave no error text.
    ASSERT_EQ(settings->put_IsBuiltInErrorPageEnabled(false), S_OK);
    // A successful load first replaces the previous error page, so any text found afterwards could
    // only come from the new failure; Pump gives it half a second to appear.
    Load(kStartUrl);
    const auto done = Load("https://nonexistent-host.invalid/again");
    EXPECT_EQ(done.WebErrorStatus, Status::HostNameNotResolved);
    Pump(500);
    EXPECT_EQ(Eval("document.body.innerText.indexOf('could not be loaded')"), "-1");
}

TEST_F(Engine, SupersededNavigationAbortsAndACancelledOneIsCanceled) {
    Create();
    MapDemo();
    // Nothing will ever answer at this address, so the first navigation stays open until the
    // second one replaces it.
    SilentServer slow;
    ASSERT_EQ(webView->Navigate(slow.Url()), S_OK);
    ASSERT_TRUE(RunUntil([&] { return !starting.empty(); }));
    // Gives the request time to get under way before it is superseded.
    Pump(200);
    ASSERT_EQ(webView->Navigate(kStartUrl), S_OK);
    // Two completions, in this order: the aborted navigation, then the new one.
    ASSERT_TRUE(RunUntil([&] { return completed.size() == 2; }));
    const auto done = completed.back();
    EXPECT_FALSE(completed[0].IsSuccess);
    EXPECT_EQ(completed[0].WebErrorStatus, Status::ConnectionAborted);
    EXPECT_EQ(completed[0].NavigationId, starting[0].NavigationId);
    EXPECT_TRUE(done.IsSuccess);
    EXPECT_NE(done.NavigationId, completed[0].NavigationId);

    // The handler cancels the next start. This navigation ends as OperationCanceled, and the page
    // stays at kStartUrl with no query.
    cancelNext = true;
    const auto cancelled = Load("http://murmelchat.invalid/web/index.html?second");
    EXPECT_FALSE(cancelled.IsSuccess);
    EXPECT_EQ(cancelled.WebErrorStatus, Status::OperationCanceled);
    Pump(300);
    std::string source;
    webView->get_Source(&source);
    EXPECT_EQ(source, kStartUrl);
    EXPECT_EQ(Eval("location.search"), "\"\"");
}

TEST_F(Engine, NewWindowRequestsOpenNothingInside) {
    Create();
    MapDemo();
    Load(kStartUrl);
    // handle is captured by reference, so setting it to false changes the answer given to later
    // requests. requests keeps a copy of each request's args.
    std::vector<CoreWebView2NewWindowRequestedEventArgs> requests;
    bool handle = true;
    EventRegistrationToken token = 0;
    ASSERT_EQ(webView->add_NewWindowRequested(
                  [&](CoreWebView2&, CoreWebView2NewWindowRequestedEventArgs& a) {
                      a.Handled = handle;
                      requests.push_back(a);
                  },
                  &token),
              S_OK);
    // The toplevel count is taken before the requests and compared after; a window opened for any
    // request would raise it.
    GList* tops = gtk_window_list_toplevels();
    const guint windowsBefore = g_list_length(tops);
    g_list_free(tops);
    const auto startsBefore = starting.size();

    // Three ways to ask for a window follow: a target=_blank link, a button that calls
    // window.open, and window.open run directly.
    Eval("document.getElementById('help-link').click()"); // target=_blank
    ASSERT_TRUE(RunUntil([&] { return requests.size() == 1; }, 5000));
    EXPECT_EQ(requests[0].Uri, "https://murmelchat.example/help");

    handle = false;                                            // not handled: still nothing inside
    Eval("document.getElementById('profile-button').click()"); // window.open
    ASSERT_TRUE(RunUntil([&] { return requests.size() == 2; }, 5000));
    EXPECT_EQ(requests[1].Uri, "https://murmelchat.example/u/lena");

    // The page gets no window object back, so window.open returns null.
    EXPECT_EQ(Eval("window.open('https://murmelchat.example/x') === null"), "true");
    ASSERT_TRUE(RunUntil([&] { return requests.size() == 3; }, 5000));
    EXPECT_EQ(requests[2].Uri, "https://murmelchat.example/x");

    Pump(500);
    tops = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(tops), windowsBefore);
    g_list_free(tops);
    // No request led to a navigation in this view.
    EXPECT_EQ(starting.size(), startsBefore);
    std::string source;
    webView->get_Source(&source);
    EXPECT_EQ(source, kStartUrl);

    // After removal, the same click must not reach the handler. Pump gives it time, and requests
    // stays at 3.
    ASSERT_EQ(webView->remove_NewWindowRequested(token), S_OK);
    Eval("document.getElementById('help-link').click()");
    Pump(500);
    EXPECT_EQ(requests.size(), 3u);
}

TEST_F(Engine, DocumentCreatedScriptRunsBeforePageScripts) {
    Create();
    MapDemo();
    struct Added {
        bool done = false;
        HRESULT hr = E_FAIL;
        std::string id;
    };
    auto added = std::make_shared<Added>();
    ASSERT_EQ(webView->AddScriptToExecuteOnDocumentCreated(
                  "window.__seenBeforePage = typeof window.murmel;"
                  "window.__runs = (window.__runs || 0) + 1;",
                  [added](HRESULT hr, std::string id) {
                      added->done = true;
                      added->hr = hr;
                      added->id = std::move(id);
                  }),
              S_OK);
    EXPECT_FALSE(added->done); // completion comes from the main loop
    // Registration completes asynchronously, so the main loop has to run first.
    ASSERT_TRUE(RunUntil([&] { return added->done; }));
    EXPECT_EQ(added->hr, S_OK);
    // This id is what RemoveScriptToExecuteOnDocumentCreated takes later.
    EXPECT_FALSE(added->id.empty());

    Load(kStartUrl);
    EXPECT_EQ(Eval("window.__seenBeforePage"), "\"undefined\""); // ran, and before app.js
    EXPECT_EQ(Eval("typeof window.murmel"), "\"object\"");
    // __runs counts how often the script ran in this document; 1 means it ran once for the
    // document's creation.
    EXPECT_EQ(Eval("window.__runs"), "1");

    ASSERT_EQ(webView->RemoveScriptToExecuteOnDocumentCreated(added->id), S_OK);
    Load("http://murmelchat.invalid/web/index.html?again");
    // After removal, nothing sets __seenBeforePage in the new document, and the undefined value
    // comes back as JSON null.
    EXPECT_EQ(Eval("window.__seenBeforePage"), "null");
}

TEST_F(Engine, SoundHookSeesTheDemoSoundsAndTheRingTone) {
    Create();
    MapDemo();
    ASSERT_TRUE(Load(kStartUrl).IsSuccess);
    // The program's sound hook, as it injects it after the first load.
    const std::string hook(chat::AudioHookScript);
    // The hook is run through Eval, just like any other script.
    Eval(hook);
    Eval(hook); // a second injection changes nothing
    EXPECT_EQ(Eval("window.__audioHookInstalled"), "true");

    // The poll expression returns a string that holds a JSON array, so Eval gives the JSON of a
    // string. An empty list comes back as "[]" in quotes, and addresses inside it carry escaped
    // quotes.
    const std::string poll(chat::PlayedAudiosExpression);
    EXPECT_EQ(Eval(poll), "\"[]\"");
    Eval("window.murmel.simulateIncomingMessage()");
    const auto messages = Eval(poll);
    EXPECT_EQ(messages, "\"[\\\"http://murmelchat.invalid/web/sounds/notification.ogg\\\"]\"");
    // A second poll right after is empty again, because each poll hands over only the addresses
    // played since the last one.
    EXPECT_EQ(Eval(poll), "\"[]\"");

    Eval("window.murmel.simulateIncomingCall()");
    EXPECT_EQ(Eval(poll), "\"[\\\"http://murmelchat.invalid/web/sounds/phone.ogg\\\"]\"");
    // While unanswered the call keeps ringing with the built-in tone, whose
    // address starts with the prefix the program looks for.
    const std::string ringJs = test::ReadFile(test::SourcePath("web/web/js/ring.js"));
    // The built-in tone is a data address. The test takes it from ring.js and compares only its
    // first 137 characters.
    const auto start = ringJs.find("data:audio/ogg;base64,");
    ASSERT_NE(start, std::string::npos);
    const std::string prefix = ringJs.substr(start, 137);
    // Waits up to 6 s for window.__playedAudios, the list the hook fills, to get an entry during
    // the ringing.
    EXPECT_TRUE(WaitForScript("window.__playedAudios.length > 0", 6000));
    EXPECT_EQ(Eval("window.__playedAudios[0].slice(0, 137)"), "\"" + prefix + "\"");
    EXPECT_EQ(Eval("window.__playedAudios[0] === window.MURMEL_RING_TONE"), "true");
    Eval("window.murmel.declineCall()");
}

// A folder to serve: index.html with this text beside the client's message
// sound (notification.ogg).
fs::path SoundSite(const fs::path& site, const std::string& indexHtml) {
    // The page plays the client's notification sound by a relative address, so the sound is copied
    // beside index.html.
    fs::create_directories(site);
    fs::copy_file(test::BinPath("source") / "web" / "sounds" / "notification.ogg",
                  site / "notification.ogg");
    test::WriteFile(site / "index.html", indexHtml);
    return site;
}

TEST_F(Engine, AutoplayFollowsTheBrowserArgument) {
    // A page that plays a sound while it loads, without any input.
    const fs::path site = SoundSite(
        dir.path() / "site", "<!DOCTYPE html><script>window.audio = new Audio('notification.ogg');"
                             "window.outcome = 'pending';"
                             "window.audio.play().then(() => { window.outcome = 'played'; },"
                             " e => { window.outcome = 'rejected:' + e.name; });</script>");
    struct Case {
        std::string args;
        std::string outcome;
    };
    // Without the argument, play() on a page with no user input is rejected with NotAllowedError.
    const Case cases[] = {
        {"--autoplay-policy=no-user-gesture-required", "\"played\""},
        {"", "\"rejected:NotAllowedError\""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own data folder (Browser0, then Browser1) and its own host. Create
        // replaces controller and webView, and Load still works because it waits on a growing
        // count.
        Create(c.args, dir.path() / ("Browser" + std::to_string(n++)));
        ASSERT_EQ(webView->SetVirtualHostNameToFolderMapping(
                      kHost, site.string(), CoreWebView2HostResourceAccessKind::Allow),
                  S_OK);
        ASSERT_TRUE(Load("http://murmelchat.invalid/index.html").IsSuccess);
        EXPECT_TRUE(WaitForScript("window.outcome !== 'pending'")) << c.args;
        EXPECT_EQ(Eval("window.outcome"), c.outcome) << c.args;
        if (c.outcome == "\"played\"")
            EXPECT_EQ(Eval("window.audio.paused"), "false");
        // Closes this case's view before the next one is made; the host itself stays in hosts
        // until TearDown.
        controller->Close();
    }
}

TEST_F(Engine, AudioStartsAreCounted) {
    const fs::path site =
        SoundSite(dir.path() / "site",
                  "<!DOCTYPE html><script>window.audible = new Audio('notification.ogg');"
                  "</script>");
    Create();
    ASSERT_EQ(webView->SetVirtualHostNameToFolderMapping(kHost, site.string(),
                                                         CoreWebView2HostResourceAccessKind::Allow),
              S_OK);
    ASSERT_TRUE(Load("http://murmelchat.invalid/index.html").IsSuccess);
    // playing and starts begin at values the getters must overwrite (true and 99). A getter that
    // returns S_OK without writing would show up as a wrong pair.
    const auto state = [&] {
        bool playing = true;
        std::uint64_t starts = 99;
        EXPECT_EQ(webView->get_IsDocumentPlayingAudio(&playing), S_OK);
        EXPECT_EQ(webView->get_AudioStartCount(&starts), S_OK);
        return std::make_pair(playing, starts);
    };
    EXPECT_EQ(state(), std::make_pair(false, std::uint64_t{0}));

    // An audible sound counts once, and the count stays after it ended.
    Eval("window.audible.play(); true");
    // The count goes from 0 to 1 on the first play. It stays 1 after the sound has ended and
    // playing has turned false.
    EXPECT_TRUE(RunUntil([&] { return state().second == 1; }));
    EXPECT_TRUE(WaitForScript("window.audible.ended"));
    EXPECT_TRUE(RunUntil([&] { return !state().first; }));
    EXPECT_EQ(state(), std::make_pair(false, std::uint64_t{1}));
    // A looping one plays until paused.
    Eval("window.audible.loop = true; window.audible.play(); true");
    // Playing again with loop set raises the count to 2 and keeps playing true until the pause.
    EXPECT_TRUE(RunUntil([&] { return state() == std::make_pair(true, std::uint64_t{2}); }));
    Eval("window.audible.pause(); true");
    EXPECT_TRUE(RunUntil([&] { return !state().first; }));
    EXPECT_EQ(state().second, 2u);

    // A null out pointer is refused with E_POINTER.
    EXPECT_EQ(webView->get_IsDocumentPlayingAudio(nullptr), E_POINTER);
    EXPECT_EQ(webView->get_AudioStartCount(nullptr), E_POINTER);
    ASSERT_EQ(controller->Close(), S_OK);
    bool playing = false;
    std::uint64_t starts = 0;
    // After Close, both getters answer ERROR_INVALID_STATE as an HRESULT.
    EXPECT_EQ(webView->get_IsDocumentPlayingAudio(&playing), HResultFromWin32(ERROR_INVALID_STATE));
    EXPECT_EQ(webView->get_AudioStartCount(&starts), HResultFromWin32(ERROR_INVALID_STATE));
}

TEST_F(Engine, CreatedFiresAlsoOnFailure) {
    // A plain file stands where a folder is expected.
    test::WriteFile(dir.path() / "file", "not a folder");
    struct Case {
        fs::path folder;
        HRESULT expected;
    };
    // A folder below the file and the file itself both fail with ERROR_DIRECTORY.
    std::vector<Case> cases = {
        {dir.path() / "file" / "Browser", HResultFromWin32(ERROR_DIRECTORY)},
        {dir.path() / "file", HResultFromWin32(ERROR_DIRECTORY)},
    };
    // Permission bits do not stop root, so the read-only case is added only for other users.
    if (geteuid() != 0) {
        fs::create_directories(dir.path() / "ro");
        // The folder keeps read and execute but loses write, so it can be entered but Browser
        // cannot be created inside it.
        fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({dir.path() / "ro" / "Browser", E_ACCESSDENIED});
    }
    for (const auto& c : cases) {
        WebViewHost host;
        host.UserDataFolder = c.folder.string();
        std::optional<HRESULT> result;
        int calls = 0;
        host.OnCreated = [&](HRESULT hr) {
            result = hr;
            ++calls;
        };
        EXPECT_EQ(host.Create(parent), S_OK);
        ASSERT_TRUE(RunUntil([&] { return result.has_value(); })) << c.folder;
        EXPECT_EQ(*result, c.expected) << c.folder;
        EXPECT_EQ(host.State(), BrowserControlState::Failed);
        EXPECT_EQ(host.LastErrorCode(), c.expected);
        EXPECT_EQ(host.WebView(), nullptr);
        // If OnCreated were called a second time, this pause would let that call arrive before
        // calls is checked. The check expects exactly one call.
        Pump(100);
        EXPECT_EQ(calls, 1);
    }

    // The parent goes away while the environment is being made.
    WebViewHost host;
    host.UserDataFolder = (dir.path() / "Browser").string();
    std::optional<HRESULT> result;
    host.OnCreated = [&](HRESULT hr) { result = hr; };
    // A child made only for this case and destroyed right after Create, while creation is still
    // under way.
    GtkWidget* doomed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(parent), doomed);
    EXPECT_EQ(host.Create(doomed), S_OK);
    gtk_widget_destroy(doomed);
    ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
    // Any failing HRESULT passes here; the exact code is not checked.
    EXPECT_TRUE(Failed(*result));
    EXPECT_EQ(host.State(), BrowserControlState::Failed);

    // No parent at all.
    WebViewHost orphan;
    orphan.UserDataFolder = (dir.path() / "Browser").string();
    std::optional<HRESULT> orphanResult;
    orphan.OnCreated = [&](HRESULT hr) { orphanResult = hr; };
    // A null parent is refused at once with E_INVALIDARG. OnCreated still receives the same code
    // later, from the main loop.
    EXPECT_EQ(orphan.Create(nullptr), E_INVALIDARG);
    EXPECT_FALSE(orphanResult.has_value()); // comes from the main loop
    ASSERT_TRUE(RunUntil([&] { return orphanResult.has_value(); }));
    EXPECT_EQ(*orphanResult, E_INVALIDARG);
    EXPECT_EQ(orphan.State(), BrowserControlState::Failed);
    EXPECT_EQ(orphan.LastErrorCode(), E_INVALIDARG);

    // A parent that is no container cannot take the view.
    std::shared_ptr<CoreWebView2Environment> env;
    std::optional<HRESULT> envResult;
    // The environment is made directly, without a host, so that CreateCoreWebView2Controller can
    // be called with a widget of the test's choosing.
    ASSERT_EQ(CreateCoreWebView2EnvironmentWithOptions(
                  "", (dir.path() / "Browser").string(), {},
                  [&](HRESULT hr, std::shared_ptr<CoreWebView2Environment> e) {
                      envResult = hr;
                      env = std::move(e);
                  }),
              S_OK);
    ASSERT_TRUE(RunUntil([&] { return envResult.has_value(); }));
    ASSERT_EQ(*envResult, S_OK);
    GtkWidget* label = gtk_label_new("x");
    // g_object_ref_sink takes the label's floating reference, so the unref below frees it; the
    // label never gets a parent.
    g_object_ref_sink(label);
    EXPECT_EQ(env->CreateCoreWebView2Controller(label, {}), E_INVALIDARG);
    g_object_unref(label);
    std::optional<HRESULT> badExe;
    // A browser folder that does not exist fails with ERROR_FILE_NOT_FOUND and delivers no
    // environment.
    CreateCoreWebView2EnvironmentWithOptions(
        (dir.path() / "no-such-folder").string(), (dir.path() / "Browser").string(), {},
        [&](HRESULT hr, std::shared_ptr<CoreWebView2Environment> e) {
            badExe = hr;
            EXPECT_EQ(e, nullptr);
        });
    ASSERT_TRUE(RunUntil([&] { return badExe.has_value(); }));
    EXPECT_EQ(*badExe, HResultFromWin32(ERROR_FILE_NOT_FOUND));
}

TEST_F(Engine, ExecuteScriptAnswersWithJsonText) {
    Create();
    MapDemo();
    Load(kStartUrl);
    // Values with no JSON form (undefined, a function), a thrown error and a syntax error all give
    // null with S_OK. The HRESULT therefore cannot tell them apart from a real null.
    const std::pair<const char*, const char*> cases[] = {
        {"1 + 1", "2"},
        {"undefined", "null"},
        {"null", "null"},
        {"'he said \"hi\"\\n'", "\"he said \\\"hi\\\"\\n\""},
        {"({a: [1, 'x', true], b: null})", "{\"a\":[1,\"x\",true],\"b\":null}"},
        {"(function () {})", "null"},
        {"throw new Error('boom')", "null"},
        {"syntax error here", "null"},
        {"document.title", "\"(2) MurmelChat\""},
    };
    for (const auto& [script, json] : cases) {
        HRESULT hr = E_FAIL;
        EXPECT_EQ(Eval(script, &hr), json) << script;
        EXPECT_EQ(hr, S_OK) << script;
    }
    // Still fine after a value without a JSON form.
    EXPECT_EQ(Eval("'after'"), "\"after\"");

    // A pending script when the view closes: its callback still comes.
    std::optional<HRESULT> pending;
    // The script busy-waits for 400 ms, so it is still running when Close comes right after.
    ASSERT_EQ(webView->ExecuteScript("const t = Date.now(); while (Date.now() - t < 400) {} 1",
                                     [&](HRESULT hr, std::string) { pending = hr; }),
              S_OK);
    ASSERT_EQ(controller->Close(), S_OK);
    ASSERT_TRUE(RunUntil([&] { return pending.has_value(); }));
    // The pending callback still runs exactly once, with E_ABORT.
    EXPECT_EQ(*pending, E_ABORT);
    // After Close, calls on the web view and on the controller answer ERROR_INVALID_STATE instead
    // of acting.
    EXPECT_EQ(webView->ExecuteScript("1", {}), HResultFromWin32(ERROR_INVALID_STATE));
    EXPECT_EQ(webView->Navigate(kStartUrl), HResultFromWin32(ERROR_INVALID_STATE));
    std::shared_ptr<CoreWebView2Settings> settings;
    EXPECT_EQ(webView->get_Settings(&settings), HResultFromWin32(ERROR_INVALID_STATE));
    EXPECT_EQ(controller->put_ZoomFactor(2), HResultFromWin32(ERROR_INVALID_STATE));
}

TEST_F(Engine, ZoomDialogsAndBounds) {
    Create();
    MapDemo();
    Load(kStartUrl);
    int changes = 0;
    EventRegistrationToken token = 0;
    // changes counts ZoomFactorChanged events, including those caused by put_ZoomFactor itself.
    ASSERT_EQ(
        controller->add_ZoomFactorChanged([&](CoreWebView2Controller&) { ++changes; }, &token),
        S_OK);
    const std::string width = Eval("window.innerWidth");
    EXPECT_EQ(width, std::to_string(kWidth));
    ASSERT_EQ(controller->put_ZoomFactor(2.0), S_OK);
    double zoom = 0;
    EXPECT_EQ(controller->get_ZoomFactor(&zoom), S_OK);
    EXPECT_DOUBLE_EQ(zoom, 2.0);
    EXPECT_EQ(changes, 1);
    // Zoom 2 halves the CSS width: 1100 / 2 = 550.
    EXPECT_TRUE(WaitForScript("window.innerWidth === " + std::to_string(kWidth / 2)));
    EXPECT_EQ(controller->put_ZoomFactor(0), E_INVALIDARG);
    EXPECT_EQ(controller->put_ZoomFactor(50), S_OK); // clamped
    controller->get_ZoomFactor(&zoom);
    // 50 is clamped to the highest factor, which is 5.0.
    EXPECT_DOUBLE_EQ(zoom, 5.0);
    controller->put_ZoomFactor(1.0);
    // Reset after the calls above, so the wheel checks count from 0.
    changes = 0;

    // Ctrl + wheel zooms only while the zoom control is on.
    auto ctrlWheel = [&] {
        GdkEvent* event = gdk_event_new(GDK_SCROLL);
        // gdk_event_free drops a reference to the event's window, so one is taken here to balance
        // it.
        event->scroll.window =
            GDK_WINDOW(g_object_ref(gtk_widget_get_window(controller->Widget())));
        event->scroll.direction = GDK_SCROLL_UP;
        event->scroll.state = GDK_CONTROL_MASK;
        event->scroll.x = 100;
        event->scroll.y = 100;
        // The event is given the default seat's pointer as its device before it is sent to the
        // view.
        gdk_event_set_device(
            event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(controller->Widget(), event);
        gdk_event_free(event);
    };
    ctrlWheel();
    controller->get_ZoomFactor(&zoom);
    // One Ctrl+wheel-up step from 1.0 gives 1.1 and one change event.
    EXPECT_DOUBLE_EQ(zoom, 1.1);
    EXPECT_EQ(changes, 1);
    std::shared_ptr<CoreWebView2Settings> settings;
    ASSERT_EQ(webView->get_Settings(&settings), S_OK);
    ASSERT_EQ(settings->put_IsZoomControlEnabled(false), S_OK);
    ctrlWheel();
    controller->get_ZoomFactor(&zoom);
    // With the zoom control off, the same event leaves the zoom at 1.1 and raises no change event.
    EXPECT_DOUBLE_EQ(zoom, 1.1);
    EXPECT_EQ(changes, 1);

    // Without the default dialogs a script's question is answered at once.
    ASSERT_EQ(settings->put_AreDefaultScriptDialogsEnabled(false), S_OK);
    // With the default dialogs off, confirm answers false, prompt answers null, and alert returns
    // so the comma expression goes on.
    EXPECT_EQ(Eval("confirm('really?')"), "false");
    EXPECT_EQ(Eval("prompt('name?', 'x')"), "null");
    EXPECT_EQ(Eval("alert('hi'), 'went on'"), "\"went on\"");

    EXPECT_EQ(controller->MoveFocus(CoreWebView2MoveFocusReason::Programmatic), S_OK);
    EXPECT_TRUE(gtk_widget_is_focus(controller->Widget()));

    GList* tops = gtk_window_list_toplevels();
    const guint windowsBefore = g_list_length(tops);
    g_list_free(tops);
    // flag starts true, so a get that writes nothing would fail EXPECT_FALSE.
    bool flag = true;
    EXPECT_EQ(settings->put_AreDevToolsEnabled(false), S_OK);
    EXPECT_EQ(settings->get_AreDevToolsEnabled(&flag), S_OK);
    EXPECT_FALSE(flag);
    EXPECT_EQ(webView->OpenDevToolsWindow(), S_OK); // nothing opens while off
    // After 300 ms the toplevel count must still be unchanged.
    Pump(300);
    tops = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(tops), windowsBefore);
    g_list_free(tops);
    EXPECT_EQ(settings->put_AreDevToolsEnabled(true), S_OK);
    EXPECT_EQ(webView->OpenDevToolsWindow(), S_OK);
    // With dev tools on, the inspector opens as a new toplevel, detected by the count growing
    // within 10 s.
    EXPECT_TRUE(RunUntil(
        [&] {
            GList* all = gtk_window_list_toplevels();
            const guint n = g_list_length(all);
            g_list_free(all);
            return n > windowsBefore;
        },
        10000))
        << "the inspector did not open";
    EXPECT_EQ(settings->put_IsScriptEnabled(false), S_OK);
    EXPECT_EQ(settings->get_IsScriptEnabled(&flag), S_OK);
    EXPECT_FALSE(flag);
    EXPECT_EQ(settings->put_IsScriptEnabled(true), S_OK);

    // Bounds place the view, also above the visible area.
    auto allocated = [&](int x, int y, int w, int h) {
        // Waits until the view's GTK allocation equals x, y, w, h. The Rect given to put_Bounds
        // holds right and bottom edges, so {10, 20, 610, 420} expects 10, 20, 600 by 400.
        return RunUntil(
            [&] {
                GtkAllocation a;
                gtk_widget_get_allocation(controller->Widget(), &a);
                return a.x == x && a.y == y && a.width == w && a.height == h;
            },
            5000);
    };
    // Top -720 and bottom 0 place the view entirely above the window: x 0, y -720, 1100 by 720.
    EXPECT_EQ(controller->put_Bounds({0, -kHeight, kWidth, 0}), S_OK);
    EXPECT_TRUE(allocated(0, -kHeight, kWidth, kHeight));
    EXPECT_EQ(controller->put_Bounds({10, 20, 610, 420}), S_OK);
    EXPECT_TRUE(allocated(10, 20, 600, 400));
    Rect bounds;
    controller->get_Bounds(&bounds);
    // get_Bounds gives back the rect as it was put, not the allocation.
    EXPECT_EQ(bounds, (Rect{10, 20, 610, 420}));
    EXPECT_EQ(controller->put_IsVisible(false), S_OK);
    // put_IsVisible(false) hides the view's GTK widget.
    EXPECT_FALSE(gtk_widget_is_visible(controller->Widget()));
}

TEST_F(Engine, CloseBrowserProcessesEndsTheHelpersAndKeepsCookies) {
    auto& host = Create();
    MapDemo();
    Load(kStartUrl);
    std::uint32_t pid = 0;
    EXPECT_EQ(webView->get_BrowserProcessId(&pid), S_OK);
    EXPECT_NE(pid, 0u);
    // Helper processes must exist at this point, or seeing them end later would prove nothing.
    EXPECT_FALSE(detail::EngineChildProcesses().empty());
    // max-age makes the cookie persistent, so it is written to the data folder and can outlive the
    // processes.
    Eval("document.cookie = 'murmel=kept; max-age=3600; path=/'");
    EXPECT_EQ(Eval("document.cookie"), "\"murmel=kept\"");

    const auto start = std::chrono::steady_clock::now();
    // 2000 is the timeout in milliseconds. Finishing in under 1500 shows the helpers ended without
    // waiting the timeout out.
    EXPECT_EQ(host.CloseBrowserProcesses(2000), S_OK);
    const auto took = std::chrono::steady_clock::now() - start;
    // The helpers end on their own once nothing holds them: no waiting out
    // the timeout, though this test still holds the web view object.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    // Any helper still alive counts as a failure, reported with its pid and its /proc comm name.
    for (int left : detail::EngineChildProcesses())
        ADD_FAILURE() << "still running: " << left << " "
                      << test::ReadFile("/proc/" + std::to_string(left) + "/comm");
    EXPECT_EQ(host.State(), BrowserControlState::None);
    EXPECT_EQ(host.WebView(), nullptr);
    std::string source;
    // The web view object the test still holds now answers ERROR_INVALID_STATE.
    EXPECT_EQ(webView->get_Source(&source), HResultFromWin32(ERROR_INVALID_STATE));

    // A new start on the same data folder finds the cookie.
    hosts.clear();
    // Events are cleared so the new view's counts start from zero. Create uses the default
    // dir/Browser again, the same data folder as the first view.
    starting.clear();
    completed.clear();
    Create();
    MapDemo();
    Load(kStartUrl);
    EXPECT_EQ(Eval("document.cookie"), "\"murmel=kept\"");
}

} // namespace
