#include "LogCapture.h"
#include "TempDir.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/SettingsFile.h"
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

// Everything the user would lose with the file: the account, the selection, login.
const std::string everyKey = "[com.vostrel.Almanor]\n"
                             "buildVersion=1\n"
                             "selectedEvent=C72773F5-D96E-478B-92FE-5BB5DDD62102\n"
                             "cloudServer=https://dav.example.org/cal/\n"
                             "cloudUser=me\n"
                             "cloudPasswordCommand=pass show dav\n"
                             "LaunchAtLogin__hasMigrated=true\n";

void expectEveryKey(const SettingsFile& d) {
    EXPECT_EQ(d.integer(Settings::buildVersion), 1);
    EXPECT_EQ(d.string(Settings::selectedEvent), "C72773F5-D96E-478B-92FE-5BB5DDD62102");
    EXPECT_EQ(d.string("cloudServer"), "https://dav.example.org/cal/");
    EXPECT_EQ(d.string("cloudPasswordCommand"), "pass show dav");
    EXPECT_TRUE(d.boolean(Settings::launchAtLoginHasMigrated));
}

struct SettingsFileTest : testing::Test {
    test::TempDir dir;
    std::filesystem::path file = dir / "Almanor/settings.ini";
    std::string damaged = everyKey + "garbage\n";
};

TEST_F(SettingsFileTest, WritersKeepEachOthersKeysAndDefaultsAreNeverWritten) {
    SettingsFile tray(file);
    SettingsFile cli(file);
    Settings(tray).registerDefaults();
    EXPECT_EQ(Settings(tray).selectedEventId(), Uuid());
    EXPECT_FALSE(std::filesystem::exists(file));
    tray.setBoolean(Settings::appZoneUsed, true);
    EXPECT_TRUE(cli.boolean(Settings::appZoneUsed));
    cli.setString(Settings::recordZone, " lead;\nnew line\\ and = sign ");
    tray.setInteger(Settings::buildVersion, 1);
    EXPECT_EQ(tray.string(Settings::recordZone), " lead;\nnew line\\ and = sign ");
    EXPECT_EQ(cli.integer(Settings::buildVersion), 1);
    EXPECT_EQ(test::readFile(file).find("selectedEvent"), std::string::npos);
    // Of the wrong type: the defaults; a selection that is no id: a fresh one each time.
    test::writeFile(
        file, "[com.vostrel.Almanor]\nbuildVersion=abc\nappZoneUsed=maybe\nselectedEvent=xyz\n");
    EXPECT_EQ(cli.integer(Settings::buildVersion), 0);
    EXPECT_FALSE(cli.boolean(Settings::appZoneUsed));
    EXPECT_NE(Settings(cli).selectedEventId(), Settings(cli).selectedEventId());
    auto writeMany = [](SettingsFile& d, const std::string& prefix) {
        for (int i = 0; i < 40; ++i) {
            d.setInteger(prefix + std::to_string(i), i);
        }
    };
    std::thread a([&] { writeMany(tray, "a"); });
    writeMany(cli, "b");
    a.join();
    SettingsFile fresh(file);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(fresh.integer("a" + std::to_string(i)) + fresh.integer("b" + std::to_string(i)),
                  2 * i);
    }
}

TEST_F(SettingsFileTest, ADamagedFileIsReadLineByLineToldOnceAndKeptAsIs) {
    const std::string told = "Settings file " + file.string() + ": ";
    const std::size_t third = everyKey.find('\n', everyKey.find('\n') + 1) + 1;
    std::string binary = everyKey.substr(everyKey.find('\n') + 1) + "\r\n"; // first line lost
    for (int i = 0; i < 40; ++i) {
        binary += std::string("\x89PNG\x01=") + char('a' + i % 26) + "\n[\n";
    }
    struct Case {
        std::string text, first, last;
        std::size_t lines;
        bool repairedAsBefore;
    };
    const Case cases[] = {
        {everyKey.substr(0, third) + "\x01 garbage\n" + everyKey.substr(third),
         told + "line 3 dropped: not a key, group or comment", "", 2, true},
        {"[com.vostrel.Alm\x7F" + everyKey.substr(everyKey.find('\n')),
         told + "line 1 dropped: a damaged group header", "", 2, true},
        {binary, told + "line 9 dropped: a damaged group header",
         told + "35 more damaged lines dropped", 7, false},
    };
    int copies = 0;
    for (const auto& c : cases) {
        test::writeFile(file, c.text);
        test::LogCapture log;
        std::vector<std::jthread> readers; // one repairs it, none tells twice
        for (int i = 0; i < 3; ++i) {
            readers.emplace_back([this] { expectEveryKey(SettingsFile(file)); });
        }
        readers.clear(); // joined
        std::string copy =
            file.string() + ".corrupt" + (copies++ == 0 ? "" : "." + std::to_string(copies - 1));
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), c.lines) << c.first;
        EXPECT_EQ(lines.front(), c.first);
        EXPECT_EQ(lines[lines.size() - 2], c.last.empty() ? c.first : c.last);
        EXPECT_EQ(lines.back(), "The damaged settings file was kept as " + copy);
        EXPECT_EQ(test::readFile(copy), c.text);
        if (c.repairedAsBefore) {
            EXPECT_EQ(test::readFile(file), everyKey);
        }
    }
    // Found by a writer: the write lands on what could be read.
    test::writeFile(file, damaged);
    SettingsFile writer(file);
    writer.setString(Settings::recordZone, "zone");
    expectEveryKey(SettingsFile(file));
    EXPECT_EQ(SettingsFile(file).string(Settings::recordZone), "zone");
    EXPECT_EQ(test::readFile(file.string() + ".corrupt.3"), damaged);
    // With no free name left for a copy: read all the same, never overwritten.
    for (int n = 4; n < 1000; ++n) {
        test::writeFile(file.string() + ".corrupt." + std::to_string(n), "older copy");
    }
    test::writeFile(file, damaged);
    test::LogCapture log;
    SettingsFile full(file);
    expectEveryKey(full);
    EXPECT_FALSE(full.setString(Settings::recordZone, "zone"));
    EXPECT_EQ(test::readFile(file), damaged);
    EXPECT_EQ(log.lines().back(), "Failed to save settings to " + file.string() +
                                      ": the file as it is could not be kept");
}

// What another process wrote is news, even when it restores our own write or is folded into it;
// our own writes and repairs are not.
TEST_F(SettingsFileTest, ChangesElsewhereAreNewsOnce) {
    test::writeFile(file, damaged);
    SettingsFile tray(file);
    SettingsFile cli(file);
    expectEveryKey(tray); // repairs
    EXPECT_FALSE(tray.changedElsewhere());
    EXPECT_TRUE(cli.changedElsewhere());
    tray.setString("selectedEvent", "A");
    EXPECT_FALSE(tray.changedElsewhere());
    cli.setString("selectedEvent", "B");
    EXPECT_TRUE(tray.changedElsewhere());
    cli.setString("selectedEvent", "A"); // back to the very file the tray wrote
    EXPECT_TRUE(tray.changedElsewhere());
    EXPECT_FALSE(tray.changedElsewhere());
    cli.setString("selectedEvent", "C");
    tray.setBoolean("launchAtLogin", true);
    EXPECT_TRUE(tray.changedElsewhere());
    // Writing what the file holds leaves it alone.
    std::filesystem::create_hard_link(file, dir / "link");
    tray.setBoolean("launchAtLogin", true);
    EXPECT_TRUE(std::filesystem::equivalent(file, dir / "link")); // a replace makes a new file
    EXPECT_FALSE(tray.changedElsewhere());
}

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
        auto first = utf8::decodeFirst(bytes);
        auto last = utf8::decodeLast("ab" + std::string(bytes));
        EXPECT_EQ(std::pair(first.codePoint, first.length), std::pair(codePoint, bytes.size()));
        EXPECT_EQ(std::pair(last.codePoint, last.length), std::pair(codePoint, bytes.size()));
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
    EXPECT_EQ(Uuid::parse("c72773f5-d96e-478b-92fe-5bb5ddd62102").value().uuidString(),
              "C72773F5-D96E-478B-92FE-5BB5DDD62102");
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
