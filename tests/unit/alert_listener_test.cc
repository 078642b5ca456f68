// The native alert channel: event maps converted by their type rules, one
// listen request to the platform side, and the vibration request that has no
// platform side on the desktop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sentrel/engine/channels.h"
#include "services/alert_listener_service.h"
#include "services/vibration_service.h"
#include "test_support.h"

namespace sentrel {
namespace {

// Stands in for the platform side of the alert channel.
class FakePlatform {
 public:
  // Registers itself on the channel at once, so it has to exist before the first subscriber does.
  // The handlers capture this object, which is why the destructor takes them off the channel
  // again.
  FakePlatform() {
    messenger().setStreamHandler(
        AlertListenerService::kChannel,
        Messenger::StreamHandler{
            [this](const Value&, std::shared_ptr<EventSink> sink) -> std::optional<std::string> {
              ++listens;
              // The parameter hides the member of the same name, hence the explicit this. Holding
              // the sink lets a test push events at the moment it chooses.
              this->sink = std::move(sink);
              return std::nullopt;
            },
            [this](const Value&) {
              ++cancels;
              // Letting go of the sink means that a test cannot push into a stream nobody listens
              // to any more.
              sink.reset();
            }});
  }
  ~FakePlatform() { messenger().setStreamHandler(AlertListenerService::kChannel, std::nullopt); }

  std::shared_ptr<EventSink> sink;
  int listens = 0;
  int cancels = 0;
};

// What one subscriber saw, in order: events and errors as text.
struct Seen {
  std::vector<std::string> items;
  // Declared after items, so it is destroyed first and no callback can reach a list that is
  // already gone. Its destruction also ends the listening, which the test on listen requests
  // relies on.
  Subscription subscription;

  // Both callbacks capture this object, so a Seen has to stay where it was built and must not be
  // copied or moved.
  explicit Seen(const Stream<AlertEvent>& stream) {
    subscription = stream.listen(
        [this](const AlertEvent& e) {
          items.push_back(e.type + "|" + e.title + "|" + e.message + "|" +
                          std::to_string(e.priority));
        },
        [this](std::exception_ptr error) {
          // The stream hands over an exception pointer, and rethrowing it is the way to get at its
          // text.
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& ex) {
            items.push_back(std::string("error: ") + ex.what());
          }
        });
  }
};

struct ConversionCase {
  const char* name;
  Value event;
  std::string expected;  // "error" for any stream error
};

class NativeConversion : public ::testing::TestWithParam<ConversionCase> {};

// The platform is declared first and so destroyed last, after the subscriber and the service that
// use its channel. Each case sends one event and expects exactly one item back, either a converted
// alert or an error.
TEST_P(NativeConversion, ConvertsOrFails) {
  FakePlatform platform;
  AlertListenerService service;
  Seen seen(service.alerts());
  // Listening must have delivered the sink by now, without a turn of the main loop; the next line
  // would otherwise go through a null pointer.
  ASSERT_TRUE(platform.sink);
  platform.sink->success(GetParam().event);
  ASSERT_EQ(seen.items.size(), 1u);
  const std::string& got = seen.items[0];
  // Any error text will do here; the exact wording is checked in ErrorsDoNotEndTheStream.
  if (GetParam().expected == "error")
    EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
  else
    EXPECT_EQ(got, GetParam().expected);
}

// A map in which all six keys have the right type, so a case that changes one value can fail for
// that value alone.
ValueMap full() {
  return ValueMap{{"title", "Disk full"}, {"message", "db-1"}, {"priority", 5},
                  {"type", "alert"},      {"muted", false},    {"critical", true}};
}

// Replaces the key if full() has it and adds it otherwise, as the case with an unknown key needs.
ValueMap with(std::string key, Value value) {
  ValueMap m = full();
  m[key] = std::move(value);
  return m;
}

// An absent key takes its default: type "alert", priority 3, empty title and message. A key that
// is present must have the right type, so a null message is an error while a missing one is not,
// and 5.0 does not pass for the integer 5. The text form leaves out muted and critical, so for
// these two the cases show just that a wrong type is refused.
INSTANTIATE_TEST_SUITE_P(
    EventMaps, NativeConversion,
    ::testing::Values(
        ConversionCase{"AllKeys", full(), "alert|Disk full|db-1|5"},
        ConversionCase{"Empty", ValueMap{}, "alert|||3"},
        ConversionCase{"DeployByTypeWithoutTag", ValueMap{{"title", "Quadrel"}, {"type", "deploy"}},
                       "deploy|Quadrel||3"},
        ConversionCase{"TagInTitleWithoutType", ValueMap{{"title", "[DEPLOY] Quadrel"}},
                       "alert|[DEPLOY] Quadrel||3"},
        ConversionCase{"OtherTypeKept", ValueMap{{"type", "warning"}}, "warning|||3"},
        ConversionCase{"FlagsAbsent", ValueMap{{"title", "T"}, {"priority", 1}}, "alert|T||1"},
        ConversionCase{"UnknownKeysIgnored", with("extra", ValueList{1, "x"}),
                       "alert|Disk full|db-1|5"},
        ConversionCase{"PriorityAsText", with("priority", "5"), "error"},
        ConversionCase{"PriorityReal", with("priority", 5.0), "error"},
        ConversionCase{"TitleNotText", with("title", 3), "error"},
        ConversionCase{"MessageNull", with("message", nullptr), "error"},
        ConversionCase{"TypeNotText", with("type", true), "error"},
        ConversionCase{"MutedAsText", with("muted", "yes"), "error"},
        ConversionCase{"CriticalAsInteger", with("critical", 1), "error"},
        ConversionCase{"NotAMap", Value("Disk full"), "error"},
        ConversionCase{"List", Value(ValueList{full()}), "error"},
        ConversionCase{"Null", Value(), "error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeAlerts, ErrorsDoNotEndTheStream) {
  FakePlatform platform;
  AlertListenerService service;
  Seen seen(service.alerts());
  platform.sink->success(with("priority", "5"));
  // An error sent by the platform side reaches the subscriber with its code and message joined by
  // a colon.
  platform.sink->error("E_SOURCE", "sensor gone");
  platform.sink->success(ValueMap{{"title", "After"}});
  ASSERT_EQ(seen.items.size(), 3u);
  EXPECT_EQ(seen.items[0], "error: 'priority' must be an integer, got string");
  EXPECT_EQ(seen.items[1], "error: E_SOURCE: sensor gone");
  EXPECT_EQ(seen.items[2], "alert|After||3");
  EXPECT_TRUE(seen.subscription.active());
}

TEST(NativeAlerts, OneStreamAndOneListenRequest) {
  FakePlatform platform;
  AlertListenerService service;
  const Stream<AlertEvent> first = service.alerts();
  // Each call gives a stream over the same source, so subscribers from separate calls share one
  // listen request.
  EXPECT_TRUE(first.sameSourceAs(service.alerts()));
  EXPECT_EQ(platform.listens, 0);  // nobody listens yet
  {
    Seen a(first);
    Seen b(service.alerts());
    EXPECT_EQ(platform.listens, 1);
    platform.sink->success(ValueMap{{"title", "Both"}});
    EXPECT_EQ(a.items, std::vector<std::string>{"alert|Both||3"});
    EXPECT_EQ(b.items, a.items);
    // Subscriber b still listens, so the platform side must not be told to cancel yet.
    a.subscription.cancel();
    EXPECT_EQ(platform.cancels, 0);
  }
  // Leaving the block destroyed b, the last subscriber, and that is what sent the single cancel.
  EXPECT_EQ(platform.cancels, 1);
  // Listening again asks the platform side again.
  Seen c(service.alerts());
  EXPECT_EQ(platform.listens, 2);
}

TEST(NativeAlerts, WithoutAPlatformSideTheStreamStaysSilent) {
  test::LogCapture log;
  AlertListenerService service;
  Seen a(service.alerts());
  Seen b(service.alerts());
  // Two subscribers, one log line: the missing platform side is noted once and is not passed to
  // the subscribers as an error.
  EXPECT_EQ(log.count("AlertListenerService: no native alert stream on this platform"), 1)
      << log.all();
  EXPECT_EQ(log.lines.size(), 1u) << log.all();
  EXPECT_TRUE(a.subscription.active());
  EXPECT_TRUE(a.items.empty());
}

TEST(Vibration, StopWithoutAPlatformSideIsLoggedAsUnhandled) {
  test::LogCapture log;
  VibrationService service;
  service.stop();
  // The loop gets 20 ms to run, so that an error reported through it is in the log before the
  // lines are counted.
  test::runLoopFor(std::chrono::milliseconds(20));
  ASSERT_EQ(log.lines.size(), 1u) << log.all();
  EXPECT_EQ(log.lines[0], "Unhandled error: not implemented: cancel on channel vibration");
}

}  // namespace
}  // namespace sentrel
