// The chat program's rules that need no window: error names, which
// addresses may leave for the default browser, and the window position
// arithmetic.
#include "Navigation.h"
#include "WindowPosition.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using namespace chat;
using ui::TRect;

// The table is indexed by status. Entries 0 and 9 have no name and expect the fallback text, as do
// -1, 19 and 1000 outside the 0–18 range.
TEST(WebErrors, NameForEveryStatus) {
    const char* expected[] = {nullptr,
                              "CERTIFICATE_COMMON_NAME_IS_INCORRECT",
                              "CERTIFICATE_EXPIRED",
                              "CLIENT_CERTIFICATE_CONTAINS_ERRORS",
                              "CERTIFICATE_REVOKED",
                              "CERTIFICATE_IS_INVALID",
                              "SERVER_UNREACHABLE",
                              "TIMEOUT",
                              "ERROR_HTTP_INVALID_SERVER_RESPONSE",
                              nullptr,
                              "CONNECTION_RESET",
                              "DISCONNECTED",
                              "CANNOT_CONNECT",
                              "HOST_NAME_NOT_RESOLVED",
                              "OPERATION_CANCELED",
                              "REDIRECT_FAILED",
                              "UNEXPECTED_ERROR",
                              "VALID_AUTHENTICATION_CREDENTIALS_REQUIRED",
                              "VALID_PROXY_AUTHENTICATION_REQUIRED"};
    for (int status = 0; status <= 18; ++status) {
        SCOPED_TRACE(status);
        const std::string name =
            expected[status] ? expected[status] : "An unknown error has occured";
        EXPECT_EQ(WebErrorName(status), name);
    }
    for (int status : {-1, 19, 1000})
        EXPECT_EQ(WebErrorName(status), "An unknown error has occured");
}

// Unknown and ConnectionAborted must not count as errors. The loop skips 9, the same index that
// has no name in the table above, and 19, one past the last named status, still counts as an
// error.
TEST(WebErrors, OnlyUnknownAndSupersededAreNotErrors) {
    using S = webview::CoreWebView2WebErrorStatus;
    EXPECT_FALSE(IsNavigationError(S::Unknown));
    EXPECT_FALSE(IsNavigationError(S::ConnectionAborted));
    for (int v = 1; v <= 18; ++v)
        if (v != 9)
            EXPECT_TRUE(IsNavigationError(static_cast<S>(v))) << v;
    EXPECT_TRUE(IsNavigationError(static_cast<S>(19)));
}

// The box text is "Browser error:", the status name, an empty line and a request to report, with
// the parts separated by carriage returns. Status 42 has no name, so it gets the fallback text.
TEST(WebErrors, BoxText) {
    EXPECT_EQ(BrowserErrorText(13),
              "Browser error:\rHOST_NAME_NOT_RESOLVED\r\rPlease report this problem to the "
              "developers.");
    EXPECT_EQ(BrowserErrorText(42),
              "Browser error:\rAn unknown error has occured\r\rPlease report this problem to the "
              "developers.");
}

TEST(Navigation, StartAddressIsOnTheVirtualHost) {
    EXPECT_EQ(StartAddress(), "http://murmelchat.invalid/web/index.html");
}

// Only http and https addresses with a real host are allowed. The scheme may be any case, and user
// info, ports and bracketed IPv6 hosts are accepted. Rejected are other schemes, relative,
// scheme-relative and UNC forms, an empty or bracketed-empty host, a missing "//", backslashes,
// spaces, newlines and the empty string.
TEST(Navigation, OnlyWebAddressesGoToTheDefaultBrowser) {
    struct Case {
        const char* uri;
        bool allowed;
    };
    const Case cases[] = {
        {"https://murmelchat.example/help", true},
        {"http://example.org", true},
        {"HTTPS://Example.org/a?b=c#d", true},
        {"https://user:pw@example.org:8443/x", true},
        {"http://[::1]:8080/", true},
        {"file:///etc/passwd", false},
        {"FILE://server/share", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"mailto:someone@example.org", false},
        {"\\\\server\\share\\file.exe", false},
        {"//example.org/path", false},
        {"/web/index.html", false},
        {"about:blank", false},
        {"ftp://example.org/", false},
        {"https://", false},
        {"https:///path", false},
        {"http://@/", false},
        {"https:example.org", false},
        {"http:\\\\example.org", false},
        {"https://exa mple.org/", false},
        {"https://example.org/\nsecond", false},
        {"https://example.org\\@evil.example/", false},
        {"http://[]/", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsExternalBrowserAddress(c.uri), c.allowed) << c.uri;
}

// Anything missing, empty, zero, negative, non-numeric, NaN or infinite falls back to 1.0. A comma
// decimal separator is accepted.
TEST(WindowPosition, UsableScale) {
    EXPECT_EQ(UsableScale(std::nullopt), 1.0);
    EXPECT_EQ(UsableScale(""), 1.0);
    EXPECT_EQ(UsableScale("0"), 1.0);
    EXPECT_EQ(UsableScale("-1.5"), 1.0);
    EXPECT_EQ(UsableScale("abc"), 1.0);
    EXPECT_EQ(UsableScale("NAN"), 1.0);
    EXPECT_EQ(UsableScale("INF"), 1.0);
    EXPECT_EQ(UsableScale("1.5"), 1.5);
    EXPECT_EQ(UsableScale("1,25"), 1.25); // written with a comma locale
    EXPECT_EQ(UsableScale("2"), 2.0);
}

// Values from 0.5 to 4.0 inclusive are kept, and everything else becomes 1.0.
TEST(WindowPosition, UsableZoom) {
    EXPECT_EQ(UsableZoom(0.5), 0.5);
    EXPECT_EQ(UsableZoom(4.0), 4.0);
    EXPECT_EQ(UsableZoom(1.5), 1.5);
    EXPECT_EQ(UsableZoom(0.0), 1.0); // an empty value reads as 0
    EXPECT_EQ(UsableZoom(0.49), 1.0);
    EXPECT_EQ(UsableZoom(4.01), 1.0);
    EXPECT_EQ(UsableZoom(-2.0), 1.0);
    EXPECT_EQ(UsableZoom(std::numeric_limits<double>::quiet_NaN()), 1.0);
    EXPECT_EQ(UsableZoom(std::numeric_limits<double>::infinity()), 1.0);
}

// Each value is scaled and rounded on its own. 150/1.5 gives 100 and 900/1.5 gives 600, and
// 101*1.5 = 151.5 rounds to 152 and 601*1.5 = 901.5 to 902, so halves round up here. Negative
// positions scale like the rest.
TEST(WindowPosition, ScaleBoundsRoundsEachValue) {
    EXPECT_EQ(ScaleBounds(ui::Bounds(150, 75, 1200, 900), 1.0 / 1.5),
              ui::Bounds(100, 50, 800, 600));
    EXPECT_EQ(ScaleBounds(ui::Bounds(101, 51, 801, 601), 1.5), ui::Bounds(152, 77, 1202, 902));
    EXPECT_EQ(ScaleBounds(ui::Bounds(-100, -50, 800, 600), 2.0),
              ui::Bounds(-200, -100, 1600, 1200));
}

// TRect takes left, top, right, bottom, while ui::Bounds takes x, y, width, height. For "right
// edge", 1500+800 = 2300 passes 1920, so x becomes 1920-800 = 1120. For "mostly on the second
// monitor", the window overlaps the right monitor by 680×424 against 120×440 on the primary, so it
// is kept inside the right monitor: x = 1920 and y = 1024-600 = 424. A window off every monitor is
// clamped onto the primary, giving y = 1040-600 = 440.
TEST(WindowPosition, KeepOnScreen) {
    const TRect primary(0, 0, 1920, 1040);         // task bar below
    const TRect right(1920, 0, 1920 + 1280, 1024); // a second monitor to the right
    const std::vector<TRect> both{primary, right};
    const std::vector<TRect> single{primary};
    struct Case {
        const char* what;
        TRect in;
        std::vector<TRect> monitors;
        TRect out;
    };
    const Case cases[] = {
        {"inside stays", ui::Bounds(100, 100, 800, 600), single, ui::Bounds(100, 100, 800, 600)},
        {"left edge", ui::Bounds(-50, 100, 800, 600), single, ui::Bounds(0, 100, 800, 600)},
        {"right edge", ui::Bounds(1500, 100, 800, 600), single, ui::Bounds(1120, 100, 800, 600)},
        {"top edge", ui::Bounds(100, -30, 800, 600), single, ui::Bounds(100, 0, 800, 600)},
        {"bottom edge", ui::Bounds(100, 900, 800, 600), single, ui::Bounds(100, 440, 800, 600)},
        {"on the second monitor stays", ui::Bounds(2000, 100, 800, 600), both,
         ui::Bounds(2000, 100, 800, 600)},
        {"mostly on the second monitor: kept inside it", ui::Bounds(1800, 600, 800, 600), both,
         ui::Bounds(1920, 424, 800, 600)},
        {"monitor gone: onto the primary", ui::Bounds(2000, 100, 800, 600), single,
         ui::Bounds(1120, 100, 800, 600)},
        {"far off every monitor", ui::Bounds(-9000, 9000, 800, 600), both,
         ui::Bounds(0, 440, 800, 600)},
        {"larger than the work area: cut to it", ui::Bounds(-100, -100, 2500, 1500), single,
         ui::Bounds(0, 0, 1920, 1040)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeepOnScreen(c.in, c.monitors, primary), c.out) << c.what;
}
