#include "platform/UrlText.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

namespace almanor {
namespace {

TEST(UrlText, UserInformationLeavesEveryShapeOfUrlAndNothingElse) {
    const std::pair<const char*, const char*> cases[] = {
        {"ftp://user:hunter2@host/", "ftp://host/"},
        {"https://user:hunter2@[::1]:8443/dav/", "https://[::1]:8443/dav/"},
        {"https://only-user@host/", "https://host/"},
        // A password holding characters that end the authority early; no scheme; one slash.
        {"https://user:hun/ter2@host/x", "https://host/x"},
        {"https://user:hun?ter2@host/", "https://host/"},
        {"user:hunter2@host", "host"},
        {"http:/user:hunter2@host/", "http:/host/"},
        {"http://user:hunter2@@host:notaport/", "http://host:notaport/"},
        // No user information: '@' in the path, after a port too.
        {"https://host:8443/dav/me@example.com/", "https://host:8443/dav/me@example.com/"},
        {"https://host/calendars/me@example.com/", "https://host/calendars/me@example.com/"},
        {"not a url", "not a url"},
    };
    for (auto [url, redacted] : cases) {
        EXPECT_EQ(redactUrl(url), redacted);
    }
    EXPECT_EQ(
        redactUrls("PROPFIND https://me:pw@h/x: refused; see \"http://a:b@c/\" as me@example.com"),
        "PROPFIND https://h/x: refused; see \"http://c/\" as me@example.com");
    EXPECT_EQ(redactUrls("a://x@y b://z@w"), "a://y b://w");
    EXPECT_EQ(redactUrls("://@"), "");
}

TEST(UrlText, EveryLogLineIsRedacted) {
    test::LogCapture capture;
    Log::line("Failed: PROPFIND https://me:hunter2@host/: refused");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Failed: PROPFIND https://host/: refused"});
}

} // namespace
} // namespace almanor
