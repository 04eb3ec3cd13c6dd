#include "platform/UrlText.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

namespace almanor {
namespace {

TEST(UrlText, UserInformationLeavesEveryShapeOfUrl) {
    EXPECT_EQ(redactUrl("ftp://user:hunter2@host/"), "ftp://host/");
    EXPECT_EQ(redactUrl("https://user:hunter2@[::1]:8443/dav/"), "https://[::1]:8443/dav/");
    EXPECT_EQ(redactUrl("https://only-user@host/"), "https://host/");
    // Malformed: a password with characters that end the authority early, no scheme, one slash.
    EXPECT_EQ(redactUrl("https://user:hun/ter2@host/x"), "https://host/x");
    EXPECT_EQ(redactUrl("https://user:hun?ter2@host/"), "https://host/");
    EXPECT_EQ(redactUrl("https://user:hun#ter2@host/"), "https://host/");
    EXPECT_EQ(redactUrl("user:hunter2@host"), "host");
    EXPECT_EQ(redactUrl("http:/user:hunter2@host/"), "http:/host/");
    EXPECT_EQ(redactUrl("http:user:hunter2@host"), "host");
    EXPECT_EQ(redactUrl("http://user:hunter2@@host:notaport/"), "http://host:notaport/");
    // What holds no user information stays as it is, '@' in the path and ports included.
    EXPECT_EQ(redactUrl("https://host:8443/dav/me@example.com/"),
              "https://host:8443/dav/me@example.com/");
    EXPECT_EQ(redactUrl("https://host/calendars/me@example.com/"),
              "https://host/calendars/me@example.com/");
    EXPECT_EQ(redactUrl("not a url"), "not a url");
}

TEST(UrlText, LinesLoseUserInformationButKeepAddresses) {
    EXPECT_EQ(redactUrls("PROPFIND https://me:pw@h/x: refused; see \"http://a:b@c/\" again"),
              "PROPFIND https://h/x: refused; see \"http://c/\" again");
    EXPECT_EQ(redactUrls("Logged in as me@example.com; calendars at https://h/me@example.com/"),
              "Logged in as me@example.com; calendars at https://h/me@example.com/");
    EXPECT_EQ(redactUrls("a://x@y b://z@w"), "a://y b://w");
    EXPECT_EQ(redactUrls("://@"), "");
    EXPECT_EQ(redactUrls(""), "");
}

TEST(UrlText, EveryLogLineIsRedacted) {
    test::LogCapture capture;
    Log::line("Failed to fetch zone: PROPFIND https://me:hunter2@host/: refused");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], "Failed to fetch zone: PROPFIND https://host/: refused");
}

} // namespace
} // namespace almanor
