// How the alert stream reads its lines: which become events, which are
// skipped, and the same stream cut into pieces anywhere.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "services/ntfy_sse_service.h"
#include "settings/app_settings.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;

// Feeds lines to the alert parser and byte streams to the line splitter in front of it, and checks
// which alerts come out. In the stream tests bytes go into the splitter, whole lines are drawn
// from it until none is left, and a line either becomes an alert or is skipped; finishing the
// splitter releases a last line without an ending. Further tests cover the record behind a line,
// the silence limit and an alert's defaults. An alert is flattened here to type, title, message
// and priority in one text, so that a skipped line and an alert compare alike.
std::string describe(const std::optional<AlertEvent>& e) {
  if (!e) return "skipped";
  return e->type + "|" + e->title + "|" + e->message + "|" + std::to_string(e->priority);
}

// The name becomes part of the test's name, so GoogleTest needs it unique within the table and
// made of letters, digits or underscores.
struct LineCase {
  const char* name;
  std::string line;
  std::string expected;
};

class NtfyLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(NtfyLine, ReadsOrSkips) {
  EXPECT_EQ(describe(NtfySseService::parseLine(GetParam().line)), GetParam().expected);
}

// The prefix is "data: " with its space, in lower case, and is removed once; a line without it is
// read as JSON as it stands. What remains must be an object whose event is exactly "message". A
// title or message of the wrong kind drops the line, but a wrong priority only falls back to 3,
// and whole numbers are clamped to 1 to 5. A title that starts with "[DEPLOY" makes a deploy, so
// "[DEPLOYED]" counts too, while lower case or a leading space does not.
INSTANTIATE_TEST_SUITE_P(
    LineRules, NtfyLine,
    ::testing::Values(
        LineCase{
            "FullMessage",
            R"(data: {"id":"a1","time":1,"event":"message","topic":"t","title":"Disk full","message":"db-1 at 97%","priority":5})",
            "alert|Disk full|db-1 at 97%|5"},
        LineCase{"NoPrefixUsedAsIs", R"({"event":"message","title":"T"})", "alert|T||3"},
        LineCase{"PrefixWithoutSpace", R"(data:{"event":"message","title":"T"})", "skipped"},
        LineCase{"PrefixInCapitals", R"(DATA: {"event":"message","title":"T"})", "skipped"},
        LineCase{"PrefixTwice", R"(data: data: {"event":"message"})", "skipped"},
        LineCase{"Empty", "", "skipped"}, LineCase{"PrefixOnly", "data: ", "skipped"},
        LineCase{"EventFieldLine", "event: keepalive", "skipped"},
        LineCase{"IdFieldLine", "id: 8HCaZYqe9iIj", "skipped"},
        LineCase{"Comment", ": keep-alive", "skipped"},
        LineCase{"NotJson", "data: hello", "skipped"},
        LineCase{"TruncatedJson", R"(data: {"event":"message","title":"T")", "skipped"},
        LineCase{"Array", R"(data: [{"event":"message"}])", "skipped"},
        LineCase{"String", R"(data: "message")", "skipped"},
        LineCase{"Number", "data: 42", "skipped"},
        LineCase{"OpenEvent", R"(data: {"id":"x","time":1,"event":"open","topic":"t"})", "skipped"},
        LineCase{"KeepaliveEvent", R"(data: {"id":"x","time":1,"event":"keepalive","topic":"t"})",
                 "skipped"},
        LineCase{"EventMissing", R"(data: {"title":"T","message":"M"})", "skipped"},
        LineCase{"EventNull", R"(data: {"event":null,"title":"T"})", "skipped"},
        LineCase{"EventNotText", R"(data: {"event":1,"title":"T"})", "skipped"},
        LineCase{"EventOtherCase", R"(data: {"event":"Message","title":"T"})", "skipped"},
        LineCase{"OnlyEvent", R"(data: {"event":"message"})", "alert|||3"},
        LineCase{"NullMembersAreAbsent",
                 R"(data: {"event":"message","title":null,"message":null,"priority":null})",
                 "alert|||3"},
        // Not a whole number: the alert stays, at the default priority.
        LineCase{"PriorityAsText", R"(data: {"event":"message","title":"T","priority":"4"})",
                 "alert|T||3"},
        LineCase{"PriorityReal", R"(data: {"event":"message","title":"T","priority":4.0})",
                 "alert|T||3"},
        LineCase{"PriorityFraction", R"(data: {"event":"message","title":"T","priority":1.5})",
                 "alert|T||3"},
        // Outside the scale: clamped to it.
        LineCase{"PriorityAboveTheScale", R"(data: {"event":"message","priority":9})", "alert|||5"},
        LineCase{"PriorityZero", R"(data: {"event":"message","priority":0})", "alert|||1"},
        LineCase{"PriorityLowest", R"(data: {"event":"message","priority":-9223372036854775808})",
                 "alert|||1"},
        LineCase{"PriorityBeyondSigned",
                 R"(data: {"event":"message","priority":18446744073709551615})", "alert|||5"},
        LineCase{"TitleNotText", R"(data: {"event":"message","title":5})", "skipped"},
        LineCase{"MessageNotText", R"(data: {"event":"message","message":false})", "skipped"},
        LineCase{"MessageObject", R"(data: {"event":"message","message":{"a":1}})", "skipped"},
        LineCase{"UnknownMembersIgnored",
                 R"(data: {"event":"message","title":"T","tags":["x"],"click":"u"})", "alert|T||3"},
        LineCase{"Deploy", R"(data: {"event":"message","title":"[DEPLOY] Quadrel 3.2"})",
                 "deploy|[DEPLOY] Quadrel 3.2||3"},
        LineCase{"DeployTagAlone", R"(data: {"event":"message","title":"[DEPLOY"})",
                 "deploy|[DEPLOY||3"},
        LineCase{"DeployTagLonger", R"(data: {"event":"message","title":"[DEPLOYED] x"})",
                 "deploy|[DEPLOYED] x||3"},
        LineCase{"DeployLowerCase", R"(data: {"event":"message","title":"[deploy] Quadrel"})",
                 "alert|[deploy] Quadrel||3"},
        LineCase{"DeployLeadingSpace", R"(data: {"event":"message","title":" [DEPLOY] Quadrel"})",
                 "alert| [DEPLOY] Quadrel||3"},
        LineCase{"DeployWithoutBracket", R"(data: {"event":"message","title":"DEPLOY Quadrel"})",
                 "alert|DEPLOY Quadrel||3"},
        LineCase{"DeployTagInMessageOnly",
                 R"(data: {"event":"message","title":"T","message":"[DEPLOY] x"})",
                 "alert|T|[DEPLOY] x|3"},
        LineCase{"UnicodeKept", R"(data: {"event":"message","title":"Zürich \u2192 ok"})",
                 "alert|Zürich → ok||3"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream as the server writes it, with every kind of line ending and a
// character of several bytes. Cut anywhere into two pieces, it must give the
// same events as in one piece.
TEST(NtfyStream, SameEventsWhereverTheBytesAreCut) {
  // Lines end in a line feed, a carriage return or both. The arrow in the deploy title is three
  // bytes, so some cuts fall inside it and the bytes must come together again. The open and
  // keepalive records are there to yield nothing.
  const std::string stream =
      "event: open\n"
      "data: {\"id\":\"o\",\"time\":1,\"event\":\"open\",\"topic\":\"alerts-devops\"}\n"
      "\n"
      "data: {\"id\":\"a\",\"time\":2,\"event\":\"message\",\"topic\":\"alerts-devops\","
      "\"title\":\"Disk full\",\"message\":\"db-1\",\"priority\":5}\r\n"
      "\r\n"
      "event: keepalive\r"
      "data: {\"id\":\"k\",\"time\":3,\"event\":\"keepalive\",\"topic\":\"alerts-devops\"}\r"
      "\r"
      "id: b\n"
      "data: {\"id\":\"b\",\"time\":4,\"event\":\"message\",\"topic\":\"alerts-devops\","
      "\"title\":\"[DEPLOY] Halvern 1.9 \xE2\x86\x92 prod\"}\r"
      "\n"
      "data: {\"event\":\"message\",\"title\":\"T\",\"priority\":\"4\"}\n"
      "data: {\"event\":\"message\",\"message\":\"last, no ending\"}";
  // Four alerts remain of six data lines. The priority sent as the text "4" falls back to 3, and
  // the last alert sits on a line with no ending.
  const std::vector<std::string> expected = {"alert|Disk full|db-1|5",
                                             "deploy|[DEPLOY] Halvern 1.9 → prod||3", "alert|T||3",
                                             "alert||last, no ending|3"};

  const auto read = [&](std::size_t cut) {
    // A fresh splitter for each cut, so nothing held over from one cut can reach the next.
    net::LineSplitter splitter;
    std::vector<std::string> events;
    const auto drain = [&] {
      while (auto line = splitter.next())
        if (auto event = NtfySseService::parseLine(*line)) events.push_back(describe(event));
    };
    // Cuts at 0 and at the full length make one of the two pieces empty, so feeding nothing must
    // be harmless as well.
    splitter.feed(std::string_view(stream).substr(0, cut));
    // Lines are drawn before the second piece arrives, so the splitter has to hold back an
    // unfinished line instead of handing out its first half.
    drain();
    splitter.feed(std::string_view(stream).substr(cut));
    // Must come before the last drain: the final line has no ending, and without this call it
    // would stay in the splitter and the fourth alert would be missing.
    splitter.finish();
    drain();
    return events;
  };
  // The bound is inclusive, so the whole stream is also read as one first piece.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    EXPECT_EQ(read(cut), expected);
  }

  // And one byte at a time.
  net::LineSplitter splitter;
  std::vector<std::string> events;
  for (char c : stream) {
    // The view points at the loop variable, which is gone on the next turn. The splitter therefore
    // has to keep its own copy of the bytes of an unfinished line.
    splitter.feed(std::string_view(&c, 1));
    while (auto line = splitter.next())
      if (auto event = NtfySseService::parseLine(*line)) events.push_back(describe(event));
  }
  splitter.finish();
  while (auto line = splitter.next())
    if (auto event = NtfySseService::parseLine(*line)) events.push_back(describe(event));
  EXPECT_EQ(events, expected);
}

TEST(NtfySseTiming, DefaultsToAFiveSecondReconnectAndTwoKeepAlivePeriodsOfSilence) {
  EXPECT_EQ(NtfySseTiming{}.reconnectDelay, 5000ms);
  EXPECT_FALSE(NtfySseTiming{}.silenceLimit) << "follows ntfyKeepaliveSeconds";
  EXPECT_EQ(AppSettings{}.ntfyKeepaliveSeconds, 45);
  // The limit is two keep-alive periods plus ten seconds: 45 gives 2 × 45 + 10 = 100 s, 120 gives
  // 250 s, and 1 gives 12 s. The fixed ten seconds keep short periods from leaving almost no
  // margin.
  EXPECT_EQ(NtfySseService::silenceLimitFor(45), 100000ms);
  EXPECT_EQ(NtfySseService::silenceLimitFor(120), 250000ms);
  EXPECT_EQ(NtfySseService::silenceLimitFor(1), 12000ms);
}

TEST(NtfySseRecord, KindIdAndTimeOfEveryRecord) {
  // The last field tells whether the record carries an alert, not what the alert holds.
  struct Case {
    const char* line;
    std::string event, id;
    std::int64_t time;
    bool alert;
  };
  const Case cases[] = {
      {R"(data: {"id":"a1","time":17,"event":"message","title":"x"})", "message", "a1", 17, true},
      {R"(data: {"id":"k1","time":18,"event":"keepalive","topic":"t"})", "keepalive", "k1", 18,
       false},
      {R"(data: {"id":"o1","time":19,"event":"open"})", "open", "o1", 19, false},
      // An odd id or time never costs the alert.
      {R"(data: {"id":5,"time":"now","event":"message","title":"x"})", "message", "", 0, true},
      // A message of the wrong shape is still a message (its id counts), not an alert.
      {R"(data: {"id":"b2","event":"message","title":7})", "message", "b2", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Unlike the alert parser, this gives a result for open and keepalive records too, so a caller
    // can see their id and time. An id or time of the wrong kind becomes empty or 0.
    auto record = NtfySseService::parseRecord(c.line);
    // Stops the test before the reads below, which would be undefined on an empty optional.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->event, c.event);
    EXPECT_EQ(record->id, c.id);
    EXPECT_EQ(record->time, c.time);
    EXPECT_EQ(record->alert.has_value(), c.alert);
  }
  // Lines without a JSON object, such as a bare event field or an empty line, give no record at
  // all.
  EXPECT_FALSE(NtfySseService::parseRecord("event: keepalive"));
  EXPECT_FALSE(NtfySseService::parseRecord(""));
}

TEST(AlertEvent, DefaultsAndDeployFlag) {
  AlertEvent e;
  EXPECT_EQ(e.title, "");
  EXPECT_EQ(e.message, "");
  // The same 3 that the table above expects when a line has no usable priority.
  EXPECT_EQ(e.priority, 3);
  EXPECT_EQ(e.type, "alert");
  // The flag depends on the type text alone, with its exact case. Recognising the title tag is
  // left to the parser, which sets the type.
  EXPECT_FALSE(e.isDeploy());
  e.type = "deploy";
  EXPECT_TRUE(e.isDeploy());
  e.type = "Deploy";
  EXPECT_FALSE(e.isDeploy());
}

}  // namespace
}  // namespace sentrel
