#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Signals.h"
#include "platform/UrlText.h"
#include "platform/Utf8.h"
#include "platform/Uuid.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <unordered_set>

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

// Each read from the start, and from the end after other text.
TEST(Utf8, DecodesEveryLengthAtItsBoundsFromEitherEnd) {
    const std::pair<std::string_view, char32_t> cases[] = {
        {"\x7F", 0x7F},
        {"\xC2\x80", 0x80},
        {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800},
        {"\xED\x9F\xBF", 0xD7FF},
        {"\xEE\x80\x80", 0xE000},
        {"\xEF\xBF\xBF", 0xFFFF},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (auto [bytes, codePoint] : cases) {
        SCOPED_TRACE(int(codePoint));
        auto first = utf8::decodeFirst(bytes);
        auto last = utf8::decodeLast("ab" + std::string(bytes));
        EXPECT_EQ(first.length, bytes.size());
        EXPECT_EQ(last.length, bytes.size());
        EXPECT_EQ(first.codePoint, codePoint);
        EXPECT_EQ(last.codePoint, codePoint);
    }
    EXPECT_EQ(utf8::decodeFirst(std::string_view("\0x", 2)).length, 1u);
    EXPECT_TRUE(utf8::isValid("čeština 日本 🎉"));
}

// Overlong forms, surrogates, code points past U+10FFFF, cut and broken sequences.
TEST(Utf8, RefusesWhatIsNoUtf8) {
    for (std::string_view s :
         {"\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
          "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xC3", "\xE2x\xAC", "\x80\x80\x80\x80"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(s)));
        EXPECT_EQ(utf8::decodeFirst(s).length, 0u);
        EXPECT_EQ(utf8::decodeLast(s).length, 0u);
        EXPECT_FALSE(utf8::isValid("ok" + std::string(s)));
    }
    // A whole character and a stray continuation byte: no last character.
    EXPECT_EQ(utf8::decodeLast("\xE2\x82\xAC\xAC").length, 0u);
}

TEST(Uuid, TextFormIsUpperCaseAndParsingIsStrict) {
    auto u = Uuid::parse("c72773f5-d96e-478b-92fe-5bb5ddd62102");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->uuidString(), "C72773F5-D96E-478B-92FE-5BB5DDD62102");
    for (const char* bad :
         {"c72773f5d96e478b92fe5bb5ddd62102", "c72773f5-d96e-478b-92fe-5bb5ddd6210",
          "g72773f5-d96e-478b-92fe-5bb5ddd62102", " c72773f5-d96e-478b-92fe-5bb5ddd6210"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(seen.insert(Uuid::random()).second);
    }
}

// On the posting thread, to matching observers; an observer may change the list while called.
TEST(Signals, DeliversOnThePostingThreadToTheObserversOfTheMoment) {
    Signals center;
    std::vector<std::string> calls;
    std::thread::id deliveredOn;
    Signals::Token self = 0;
    self = center.connect("a", [&] {
        calls.push_back("first");
        deliveredOn = std::this_thread::get_id();
        center.disconnect(self);
        center.connect("a", [&] { calls.push_back("added"); });
    });
    center.connect("a", [&] { calls.push_back("second"); });
    center.connect("b", [&] { calls.push_back("other"); });
    std::thread([&] { center.emit("a"); }).join();
    EXPECT_NE(deliveredOn, std::this_thread::get_id());
    center.emit("a");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "second", "added"}));
}

TEST(Paths, FollowTheXdgVariablesAndIgnoreRelativeOnes) {
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_DATA_HOME", "/data", 1);
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(paths::databaseDirectory(), "/data/Almanor");
    EXPECT_EQ(paths::settingsFile(), "/home/someone/.config/Almanor/settings.ini");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(paths::databaseDirectory(), "/home/someone/.local/share/Almanor");
}

} // namespace
} // namespace almanor
