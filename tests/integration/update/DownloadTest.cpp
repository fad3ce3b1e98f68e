// Installer downloads against update-server: a download either yields the
// whole file under its name or leaves nothing behind.

#include "UpdateServer.h"
#include "net/Http.h"
#include "support/TestSupport.h"
#include "tav/Internet.h"
#include "tav/ZazozaZizuware.API.Update.h"
#include "win/Paths.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

namespace {

// Lists the file names in a directory, used to prove a download left exactly the target or
// nothing, with no temporary or partial file beside it.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// Shortens the timeouts of every client made within the scope.
class ShortTimeouts {
public:
    // Saves the process-wide defaults first so the destructor can restore them even if the test
    // fails part way.
    ShortTimeouts() : saved_(net::DefaultTimeouts()) {
        net::SetDefaultTimeouts({.connect = 2000ms, .idle = 3s, .total = 0ms});
    }
    ~ShortTimeouts() { net::SetDefaultTimeouts(saved_); }

private:
    // The defaults in force before this scope, put back on destruction so later tests see the
    // normal timeouts.
    net::Timeouts saved_;
};

enum class Host { Trusted, SelfSigned, WrongHost };

// One row of the download table; kind is compared only when the case is expected to fail, and
// content only when it succeeds.
struct DownloadCase {
    const char* name;
    Host host;
    const char* pathAndQuery;
    bool succeeds;
    net::Error::Kind kind; // when it fails
    // Any value other than "big" selects the 300 KiB setup file.
    const char* content;   // "setup" or "big" when it succeeds
};

class Download : public testing::TestWithParam<DownloadCase> {};

void PrintTo(const DownloadCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Describe(const testing::TestParamInfo<DownloadCase>& info) {
    return info.param.name;
}

// Maps a host choice to the base address of one of the shared server processes; Trusted falls
// through to the default return.
std::string BaseOf(Host host) {
    auto& f = updatetest::Shared();
    switch (host) {
    case Host::SelfSigned:
        return f.selfSigned->base();
    case Host::WrongHost:
        return f.wrongHost->base();
    case Host::Trusted:
        break;
    }
    return f.trusted->base();
}

TEST_P(Download, GivesTheWholeFileOrNothing) {
    const DownloadCase& c = GetParam();
    auto& f = updatetest::Shared();
    // Lives for the whole test so both the direct client and DownloadFile below run with the short
    // timeouts.
    ShortTimeouts shortTimeouts;
    test::TempDir dir;
    // The same name pattern the update flow uses for installers in %TEMP%.
    const fs::path target = dir.path() / "updateinstall_Ab3dE6gH.exe";
    const std::string url = BaseOf(c.host) + c.pathAndQuery;

    // Through the network layer, to see the kind of failure ...
    net::Client client;
    // Redirects are followed here, so RedirectWithinHttps succeeds while RedirectToHttp must still
    // fail with the Redirect kind.
    client.SetFollowRedirects(true);
    auto started = std::chrono::steady_clock::now();
    try {
        client.Download(url, target);
        EXPECT_TRUE(c.succeeds) << "downloaded " << url;
    } catch (const net::Error& e) {
        EXPECT_FALSE(c.succeeds) << e.what();
        // Kinds are compared as ints so a mismatch prints as numbers rather than as an unprintable
        // enum.
        EXPECT_EQ(static_cast<int>(e.kind()), static_cast<int>(c.kind)) << e.what();
    }
    // With connect 2 s and idle 3 s, even the hanging server must be given up on well within 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    if (c.succeeds) {
        // Compares every byte, which catches both truncated and chunk-decoding errors.
        EXPECT_EQ(test::ReadFile(target),
                  std::string(c.content) == "big" ? f.bigContent : f.setupContent);
        EXPECT_THAT(Entries(dir.path()), testing::ElementsAre(target.filename().string()));
        // Removed so the second download starts from an empty directory and the checks below see
        // only its own result.
        fs::remove(target);
    } else {
        EXPECT_THAT(Entries(dir.path()), testing::IsEmpty());
    }

    // ... and through the library's DownloadFile, with a Windows path.
    const std::string windowsTarget = win::ToWindowsPath(target);
    // DownloadFile reports failure by returning false, not by throwing, so its result must equal
    // c.succeeds.
    EXPECT_EQ(tav::DownloadFile(url, windowsTarget), c.succeeds) << url;
    if (c.succeeds)
        EXPECT_THAT(Entries(dir.path()), testing::ElementsAre(target.filename().string()));
    else
        EXPECT_THAT(Entries(dir.path()), testing::IsEmpty());
}

using K = net::Error::Kind;
INSTANTIATE_TEST_SUITE_P(
    Answers, Download,
    testing::Values(
        DownloadCase{"Complete", Host::Trusted, "/files/setup.exe", true, K::Transport, "setup"},
        DownloadCase{"Chunked", Host::Trusted, "/files/setup.exe?chunked=1", true, K::Transport,
                     "setup"},
        DownloadCase{"Large", Host::Trusted, "/files/big.bin", true, K::Transport, "big"},
        DownloadCase{"RedirectWithinHttps", Host::Trusted, "/files/setup.exe?fail=redirect", true,
                     K::Transport, "setup"},
        DownloadCase{"SlowWithinTimeout", Host::Trusted, "/files/setup.exe?delay=1000", true,
                     K::Transport, "setup"},
        DownloadCase{"CutOff", Host::Trusted, "/files/setup.exe?fail=cut", false, K::Body, ""},
        DownloadCase{"CutOffChunked", Host::Trusted, "/files/big.bin?fail=cut&chunked=1", false,
                     K::Body, ""},
        DownloadCase{"ErrorPage", Host::Trusted, "/files/setup.exe?status=500", false, K::Status,
                     ""},
        DownloadCase{"Missing", Host::Trusted, "/files/nothing.exe", false, K::Status, ""},
        DownloadCase{"OutsideTheFolder", Host::Trusted, "/files/..%2Fproducts.json", false,
                     K::Status, ""},
        DownloadCase{"Empty", Host::Trusted, "/files/setup.exe?fail=empty", false, K::Body, ""},
        DownloadCase{"RedirectToHttp", Host::Trusted, "/files/setup.exe?fail=redirect-http", false,
                     K::Redirect, ""},
        DownloadCase{"NeverAnswers", Host::Trusted, "/files/setup.exe?fail=hang", false, K::Timeout,
                     ""},
        DownloadCase{"UntrustedCertificate", Host::SelfSigned, "/files/setup.exe", false,
                     K::Certificate, ""},
        DownloadCase{"CertificateForAnotherHost", Host::WrongHost, "/files/setup.exe", false,
                     K::Certificate, ""}),
    Describe);

TEST(DownloadFile, AFailedDownloadKeepsTheExistingFile) {
    auto& f = updatetest::Shared();
    test::TempDir dir;
    const fs::path target = dir.path() / "setup.exe";
    // An existing file stands for an earlier installer that a failed download must not overwrite
    // or truncate.
    test::WriteFile(target, "the installer of yesterday");
    const std::string windowsTarget = win::ToWindowsPath(target);
    // A cut body, an error status and an empty body each must fail and leave the old file
    // untouched, with no leftover beside it.
    for (const char* query : {"?fail=cut", "?status=503", "?fail=empty"}) {
        EXPECT_FALSE(
            tav::DownloadFile(f.trusted->base() + "/files/setup.exe" + query, windowsTarget))
            << query;
        EXPECT_EQ(test::ReadFile(target), "the installer of yesterday") << query;
        EXPECT_THAT(Entries(dir.path()), testing::ElementsAre("setup.exe")) << query;
    }
    // A complete one replaces it.
    EXPECT_TRUE(tav::DownloadFile(f.trusted->base() + "/files/setup.exe", windowsTarget));
    EXPECT_EQ(test::ReadFile(target), f.setupContent);
}

TEST(DownloadFile, CancelledLeavesNoFile) {
    auto& f = updatetest::Shared();
    test::TempDir dir;
    const fs::path target = dir.path() / "big.bin";
    std::int64_t cancelledAt = -1, totalSeen = 0;
    // Progress callback: it asks to cancel on the first report with some bytes received and
    // records how far the download had got.
    tav::THTTPDownloadWorkGroup group([&](bool& cancel, std::int64_t done, std::int64_t total) {
        totalSeen = total;
        if (done > 0 && !cancel) {
            cancel = true;
            cancelledAt = done;
        }
    });
    // Cancelling makes DownloadFile fail just like a transport error.
    EXPECT_FALSE(tav::DownloadFile(f.trusted->base() + "/files/big.bin", win::ToWindowsPath(target),
                                   &group));
    EXPECT_TRUE(group.FCancel);
    ASSERT_GT(cancelledAt, 0);
    // It stopped part way, not after the whole file had arrived.
    EXPECT_LT(cancelledAt, static_cast<std::int64_t>(f.bigContent.size()));
    // The total came from the response size known up front, 8 MiB for big.bin.
    EXPECT_EQ(totalSeen, static_cast<std::int64_t>(f.bigContent.size()));
    // The partly written file must be gone after the cancel.
    EXPECT_THAT(Entries(dir.path()), testing::IsEmpty());
}

TEST(DownloadFile, ReportsProgressUpToTheTotal) {
    auto& f = updatetest::Shared();
    test::TempDir dir;
    const fs::path target = dir.path() / "big.bin";
    std::int64_t last = -1;
    bool monotonic = true;
    int calls = 0;
    // Counts reports and checks that the received byte count never goes backwards.
    tav::THTTPDownloadWorkGroup group([&](bool&, std::int64_t done, std::int64_t) {
        ++calls;
        monotonic = monotonic && done >= last;
        last = done;
    });
    ASSERT_TRUE(tav::DownloadFile(f.trusted->base() + "/files/big.bin", win::ToWindowsPath(target),
                                  &group));
    // More than one report shows progress arrives during the transfer, not only at the end.
    EXPECT_GT(calls, 1);
    EXPECT_TRUE(monotonic);
    // The final report must equal the full 8 MiB size.
    EXPECT_EQ(last, static_cast<std::int64_t>(f.bigContent.size()));
    EXPECT_EQ(group.FTotal, static_cast<std::int64_t>(f.bigContent.size()));
    EXPECT_FALSE(group.FCancel);

    // Without Content-Length the total stays unknown.
    fs::remove(target);
    // The same group is reused; its total must be set anew rather than keep the earlier 8 MiB.
    ASSERT_TRUE(tav::DownloadFile(f.trusted->base() + "/files/big.bin?chunked=1",
                                  win::ToWindowsPath(target), &group));
    // The chunked answer gives no size up front, so FTotal is expected to be -1 even though the
    // whole file arrives.
    EXPECT_EQ(group.FTotal, -1);
    EXPECT_EQ(test::ReadFile(target), f.bigContent);
}

TEST(DownloadFile, RefusesWhatIsNotHttpsOrNotAPath) {
    auto& f = updatetest::Shared();
    test::TempDir dir;
    const std::string target = win::ToWindowsPath(dir.path() / "setup.exe");
    std::string plain = f.trusted->base();
    plain.replace(0, 5, "http");
    EXPECT_FALSE(tav::DownloadFile(plain + "/files/setup.exe", target));
    EXPECT_FALSE(tav::DownloadFile("file:///etc/passwd", target));
    EXPECT_FALSE(tav::DownloadFile("not an address", target));
    // A relative destination is refused even with a valid https address.
    EXPECT_FALSE(tav::DownloadFile(f.trusted->base() + "/files/setup.exe", "relative\\setup.exe"));
    // A folder in the way of the destination.
    fs::create_directory(dir.path() / "folder");
    // The destination names an existing directory, so the download must fail and leave the
    // directory as it was.
    EXPECT_FALSE(tav::DownloadFile(f.trusted->base() + "/files/setup.exe",
                                   win::ToWindowsPath(dir.path() / "folder")));
    EXPECT_THAT(Entries(dir.path()), testing::ElementsAre("folder"));
}

TEST(DownloadFile, ByTheCheckersUpdateUrlIntoTemp) {
    // The way the update flow uses it: the answer's address, into %TEMP%.
    auto& f = updatetest::Shared();
    tav::TStandardVersionCheckerUpdateUrl checker("murmel-chat-desktop", tav::TVersion(1, 0, 3, 0),
                                                  f.trusted->base() + "/");
    checker.Load(true);
    // Expanded as the update flow would do before downloading the installer.
    const std::string installer =
        win::ExpandEnvironmentStrings("%TEMP%\\updateinstall_Zz09aB12.exe");
    // Downloads exactly the address the server's answer gave, with no further change.
    ASSERT_TRUE(checker.DownloadFile(checker.UpdateUrl(), installer));
    // An empty result would mean the Windows path has no counterpart on the host, so reading the
    // file would be impossible.
    auto host = win::ToHostPath(installer);
    ASSERT_TRUE(host);
    EXPECT_EQ(test::ReadFile(*host), f.setupContent);
    fs::remove(*host);
}

TEST(ExtraCa, UnreadableFileIsAnErrorNotASilentFallback) {
    auto& f = updatetest::Shared();
    test::TempDir dir;
    // Points at a file that does not exist; the client must fail with a Certificate error naming
    // it rather than fall back to the system's CA store.
    test::ScopedEnv env("MURMEL_EXTRA_CA_FILE", (dir.path() / "missing.pem").string());
    net::Client client;
    try {
        client.Get(f.trusted->base() + "/files/setup.exe");
        FAIL() << "fetched without the CA file";
    } catch (const net::Error& e) {
        EXPECT_EQ(e.kind(), net::Error::Kind::Certificate);
        EXPECT_THAT(e.what(), HasSubstr("missing.pem"));
    }
}

TEST(ExtraCa, WithoutItTheTestCaIsNotTrusted) {
    auto& f = updatetest::Shared();
    // With the test CA not named, the server's certificate chain must be rejected.
    test::ScopedEnv env("MURMEL_EXTRA_CA_FILE", "");
    net::Client client;
    try {
        client.Get(f.trusted->base() + "/files/setup.exe");
        FAIL() << "the test CA was trusted without being named";
    } catch (const net::Error& e) {
        EXPECT_EQ(e.kind(), net::Error::Kind::Certificate) << e.what();
    }
}

TEST(NetClient, GetAndPostReadIntoMemory) {
    auto& f = updatetest::Shared();
    net::Client client;
    auto got = client.Get(f.trusted->base() + "/files/setup.exe");
    EXPECT_EQ(got.status, 200);
    // The status line is kept verbatim besides the parsed code.
    EXPECT_EQ(got.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(got.body, f.setupContent);

    auto posted = client.Post(f.trusted->base() + "/",
                              R"({"mode":"getversion","app":"murmel-nourl"})", "application/json");
    EXPECT_EQ(posted.status, 200);
    EXPECT_THAT(posted.contentType, testing::StartsWith("application/json"));
    // murmel-nourl has no updateurl in products.json, so the answer holds only result and version.
    EXPECT_EQ(posted.body, R"({"result":true,"version":"3.0.0.0"})");

    // A body beyond the limit is refused rather than held in memory.
    client.SetMaxBodySize(1000);
    try {
        client.Get(f.trusted->base() + "/files/setup.exe");
        FAIL() << "no limit";
    } catch (const net::Error& e) {
        EXPECT_EQ(e.kind(), net::Error::Kind::Body) << e.what();
    }
}

} // namespace
