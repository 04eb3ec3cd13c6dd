#include "TempDir.h"
#include "cloud/CloudService.h"
#include "cloud/caldav/CloudAccount.h"
#include "cloud/caldav/Http.h"
#include "cloud/caldav/Multistatus.h"
#include "cloud/caldav/RecordCalendar.h"
#include "platform/SettingsFile.h"
#include "platform/Utf8.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ranges>
#include <thread>

namespace almanor::caldav {
namespace {

using namespace std::chrono;
using testing::HasSubstr;
using testing::ThrowsMessage;

// A field of every type, values at their edges.
CloudRecord sample(std::string name) {
    return {"CD_Event",
            RecordId{"REC-1", "zone"},
            {{"CD_name", std::move(name)},
             {"CD_alias", std::string()},
             {"CD_date", Instant{sys_days{year{2028} / 2 / 29} + hours{12} + milliseconds{7}}},
             {"CD_recurring", std::int64_t{3}},
             {"CD_version", std::int64_t{-9000000000000000000}},
             {"CD_ratio", 0.1 + 0.2}}};
}

TEST(RecordCalendar, RecordsReadBackExactlyAndOtherEventsAreNone) {
    setenv("TZ", "UTC", 1);
    const std::vector<std::string> texts = {
        "a,b;c\\d\\,e",          "line\nbreak\n",
        "\"quoted\" 'x'",        "emoji 🎉👩‍👩‍👧",
        std::string(300, 'x'),   std::string(100, 'x') + "é" + std::string(40, 'x') + "€🎉",
        "\\n not a newline",     "tab\there",
        "carriage\rreturn",      std::string("nul\0inside", 10),
        "\xff\xfe not utf-8",    "overlong \xC0\xAF slash",
        "surrogate \xED\xA0\x80"};
    for (const auto& text : texts) {
        CloudRecord r = sample(text);
        std::string ics = writeRecordCalendar(r, Instant{});
        for (const auto line : std::views::split(ics, std::string_view("\r\n")))
            EXPECT_LE(line.size(), 75u) << std::string(line.begin(), line.end());
        // Servers refuse a calendar that is not UTF-8: such values travel in base64.
        EXPECT_TRUE(utf8::isValid(ics)) << ics;
        auto back = readRecordCalendar(ics, "CD_Event", "zone");
        ASSERT_TRUE(back) << ics;
        // Without a change time of its own, the record's is when it was written (DTSTAMP).
        CloudRecord expected = r;
        expected.modified = Instant{};
        EXPECT_EQ(*back, expected) << ics;
    }
    // Folding never splits a character: 74 octets fit, the third octet of the next euro sign would
    // not, so the fold comes before it.
    const std::string line = "SUMMARY:" + std::string(66, 'x') + "€€€€";
    EXPECT_EQ(foldLine(line).substr(0, 77), line.substr(0, 74) + "\r\n ");
    EXPECT_EQ(escapeText("a\\;,\n"), "a\\\\\\;\\,\\n");

    EXPECT_FALSE(readRecordCalendar(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:x\r\nSUMMARY:Dentist\r\n"
        "DTSTART;VALUE=DATE:20270101\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
        "CD_Event", "z"));
    std::string ics = writeRecordCalendar(sample("n"), Instant{});
    EXPECT_FALSE(readRecordCalendar(ics, "CD_Other", "z"));
    EXPECT_FALSE(readRecordCalendar("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "CD_Event", "z"));
    ics.replace(ics.find(":-9000000000000000000"), 21, ":12abc");
    auto r = readRecordCalendar(ics, "CD_Event", "z");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fields.count("CD_version"), 0u);
    EXPECT_EQ(r->fields.count("CD_recurring"), 1u);
}

// Replaces the first content line starting with `name` (unfolded) by `line`.
std::string withLine(std::string ics, const std::string& name, const std::string& line) {
    for (auto at = ics.find("\r\n "); at != std::string::npos; at = ics.find("\r\n ", at))
        ics.erase(at, 3);
    auto at = ics.find("\r\n" + name);
    EXPECT_NE(at, std::string::npos) << name;
    auto end = ics.find("\r\n", at + 2);
    return ics.replace(at + 2, end - at - 2, line);
}

TEST(RecordCalendar, AnAppsEditsCountAndAServersRewritingDoesNot) {
    setenv("TZ", "Europe/Prague", 1);
    tzset();
    CloudRecord r = sample("back\\slash \\n, not a newline ");
    r.fields["CD_date"] = Instant{sys_days{year{2027} / 3 / 27} + hours{21}}; // 22:00 local
    r.modified = Instant{sys_days{year{2026} / 11 / 2} + milliseconds{250}};
    const std::string ics = writeRecordCalendar(r, Instant{});
    // As written, and as servers rewrite it (a line break for the escaped "\n", blanks gone).
    EXPECT_EQ(readZoneResource(ics, "CD_Event", "zone"), r);
    EXPECT_EQ(
        readZoneResource(withLine(ics, "SUMMARY", "SUMMARY:back\\\\slash \\n\\, not a newline"),
                         "CD_Event", "zone"),
        r);
    // An app renames it and moves it two days, across the change to summer time: the same
    // local time, two days on; its LAST-MODIFIED (whole seconds) is the change's time.
    std::string edited = withLine(ics, "SUMMARY", "SUMMARY:Renamed\\, in the app");
    edited = withLine(edited, "DTSTART", "DTSTART;VALUE=DATE:20270329");
    edited = withLine(edited, "LAST-MODIFIED", "LAST-MODIFIED:20261201T080000Z");
    CloudRecord after = readZoneResource(edited, "CD_Event", "zone");
    EXPECT_EQ(std::get<std::string>(after.fields.at("CD_name")), "Renamed, in the app");
    EXPECT_EQ(std::get<Instant>(after.fields.at("CD_date")),
              Instant{sys_days{year{2027} / 3 / 29} + hours{20}});
    EXPECT_EQ(after.modified, Instant{sys_days{year{2026} / 12 / 1} + hours{8}});
    EXPECT_EQ(after.fields.at("CD_version"), r.fields.at("CD_version"));
    // Read where the local day differs from the writer's: nothing moved.
    setenv("TZ", "Pacific/Honolulu", 1);
    tzset();
    EXPECT_EQ(readZoneResource(ics, "CD_Event", "zone"), r);
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(RecordCalendar, AnEventAnAppMadeIsARecordNamedByItsUid) {
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    const std::string app = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:app@x\r\n"
                            "DTSTAMP:20261101T100000Z\r\nSUMMARY:Dentist\\; 9:30\r\n"
                            "DTSTART;VALUE=DATE:20271224\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    CloudRecord r = readZoneResource(app, "CD_Event", "zone");
    EXPECT_EQ(r.recordId, (RecordId{"app@x", "zone"}));
    EXPECT_EQ(std::get<std::string>(r.fields.at("CD_name")), "Dentist; 9:30");
    EXPECT_EQ(std::get<Instant>(r.fields.at("CD_date")),
              Instant{sys_days{year{2027} / 12 / 23} + hours{15}}); // Tokyo midnight in UTC
    EXPECT_EQ(r.fields.count("CD_eventId"), 0u);
    EXPECT_EQ(r.modified, Instant{sys_days{year{2026} / 11 / 1} + hours{10}});
    // Times in their own zone, by the resource's VTIMEZONE (of a name no system knows) or else the
    // system's; UTC ones in UTC, floating ones and unknown zones in the user's (Tokyo's).
    const std::string nz = "END:VEVENT\r\nBEGIN:VTIMEZONE\r\nTZID:New Zealand\r\nBEGIN:STANDARD\r\n"
                           "DTSTART:19700405T030000\r\nTZOFFSETFROM:+1300\r\nTZOFFSETTO:+1200\r\n"
                           "RRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU\r\nEND:STANDARD\r\n"
                           "BEGIN:DAYLIGHT\r\nDTSTART:19700927T020000\r\nTZOFFSETFROM:+1200\r\n"
                           "TZOFFSETTO:+1300\r\nRRULE:FREQ=YEARLY;BYMONTH=9;BYDAY=-1SU\r\n"
                           "END:DAYLIGHT\r\nEND:VTIMEZONE";
    const sys_days may9{year{2031} / 5 / 9};
    for (const auto& [calendar, start, at] :
         std::vector<std::tuple<std::string, std::string, Instant>>{
             {app, "DTSTART;TZID=Pacific/Auckland:20310510T003000", may9 + hours{12} + minutes{30}},
             {withLine(app, "END:VEVENT", nz), "DTSTART;TZID=New Zealand:20310510T003000",
              may9 + hours{12} + minutes{30}},
             {app, "DTSTART;TZID=New Zealand:20310510T003000", may9 + hours{15} + minutes{30}},
             {app, "DTSTART:20310510T003000Z", may9 + hours{24} + minutes{30}},
             {app, "DTSTART:20310510T003000", may9 + hours{15} + minutes{30}}})
        EXPECT_EQ(std::get<Instant>(
                      readZoneResource(withLine(calendar, "DTSTART", start), "CD_Event", "zone")
                          .fields.at("CD_date")),
                  at)
            << start;
    // A plain rule is the schedule; any other is none (and stays as it is).
    for (const auto& [rule, schedule] : std::vector<std::pair<std::string, std::int64_t>>{
             {"FREQ=WEEKLY;WKST=SU", 1},
             {"FREQ=WEEKLY;BYDAY=FR", 1},
             {"FREQ=MONTHLY;INTERVAL=1", 2},
             {"FREQ=YEARLY;BYMONTH=12", 3},
             {"FREQ=YEARLY;BYMONTHDAY=24;BYMONTH=12", 3},
             {"FREQ=WEEKLY;INTERVAL=2", 0},
             {"FREQ=MONTHLY;COUNT=3", 0},
             {"FREQ=YEARLY;UNTIL=20301224", 0},
             {"FREQ=WEEKLY;BYDAY=MO", 0},
             {"FREQ=YEARLY;BYMONTHDAY=24", 0},
             {"FREQ=DAILY", 0}}) {
        auto fields = readZoneResource(withLine(app, "SUMMARY", "SUMMARY:x\r\nRRULE:" + rule),
                                       "CD_Event", "zone")
                          .fields;
        EXPECT_EQ(fields.count("CD_recurring") ? fields.at("CD_recurring") : FieldValue(0L),
                  FieldValue(schedule))
            << rule;
    }
    EXPECT_THROW(readZoneResource(withLine(app, "UID", "X-NO-UID:1"), "CD_Event", "zone"),
                 CloudError);
    EXPECT_THROW(readZoneResource("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "CD_Event", "zone"),
                 CloudError);
    // An edit of an event with parts libical cannot write back is refused rather than lossy.
    for (const std::string part : {"FOO-BAR:1", "X-EMPTY:", "BEGIN:X-THING\r\nEND:X-THING"})
        EXPECT_THROW(mergeRecordCalendar(withLine(app, "SUMMARY", "SUMMARY:x\r\n" + part), r, {}),
                     CloudError)
            << part;
    EXPECT_NO_THROW(mergeRecordCalendar(app, r, {}));
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(RecordCalendar, RecurrenceRulesLandOnTheCountedDays) {
    setenv("TZ", "UTC", 1);
    auto written = [](sys_days day, std::int64_t schedule, const std::string& current = {}) {
        CloudRecord r = sample("x");
        r.fields["CD_date"] = Instant{day};
        r.fields["CD_recurring"] = schedule;
        return current.empty() ? writeRecordCalendar(r, Instant{})
                               : mergeRecordCalendar(current, r, Instant{});
    };
    auto rule = [&](year_month_day day, std::int64_t schedule) {
        auto of = [](const std::string& ics) {
            auto at = ics.find("RRULE:");
            return at == std::string::npos ? std::string()
                                           : ics.substr(at + 6, ics.find("\r\n", at) - at - 6);
        };
        const std::string fresh = of(written(day, schedule));
        // An edit of the schedule, or of the day of an event with it, writes the same rule.
        EXPECT_EQ(of(written(day, schedule, written(day, (schedule + 1) % 4))), fresh);
        EXPECT_EQ(of(written(day, schedule, written(sys_days{day} - days{1}, schedule))), fresh);
        return fresh;
    };
    EXPECT_EQ(rule(year{2027} / 3 / 14, 1), "FREQ=WEEKLY;BYDAY=SU");
    EXPECT_EQ(rule(year{2027} / 3 / 14, 2), "FREQ=MONTHLY;BYMONTHDAY=14");
    EXPECT_EQ(rule(year{2027} / 1 / 31, 2), "FREQ=MONTHLY;BYMONTHDAY=31,-1;BYSETPOS=1");
    EXPECT_EQ(rule(year{2027} / 1 / 29, 2), "FREQ=MONTHLY;BYMONTHDAY=29,-1;BYSETPOS=1");
    EXPECT_EQ(rule(year{2028} / 2 / 29, 3), "FREQ=YEARLY;BYMONTHDAY=29,-1;BYMONTH=2;BYSETPOS=1");
    EXPECT_EQ(rule(year{2027} / 12 / 31, 3), "FREQ=YEARLY;BYMONTHDAY=31;BYMONTH=12");
    EXPECT_EQ(rule(year{2027} / 12 / 31, 0), "");
}

TEST(Multistatus, MatchesByNamespaceNotPrefixAndReadsStatuses) {
    auto responses = readMultistatus(R"(<?xml version="1.0"?>
<x:multistatus xmlns:x="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav" xmlns:d="not-dav">
 <x:response><x:href> /alice/cal/ </x:href>
  <x:propstat><x:prop><x:resourcetype><x:collection/><C:calendar/></x:resourcetype><d:href>/wrong/</d:href></x:prop>
   <x:status>HTTP/1.1 200 OK</x:status></x:propstat>
  <x:propstat><x:prop><x:displayname/></x:prop><x:status>HTTP/1.1 404 Not Found</x:status></x:propstat>
 </x:response>
 <x:response><x:href>/alice/x</x:href><x:status>HTTP/1.1 403 Forbidden</x:status>
  <x:error><x:resource-must-be-null/></x:error></x:response>
</x:multistatus>)");
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].href, "/alice/cal/");
    const DavProperty* type = responses[0].property(davNs, "resourcetype");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->children.at(1), (XmlName{std::string(calDavNs), "calendar"}));
    EXPECT_EQ(responses[0].property(davNs, "displayname"), nullptr); // only in the 404 propstat
    EXPECT_TRUE(type->hrefs.empty());
    EXPECT_EQ(responses[0].effectiveStatus(), 404);
    EXPECT_EQ(responses[1].effectiveStatus(), 403);
    EXPECT_EQ(responses[1].errors.at(0).local, "resource-must-be-null");
    EXPECT_EQ(statusCodeOf("HTTP/1.1 2"), 0);
    EXPECT_EQ(statusCodeOf("garbage 200"), 0);
}

const std::string syncAnswer = R"(<?xml version="1.0" encoding="utf-8"?>
<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">
 <d:sync-token>http://example/sync/41</d:sync-token>
 <d:response><d:href>/cal/a.ics</d:href><d:propstat><d:prop><d:getetag>"e1"</d:getetag>
  <c:calendar-data><![CDATA[BEGIN:VCALENDAR
UID:a & b <c>
END:VCALENDAR]]></c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>
 </d:response>
 <d:response><d:href>/cal/gone%20one.ics</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>
 <d:response><d:href>/cal/b.ics</d:href><d:propstat><d:prop><c:calendar-data>x &amp; y</c:calendar-data>
  </d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
</d:multistatus>)";

// What a reader gives for `body` fed `piece` bytes at a time: a line per response, then the token.
std::vector<std::string> readInPieces(std::string_view body, std::size_t piece,
                                      MultistatusLimits limits = {}) {
    std::vector<std::string> seen;
    MultistatusReader reader(
        [&](DavResponse&& r) {
            std::string line = r.href + " " + std::to_string(r.effectiveStatus());
            if (r.oversized)
                line += " oversized";
            for (const auto& p : r.propstats)
                for (const auto& q : p.properties)
                    line += " " + q.name.local + "=" + q.text;
            seen.push_back(line);
        },
        limits);
    for (std::size_t at = 0; at < body.size(); at += piece)
        reader.feed(body.substr(at, piece));
    reader.finish();
    seen.push_back("token=" + reader.syncToken());
    return seen;
}

TEST(Multistatus, ReadsTheSameWhereverTheAnswerIsCut) {
    const auto whole = readInPieces(syncAnswer, syncAnswer.size());
    EXPECT_EQ(whole, (std::vector<std::string>{
                         "/cal/a.ics 200 getetag=\"e1\" calendar-data=BEGIN:VCALENDAR\nUID:a & b "
                         "<c>\nEND:VCALENDAR",
                         "/cal/gone%20one.ics 404", "/cal/b.ics 200 calendar-data=x & y",
                         "token=http://example/sync/41"}));
    for (std::size_t piece = 1; piece < 40; ++piece)
        EXPECT_EQ(readInPieces(syncAnswer, piece), whole) << piece;
}

TEST(Multistatus, ResponsesPastTheirLimitsKeepOnlyTheirAddress) {
    // Too much text in one response, too many elements in another: both come marked, the rest
    // of the answer is read as usual.
    MultistatusLimits small{64, 6, 10, 32};
    const std::string body =
        "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/big</d:href><d:propstat><d:prop>"
        "<d:displayname>" +
        std::string(100, 'x') +
        "</d:displayname></d:prop></d:propstat></d:response>"
        "<d:response><d:href>/many</d:href><d:propstat><d:prop><d:resourcetype><a/><a/><a/><a/>"
        "</d:resourcetype></d:prop></d:propstat><d:status>HTTP/1.1 200 OK</d:status></d:response>"
        "<d:response><d:href>/fine</d:href><d:propstat><d:prop><d:displayname>ok</d:displayname>"
        "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
    EXPECT_EQ(readInPieces(body, 7, small),
              (std::vector<std::string>{"/big 0 oversized", "/many 200 oversized",
                                        "/fine 200 displayname=ok", "token="}));
    // Too many responses, or too deep, refuse the whole answer.
    std::string many = "<d:multistatus xmlns:d=\"DAV:\">";
    for (int i = 0; i < 11; ++i)
        many += "<d:response><d:href>/" + std::to_string(i) + "</d:href></d:response>";
    EXPECT_THROW(readInPieces(many + "</d:multistatus>", 5, small), UnreadableAnswer);
    std::string deep = "<d:multistatus xmlns:d=\"DAV:\">";
    for (int i = 0; i < 40; ++i)
        deep += "<a>";
    EXPECT_THROW(readInPieces(deep, 5), UnreadableAnswer);
    EXPECT_THROW(readInPieces(syncAnswer.substr(0, syncAnswer.size() - 20), 9), UnreadableAnswer);
}

TEST(Multistatus, RefusesEntitiesDtdsOtherDocumentsAndTextNotUtf8) {
    for (
        const std::string body : {
            R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY e SYSTEM "file:///etc/passwd">]>
<multistatus xmlns="DAV:"><response><href>&e;</href></response></multistatus>)",
            R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>
<multistatus xmlns="DAV:"><response><href>&b;</href></response></multistatus>)",
            "<multistatus xmlns=\"urn:other\"/>", "<html><body>Not WebDAV", "",
            "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>\xff\xfe</d:href></d:response>"
            "</d:multistatus>"})
        for (std::size_t piece : {body.size() + 1, std::size_t(3)})
            EXPECT_THROW(readInPieces(body, piece), CloudError) << body << " in " << piece;
    EXPECT_EQ(readInPieces("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><d:multistatus "
                           "xmlns:d=\"DAV:\"><d:response><d:href>/caf\xe9</d:href></d:response>"
                           "</d:multistatus>",
                           4),
              (std::vector<std::string>{"/caf\xc3\xa9 0", "token="}));
}

TEST(Urls, HrefsResolveAndCredentialsGoOnlyToHttpsOrThisMachine) {
    const std::string base = "http://127.0.0.1:5232/alice/";
    EXPECT_EQ(Url::resolve(base, "/alice/cal/"), "http://127.0.0.1:5232/alice/cal/");
    EXPECT_EQ(Url::resolve(base, "cal/"), "http://127.0.0.1:5232/alice/cal/");
    EXPECT_EQ(Url::resolve(base, "http%3A//127.0.0.1%3A5298/user/calendars/c/"),
              "http://127.0.0.1:5298/user/calendars/c/");
    EXPECT_EQ(lastSegment("http://h/alice/My%20Cal%2Fx/"), "My Cal/x");
    EXPECT_EQ(lastSegment("/a/com.vostrel.almanor.zone"), "com.vostrel.almanor.zone");
    EXPECT_EQ(percentEncodeSegment("a b/é"), "a%20b%2F%C3%A9");
    EXPECT_TRUE(Url::parse("http://localhost:1/").isLoopback());
    EXPECT_TRUE(Url::parse("http://[::1]:1/").isLoopback());
    EXPECT_FALSE(Url::parse("http://127.example.com/").isLoopback());
    EXPECT_THROW(Url::parse("ftp://h/"), CloudError);
    EXPECT_THROW(Url::parse("https://bob:pw@h/"), CloudError);
    EXPECT_THROW(HttpClient("http://example.com/", "u", nullptr, {}), CloudError);
    EXPECT_NO_THROW(HttpClient("https://example.com/", "u", nullptr, {}));
    // An address a server sends never brings credentials of its own.
    EXPECT_EQ(Url::resolve(base, "http://eve:pw@127.0.0.1:5232/alice/x/"),
              "http://127.0.0.1:5232/alice/x/");
    HttpClient client("https://dav.example.com/", "u", nullptr);
    EXPECT_FALSE(client.trustOrigin("http://192.0.2.1/home/"));
    EXPECT_FALSE(client.trustOrigin("not a url"));
    EXPECT_TRUE(client.trustOrigin("https://p42.example.com/123/calendars/"));
    EXPECT_TRUE(client.trustOrigin("http://127.0.0.1:8080/home/"));
    EXPECT_TRUE(client.trustOrigin("https://dav.example.com:443/other/")); // its own
    EXPECT_TRUE(client.trustOrigin("https://P42.example.com:443/again/"));
    EXPECT_EQ(client.trustedOrigins(),
              (std::vector<std::string>{"https://p42.example.com:443", "http://127.0.0.1:8080"}));
    // A URL typed with a password is refused without echoing it.
    for (const char* typed :
         {"ftp://user:hunter2@host/", "https://user:hunter2@[bad/", "https://user:hun/ter2@h:x/"})
        EXPECT_THAT([&] { Url::parse(typed); },
                    ThrowsMessage<CloudError>(testing::Not(HasSubstr("ter2"))))
            << typed;
}

TEST(PasswordCommand, HangsFloodsAndQuittingEndInOneLineAndTakeTheirChildrenWithThem) {
    const PasswordCommandLimits quick{std::chrono::seconds(1), 4096};
    auto fails = [&](const std::string& command, const std::string& line) {
        EXPECT_THAT([&] { passwordFromCommand(command, quick); }, ThrowsMessage<CloudError>(line))
            << command;
    };
    test::TempDir folder;
    const std::string pidFile = (folder / "pid").string();
    // What it started in the background goes with it.
    fails("sleep 1000 & echo $! > " + pidFile + "; wait",
          "the password command did not finish within 1 s");
    const pid_t child = std::atoi(test::readFile(folder / "pid").c_str());
    ASSERT_GT(child, 0);
    // Gone, or a zombie waiting for whoever adopted it.
    auto running = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidText, name, state;
        return stat >> pidText >> name >> state && state != "Z";
    };
    // SIGKILL lands when the process is next scheduled: give a loaded machine a moment.
    for (int i = 0; i < 100 && running(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(running(child)) << "the command's child still runs";
    fails("yes", "the password command printed more than 4 KiB");
    fails("head -c 100000 /dev/zero", "the password command printed more than 4 KiB");
    fails("echo pw; exec sleep 1000", "the password command did not finish within 1 s");
    fails("echo pw; exit 3", "the password command failed with status 3");
    fails("true", "the password command printed no password");
    EXPECT_EQ(passwordFromCommand("printf 'pw one\\r\\nsecond'", quick), "pw one");
    // A command that leaves a process holding its output open is done once it has exited.
    EXPECT_EQ(passwordFromCommand("sleep 5 & echo $! > " + pidFile + "; echo fine", quick), "fine");
    if (const pid_t left = std::atoi(test::readFile(folder / "pid").c_str()); left > 0)
        ::kill(left, SIGKILL);

    // Quitting cuts a hanging command off at once, through the account's service the tray holds.
    SettingsFile defaults(folder / "settings.ini");
    CloudAccount{"http://127.0.0.1:9/", "u", "sleep 1000", {}, {}}.store(defaults);
    auto service = makeAccountCloudService(defaults);
    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(200));
        service->cancel();
    });
    const auto start = steady_clock::now();
    EXPECT_THAT([&] { service->accountStatus(); },
                ThrowsMessage<CloudError>("the password command was cut off"));
    canceller.join();
    EXPECT_LT(steady_clock::now() - start, seconds(5)) << "the 30 s limit was waited out";
}

} // namespace
} // namespace almanor::caldav
