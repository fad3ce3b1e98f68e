// The update flow end to end: the chat program on a private X server and
// session bus asks tools/update-server on the loopback, the test answers its
// message boxes through the program's test hook, and the installer the
// program downloads and starts is a test double that writes down its
// arguments. The check the settings dialog starts and the progress window's
// Cancel button are driven through update_flow_driver, which runs the same
// flow without the web view.
#include "ChatProcess.h"
#include "TestDesktop.h"
#include "UpdateServer.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace chattest;
using testing::ElementsAre;
using testing::HasSubstr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kNewVersion =
    "Warning\nThere is a new version of MurmelChat Desktop avalabile on the server. Do you wish "
    "to download It now? The app will close to update";
constexpr const char* kDownloadFailed = "Warning\nThe download failed. Open the website?";
constexpr const char* kNoUpdates = "Warning|There are no new updates avalabile.";
constexpr const char* kProductPage = "https://zazozazizu.example/apps/murmel-chat-desktop/";
constexpr const char* kRequestBody =
    R"({"mode":"getversion","app":"murmel-chat-desktop","client-version":"1.0.3.0"})";

// ------------------------------------------------------------ shared fixture

struct Shared {
    test::TempDir dir;
    fs::path products, files, log, certs;
    std::vector<std::string> serverArgs;
    std::unique_ptr<updatetest::ServerProcess> server;
    std::unique_ptr<TestDesktop> desktop;
    std::string installerDouble; // its bytes, as served at /files/setup.exe
};

Shared* gShared = nullptr;

class Environment : public testing::Environment {
public:
    void SetUp() override {
        auto s = std::make_unique<Shared>();
        s->certs = s->dir.path() / "certs";
        const auto made =
            test::Run({test::BinPath("update-server").string(), "--make-cert", s->certs.string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        s->files = s->dir.path() / "files";
        fs::create_directories(s->files);
        s->installerDouble = test::ReadFile(UPDATE_INSTALLER_DOUBLE);
        ASSERT_FALSE(s->installerDouble.empty());
        test::WriteFile(s->files / "setup.exe", s->installerDouble);
        test::WriteFile(s->files / "notaprogram.exe", "MZ this is no program of this system\n");
        s->products = s->dir.path() / "products.json";
        test::WriteFile(s->products, "{}");
        s->log = s->dir.path() / "requests.log";
        s->serverArgs = {"--cert",     (s->certs / "server.pem").string(),
                         "--key",      (s->certs / "server.key").string(),
                         "--products", s->products.string(),
                         "--files",    s->files.string(),
                         "--log",      s->log.string()};
        s->server = std::make_unique<updatetest::ServerProcess>(s->serverArgs);
        // Set before the desktop's threads start; every program started
        // later inherits them.
        ::setenv("MURMEL_EXTRA_CA_FILE", (s->certs / "ca.pem").c_str(), 1);
        ::setenv("MURMEL_UPDATE_URL", (s->server->base() + "/").c_str(), 1);
        s->desktop = std::make_unique<TestDesktop>();
        gShared = s.release();
    }
    void TearDown() override {
        delete gShared;
        gShared = nullptr;
    }
};

const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

// Runs the server again on its port, with options that apply to every
// request (the program's service address never changes: the environment is
// set once, before any thread of the test runs).
void Reserve(const std::vector<std::string>& options) {
    const int port = gShared->server->port();
    gShared->server.reset();
    std::vector<std::string> args = gShared->serverArgs;
    args.insert(args.end(), {"--port", std::to_string(port)});
    args.insert(args.end(), options.begin(), options.end());
    gShared->server = std::make_unique<updatetest::ServerProcess>(args);
}

// What the service answers for the chat program: version and, unless
// nullopt, the installer's address (${SERVER} is the server's base).
void Offer(const std::string& version, const std::optional<std::string>& url) {
    std::string entry = R"({"version": ")" + version + "\"";
    if (url)
        entry += R"(, "updateurl": ")" + *url + "\"";
    test::WriteFile(gShared->products, R"({"murmel-chat-desktop": )" + entry + "}}");
}

struct Request {
    std::string method, target, type, body;
};

// Local date and time as days since 30 December 1899, computed here on its
// own: 25569 is 1 January 1970.
double SerialNow() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    return 25569.0 + static_cast<double>(t + local.tm_gmtoff) / 86400.0;
}

// A listening socket on the loopback that accepts nothing itself: the test
// asks afterwards whether anyone knocked.
class Knock {
public:
    Knock() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on the loopback");
        port_ = ntohs(a.sin_port);
    }
    ~Knock() { ::close(fd_); }
    int port() const { return port_; }
    bool Knocked() const {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0)
            ::close(c);
        return c >= 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

class UpdateFlow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gShared && gShared->desktop->Ready())
            << (gShared ? gShared->desktop->Error() : "");
        sandbox = std::make_unique<Sandbox>(*gShared->desktop);
        logStart = fs::exists(gShared->log) ? fs::file_size(gShared->log) : 0;
    }

    std::string Base() const { return gShared->server->base(); }

    // The requests the server saw during this test.
    std::vector<Request> Requests() const {
        std::vector<Request> list;
        if (!fs::exists(gShared->log))
            return list;
        std::istringstream in(test::ReadFile(gShared->log).substr(logStart));
        for (std::string line; std::getline(in, line);) {
            Request r;
            std::istringstream fields(line);
            std::getline(fields, r.method, '\t');
            std::getline(fields, r.target, '\t');
            std::getline(fields, r.type, '\t');
            std::getline(fields, r.body);
            list.push_back(r);
        }
        return list;
    }
    int Count(const std::string& method) const {
        int n = 0;
        for (const auto& r : Requests())
            n += r.method == method;
        return n;
    }

    // The message box the program shows next, as "<title>\n<text>".
    std::optional<std::string> WaitDialog(ChatProcess& chat, int timeoutMs = 30000) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            const auto d = chat.Command("dialog");
            if (!d)
                return std::nullopt; // the program ended
            if (*d != "none")
                return d;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    // Waits until the daily check has had its first real tick (its timer
    // goes off for good then); the check itself, if any, is over by then,
    // as it runs inside that tick.
    bool WaitDailyTickDone(ChatProcess& chat, int timeoutMs = 30000) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            auto state = chat.State();
            if (state.empty())
                return false;
            if (state["DelayedUpdateCheck"] == "0")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Files named updateinstall_* anywhere on the environment's drive C:.
    std::vector<fs::path> InstallerFiles() const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(sandbox->WinEnvRoot() / "drive_c", ec);
             !ec && it != fs::end(it); it.increment(ec))
            if (it->path().filename().string().rfind("updateinstall_", 0) == 0)
                found.push_back(it->path());
        return found;
    }

    fs::path StatusIni() const { return sandbox->AppDataFolder() / "status.ini"; }

    std::optional<double> LastCheck() const {
        std::istringstream in(ReadText(StatusIni()));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("last-update-check=", 0) == 0)
                return std::stod(line.substr(18));
        return std::nullopt;
    }

    std::unique_ptr<Sandbox> sandbox;
    std::uintmax_t logStart = 0;
};

// ------------------------------------------------------------ the program

TEST_F(UpdateFlow, NewerVersionIsDownloadedAndStartedWithAdAndTheProgramEnds) {
    Offer("2.12.0.0", "${SERVER}/files/setup.exe");
    ChatProcess chat(*sandbox);
    const auto question = WaitDialog(chat);
    ASSERT_EQ(question, std::optional<std::string>(kNewVersion)) << chat.Output();
    const double asked = SerialNow();
    ASSERT_EQ(chat.Command("dialog-click Yes"), std::optional<std::string>("ok"));

    ASSERT_EQ(chat.Wait(30000), std::optional<int>(0)) << chat.Output();

    // The installer: in the temporary folder under a random name, whole, and
    // started with "-ad" alone.
    std::vector<fs::path> installers, records;
    const auto end = Clock::now() + std::chrono::seconds(10);
    do {
        installers.clear();
        records.clear();
        for (const auto& f : InstallerFiles())
            (f.extension() == ".args" ? records : installers).push_back(f);
        if (!records.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
    ASSERT_EQ(installers.size(), 1u);
    ASSERT_EQ(records.size(), 1u) << "the installer was not started";
    EXPECT_TRUE(std::regex_match(installers[0].filename().string(),
                                 std::regex(R"(updateinstall_[A-Za-z0-9]{8}\.exe)")))
        << installers[0];
    EXPECT_EQ(installers[0].parent_path().filename(), "Temp");
    EXPECT_EQ(test::ReadFile(installers[0]), gShared->installerDouble);
    EXPECT_EQ(ReadText(records[0]), "arg -ad\ncmdline -ad\nshow 1\n");

    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].type, "application/json");
    EXPECT_EQ(requests[0].body, kRequestBody);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/files/setup.exe");

    // The time of the check was kept; the window's place was not (the
    // program ended without closing its window).
    const auto last = LastCheck();
    ASSERT_TRUE(last) << ReadText(StatusIni());
    EXPECT_NEAR(*last, asked, 60.0 / 86400);
    EXPECT_FALSE(chat.HasEvent("position-saved"));
    EXPECT_FALSE(fs::exists(sandbox->AppDataFolder() / "form-pos.ini"));
    const std::string size = std::to_string(gShared->installerDouble.size());
    EXPECT_TRUE(chat.HasEvent("update-download-end completed " + size + " " + size));
}

// Whatever keeps the installer from being had (or started) ends in the
// download-failed question; the program keeps running and leaves no file.
struct FailureCase {
    const char* name;
    std::optional<std::string> url; // ${SERVER}; ${PLAIN} is a plain http port
    bool openSite;                  // the answer to the download-failed question
    int downloads;                  // GET requests the server sees
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadFailure : public UpdateFlow, public testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailure, OffersTheProductPageAndKeepsRunning) {
    const FailureCase& c = GetParam();
    Knock plain;
    std::optional<std::string> url = c.url;
    if (url)
        *url = std::regex_replace(*url, std::regex(R"(\$\{PLAIN\})"), std::to_string(plain.port()));
    Offer("2.12.0.0", url);
    ChatProcess chat(*sandbox);
    ASSERT_EQ(WaitDialog(chat), std::optional<std::string>(kNewVersion)) << chat.Output();
    ASSERT_EQ(chat.Command("dialog-click Yes"), std::optional<std::string>("ok"));

    ASSERT_EQ(WaitDialog(chat), std::optional<std::string>(kDownloadFailed)) << chat.Output();
    ASSERT_EQ(chat.Command(c.openSite ? "dialog-click Yes" : "dialog-click No"),
              std::optional<std::string>("ok"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(chat.Running());
    EXPECT_EQ(chat.Command("dialog"), std::optional<std::string>("none"));
    EXPECT_EQ(chat.State()["Visible"], "1");
    EXPECT_THAT(InstallerFiles(), testing::IsEmpty());
    if (c.openSite)
        EXPECT_THAT(sandbox->OpenedAddresses(), ElementsAre(kProductPage));
    else
        EXPECT_THAT(sandbox->OpenedAddresses(), testing::IsEmpty());
    EXPECT_EQ(Count("GET"), c.downloads);
    EXPECT_FALSE(plain.Knocked()) << "an http address was fetched";
    EXPECT_FALSE(chat.HasEvent("update-installer-started"));
    // Refused by the flow itself, before any download is tried.
    const bool https = url && url->rfind("${SERVER}", 0) == 0;
    EXPECT_EQ(chat.HasEvent("update-url-refused"), !https);
    EXPECT_EQ(chat.HasEvent("update-download-start"), https);
}

INSTANTIATE_TEST_SUITE_P(
    UpdateFlow, DownloadFailure,
    testing::Values(
        FailureCase{"cut_off", "${SERVER}/files/setup.exe?fail=cut", true, 1},
        FailureCase{"cut_off_chunked", "${SERVER}/files/setup.exe?fail=cut&chunked=1", false, 1},
        FailureCase{"server_error", "${SERVER}/files/setup.exe?status=503", true, 1},
        FailureCase{"missing_file", "${SERVER}/files/nosuch.exe", false, 1},
        FailureCase{"empty_file", "${SERVER}/files/setup.exe?fail=empty", false, 1},
        FailureCase{"redirect_to_http", "${SERVER}/files/setup.exe?fail=redirect-http", false, 1},
        FailureCase{"http_address", "http://127.0.0.1:${PLAIN}/files/setup.exe", true, 0},
        FailureCase{"no_address", std::nullopt, false, 0},
        FailureCase{"not_a_program", "${SERVER}/files/notaprogram.exe", false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFlow, NoToTheNewVersionEndsTheFlowForThisRun) {
    Offer("2.12.0.0", "${SERVER}/files/setup.exe");
    ChatProcess chat(*sandbox);
    ASSERT_EQ(WaitDialog(chat), std::optional<std::string>(kNewVersion)) << chat.Output();
    ASSERT_EQ(chat.Command("dialog-click No"), std::optional<std::string>("ok"));
    ASSERT_TRUE(WaitDailyTickDone(chat));
    // Two more ticks of the old timer would have asked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(chat.Command("dialog"), std::optional<std::string>("none"));
    EXPECT_EQ(Count("POST"), 1);
    EXPECT_EQ(Count("GET"), 0);
    EXPECT_THAT(InstallerFiles(), testing::IsEmpty());
    EXPECT_TRUE(chat.Running());
}

// The daily check tells nothing when there is nothing new or the service
// cannot answer.
struct SilentCase {
    const char* name;
    const char* version;
    std::vector<std::string> serverOptions; // faults for every request
    const char* event;                      // what the flow made of the answer
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class SilentCheck : public UpdateFlow, public testing::WithParamInterface<SilentCase> {};

TEST_P(SilentCheck, ShowsNothing) {
    const SilentCase& c = GetParam();
    Offer(c.version, "${SERVER}/files/setup.exe");
    if (!c.serverOptions.empty())
        Reserve(c.serverOptions);
    struct Restore {
        bool needed;
        ~Restore() {
            if (needed)
                Reserve({});
        }
    } restore{!c.serverOptions.empty()};
    ChatProcess chat(*sandbox);
    ASSERT_TRUE(WaitDailyTickDone(chat)) << chat.Output();
    EXPECT_TRUE(chat.HasEvent(c.event)) << c.event;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(chat.Command("dialog"), std::optional<std::string>("none"));
    EXPECT_EQ(Count("POST"), 1);
    EXPECT_EQ(Count("GET"), 0);
    EXPECT_TRUE(LastCheck()); // written whatever the outcome
}

INSTANTIATE_TEST_SUITE_P(
    UpdateFlow, SilentCheck,
    testing::Values(
        SilentCase{"same_version", "1.0.3.0", {}, "update-none 1.0.3.0"},
        SilentCase{"older_version", "1.0.2.99", {}, "update-none 1.0.2.99"},
        SilentCase{"service_error", "2.12.0.0", {"--status", "503"}, "update-check-failed"},
        SilentCase{"not_json", "2.12.0.0", {"--fail", "badjson"}, "update-check-failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// At most one automatic check a day, counted in whole days either way.
struct DailyCase {
    const char* name;
    std::optional<double> lastDaysAgo; // nullopt: no status.ini
    const char* rawValue;              // used instead when set
    bool checks;
};

void PrintTo(const DailyCase& c, std::ostream* os) {
    *os << c.name;
}

class DailyCheck : public UpdateFlow, public testing::WithParamInterface<DailyCase> {};

TEST_P(DailyCheck, RunsOncePerDay) {
    const DailyCase& c = GetParam();
    Offer("1.0.3.0", "${SERVER}/files/setup.exe");
    std::string before;
    if (c.rawValue || c.lastDaysAgo) {
        std::ostringstream value;
        value.precision(15);
        if (c.rawValue)
            value << c.rawValue;
        else
            value << SerialNow() - *c.lastDaysAgo;
        before = "[status]\nlast-update-check=" + value.str() + "\n";
        WriteIni(StatusIni(), before);
    }
    ChatProcess chat(*sandbox);
    ASSERT_TRUE(WaitDailyTickDone(chat)) << chat.Output();
    EXPECT_EQ(Count("POST"), c.checks ? 1 : 0);
    if (c.checks) {
        const auto last = LastCheck();
        ASSERT_TRUE(last);
        EXPECT_NEAR(*last, SerialNow(), 60.0 / 86400);
    } else {
        EXPECT_EQ(ReadText(StatusIni()), before);
    }
}

constexpr double kH = 1.0 / 24, kM = kH / 60;

INSTANTIATE_TEST_SUITE_P(
    UpdateFlow, DailyCheck,
    testing::Values(DailyCase{"first_run", std::nullopt, nullptr, true},
                    DailyCase{"checked_23_hours_ago", 23 * kH, nullptr, false},
                    DailyCase{"checked_a_day_and_a_minute_ago", 24 * kH + kM, nullptr, true},
                    DailyCase{"clock_put_back_two_days", -2.0, nullptr, true},
                    DailyCase{"clock_put_back_an_hour", -kH, nullptr, false},
                    DailyCase{"unreadable_time", std::nullopt, "yesterday", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFlow, OneAutomaticCheckPerRun) {
    Offer("1.0.3.0", "${SERVER}/files/setup.exe");
    ChatProcess chat(*sandbox);
    ASSERT_TRUE(WaitDailyTickDone(chat)) << chat.Output();
    ASSERT_EQ(Count("POST"), 1);
    // A day later by the file (as if the program had run all night): still
    // no second check in this run.
    WriteIni(StatusIni(), "[status]\nlast-update-check=1\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(Count("POST"), 1);
}

TEST_F(UpdateFlow, StartedInTheTrayChecksOnlyOnceShown) {
    Offer("1.0.3.0", "${SERVER}/files/setup.exe");
    ChatProcess first(*sandbox, {"--tray"});
    ASSERT_TRUE(first.WaitEvent("loaded", 30000)) << first.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(first.State()["DelayedUpdateCheck"], "1");
    EXPECT_EQ(Count("POST"), 0);
    EXPECT_FALSE(LastCheck());

    // A second start brings the first out of the tray and ends.
    ChatProcess second(*sandbox);
    ASSERT_EQ(second.Wait(30000), std::optional<int>(0)) << second.Output();
    ASSERT_TRUE(first.WaitEvent("tray out", 10000));
    ASSERT_TRUE(WaitDailyTickDone(first));
    EXPECT_EQ(Count("POST"), 1);
    EXPECT_FALSE(second.HasEvent("update-check"));
}

// "Check for updates now" in the settings dialog: the one check that also
// says when there is nothing new. The dialog has a test hook of its own
// (settings-<n>.txt) while it is open.
TEST_F(UpdateFlow, SettingsDialogCheckSaysThereIsNothingNew) {
    Offer("1.0.3.0", "${SERVER}/files/setup.exe");
    // Checked a moment ago: the daily check stays out of the way.
    std::ostringstream now;
    now.precision(15);
    now << SerialNow();
    WriteIni(StatusIni(), "[status]\nlast-update-check=" + now.str() + "\n");
    ChatProcess chat(*sandbox);
    ASSERT_TRUE(chat.WaitEvent("loaded", 30000)) << chat.Output();
    ASSERT_TRUE(WaitDailyTickDone(chat));
    ASSERT_EQ(Count("POST"), 0);

    // The main hook's command returns only when the dialog closes, so it is
    // dropped in without waiting for its answer.
    WriteIni(chat.HookFolder() / "cmd-9000.txt", "syscommand 1002");
    int serial = 0;
    auto settings = [&](const std::string& command) -> std::optional<std::string> {
        char name[32];
        std::snprintf(name, sizeof name, "settings-%04d", ++serial);
        WriteIni(chat.HookFolder() / (std::string(name) + ".txt"), command);
        const fs::path answer = chat.HookFolder() / (std::string(name) + ".out");
        const auto end = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < end && chat.Running()) {
            if (fs::exists(answer))
                return ReadText(answer);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    };
    ASSERT_EQ(settings("click Button4"), std::optional<std::string>("ok"));
    std::optional<std::string> box;
    const auto end = Clock::now() + std::chrono::seconds(20);
    do {
        box = settings("dialog");
        if (box != std::optional<std::string>("none"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
    EXPECT_EQ(box, std::optional<std::string>("Warning\nThere are no new updates avalabile."));
    EXPECT_EQ(settings("dialog-click OK"), std::optional<std::string>("ok"));
    EXPECT_EQ(Count("POST"), 1);
    EXPECT_TRUE(chat.HasEvent("update-check 1"));
}

// ------------------------------------------------------------ the driver

struct DriverRun {
    std::optional<int> exitCode;
    std::vector<std::string> lines;
    fs::path hook;
};

DriverRun RunDriver(Sandbox& sandbox, const std::vector<std::string>& args,
                    const std::string& updateUrl, int timeoutMs = 60000) {
    static int serial = 0;
    DriverRun run;
    run.hook = sandbox.Root() / ("driver" + std::to_string(++serial));
    fs::create_directories(run.hook);
    auto env = sandbox.Environment(run.hook);
    env["MURMEL_UPDATE_URL"] = updateUrl;
    std::vector<std::string> envText, argv = {UPDATE_FLOW_DRIVER};
    for (const auto& [k, v] : env)
        envText.push_back(k + "=" + v);
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string output = (run.hook / "output.txt").string();

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        std::vector<char*> a, e;
        for (auto& s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : envText)
            e.push_back(s.data());
        e.push_back(nullptr);
        ::execve(a[0], a.data(), e.data());
        ::_exit(127);
    }
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Clock::now() >= end) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    std::istringstream in(test::ReadFile(output));
    for (std::string line; std::getline(in, line);)
        run.lines.push_back(line);
    return run;
}

// The check the settings dialog starts: "nothing new" is said there, and
// only there; a failing service stays silent in both.
struct ManualCase {
    const char* name;
    const char* version;
    const char* query;
    bool notify;
    bool packaged;
    std::vector<std::string> lines;
    int posts;
};

void PrintTo(const ManualCase& c, std::ostream* os) {
    *os << c.name;
}

class ManualCheck : public UpdateFlow, public testing::WithParamInterface<ManualCase> {};

TEST_P(ManualCheck, SaysWhatTheKindOfCheckCallsFor) {
    const ManualCase& c = GetParam();
    Offer(c.version, "${SERVER}/files/setup.exe");
    std::vector<std::string> args;
    if (c.notify)
        args.push_back("--notify");
    if (c.packaged)
        args.push_back("--packaged");
    args.insert(args.end(), {"--answer", "OK"});
    const DriverRun run = RunDriver(*sandbox, args, Base() + "/" + c.query);
    ASSERT_EQ(run.exitCode, std::optional<int>(0));
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(Count("POST"), c.posts);
}

INSTANTIATE_TEST_SUITE_P(
    UpdateFlow, ManualCheck,
    testing::Values(
        ManualCase{"nothing_new_said",
                   "1.0.3.0",
                   "",
                   true,
                   false,
                   {std::string("dialog ") + kNoUpdates, "ended 0"},
                   1},
        ManualCase{
            "nothing_new_silent_when_automatic", "1.0.3.0", "", false, false, {"ended 0"}, 1},
        ManualCase{"service_error_silent", "2.12.0.0", "?status=500", true, false, {"ended 0"}, 1},
        ManualCase{
            "refused_request_silent", "2.12.0.0", "?fail=noresult", true, false, {"ended 0"}, 1},
        ManualCase{"packaged_install_never_asks", "2.12.0.0", "", true, true, {"ended 0"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFlow, CancelStopsTheDownloadAtOnceAndLeavesNoFile) {
    // The server takes the request and never answers: without Cancel the
    // download would wait for the 30-second silence limit.
    Offer("2.12.0.0", "${SERVER}/files/setup.exe?fail=hang");
    // Cancel once the server holds the download's request.
    const fs::path flag = sandbox->Root() / "cancel-now";
    Clock::time_point cancelled{};
    std::thread watcher([&] {
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < end && Count("GET") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cancelled = Clock::now();
        test::WriteFile(flag, "");
    });
    const DriverRun run = RunDriver(*sandbox, {"--answer", "Yes", "--cancel-when", flag.string()},
                                    Base() + "/", 90000);
    const auto ended = Clock::now();
    watcher.join();
    ASSERT_EQ(run.exitCode, std::optional<int>(0));
    EXPECT_THAT(run.lines,
                ElementsAre(std::string("dialog ") + std::string(kNewVersion).replace(7, 1, "|"),
                            "progress Downloaded 0 bytes", "cancel", "progress Cancelling...",
                            "ended 0"));
    EXPECT_EQ(Count("GET"), 1);
    EXPECT_LT(ended - cancelled, std::chrono::seconds(10));
    EXPECT_THAT(InstallerFiles(), testing::IsEmpty());
    const std::string events = test::ReadFile(run.hook / "events.log");
    EXPECT_THAT(events, HasSubstr("update-download-cancel\n"));
    EXPECT_THAT(events, HasSubstr("update-download-end cancelled"));
}

TEST_F(UpdateFlow, ProgressWindowShowsTheAmountAndTheFlowEndsTheProgram) {
    // Answered slowly, so the window is seen before the bytes come.
    Offer("2.12.0.0", "${SERVER}/files/setup.exe?delay=1500");
    const DriverRun run = RunDriver(*sandbox, {"--answer", "Yes"}, Base() + "/", 60000);
    ASSERT_EQ(run.exitCode, std::optional<int>(0));
    const std::string size = std::to_string(gShared->installerDouble.size());
    ASSERT_GE(run.lines.size(), 3u);
    EXPECT_EQ(run.lines.front(),
              std::string("dialog ") + std::string(kNewVersion).replace(7, 1, "|"));
    EXPECT_EQ(run.lines[1], "progress Downloaded 0 bytes");
    EXPECT_EQ(run.lines.back(), "ended 1");
    const std::string events = test::ReadFile(run.hook / "events.log");
    EXPECT_THAT(events, HasSubstr("update-download-end completed " + size + " " + size));
    EXPECT_THAT(events, HasSubstr("update-installer-started C:\\"));
}

} // namespace
