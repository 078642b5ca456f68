// The alert history's file: order, bounds, what survives a reload, and a
// damaged file set aside.
#include "services/alert_history.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "test_support.h"

namespace sentrel {
namespace {

// Drives an alert history through a real file in a temporary directory, with the clock held at one
// instant so that ages come out the same on each run. A test fills one history, flushes it and
// loads a second object from the same path, so what the second one holds can only have come from
// the file. Load comes before add, and flush before anything looks at the file. The last test
// needs no file: it checks the texts that gaps and missed alerts show.
constexpr std::int64_t kNow = 1'800'000'000;

AlertEvent alert(std::string id, std::int64_t time, std::string title = "t") {
  AlertEvent e;
  e.id = std::move(id);
  e.time = time;
  e.title = std::move(title);
  return e;
}

class AlertHistoryTest : public ::testing::Test {
 protected:
  AlertHistoryTest() : dir_(test::makeTempDir()) {}
  ~AlertHistoryTest() override { test::removeTree(dir_); }

  std::string path() const { return dir_ + "/state/sentrel/alert-history.json"; }
  std::unique_ptr<AlertHistory> make() const {
    auto h = std::make_unique<AlertHistory>(path());
    // The clock is replaced before load() or add() runs, since both age limits and the time of an
    // alert without one are checked against kNow.
    h->now = [] { return kNow; };
    return h;
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
};

TEST_F(AlertHistoryTest, KeepsPublishOrderTheBoundsAndEveryFieldAcrossAReload) {
  auto h = make();
  h->load();
  EXPECT_FALSE(h->existed());  // a first start
  EXPECT_EQ(h->newestId(), "");
  h->add(alert("b", kNow - 60, "second"));
  // Entries are sorted by publish time and not by arrival: this one comes second but ends up last,
  // at kNow - 120.
  h->add(alert("a", kNow - 120, "first"));  // a replay arrives after a newer one
  AlertEvent late = alert("c", kNow - 30, "third");
  late.missed = AlertMissed::Late;
  late.priority = 5;
  late.type = "deploy";
  late.message = "é ✓";
  h->add(late);
  // The first copy wins whole: the title stays "second" and the entry keeps its place at kNow -
  // 60, so five adds leave four entries.
  h->add(alert("b", kNow, "again"));  // the same id is one entry
  h->add(alert("", 0, "native"));     // from the native channel: now
  h->addGap(kNow - 50'000, kNow - 40'000);
  ASSERT_EQ(h->entries().size(), 4u);
  std::string titles;
  for (const auto& e : h->entries()) titles += e.title + ",";
  EXPECT_EQ(titles, "native,third,second,first,");
  // The newest entry is the native one, but it has no id, so the newest id is that of the next
  // entry down.
  EXPECT_EQ(h->newestId(), "c");
  h->markSeen(kNow - 5);
  h->flush();

  // Written whole, readable by its owner only.
  struct stat st {};
  ASSERT_EQ(g_stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto again = make();
  again->load();
  EXPECT_TRUE(again->existed());
  EXPECT_EQ(again->entries(), h->entries());
  EXPECT_EQ(again->gaps(), h->gaps());
  EXPECT_EQ(again->seenUntil(), kNow - 5);
  EXPECT_TRUE(again->contains("a"));
  // An empty id never counts as known, although the native entry with an empty id is in the list.
  EXPECT_FALSE(again->contains(""));
}

// A sequence is one entry: an update replaces its words in place and notes
// when; a withdrawal marks it and keeps it; after that the sequence starts a
// new entry. Every id seen stays known across a reload, so a replay applies
// nothing twice, and the next start asks after the last event kept.
TEST_F(AlertHistoryTest, ASequenceIsOneEntryUpdatedInPlaceAndMarkedWithdrawn) {
  auto h = make();
  h->load();
  AlertEvent first = alert("m1", kNow - 300, "Queue backlog");
  first.sequenceId = "incident-42";
  first.priority = 4;
  h->add(first);
  h->add(alert("other", kNow - 200, "Disk full"));
  AlertEvent update = first;
  update.id = "m2";
  update.time = kNow - 100;
  update.message = "3,100 jobs";
  update.priority = 3;
  update.change = AlertChange::Update;
  h->add(update);
  ASSERT_EQ(h->entries().size(), 2u);
  const AlertEvent& e = h->entries()[1];  // its place by its first time
  EXPECT_EQ(e.id, "m2");
  EXPECT_EQ(e.time, kNow - 300);
  EXPECT_EQ(e.updated, kNow - 100);
  EXPECT_EQ(e.message, "3,100 jobs");
  EXPECT_EQ(e.priority, 3);
  EXPECT_EQ(e.change, AlertChange::New);
  EXPECT_TRUE(h->contains("m1"));
  EXPECT_TRUE(h->withdraw("incident-42", "d1"));
  EXPECT_FALSE(h->withdraw("incident-42", "d2"));  // withdrawn already
  EXPECT_FALSE(h->withdraw("incident-7", "d3"));   // never held
  EXPECT_TRUE(h->find("incident-42")->withdrawn);
  h->note("c1");
  EXPECT_EQ(h->newestId(), "c1");
  h->flush();

  auto again = make();
  again->load();
  EXPECT_EQ(again->entries(), h->entries());
  for (const char* id : {"m1", "m2", "d1", "d2", "d3", "c1", "other"})
    EXPECT_TRUE(again->contains(id)) << id;
  EXPECT_EQ(again->newestId(), "c1");
  // Raised again after its withdrawal: a new entry beside the withdrawn one.
  AlertEvent reraised = first;
  reraised.id = "m3";
  reraised.time = kNow - 10;
  again->add(reraised);
  ASSERT_EQ(again->entries().size(), 3u);
  EXPECT_FALSE(again->find("incident-42")->withdrawn);
  EXPECT_TRUE(again->entries()[2].withdrawn);
}

TEST_F(AlertHistoryTest, HoldsADayAndAtMostAThousand) {
  auto h = make();
  h->load();
  h->add(alert("old", kNow - AlertHistory::kKeepSeconds - 1));
  EXPECT_TRUE(h->entries().empty());
  // Ids m0 to m1004 carry rising times, all within about an hour of kNow, so age drops none of
  // them. The count limit drops the five oldest, m0 to m4.
  for (int i = 0; i < 1005; ++i) h->add(alert("m" + std::to_string(i), kNow - 3600 + i));
  ASSERT_EQ(h->entries().size(), AlertHistory::kMaxEntries);
  EXPECT_EQ(h->entries().back().id, "m5");  // the oldest went
  EXPECT_FALSE(h->contains("m4"));
  // Both ends of this gap lie before the keep limit, the later one by 10 seconds, so it is not
  // kept.
  h->addGap(kNow - 2 * AlertHistory::kKeepSeconds, kNow - AlertHistory::kKeepSeconds - 10);
  EXPECT_TRUE(h->gaps().empty());
}

// A damaged file is set aside with ".bad", said once in the log, and the
// history starts empty; the next write makes a good file again.
TEST_F(AlertHistoryTest, ADamagedFileIsSetAsideOnce) {
  g_mkdir_with_parents((dir_ + "/state/sentrel").c_str(), 0700);
  for (const std::string& text :
       {std::string("{\"entries\":[{\"title\":\"cut"), std::string("[1,2]"),
        std::string("{\"entries\":[{\"title\":5}]}"), std::string("{\"entries\":[3]}")}) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // load(). It also truncates the good file left by the previous round.
    std::ofstream(path()) << text;
    test::LogCapture log;
    auto h = make();
    h->load();
    // The first load has moved the file away, so the second finds none and must not log again.
    h->load();
    EXPECT_TRUE(h->entries().empty()) << text;
    EXPECT_FALSE(h->existed()) << text;
    EXPECT_EQ(log.count("AlertHistory: "), 1) << log.all();
    EXPECT_TRUE(log.contains("set aside as " + path() + ".bad")) << log.all();
    EXPECT_EQ(read(path() + ".bad"), text);
    EXPECT_FALSE(g_file_test(path().c_str(), G_FILE_TEST_EXISTS));
    h->add(alert("x", kNow));
    h->flush();
    auto again = make();
    again->load();
    EXPECT_EQ(again->entries().size(), 1u) << text;
  }
}

// A file larger than any this program writes is set aside unread; one that
// another user could have written is neither read nor replaced.
TEST_F(AlertHistoryTest, AnOversizedOrForeignFileIsNotRead) {
  const std::string folder = dir_ + "/state/sentrel";
  const std::string planted =
      "{\"entries\":[{\"id\":\"p\",\"time\":" + std::to_string(kNow) + ",\"title\":\"planted\"}]}";
  struct Case {
    const char* name;
    std::string text;
    mode_t fileMode, folderMode;
    const char* said;
    bool setAside;
  };
  const Case cases[] = {
      {"oversized", "{\"entries\":[],\"pad\":\"" + std::string(5 << 20, 'x') + "\"}", 0600, 0700,
       "is damaged (larger than 4096 KiB); set aside as", true},
      {"file others can write", planted, 0666, 0700,
       "can be written by other users; the history is kept in memory only", false},
      {"folder others can write", planted, 0600, 0777,
       "its folder can be written by other users; the history is kept in memory only", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_mkdir_with_parents(folder.c_str(), 0700);
    std::ofstream(path()) << c.text;
    ASSERT_EQ(chmod(path().c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    test::LogCapture log;
    auto h = make();
    h->load();
    EXPECT_TRUE(h->entries().empty());
    EXPECT_EQ(log.count("AlertHistory: "), 1) << log.all();
    EXPECT_TRUE(log.contains(c.said)) << log.all();
    h->add(alert("x", kNow));
    h->flush();
    EXPECT_EQ(h->entries().size(), 1u) << "in memory all the same";
    if (c.setAside) {
      EXPECT_EQ(read(path() + ".bad").size(), c.text.size());
      EXPECT_NE(read(path()).find("\"x\""), std::string::npos) << "written anew";
    } else {
      EXPECT_EQ(read(path()), c.text) << "never replaced";
    }
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    test::removeTree(folder);
  }
  // Writable by the user's own group (a umask of 002) is still the user's.
  g_mkdir_with_parents(folder.c_str(), 0700);
  std::ofstream(path()) << planted;
  ASSERT_EQ(chmod(path().c_str(), 0660), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
  auto own = make();
  own->load();
  EXPECT_EQ(own->entries().size(), 1u);
}

// Times ahead of the clock, from the file or the stream, count as now: they
// would stay on top for ever and switch off the outage reckoning. Priorities
// are kept to the scale.
TEST_F(AlertHistoryTest, TimesAheadOfTheClockCountAsNowAndPrioritiesStayInTheScale) {
  const std::int64_t year = 365 * 24 * 3600;
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  g_mkdir_with_parents((dir_ + "/state/sentrel").c_str(), 0700);
  std::ofstream(path()) << "{\"seenUntil\":" << max << ",\"entries\":["
                        << "{\"id\":\"ahead\",\"time\":" << kNow + year << ",\"priority\":-9},"
                        << "{\"id\":\"skew\",\"time\":" << kNow + 60 << ",\"priority\":\"x\"},"
                        << "{\"id\":\"past\",\"time\":" << kNow - 60 << ",\"priority\":1.5},"
                        << "{\"id\":\"zero\",\"time\":" << kNow - 120 << ",\"priority\":0}],"
                        << "\"gaps\":[{\"from\":" << kNow - 600 << ",\"to\":" << max << "},"
                        << "{\"from\":" << kNow + year << ",\"to\":" << max << "}]}";
  test::LogCapture log;
  auto h = make();
  h->load();
  ASSERT_EQ(h->entries().size(), 4u);
  EXPECT_EQ(h->entries()[0].id, "skew") << "a little ahead is a clock's skew";
  EXPECT_EQ(h->entries()[0].time, kNow + 60);
  EXPECT_EQ(h->entries()[1].id, "ahead");
  EXPECT_EQ(h->entries()[1].time, kNow);
  EXPECT_EQ(h->entries()[1].priority, 1);
  EXPECT_EQ(h->entries()[0].priority, 3);
  EXPECT_EQ(h->entries()[2].priority, 3);
  EXPECT_EQ(h->entries()[3].priority, 1) << "none is below the scale's lowest";
  EXPECT_EQ(log.count("holds priorities that are not whole numbers; read as 3"), 1) << log.all();
  EXPECT_EQ(h->seenUntil(), kNow);
  EXPECT_EQ(h->gaps(), (std::vector<AlertGap>{{kNow - 600, kNow}}));
  // From the stream: a message dated a year ahead does not push the next out.
  AlertEvent future = alert("f", kNow + year);
  future.priority = 99;
  h->add(future);
  h->add(alert("n", kNow - 1));
  EXPECT_EQ(h->entries()[1].id, "f");
  EXPECT_EQ(h->entries()[1].time, kNow);
  EXPECT_EQ(h->entries()[1].priority, 5);
  h->markSeen(max);
  EXPECT_EQ(h->seenUntil(), kNow);
}

TEST(AlertGapText, SaysTheSpanInLocalTime) {
  GDateTime* from = g_date_time_new_local(2031, 6, 2, 2, 10, 0);
  GDateTime* to = g_date_time_new_local(2031, 6, 2, 14, 30, 0);
  const AlertGap gap{g_date_time_to_unix(from), g_date_time_to_unix(to)};
  g_date_time_unref(from);
  g_date_time_unref(to);
  EXPECT_EQ(gap.text(gap.to), "alerts between 02:10 and 14:30 may be missing");
  AlertEvent e;
  e.time = gap.to;
  EXPECT_EQ(e.missedText(gap.to), "");
  e.missed = AlertMissed::Late;
  EXPECT_EQ(e.missedText(gap.to), "missed · published 14:30");
  e.missed = AlertMissed::WhileStopped;
  EXPECT_EQ(e.missedText(gap.to), "missed while Sentrel was not running");
  // Seen on a later day, each time says its date.
  const std::int64_t nextDay = gap.to + 12 * 3600;
  e.missed = AlertMissed::Late;
  EXPECT_EQ(e.missedText(nextDay), "missed · published " + localStamp(gap.to, nextDay));
  EXPECT_NE(localStamp(gap.to, nextDay).find("14:30"), std::string::npos);
  EXPECT_NE(localStamp(gap.to, nextDay), "14:30");
  EXPECT_EQ(gap.text(nextDay), "alerts between " + localStamp(gap.from, nextDay) + " and " +
                                   localStamp(gap.to, nextDay) + " may be missing");
  EXPECT_EQ(localStamp(gap.to, gap.to + 365 * 24 * 3600).size(),
            localStamp(gap.to, nextDay).size() + 5)
      << "and its year when not this year's";
}

}  // namespace
}  // namespace sentrel
