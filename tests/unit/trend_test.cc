// Trend samples: the window, the gaps, the rule and the sentence, and the
// file that keeps them across a restart.
#include "services/trend.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "services/trend_store.h"
#include "test_support.h"

namespace sentrel {
namespace {

using trend::Kind;
using trend::Sample;
using trend::Series;

// Unix time in whole seconds, fixed so that ages and limits below are exact numbers. The
// delayed-write test finds kNow - 1 in the file as 1799999999.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kHour = 3600;

Sample at(std::int64_t t, std::optional<int> value, int level = 0) { return {t, value, level}; }

// The 70 is the longest step, in seconds, over which two samples still count as joined. List the
// samples oldest first, since one that is earlier than its predecessor empties the series.
Series seriesOf(Kind kind, const std::vector<Sample>& samples) {
  Series s(kind, 70);
  for (const auto& sample : samples) s.add(sample);
  return s;
}

TEST(TrendSeries, KeepsSixHoursAndNoMoreThanTheCap) {
  Series s(Kind::problems, 70);
  s.add(at(kNow - 7 * kHour, 3));
  s.add(at(kNow - 6 * kHour, 4));
  s.add(at(kNow, 5));
  ASSERT_EQ(s.samples().size(), 2u) << "the sample of 7 hours ago left the window";
  EXPECT_EQ(s.samples().front().at, kNow - 6 * kHour);

  // Ten samples over the cap, one second apart. The last one has i = kMaxSamples + 9, so finding
  // it at the back shows that the oldest samples give way, not the newest.
  Series many(Kind::problems, 70);
  for (std::size_t i = 0; i < trend::kMaxSamples + 10; ++i)
    many.add(at(kNow - 3 * kHour + static_cast<std::int64_t>(i), 1));
  EXPECT_EQ(many.samples().size(), trend::kMaxSamples);
  EXPECT_EQ(many.samples().back().at, kNow - 3 * kHour + trend::kMaxSamples + 9);

  // A clock set back starts the line again rather than drawing it backwards.
  s.add(at(kNow - kHour, 9));
  ASSERT_EQ(s.samples().size(), 1u);
  EXPECT_EQ(s.samples().front().value, 9);
}

TEST(TrendSeries, GapsAreNeverBridged) {
  // The steps are 30, 30, 30, 110 and 71 seconds. The first three are short enough to join, so
  // there only the missing value can part its neighbours, on either side of it.
  const Series s =
      seriesOf(Kind::problems, {at(kNow - 300, 4), at(kNow - 270, 5), at(kNow - 240, std::nullopt),
                                at(kNow - 210, 6), at(kNow - 100, 7), at(kNow - 29, 8)});
  const auto& v = s.samples();
  EXPECT_TRUE(s.joined(v[0], v[1]));
  EXPECT_FALSE(s.joined(v[1], v[2])) << "the source was unreachable";
  EXPECT_FALSE(s.joined(v[2], v[3]));
  EXPECT_FALSE(s.joined(v[3], v[4])) << "110 s without a poll is more than the 70 s allowed";
  EXPECT_FALSE(s.joined(v[4], v[5])) << "one second over the limit";
  // The limit itself still joins: 70 seconds apart is allowed, the 71 of the pair above is not.
  EXPECT_TRUE(Series(Kind::problems, 70).joined(at(0, 1), at(70, 1)));
}

// The cases fit a threshold of a tenth of the earlier count, with equality counting as a change:
// from 30, a drop of 3 is falling and one of 2 is steady; from 10, a rise of 1 is rising, while
// from 100 a rise of 9 is steady.
TEST(TrendRule, DirectionOfTheLastHour) {
  struct Case {
    int earlier, latest;
    trend::Direction expected;
  } cases[] = {
      {4, 29, trend::Direction::rising},   {29, 30, trend::Direction::steady},
      {0, 1, trend::Direction::rising},    {1, 0, trend::Direction::falling},
      {30, 27, trend::Direction::falling}, {30, 28, trend::Direction::steady},
      {5, 5, trend::Direction::steady},    {0, 0, trend::Direction::steady},
      {10, 11, trend::Direction::rising},  {100, 109, trend::Direction::steady},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trend::directionOf(c.earlier, c.latest), c.expected)
        << c.earlier << " -> " << c.latest;
}

// The range gives the lowest and the highest value of the window, not the first and the last: 3
// followed by 0 reads "from 0 to 3". A single level throughout becomes "always". When the newest
// sample has no value, the range stays but the sentence ends without a direction.
TEST(TrendRule, SentenceSaysItInWords) {
  struct Case {
    const char* name;
    Kind kind;
    std::vector<Sample> samples;
    std::string expected;
  } cases[] = {
      {"nothing yet", Kind::problems, {}, "Open problems, last 6 hours: no data"},
      {"raised from the rig's few",
       Kind::problems,
       {at(kNow - 2 * kHour, 4), at(kNow - 50 * 60, 4), at(kNow - 60, 29), at(kNow, 29)},
       "Open problems, last 6 hours: from 4 to 29, now 29, rising"},
      {"flat",
       Kind::problems,
       {at(kNow - 60, 4), at(kNow, 4)},
       "Open problems, last 6 hours: always 4, now 4, steady"},
      {"unreachable now",
       Kind::problems,
       {at(kNow - 90, 4), at(kNow - 60, 29), at(kNow, std::nullopt)},
       "Open problems, last 6 hours: from 4 to 29, now no data"},
      {"health recovering",
       Kind::failing,
       {at(kNow - 1800, 3), at(kNow, 0)},
       "Failing checks, last 6 hours: from 0 to 3, now 0, falling"},
      // The direction looks at the last hour only: high two hours ago, back
      // to where it was an hour ago, is steady.
      {"peak before the last hour",
       Kind::failing,
       {at(kNow - 2 * kHour, 9), at(kNow - 50 * 60, 2), at(kNow, 2)},
       "Failing checks, last 6 hours: from 2 to 9, now 2, steady"},
  };
  for (const auto& c : cases) {
    const Series s = seriesOf(c.kind, c.samples);
    EXPECT_EQ(trend::sentence(c.kind, s.summarize(kNow)), c.expected) << c.name;
  }
  // Samples that have left the window by now count no more.
  const Series old = seriesOf(Kind::problems, {at(kNow - 7 * kHour, 50)});
  // add is passed only the sample, so a series that gets no newer one cannot tell how old it has
  // become. summarize is passed the time and leaves the sample out.
  EXPECT_EQ(trend::sentence(Kind::problems, old.summarize(kNow)),
            "Open problems, last 6 hours: no data");
}

// For open problems the level picks the class, and a level of 9 falls back to severity-unknown.
// For failing checks a level of 1 does not show in the name. A missing value is no-data, kept
// apart from a count of zero, which is ok.
TEST(TrendRule, ColourOfEachMoment) {
  EXPECT_EQ(trend::colorClass(Kind::problems, at(0, 0, 0)), "ok");
  EXPECT_EQ(trend::colorClass(Kind::problems, at(0, 3, 5)), "severity-5");
  EXPECT_EQ(trend::colorClass(Kind::problems, at(0, 3, 2)), "severity-2");
  EXPECT_EQ(trend::colorClass(Kind::problems, at(0, 3, 9)), "severity-unknown");
  EXPECT_EQ(trend::colorClass(Kind::failing, at(0, 2, 1)), "failing");
  EXPECT_EQ(trend::colorClass(Kind::failing, at(0, 0, 0)), "ok");
  EXPECT_EQ(trend::colorClass(Kind::failing, at(0, std::nullopt)), "no-data");
}

// --- the file ------------------------------------------------------------------

class TrendStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::makeTempDir(); }
  void TearDown() override { test::removeTree(dir); }

  // The clock reads the fixture's member at each call, so a store must not outlive the fixture.
  // The sentrel folder is made neither here nor in SetUp, so a store's first write has to create
  // it.
  TrendTiming timing() {
    TrendTiming t;
    t.path = dir + "/sentrel/trends.json";
    t.clock = [this] { return clock; };
    return t;
  }
  std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/sentrel"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir;
  std::int64_t clock = kNow;
  test::LogCapture logs;
};

TEST_F(TrendStoreTest, ARestartKeepsTheEarlierLevel) {
  {
    TrendStore store(timing());
    store.load();
    store.record(Kind::problems, at(kNow - 120, 4, 2));
    store.record(Kind::problems, at(kNow - 90, 29, 5));
    store.record(Kind::failing, at(kNow - 90, 1, 1));
    store.dispose();  // writes what is not written yet
    EXPECT_EQ(store.saves(), 1);
  }
  EXPECT_EQ(files(), std::vector<std::string>{"trends.json"}) << "no temporary file left";

  // An hour later (Sentrel was not running): the kept samples come back,
  // and the new one is not joined to them.
  clock = kNow + kHour;
  TrendStore store(timing());
  store.record(Kind::problems, at(clock - 5, 7, 4));  // a poll before the file is read
  // load puts the kept samples in front of the one already recorded, so the list stays in time
  // order.
  store.load();
  const auto problems = store.series(Kind::problems);
  ASSERT_EQ(problems->samples().size(), 3u);
  EXPECT_EQ(problems->samples()[0], at(kNow - 120, 4, 2));
  EXPECT_EQ(problems->samples()[2], at(clock - 5, 7, 4));
  // From kNow - 90 to clock - 5 is 3685 seconds, so the time without the program stays a gap.
  EXPECT_FALSE(problems->joined(problems->samples()[1], problems->samples()[2]));
  // The kept 4 and 29 are over an hour old: they still make the range, but only the 7 falls in the
  // last hour, so there is no earlier value to compare it with and it reads as steady.
  EXPECT_EQ(trend::sentence(Kind::problems, problems->summarize(clock)),
            "Open problems, last 6 hours: from 4 to 29, now 7, steady");
  EXPECT_EQ(store.series(Kind::failing)->samples().size(), 1u);
  EXPECT_TRUE(logs.all().empty()) << logs.all();
}

TEST_F(TrendStoreTest, OnlySixHoursAreReadBack) {
  // A sample is stored as a list of time, value and level. These three are seven hours old, one
  // hour old and one hour ahead of the clock.
  write(timing().path, R"({"format":1,"problems":[[)" + std::to_string(kNow - 7 * kHour) +
                           R"(,3,2],[)" + std::to_string(kNow - kHour) + R"(,5,2],[)" +
                           std::to_string(kNow + kHour) + R"(,9,2]],"failing":[]})");
  TrendStore store(timing());
  store.load();
  const auto& samples = store.series(Kind::problems)->samples();
  ASSERT_EQ(samples.size(), 1u) << "too old and in the future are both left out";
  EXPECT_EQ(samples[0].value, 5);
}

TEST_F(TrendStoreTest, ADamagedFileIsSetAsideAndSaidOnce) {
  const std::string damaged[] = {
      "{\"format\":1,\"problems\":[[1,2",        // cut short
      "[1,2,3]",                                 // not an object
      R"({"format":2,"problems":[]})",           // another format
      R"({"format":1,"problems":[[1,"x",0]]})",  // a value of the wrong type
      R"({"format":1,"problems":{"a":1}})",      // samples not a list
      R"({"format":1,"failing":[[1,-4,0]]})",    // a negative count
      std::string(2 << 20, ' '),                 // far larger than six hours make
  };
  for (const auto& text : damaged) {
    logs.lines.clear();
    // The rounds share one folder and one log. Without this and the clearing above, what an
    // earlier round left behind could pass for the result of this one.
    std::filesystem::remove(timing().path + ".bad");
    write(timing().path, text);
    TrendStore store(timing());
    store.load();
    EXPECT_TRUE(store.series(Kind::problems)->samples().empty());
    EXPECT_EQ(logs.count("TrendStore: trends.json is damaged"), 1) << text.substr(0, 40);
    EXPECT_TRUE(logs.contains("set aside as trends.json.bad")) << logs.all();
    EXPECT_EQ(files(), std::vector<std::string>{"trends.json.bad"});
    EXPECT_EQ(read(timing().path + ".bad"), text) << "kept as it was, for a look";
    // Recording goes on and writes a sound file.
    store.record(Kind::problems, at(kNow, 1));
    EXPECT_TRUE(store.save());
    EXPECT_EQ(files(), (std::vector<std::string>{"trends.json", "trends.json.bad"}));
    std::filesystem::remove(timing().path);
  }
}

TEST_F(TrendStoreTest, AFailedWriteIsSaidOnceAndNeverFatal) {
  // A file where the folder should be: nothing can be written under it.
  write(dir + "/blocked", "x");
  TrendTiming t = timing();
  // A path that runs through a plain file is not the same as a file that does not exist yet: load
  // reports this one, while the first start in the restart test logs nothing.
  t.path = dir + "/blocked/sentrel/trends.json";
  TrendStore store(t);
  store.load();
  EXPECT_EQ(logs.count("TrendStore: cannot read"), 1) << logs.all();
  store.record(Kind::problems, at(kNow, 1));
  EXPECT_FALSE(store.save());
  EXPECT_FALSE(store.save());
  EXPECT_EQ(logs.count("TrendStore: cannot write"), 1) << logs.all();
  EXPECT_EQ(store.series(Kind::problems)->samples().size(), 1u) << "the samples stay in memory";
}

TEST_F(TrendStoreTest, SamplesAreWrittenAfterTheDelayNotAtEachPoll) {
  TrendTiming t = timing();
  t.saveDelay = std::chrono::milliseconds(50);
  TrendStore store(t);
  store.load();
  store.record(Kind::problems, at(kNow - 1, 1));
  store.record(Kind::failing, at(kNow, 0));
  EXPECT_EQ(store.saves(), 0);
  // The delayed write depends on the main loop, so it cannot happen before the loop runs here.
  ASSERT_TRUE(test::runLoopUntil([&] { return store.saves() == 1; }));
  test::runLoopFor(std::chrono::milliseconds(100));
  EXPECT_EQ(store.saves(), 1) << "both samples in one write";
  EXPECT_NE(read(t.path).find("[[1799999999,1,0]]"), std::string::npos) << read(t.path);
}

TEST_F(TrendStoreTest, NothingIsWrittenOverAFileNotReadYet) {
  write(timing().path,
        R"({"format":1,"problems":[[)" + std::to_string(kNow - 60) + R"(,12,4]],"failing":[]})");
  TrendTiming t = timing();
  t.saveDelay = std::chrono::milliseconds(10);
  {
    TrendStore store(t);
    // There is a sample to write, but load was never called. Neither the delay running out, 10 ms
    // within a run of 50 ms, nor dispose may write now, as that would replace the 12 on disk with
    // the 3 in memory.
    store.record(Kind::problems, at(kNow, 3));
    test::runLoopFor(std::chrono::milliseconds(50));
    store.dispose();
    EXPECT_EQ(store.saves(), 0);
  }
  TrendStore store(t);
  store.load();
  EXPECT_EQ(store.series(Kind::problems)->samples().front().value, 12);
}

}  // namespace
}  // namespace sentrel
