// The version check against update-server, one row per answer the server can
// be told to give.

#include "UpdateServer.h"
#include "support/TestSupport.h"
#include "tav/ZazozaZizuware.API.Update.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

using tav::TStandardVersionCheckerUpdateUrl;
using tav::TVersion;
using tav::TVersionUpdateCheckState;
using testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

const TVersion kClientVersion(1, 0, 3, 0);

// Chooses which endpoint a case talks to: one of the three shared update-server processes, a
// socket that never answers, or a port where nothing listens.
enum class Host { Trusted, SelfSigned, WrongHost, Silent, Closed };

// One row of the parameterised check; every string field is a C string, and an empty one means
// "not expected".
struct CheckCase {
    const char* name;
    Host host;
    const char* pathAndQuery; // appended to the server's address
    const char* app;
    // Expected: an empty error means the check succeeds.
    const char* error;
    const char* version; // when it succeeds
    // Appended to the same base as the request; an empty path means the checker must report an
    // empty update URL.
    const char* updateUrlPath;
};

// Lets gtest print a failing parameter by its case name instead of dumping the raw struct bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// Uses the case name as the test name suffix, so each name in the table must be unique and a valid
// identifier.
std::string Describe(const testing::TestParamInfo<CheckCase>& info) {
    return info.param.name;
}

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, GivesTheExpectedResult) {
    const CheckCase& c = GetParam();
    auto& f = updatetest::Shared();
    // Kept alive until the end of the test so the silent socket stays open while the checker waits
    // on it.
    std::unique_ptr<updatetest::SilentListener> silent;
    std::string base;
    switch (c.host) {
    case Host::Trusted:
        base = f.trusted->base();
        break;
    case Host::SelfSigned:
        base = f.selfSigned->base();
        break;
    case Host::WrongHost:
        base = f.wrongHost->base();
        break;
    case Host::Silent:
        silent = std::make_unique<updatetest::SilentListener>();
        // The socket never accepts, so the TCP connect succeeds but the TLS handshake gets no
        // reply; the case expects a timeout.
        base = "https://127.0.0.1:" + std::to_string(silent->port());
        break;
    case Host::Closed: {
        // The temporary listener is destroyed at the end of this statement, which closes the
        // socket, so the port is known but has no listener and the connect is expected to be
        // refused.
        int port = updatetest::SilentListener().port(); // closed again at once
        base = "https://127.0.0.1:" + std::to_string(port);
        break;
    }
    }

    TStandardVersionCheckerUpdateUrl checker(c.app, kClientVersion, base + c.pathAndQuery);
    // Shortened limits keep the timeout cases fast; they are why NeverAnswers, SlowerThanTimeout
    // and HandshakeNeverAnswered end within the 10 s bound checked below.
    checker.HTTP().SetTimeouts({.connect = 2000ms, .idle = 3s, .total = 0ms});
    std::string error;
    auto started = std::chrono::steady_clock::now();
    try {
        // Passing true makes Load rethrow the failure, so its message lands in error and can be
        // matched against the case's expected substring.
        checker.Load(true);
    } catch (const std::exception& e) {
        error = e.what();
    }
    auto took = std::chrono::steady_clock::now() - started;
    // Even a server that never answers gives up within the shortened timeouts.
    EXPECT_LT(took, 10s);

    // An empty expected error selects the success branch; every other case must fail with a
    // message containing c.error.
    if (*c.error == '\0') {
        EXPECT_EQ(error, "");
        EXPECT_EQ(checker.Status(), TVersionUpdateCheckState::Success);
        EXPECT_TRUE(checker.Loaded());
        EXPECT_EQ(checker.ServerVersion(), TVersion(c.version));
        // Example: NewVersion expects base + "/files/setup.exe"; NoUpdateUrl has an empty path, so
        // it expects an empty string.
        EXPECT_EQ(checker.UpdateUrl(), *c.updateUrlPath ? base + c.updateUrlPath : std::string());
        ASSERT_TRUE(checker.ApiResponse());
        // The raw JSON answer is kept, and on success its "result" member must be the boolean
        // true.
        EXPECT_TRUE(checker.ApiResponse()->GetMemory("result")->AsBoolean());
    } else {
        EXPECT_THAT(error, HasSubstr(c.error));
        EXPECT_EQ(checker.Status(), TVersionUpdateCheckState::Error);
        EXPECT_FALSE(checker.Loaded());
        // A failed check must not leave any server version behind, even when the failure came
        // after part of the answer was read.
        EXPECT_TRUE(checker.ServerVersion().IsEmpty());
        EXPECT_EQ(checker.UpdateUrl(), "");
    }
}

// The failure cases match on a substring of the message, so they stay stable when the wording
// around the status code or the parser's detail changes.
INSTANTIATE_TEST_SUITE_P(
    Answers, Check,
    testing::Values(
        CheckCase{"NewVersion", Host::Trusted, "/", "murmel-chat-desktop", "", "2.12.0.0",
                  "/files/setup.exe"},
        CheckCase{"SameVersion", Host::Trusted, "/", "murmel-same", "", "1.0.3.0",
                  "/files/setup.exe"},
        CheckCase{"NoUpdateUrl", Host::Trusted, "/", "murmel-nourl", "", "3.0.0.0", ""},
        CheckCase{"UnknownApp", Host::Trusted, "/", "no-such-app", "Unknown application.", "", ""},
        CheckCase{"Status500", Host::Trusted, "/?status=500", "murmel-chat-desktop",
                  "500 Internal Server Error", "", ""},
        CheckCase{"Status503", Host::Trusted, "/?status=503", "murmel-chat-desktop", "503", "", ""},
        CheckCase{"NotFound", Host::Trusted, "/?status=404", "murmel-chat-desktop", "404", "", ""},
        CheckCase{"NotJson", Host::Trusted, "/?fail=badjson", "murmel-chat-desktop",
                  "Invalid Json format provided.", "", ""},
        CheckCase{"EmptyBody", Host::Trusted, "/?fail=empty", "murmel-chat-desktop",
                  "Invalid Json format provided.", "", ""},
        CheckCase{"NotAnObject", Host::Trusted, "/?fail=notobject", "murmel-chat-desktop",
                  "JValue is not of [OBJECT] type.", "", ""},
        CheckCase{"ResultNotBoolean", Host::Trusted, "/?fail=types", "murmel-chat-desktop",
                  "JValue is not of [BOOLEAN] type.", "", ""},
        CheckCase{"VersionNotString", Host::Trusted, "/?fail=version-type", "murmel-chat-desktop",
                  "JValue is not of [STRING] type.", "", ""},
        CheckCase{"NoResult", Host::Trusted, "/?fail=noresult", "murmel-chat-desktop",
                  "Invalid response from server.", "", ""},
        CheckCase{"NoVersion", Host::Trusted, "/?fail=noversion", "murmel-chat-desktop",
                  "There is no key with the name \"version\".", "", ""},
        CheckCase{"BadVersionText", Host::Trusted, "/?fail=badversion", "murmel-chat-desktop",
                  "'x' is not a valid integer value", "", ""},
        CheckCase{"SlowWithinTimeout", Host::Trusted, "/?delay=1000", "murmel-chat-desktop", "",
                  "2.12.0.0", "/files/setup.exe"},
        CheckCase{"NeverAnswers", Host::Trusted, "/?fail=hang", "murmel-chat-desktop", "in time",
                  "", ""},
        CheckCase{"SlowerThanTimeout", Host::Trusted, "/?delay=8000", "murmel-chat-desktop",
                  "in time", "", ""},
        CheckCase{"CutOff", Host::Trusted, "/?fail=cut", "murmel-chat-desktop", "cut off", "", ""},
        CheckCase{"ChunkedAnswer", Host::Trusted, "/?chunked=1", "murmel-chat-desktop", "",
                  "2.12.0.0", "/files/setup.exe"},
        // The check follows no redirect at all, to http or to https.
        CheckCase{"RedirectToHttp", Host::Trusted, "/?fail=redirect-http", "murmel-chat-desktop",
                  "302", "", ""},
        CheckCase{"RedirectToHttps", Host::Trusted, "/?fail=redirect", "murmel-chat-desktop", "302",
                  "", ""},
        CheckCase{"UntrustedCertificate", Host::SelfSigned, "/", "murmel-chat-desktop",
                  "Secure connection", "", ""},
        CheckCase{"CertificateForAnotherHost", Host::WrongHost, "/", "murmel-chat-desktop",
                  "Secure connection", "", ""},
        CheckCase{"HandshakeNeverAnswered", Host::Silent, "/", "murmel-chat-desktop", "in time", "",
                  ""},
        CheckCase{"ConnectionRefused", Host::Closed, "/", "murmel-chat-desktop", "failed", "", ""}),
    Describe);

// The server writes each request to its log as method, path, content type and body, separated by
// tabs.
TEST(CheckRequest, SendsTheDescribedBody) {
    auto& f = updatetest::Shared();
    // Drops log lines left by earlier tests so only this test's requests are counted.
    f.TakeLog();
    TStandardVersionCheckerUpdateUrl checker("murmel-chat-desktop", kClientVersion,
                                             f.trusted->base() + "/");
    checker.Load(true);
    auto log = f.TakeLog();
    ASSERT_EQ(log.size(), 1u);
    // Key order and the absence of spaces are checked exactly, so the checker must build the body
    // in this order.
    EXPECT_EQ(log[0],
              "POST\t/\tapplication/json\t"
              R"({"mode":"getversion","app":"murmel-chat-desktop","client-version":"1.0.3.0"})");
}

// Built without a client version, the checker leaves "client-version" out of the body; the uuid is
// only sent after GenerateUniqueIdentifier has been called.
TEST(CheckRequest, EmptyClientVersionIsLeftOutAndUuidIsSentOnceGenerated) {
    auto& f = updatetest::Shared();
    f.TakeLog();
    TStandardVersionCheckerUpdateUrl checker("murmel-chat-desktop", f.trusted->base() + "/");
    EXPECT_TRUE(checker.ClientVersion().IsEmpty());
    EXPECT_EQ(checker.UniqueIdentifier(), "");
    checker.Load(true);
    checker.GenerateUniqueIdentifier();
    const std::string uuid = checker.UniqueIdentifier();
    // Uppercase UUID form with version nibble 4 and a variant nibble of 8, 9, A or B.
    EXPECT_TRUE(
        std::regex_match(uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                          "[0-9A-F]{12}")))
        << uuid;
    checker.Load(true);
    auto log = f.TakeLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_THAT(log[0], testing::EndsWith(R"({"mode":"getversion","app":"murmel-chat-desktop"})"));
    EXPECT_THAT(log[1],
                testing::EndsWith(R"({"mode":"getversion","app":"murmel-chat-desktop","uuid":")" +
                                  uuid + "\"}"));
    checker.GenerateUniqueIdentifier();
    // Each call generates a new identifier rather than keeping the first one.
    EXPECT_NE(checker.UniqueIdentifier(), uuid);
}

TEST(CheckState, LoadWithoutRaiseSwallowsTheFailure) {
    auto& f = updatetest::Shared();
    TStandardVersionCheckerUpdateUrl checker("murmel-chat-desktop", kClientVersion,
                                             f.trusted->base() + "/?status=500");
    EXPECT_EQ(checker.Status(), TVersionUpdateCheckState::None);
    // Without the raise flag Load does not rethrow; the failure is visible only through Status and
    // Loaded.
    EXPECT_NO_THROW(checker.Load());
    EXPECT_EQ(checker.Status(), TVersionUpdateCheckState::Error);
    EXPECT_FALSE(checker.Loaded());
}

// The endpoint is fixed at construction; tests point an existing checker
// elsewhere to see what a second check does with the first one's data.
class MovableChecker : public TStandardVersionCheckerUpdateUrl {
public:
    using TStandardVersionCheckerUpdateUrl::TStandardVersionCheckerUpdateUrl;
    // Writes the protected endpoint field directly, which the public interface only sets in the
    // constructor.
    void MoveTo(const std::string& endpoint) { FEndpoint = endpoint; }
};

TEST(CheckState, ANewCheckClearsTheLastAnswerFirst) {
    auto& f = updatetest::Shared();
    MovableChecker checker("murmel-chat-desktop", kClientVersion, f.trusted->base() + "/");
    checker.Load();
    ASSERT_EQ(checker.Status(), TVersionUpdateCheckState::Success);
    EXPECT_EQ(checker.ServerVersion(), TVersion(2, 12, 0, 0));
    EXPECT_TRUE(checker.ServerVersion().NewerThan(checker.ClientVersion()));
    ASSERT_FALSE(checker.UpdateUrl().empty());

    // An answer without "result": nothing of the earlier answer stays, but
    // the new answer itself is kept for inspection.
    checker.MoveTo(f.trusted->base() + "/?fail=noresult");
    // The noresult answer is valid JSON, so the parsed response is still stored even though the
    // check fails.
    checker.Load();
    EXPECT_EQ(checker.Status(), TVersionUpdateCheckState::Error);
    EXPECT_TRUE(checker.ServerVersion().IsEmpty());
    EXPECT_EQ(checker.UpdateUrl(), "");
    ASSERT_TRUE(checker.ApiResponse());
    EXPECT_FALSE(checker.ApiResponse()->KeyExists("result"));

    // A transport failure leaves no answer at all.
    checker.MoveTo(f.trusted->base() + "/");
    checker.Load();
    ASSERT_TRUE(checker.Loaded());
    // Status 502 is a transport-level failure: no JSON is parsed, so no ApiResponse may remain
    // from the successful load just before.
    checker.MoveTo(f.trusted->base() + "/?status=502");
    checker.Load();
    EXPECT_EQ(checker.Status(), TVersionUpdateCheckState::Error);
    EXPECT_FALSE(checker.ApiResponse());
    EXPECT_TRUE(checker.ServerVersion().IsEmpty());
    EXPECT_EQ(checker.UpdateUrl(), "");
}

TEST(CheckState, ClearResetsStatusAndData) {
    auto& f = updatetest::Shared();
    TStandardVersionCheckerUpdateUrl checker("murmel-chat-desktop", kClientVersion,
                                             f.trusted->base() + "/");
    checker.Load();
    ASSERT_TRUE(checker.Loaded());
    // Clear is expected to bring the checker back to its state before any load, including status
    // None.
    checker.Clear();
    EXPECT_EQ(checker.Status(), TVersionUpdateCheckState::None);
    EXPECT_TRUE(checker.ServerVersion().IsEmpty());
    EXPECT_EQ(checker.UpdateUrl(), "");
    EXPECT_FALSE(checker.ApiResponse());
}

// A check whose work calls Clear, as an event handler might while the
// request runs.
class ClearingChecker : public TStandardVersionCheckerUpdateUrl {
public:
    using TStandardVersionCheckerUpdateUrl::TStandardVersionCheckerUpdateUrl;
    // Holds the message Clear threw from inside DoLoad, or stays empty if Clear did not throw.
    std::string clearError;
    // Calls Clear while a load is in progress, then continues the normal load so the test can see
    // that the refused Clear did not disturb it.
    void DoLoad() override {
        try {
            // The exception is caught here; if it escaped, Load would report the check as failed
            // instead of showing that it went on.
            Clear();
        } catch (const std::exception& e) {
            clearError = e.what();
        }
        TStandardVersionCheckerUpdateUrl::DoLoad();
    }
};

TEST(CheckState, ClearWhileLoadingIsRefused) {
    auto& f = updatetest::Shared();
    ClearingChecker checker("murmel-chat-desktop", kClientVersion, f.trusted->base() + "/");
    checker.Load(true);
    EXPECT_EQ(checker.clearError, "Cannot interrupt loading.");
    // Success proves the refused Clear left the running load untouched.
    EXPECT_EQ(checker.Status(), TVersionUpdateCheckState::Success);
}

TEST(CheckEndpoint, ComesFromTheEnvironment) {
    {
        // Scoped so the variable is restored before the second half of the test.
        test::ScopedEnv env("MURMEL_UPDATE_URL", "https://127.0.0.1:1/");
        EXPECT_EQ(tav::UpdateServiceEndpoint(), "https://127.0.0.1:1/");
    }
    // Without an override the endpoint must still be an https address ending in a slash, so the
    // request path can be appended to it.
    test::ScopedEnv env("MURMEL_UPDATE_URL", "");
    EXPECT_THAT(tav::UpdateServiceEndpoint(), testing::StartsWith("https://"));
    EXPECT_THAT(tav::UpdateServiceEndpoint(), testing::EndsWith("/"));
}

} // namespace
