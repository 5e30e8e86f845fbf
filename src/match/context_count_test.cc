// The window counter against a plain search of every window, on files of
// random bytes, long runs of one value and repeated patterns; and its work
// on a run of one value, which must not grow with the run.
#include "match/context_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace kestrel {
namespace {

// A file of random pieces: random bytes, runs of 00 or FF (some long
// enough to be crossed in a few steps), and a short pattern repeated.
std::string RandomFile(std::mt19937_64& random, size_t size) {
  std::string file;
  while (file.size() < size) {
    const size_t length = 1 + random() % 700;
    switch (random() % 4) {
      case 0:
        for (size_t i = 0; i < length; ++i) file.push_back(static_cast<char>(random()));
        break;
      case 1:
        file.append(length, random() % 2 ? '\xFF' : '\0');
        break;
      case 2: {
        const std::string unit = {static_cast<char>(random() % 3), '\xAB', '\xCD'};
        for (size_t i = 0; i < length; ++i) file.push_back(unit[i % (1 + random() % 3)]);
        break;
      }
      default:
        // A copy of an earlier piece: windows that occur more than once.
        if (!file.empty()) {
          const size_t from = random() % file.size();
          file += file.substr(from, std::min(length, file.size() - from));
        }
    }
  }
  file.resize(size);
  return file;
}

struct Place {
  std::string bytes;
  size_t before, core, after;
};

// The place at `at` of `file` with `core` bytes, its context as a port
// takes it.
Place PlaceAt(const std::string& file, size_t at, size_t core) {
  const size_t room = ContextCount::kMaxWindow - core;
  const size_t before = std::min(room, at), after = std::min(room, file.size() - at - core);
  return {file.substr(at - before, before + core + after), before, core, after};
}

TEST(ContextCount, EveryWindowAsAPlainSearchFindsIt) {
  std::mt19937_64 random(24);
  size_t unique = 0, repeated = 0, absent = 0;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::string from = RandomFile(random, 1 + random() % 6000);
    // The second file shares pieces of the first, moved about.
    std::string file = RandomFile(random, 1 + random() % 6000);
    for (int i = 0; i < 3; ++i) {
      const size_t at = random() % from.size();
      file.insert(random() % (file.size() + 1), from.substr(at, 1 + random() % 200));
    }
    ContextCount count;
    std::vector<Place> places;
    for (int i = 0; i < 8; ++i) {
      const size_t core = std::min<size_t>(1 + random() % 32, from.size());
      const size_t at = random() % (from.size() - core + 1);
      places.push_back(PlaceAt(from, at, core));
      const Place& p = places.back();
      EXPECT_EQ(count.Add(p.bytes, p.before, p.core), places.size() - 1);
    }
    const std::string* files[] = {&from, &file};
    for (const std::string* scanned : files) {
      const ContextCount::Tally tally = count.Scan(*scanned);
      for (size_t i = 0; i < places.size(); ++i) {
        const Place& p = places[i];
        const ContextCount::Windows windows = tally.Of(i);
        for (size_t l = 0; l <= p.before; ++l) {
          for (size_t r = 0; r <= p.after; ++r) {
            const std::string window = p.bytes.substr(p.before - l, l + p.core + r);
            std::vector<uint64_t> cores;
            for (size_t at = scanned->find(window); at != std::string::npos;
                 at = scanned->find(window, at + 1))
              cores.push_back(at + l);
            const ContextCount::Occurrences& o = windows.Of(l, r);
            ASSERT_EQ(o.count, cores.size()) << "place " << i << " window " << l << "," << r;
            for (size_t k = 0; k < std::min(cores.size(), ContextCount::kShown); ++k)
              ASSERT_EQ(o.first[k], cores[k]) << "place " << i << " window " << l << "," << r;
            unique += cores.size() == 1;
            repeated += cores.size() > 1;
            absent += cores.empty();
          }
        }
      }
    }
  }
  // The files reach every kind of window.
  EXPECT_GT(unique, 1000u);
  EXPECT_GT(repeated, 1000u);
  EXPECT_GT(absent, 1000u);
}

// On a run of one value, the work is what a short run costs, whatever the
// run's length, for places inside such a run and at its edge alike.
TEST(ContextCount, WorkDoesNotGrowWithARunOfOneValue) {
  for (const char fill : {'\xFF', '\0'}) {
    std::string edge(40, fill);
    edge[35] = '\x74';
    ContextCount count;
    count.Add(std::string(40, fill), 16, 4);  // inside a run
    count.Add(edge, 31, 1);                   // a jump after one
    count.Add(std::string(32, fill), 0, 32);  // a whole window of it
    uint64_t steps[2];
    for (const size_t size : {size_t{64} << 10, size_t{8} << 20}) {
      const ContextCount::Tally tally = count.Scan(std::string(size, fill));
      steps[size == (size_t{8} << 20)] = tally.steps();
      // Every position of the run holds the place inside it.
      EXPECT_EQ(tally.Of(0).Of(16, 20).count, size - 39);
      EXPECT_EQ(tally.Of(0).Of(16, 20).first[1], 17u);
      EXPECT_EQ(tally.Of(1).Of(31, 0).count, size - 31);
      EXPECT_EQ(tally.Of(1).Of(31, 3).count, size - 34);
      EXPECT_EQ(tally.Of(1).Of(31, 4).count, 0u);
      EXPECT_EQ(tally.Of(2).Of(0, 0).count, size - 31);
    }
    EXPECT_LE(steps[1], steps[0] + 64) << steps[0];
    EXPECT_LT(steps[0], 64u * 1024) << "a short run already costs less than a step a byte";
  }
}

}  // namespace
}  // namespace kestrel
