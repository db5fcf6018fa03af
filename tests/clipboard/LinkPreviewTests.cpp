// Link previews in clipboard mode: fetched when a link is first shown, never
// on copy, never for links that carry a secret, not at all when turned off;
// a title that arrives shows in the row, with the link and the time below.
#include <gtest/gtest.h>

#include "app/clipboard/ClipboardModeSearchProvider.h"
#include "core/Formatting.h"
#include "tests/clipboard/ClipboardTestSupport.h"
#include "tests/support/TempDir.h"

namespace pallix {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(LinkPreviewTest, LinksThatCarryASecretAreNeverFetched) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/article?id=4", true},
      {"https://example.com/", true},
      {"https://example.com", true},
      {"http://example.com/a#section-2", true},
      {"https://user:hunter2@example.com/", false},
      {"https://bob@example.com/", false},
      {"https://example.com/reset?token=abc", false},
      {"https://example.com/login?next=/&code=81723", false},
      {"https://example.com/s3?X-Amz-Signature=f00", false},
      {"https://example.com/a?api_key=k", false},
      {"https://example.com/a?Password=x", false},
      {"https://example.com/cb#access_token=ya29", false},
      {"https://example.com/a;session=1", true},  // a path parameter, not a query key
      {"https://example.com/a?q=1;sessionid=2", false},
      {"not a url", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(mayFetchLinkPreview(url), allowed) << url;
}

class LinkPreviewModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.provider->setAnswer("https://example.com/article", LinkMetadata{"A good article", std::nullopt, std::nullopt});
    f.provider->setAnswer("https://example.com/reset?token=1", LinkMetadata{"Reset", std::nullopt, std::nullopt});
  }
  void startWith(std::vector<std::string> copies) {
    f.start();
    for (const auto& text : copies) f.copyText(text);
    f.env.runUntilIdle();
    mode = std::make_unique<ClipboardModeSearchProvider>(*f.service, f.env.mainRunner(), f.env.makeRunner("index"));
    mode->setResultsChangedHandler([this] { ++refreshes; });
  }
  // Runs a search; `refreshes` then counts what the mode hears after it.
  std::vector<ModeResult> search(const std::string& text) {
    f.env.runUntilIdle();
    refreshes = 0;
    std::vector<ModeResult> results;
    mode->search(text, [&](std::vector<ModeResult> r) { results = std::move(r); });
    return results;
  }

  testing::TempDir dir;
  testing::ClipboardFixture f{":memory:", dir.path()};
  std::unique_ptr<ClipboardModeSearchProvider> mode;
  int refreshes = 0;
};

TEST_F(LinkPreviewModeTest, ALinkIsFetchedWhenShownAndItsTitleFillsTheRow) {
  startWith({"https://example.com/article", "plain words"});
  EXPECT_EQ(f.provider->fetchCount(), 0) << "copying sends nothing";
  f.service->setPanelVisible(true);
  f.env.advanceBy(minutes(3));
  auto before = search("");
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[1].title, "https://example.com/article");
  f.env.runUntilIdle();
  EXPECT_EQ(f.provider->fetchCount(), 1);
  EXPECT_EQ(refreshes, 1) << "the open mode shows the title without a keystroke";
  auto after = search("");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].title, "A good article");
  EXPECT_EQ(after[1].detail.find("https://example.com/article"), 0u) << after[1].detail;
  EXPECT_NE(after[1].detail.find("3 min ago"), std::string::npos) << after[1].detail;
  EXPECT_NE(after[0].detail.find("3 min ago"), std::string::npos) << after[0].detail;
  f.env.runUntilIdle();
  EXPECT_EQ(f.provider->fetchCount(), 1) << "shown again, asked once";
  // The title was stored: another process (`pallix clipboard list`) reads it without a fetch.
  EXPECT_EQ(f.service->storedLinkPreview("https://example.com/article")->title, "A good article");
}

TEST_F(LinkPreviewModeTest, ASecretLinkOrPreviewsTurnedOffFetchNothing) {
  f.settings.linkPreviewsEnabled = false;
  startWith({"https://example.com/reset?token=1", "https://example.com/article"});
  f.service->setPanelVisible(true);
  auto shown = search("");
  f.env.runUntilIdle();
  EXPECT_EQ(f.provider->fetchCount(), 0);
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(shown[0].title, "https://example.com/article");
}

TEST_F(LinkPreviewModeTest, ASecretLinkIsShownAsItIsAndNeverFetched) {
  startWith({"https://example.com/reset?token=1"});
  f.service->setPanelVisible(true);
  auto shown = search("");
  f.env.runUntilIdle();
  EXPECT_EQ(f.provider->fetchCount(), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "https://example.com/reset?token=1");
}

TEST(RelativeAgeTest, ReadsAsAListShowsIt) {
  const Date now = dateFromSecondsSince1970(1'800'000'000);
  EXPECT_EQ(relativeAge(now - seconds(5), now), "just now");
  EXPECT_EQ(relativeAge(now + seconds(30), now), "just now");
  EXPECT_EQ(relativeAge(now - minutes(2), now), "2 min ago");
  EXPECT_EQ(relativeAge(now - std::chrono::hours(3), now), "3 h ago");
  EXPECT_EQ(relativeAge(now - std::chrono::hours(30), now), "yesterday");
  EXPECT_EQ(relativeAge(now - std::chrono::hours(24 * 4), now), "4 days ago");
  EXPECT_EQ(relativeAge(now - std::chrono::hours(24 * 30), now).size(), 10u);  // a date
}

}  // namespace
}  // namespace pallix
