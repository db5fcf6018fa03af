// The figures behind `pallix status`: the latency ring and its percentiles
// against a sorting oracle, today's request counts across local midnight
// on a manual clock, the recorded providers timing queries on the clock
// they are given, pause reasons from the work-mode policy, the CPU of the
// last hour, and the report's wire form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>

#include "app/shell/PanelLifecycleCoordinator.h"
#include "app/shell/RecordedSearchProviders.h"
#include "app/shell/StatusReport.h"
#include "core/SourceStatistics.h"
#include "testing/FakeSystemConditions.h"
#include "testing/VirtualTime.h"
#include "tests/support/TempDir.h"

namespace pallix {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The nearest-rank percentile of the last (at most) 100 values.
Duration oracle(const std::vector<Duration>& all, double p) {
  std::vector<Duration> kept(all.end() - std::min<ptrdiff_t>(ptrdiff_t(all.size()), 100), all.end());
  std::sort(kept.begin(), kept.end());
  size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * double(kept.size())));
  return kept[std::max<size_t>(rank, 1) - 1];
}

TEST(LatencyRingTest, PercentilesOfTheLastHundredMatchASortedCopy) {
  std::mt19937 random(7);
  // Runs of equal values, spikes and uniform noise.
  std::uniform_int_distribution<int> micros(1, 50000), pick(0, 9);
  LatencyRing ring;
  std::vector<Duration> all;
  EXPECT_EQ(ring.percentile(50), Duration::zero());
  for (int i = 0; i < 350; ++i) {
    const int kind = pick(random);
    Duration d = kind == 0 ? milliseconds(900) : kind < 4 ? microseconds(250) : microseconds(micros(random));
    ring.record(d);
    all.push_back(d);
    for (double p : {1.0, 50.0, 95.0, 99.0, 100.0}) {
      ASSERT_EQ(ring.percentile(p), oracle(all, p)) << "after " << all.size() << " values, p" << p;
    }
    ASSERT_EQ(ring.total(), all.size());
    ASSERT_EQ(ring.size(), std::min<size_t>(all.size(), 100));
  }
}

TEST(LatencyRingTest, OldQueriesLeaveTheFigures) {
  LatencyRing ring;
  for (int i = 0; i < 100; ++i) ring.record(milliseconds(500));
  for (int i = 0; i < 100; ++i) ring.record(milliseconds(2));
  EXPECT_EQ(ring.percentile(95), milliseconds(2));
  EXPECT_EQ(ring.percentile(100), milliseconds(2));
  EXPECT_EQ(ring.total(), 200u);
}

// Sets TZ for the scope (local midnight is the time zone's).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

Date utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return std::chrono::system_clock::from_time_t(::timegm(&t));
}

std::map<std::string, uint64_t> requestsOf(const SourceStatistics& statistics, const std::string& source) {
  for (const auto& s : statistics.snapshot()) {
    if (s.name == source) return s.requestsToday;
  }
  return {};
}

TEST(SourceStatisticsTest, RequestsOfTheDayRollOverAtLocalMidnight) {
  ScopedTimeZone paris("Europe/Paris");
  ManualClock clock;
  SourceStatistics statistics(clock);
  // 23:59:30 in Paris (UTC+1 in March).
  clock.setWallNow(utc(2026, 3, 10, 22, 59, 30));
  statistics.recordRequest("weather", "https://api.open-meteo.com/v1/forecast?latitude=45.7");
  statistics.recordRequest("weather", "https://api.open-meteo.com/v1/forecast?latitude=48.8");
  statistics.recordRequest("weather", "https://geocoding-api.open-meteo.com/v1/search?name=Lyon");
  statistics.recordRequest("places", "https://user:secret@nominatim.example.org:8443/search?q=x");
  EXPECT_EQ(requestsOf(statistics, "weather"),
            (std::map<std::string, uint64_t>{{"api.open-meteo.com", 2}, {"geocoding-api.open-meteo.com", 1}}));
  EXPECT_EQ(requestsOf(statistics, "places"), (std::map<std::string, uint64_t>{{"nominatim.example.org:8443", 1}}));

  clock.advance(std::chrono::seconds(29));  // 23:59:59
  EXPECT_EQ(requestsOf(statistics, "weather").at("api.open-meteo.com"), 2u);
  clock.advance(std::chrono::seconds(1));  // midnight: a new day, read before anything is recorded
  EXPECT_TRUE(requestsOf(statistics, "weather").empty());
  EXPECT_TRUE(requestsOf(statistics, "places").empty());
  statistics.recordRequest("weather", "https://api.open-meteo.com/v1/forecast");
  EXPECT_EQ(requestsOf(statistics, "weather"), (std::map<std::string, uint64_t>{{"api.open-meteo.com", 1}}));

  // Midnight in UTC (01:00 in Paris) is no new day.
  clock.advance(std::chrono::minutes(59) + std::chrono::seconds(59));
  statistics.recordRequest("weather", "https://api.open-meteo.com/v1/forecast");
  clock.advance(std::chrono::seconds(2));
  statistics.recordRequest("weather", "https://api.open-meteo.com/v1/forecast");
  EXPECT_EQ(requestsOf(statistics, "weather").at("api.open-meteo.com"), 3u);
}

TEST(SourceStatisticsTest, TheDayChangesWithDaylightSavingTime) {
  ScopedTimeZone paris("Europe/Paris");
  ManualClock clock;
  SourceStatistics statistics(clock);
  // The last Sunday of March 2026: clocks go from 02:00 to 03:00; midnight is 23:00 UTC the day before, and
  // the next midnight 22:00 UTC.
  clock.setWallNow(utc(2026, 3, 29, 21, 59, 0));  // 23:59 local, the 29th
  statistics.recordRequest("wikipedia", "https://api.duckduckgo.com/?q=lyon");
  clock.advance(std::chrono::minutes(1));  // 00:00 on the 30th (summer time)
  EXPECT_TRUE(requestsOf(statistics, "wikipedia").empty());
}

// A file search that takes as long as the test says, on the test's clock.
class SlowFileSearch final : public FileSearchProvider {
 public:
  SlowFileSearch(ManualClock& clock, Duration takes) : clock_(clock), takes_(takes) {}
  Result<std::vector<FileSearchResult>> search(const std::string&, int) override {
    clock_.advance(takes_);
    return std::vector<FileSearchResult>{};
  }

 private:
  ManualClock& clock_;
  Duration takes_;
};

// A mode whose answers the test delivers.
class HeldModeSearch final : public ModeSearchProvider {
 public:
  void search(const std::string&, std::function<void(std::vector<ModeResult>)> completion) override {
    pending.push_back(std::move(completion));
  }
  bool activate(const ModeResult&) override { return true; }
  void announceChange() { resultsChanged(); }
  std::vector<std::function<void(std::vector<ModeResult>)>> pending;
};

const SourceStatistics::Source* named(const std::vector<SourceStatistics::Source>& all, const std::string& name) {
  for (const auto& s : all) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

TEST(RecordedSearchProvidersTest, QueriesAreTimedOnTheGivenClockFromCallToAnswer) {
  ManualClock clock;
  SourceStatistics statistics(clock);
  RecordedFileSearch files(std::make_shared<SlowFileSearch>(clock, milliseconds(12)), statistics);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(files.search("report", 10).ok());

  auto held = std::make_shared<HeldModeSearch>();
  RecordedModeSearch clipboard(held, kClipboardSource, statistics);
  int changes = 0;
  clipboard.setResultsChangedHandler([&] { ++changes; });
  std::vector<ModeResult> got;
  clipboard.search("a", [&](std::vector<ModeResult> r) { got = std::move(r); });
  clipboard.search("ab", [](std::vector<ModeResult>) {});
  clock.advance(milliseconds(40));
  held->pending[0]({ModeResult{.identifier = "1"}});
  // The second query was superseded and never answered: it is not counted.
  held->announceChange();

  auto all = statistics.snapshot();
  ASSERT_NE(named(all, kFilesSource), nullptr);
  EXPECT_EQ(named(all, kFilesSource)->queries, 3u);
  EXPECT_EQ(named(all, kFilesSource)->p50, milliseconds(12));
  ASSERT_NE(named(all, kClipboardSource), nullptr);
  EXPECT_EQ(named(all, kClipboardSource)->queries, 1u);
  EXPECT_EQ(named(all, kClipboardSource)->p95, milliseconds(40));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(changes, 1) << "the inner mode's change did not reach the session";
}

TEST(PauseStateTest, FollowsTheWorkModeTheCoordinatorResolves) {
  VirtualTimeEnvironment env;
  FakeSystemConditions conditions;
  PanelLifecycleCoordinator coordinator(env.mainRunner(), conditions);
  env.runUntilIdle();
  auto inputs = [&] {
    return PauseInputs{coordinator.workMode(), coordinator.isPanelVisible(), coordinator.isLowPowerModeEnabled(),
                       coordinator.thermalState()};
  };
  auto has = [](const PauseState& s, const std::string& word) {
    return std::any_of(s.reasons.begin(), s.reasons.end(),
                       [&](const std::string& r) { return r.find(word) != std::string::npos; });
  };

  // Idle: everything runs.
  EXPECT_FALSE(pauseState(BackgroundWork::catalogScans, inputs()).paused);
  EXPECT_FALSE(pauseState(BackgroundWork::semanticIndexing, inputs()).paused);

  // The open panel: semantic indexing yields, scans go on.
  coordinator.panelWillShow();
  env.runUntilIdle();
  EXPECT_FALSE(pauseState(BackgroundWork::catalogScans, inputs()).paused);
  PauseState semantic = pauseState(BackgroundWork::semanticIndexing, inputs());
  EXPECT_TRUE(semantic.paused);
  EXPECT_TRUE(has(semantic, "work mode")) << ::testing::PrintToString(semantic.reasons);

  // Hidden for two minutes: deep idle holds full scans.
  coordinator.panelDidHide();
  env.advanceBy(std::chrono::seconds(121));
  ASSERT_EQ(coordinator.workMode(), WorkMode::deepIdle);
  PauseState scans = pauseState(BackgroundWork::catalogScans, inputs());
  EXPECT_TRUE(scans.paused);
  EXPECT_EQ(scans.reasons, std::vector<std::string>{"work mode: deep idle (the panel has been hidden 2 minutes)"});
  EXPECT_FALSE(pauseState(BackgroundWork::semanticIndexing, inputs()).paused);

  // Shown and hidden again: idle; then power saving puts it in deep idle at once.
  coordinator.panelWillShow();
  coordinator.panelDidHide();
  env.runUntilIdle();
  ASSERT_EQ(coordinator.workMode(), WorkMode::idle);
  conditions.setLowPowerMode(true);
  env.runUntilIdle();
  scans = pauseState(BackgroundWork::catalogScans, inputs());
  EXPECT_TRUE(scans.paused);
  EXPECT_EQ(scans.reasons, std::vector<std::string>{"battery: power saving is on"});
  EXPECT_FALSE(pauseState(BackgroundWork::semanticIndexing, inputs()).paused);

  // Heat stops both, and says so beside the battery.
  conditions.setThermalState(ThermalState::critical);
  env.runUntilIdle();
  scans = pauseState(BackgroundWork::catalogScans, inputs());
  EXPECT_TRUE(has(scans, "battery"));
  EXPECT_TRUE(has(scans, "critical"));
  semantic = pauseState(BackgroundWork::semanticIndexing, inputs());
  EXPECT_TRUE(semantic.paused);
  EXPECT_TRUE(has(semantic, "heat"));

  // Cooled down, on mains power: idle again, nothing paused.
  conditions.setThermalState(ThermalState::fair);
  conditions.setLowPowerMode(false);
  env.runUntilIdle();
  EXPECT_FALSE(pauseState(BackgroundWork::catalogScans, inputs()).paused);
  EXPECT_FALSE(pauseState(BackgroundWork::semanticIndexing, inputs()).paused);
}

TEST(CpuHistoryTest, TheLastHourIsTheNewestMinusTheSampleAnHourOld) {
  ManualClock clock;
  CpuHistory history;
  const MonoTime start = clock.now();
  history.addSample(start, 0);
  // Young process: everything since the start.
  EXPECT_DOUBLE_EQ(history.lastHour(start + std::chrono::minutes(10), 3.0), 3.0);
  // Half a CPU second a minute for two hours, then idle for ten minutes.
  for (int minute = 1; minute <= 120; ++minute) history.addSample(start + std::chrono::minutes(minute), minute * 0.5);
  EXPECT_NEAR(history.lastHour(start + std::chrono::minutes(120), 60.0), 30.0, 1e-9);
  EXPECT_NEAR(history.lastHour(start + std::chrono::minutes(130), 60.0), 25.0, 1e-9);
}

TEST(StatusReportTest, TheWireFormKeepsEveryFigure) {
  StatusReport report;
  report.agentRunning = true;
  report.agent = AgentStatus{4242, 3600.5, 12.25, 1.5, 90 << 20, 37, "deepIdle"};
  SourceStatus& catalog = report.source(kCatalogSource);
  catalog.items = 120000;
  catalog.diskBytes = 48 << 20;
  catalog.memoryBytes = 3 << 20;
  catalog.memoryMeasure = "heap taken while loading, mallinfo2";
  catalog.lastPass = PassRecord{"full scan", dateFromSecondsSince1970(1.7e9), milliseconds(8250), "completed"};
  catalog.paused = true;
  catalog.pauseReasons = {"battery: power saving is on"};
  SourceStatus& weather = report.source("weather");
  weather.queries = 240;
  weather.keptQueries = 100;
  weather.p50 = microseconds(1500);
  weather.p95 = milliseconds(410);
  weather.requestsToday = {{"api.open-meteo.com", 7}};

  auto decoded = decodeStatusReport(encodeStatusReport(report));
  ASSERT_TRUE(decoded.ok()) << decoded.error().description();
  EXPECT_EQ(encodeStatusReport(decoded.value()), encodeStatusReport(report));
  ASSERT_EQ(decoded->sources.size(), 2u);
  EXPECT_EQ(decoded->sources[0].lastPass->duration, milliseconds(8250));
  EXPECT_EQ(decoded->sources[1].p50, microseconds(1500));
  EXPECT_FALSE(decoded->sources[1].paused.has_value());

  EXPECT_FALSE(decodeStatusReport(R"({"refused":"unknown request"})").ok());
  EXPECT_FALSE(decodeStatusReport("{\"sources\":[{\"name\":3}]}").ok());
  EXPECT_FALSE(decodeStatusReport("not json").ok());
}

TEST(StatusReportTest, DiskSizesCountEachIndexsFilesAndFolders) {
  testing::TempDir tmp;
  DataDirectories dirs;
  dirs.data = tmp.path();
  tmp.write("FileChunks.vectors", std::string(1000, 'v'));
  tmp.write("FileChunks/graph.hnsw", std::string(24, 'g'));
  tmp.write("MessageChunks.vectors", std::string(7, 'm'));
  tmp.write("UserDefaults.json", std::string(500, '{'));
  StatusReport report;
  report.sources = diskStatus(dirs);
  EXPECT_EQ(report.source(kSemanticFilesSource).diskBytes, 1024);
  EXPECT_EQ(report.source(kSemanticMessagesSource).diskBytes, 7);
  // No catalog yet: nothing to count, and none is created.
  EXPECT_FALSE(report.source(kCatalogSource).diskBytes.has_value());
  EXPECT_FALSE(report.source(kAppsSource).items.has_value());
  EXPECT_FALSE(std::filesystem::exists(dirs.storePath()));
}

TEST(StatusReportTest, AFootprintGivesItsItemsAndSaysHowItsMemoryWasMeasured) {
  ManualClock clock;
  SourceStatistics statistics(clock);
  statistics.recordFootprint(kEmojiSource, {1870, 3 << 20, "emoji catalog and its word lists"});
  statistics.recordLoadedHeap(kCatalogSource, 5 << 20);
  StatusReport report;
  report.source(kCatalogSource).items = 120000;  // from the disk
  mergeSourceStatistics(report, statistics.snapshot());
  EXPECT_EQ(report.source(kEmojiSource).items, 1870);
  EXPECT_EQ(report.source(kEmojiSource).memoryBytes, 3 << 20);
  EXPECT_EQ(report.source(kEmojiSource).memoryMeasure, "emoji catalog and its word lists");
  EXPECT_EQ(report.source(kCatalogSource).items, 120000) << "a heap delta counts no items";
  EXPECT_EQ(report.source(kCatalogSource).memoryMeasure, "heap taken while loading, mallinfo2");
}

TEST(StatusReportTest, AHistoryListsHeapGrowsWithItsTexts) {
  std::vector<ClipboardItem> history(2);
  const int64_t empty = heapBytesOf(history);
  EXPECT_GE(empty, int64_t(2 * sizeof(ClipboardItem)));
  history[0].updatePrimaryText(std::string(4000, 'x'));
  EXPECT_GE(heapBytesOf(history) - empty, 8000);  // the text and its folded search form
}

}  // namespace
}  // namespace pallix
