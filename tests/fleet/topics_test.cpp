/*
 * Pins down the text rules of the fleet's MQTT topics with tables of cases. Single levels come
 * first, then the printer topics built from them and parsed back, then filters matched against
 * topics, and last the difference between a topic name and a filter. The functions under test take
 * text and return a result, so no broker is needed and the tests share no state.
 */
#include "fleet/topics.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::fleet {
namespace {

struct LevelCase {
  std::string level;
  bool valid;
};

// The length limit is tested from both sides, 64 bytes accepted and 65 refused. The case with a
// NUL passes its length, 3, because a plain literal would end at the NUL and test only "a".
TEST(TopicLevel, AcceptsNamesAndRefusesWhatWouldWidenOrShiftATopic) {
  const LevelCase cases[] = {
      {"acme", true},
      {"shop-12_a.b", true},
      {"Caffè Roma", true},           // UTF-8 and a space are fine
      {std::string(64, 'x'), true},   // the longest level
      {std::string(65, 'x'), false},  // one byte too long
      {"", false},
      {"+", false},
      {"shop+1", false},
      {"#", false},
      {"a#", false},
      {"a/b", false},
      {"/", false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"line\n", false},
      {"del\x7f", false},
      {"c1\xc2\x85", false},    // NEL, a C1 control
      {"\xff", false},          // not UTF-8
      {"\xc3", false},          // a sequence cut short
      {"\xc0\xaf", false},      // an overlong '/'
      {"\xed\xa0\x80", false},  // a surrogate
  };
  for (const auto& c : cases) {
    // An empty problem text means the level is accepted, so emptiness is compared with `valid`.
    EXPECT_EQ(TopicLevelProblem(c.level).empty(), c.valid) << "level: " << c.level;
  }
}

TEST(TopicLevel, SaysWhyALevelIsRefused) {
  EXPECT_EQ(TopicLevelProblem(""), "is empty");
  EXPECT_EQ(TopicLevelProblem("a/b"), "holds '/'");
  EXPECT_EQ(TopicLevelProblem("a\x01"), "holds a control character");
}

TEST(PrinterTopic, BuildsEachChannelAndRefusesABadName) {
  const PrinterAddress address{"acme", "shop-a", "cassa"};
  EXPECT_EQ(PrinterTopic(address, Channel::kState), "corvane/v1/acme/shop-a/cassa/state");
  EXPECT_EQ(PrinterTopic(address, Channel::kEvents), "corvane/v1/acme/shop-a/cassa/events");
  EXPECT_EQ(PrinterTopic(address, Channel::kJobs), "corvane/v1/acme/shop-a/cassa/jobs");
  EXPECT_EQ(PrinterTopic(address, Channel::kResults), "corvane/v1/acme/shop-a/cassa/results");
  // A bad level gives no topic at all. Were the '/' let through, "shop-a/../shop-b" would add
  // levels and shift the printer's name out of its place.
  EXPECT_FALSE(PrinterTopic({"acme", "shop-a/../shop-b", "cassa"}, Channel::kJobs));
  EXPECT_FALSE(PrinterTopic({"acme", "+", "cassa"}, Channel::kJobs));
  EXPECT_FALSE(PrinterTopic({"acme", "shop-a", ""}, Channel::kJobs));
}

TEST(PrinterTopic, ParsesBackOnlyTheFleetsOwnTopics) {
  const auto parsed = ParsePrinterTopic("corvane/v1/acme/shop-a/cassa/results");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->address.chain, "acme");
  EXPECT_EQ(parsed->address.shop, "shop-a");
  EXPECT_EQ(parsed->address.printer, "cassa");
  EXPECT_EQ(parsed->channel, Channel::kResults);
  // Each string breaks one thing: the version, a level too few, a level too many, an empty level,
  // an unknown channel, a wildcard, and text before the prefix.
  for (const char* other : {"corvane/v2/acme/shop-a/cassa/jobs", "corvane/v1/acme/shop-a/jobs",
                            "corvane/v1/acme/shop-a/cassa/jobs/x", "corvane/v1/acme//cassa/jobs",
                            "corvane/v1/acme/shop-a/cassa/print", "corvane/v1/acme/+/cassa/jobs",
                            "xcorvane/v1/acme/shop-a/cassa/jobs"}) {
    EXPECT_FALSE(ParsePrinterTopic(other)) << other;
  }
}

struct MatchCase {
  const char* filter;
  const char* topic;
  bool matches;
};

// '+' stands for exactly one level, which may be empty, as in "a//c". '#' stands for the rest and
// for the parent itself, so "a/#" matches "a". A wildcard at the first level does not match topics
// that begin with '$'; a filter has to spell that level out.
TEST(TopicMatches, FollowsTheBrokersRules) {
  const MatchCase cases[] = {
      {"a/b", "a/b", true},
      {"a/b", "a/c", false},
      {"a/+", "a/b", true},
      {"a/+", "a/b/c", false},
      {"a/+", "a", false},
      {"a/+/c", "a//c", true},
      {"a/#", "a", true},
      {"a/#", "a/b/c", true},
      {"#", "a/b", true},
      {"+/b", "a/b", true},
      {"#", "$SYS/x", false},
      {"+/x", "$SYS/x", false},
      {"$SYS/#", "$SYS/x", true},
      {"corvane/v1/acme/+/+/jobs", "corvane/v1/acme/shop-a/cassa/jobs", true},
      {"corvane/v1/acme/+/+/jobs", "corvane/v1/acme/shop-a/cassa/state", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TopicMatches(c.filter, c.topic), c.matches) << c.filter << " ~ " << c.topic;
  }
}

TEST(TopicNames, WildcardsOnlyInFiltersAndOnlyAsWholeLevels) {
  EXPECT_TRUE(IsTopicName("a/b"));
  EXPECT_FALSE(IsTopicName(""));
  EXPECT_FALSE(IsTopicName("a/+"));
  EXPECT_FALSE(IsTopicName("a/#"));
  EXPECT_FALSE(IsTopicName(std::string("a\0b", 3)));
  // One byte above the limit, so the length is the only reason to refuse it.
  EXPECT_FALSE(IsTopicName(std::string(kMaxTopic + 1, 'a')));
  // '#' is good only as the last level, and both wildcards must fill their level: "a/#/c" and
  // "a/b+" fail.
  EXPECT_TRUE(IsTopicFilter("a/+/c/#"));
  EXPECT_TRUE(IsTopicFilter("#"));
  EXPECT_FALSE(IsTopicFilter("a/#/c"));
  EXPECT_FALSE(IsTopicFilter("a/b+"));
  EXPECT_FALSE(IsTopicFilter("a/#b"));
}

}  // namespace
}  // namespace corvane::fleet
