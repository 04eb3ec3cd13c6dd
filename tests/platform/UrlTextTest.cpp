#include "platform/UrlText.h"

#include "platform/Log.h"

#include <cstdlib>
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

// What a child writes and its parent reads back: the priority, the line redacted; debug detail
// only when G_MESSAGES_DEBUG asks for it.
TEST(Log, LinesAreRedactedAndKeepTheirPriorityThroughAChild) {
    Log::toStandardError();
    Log::withPriorityPrefixes(true);
    testing::internal::CaptureStderr();
    Log::error("Failed: PROPFIND https://me:hunter2@host/: refused");
    for (const char* line : {"<7>hidden", "<6>Synced", "<5>notice", "<0>panic", "plain", "<9>x"})
        Log::forward(line);
    ::setenv("G_MESSAGES_DEBUG", "sync,almanor", 1);
    Log::debug("shown");
    ::unsetenv("G_MESSAGES_DEBUG");
    Log::debug("hidden");
    Log::withPriorityPrefixes(false);
    Log::toStandardOutput();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "<3>Failed: PROPFIND https://host/: refused\n<6>Synced\n<6>notice\n<3>panic\n"
              "<4>plain\n<4><9>x\n<7>shown\n");
}

} // namespace
} // namespace almanor
