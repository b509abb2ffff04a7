/*
 * Tests the process services and, beside them, the random generator and the critical section.
 * Several tests change state of the whole process, such as the open-file limit, the counter in
 * temporary names and the random seed, so they derive their expectations from values read or set
 * within the test.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/critical_section.h"
#include "platform/file_io.h"
#include "platform/random.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

TEST(Process, IdsTicksAndSleep) {
  EXPECT_EQ(GetCurrentProcessIdValue(), getpid());
  int32_t mainThread = GetCurrentThreadIdValue();
  EXPECT_EQ(mainThread, gettid());
  int32_t otherThread = 0;
  // The join must come before the comparison, as the thread writes to a local of this test.
  std::thread([&] { otherThread = GetCurrentThreadIdValue(); }).join();
  EXPECT_NE(otherThread, mainThread);
  uint64_t before = GetTickCount64();
  SleepMs(20);
  uint64_t after = GetTickCount64();
  // Both ticks are rounded down, yet a pause of 20 ms still shows as 20: 5.9 to 25.9 reads as 5
  // and 25.
  EXPECT_GE(after - before, 20u);
  EXPECT_FALSE(GetUserNameStr().empty());
}

TEST(Process, FreeFileHandlesFollowTheLimitAndTheOpenDescriptors) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // Only the soft limit is lowered, and the minimum keeps it from rising, so the saved value can
  // be set again without privileges.
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 200);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const uint64_t before = FreeFileHandleCount();
  EXPECT_GT(before, 0u);
  EXPECT_LT(before, 200u);
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Five more open descriptors must cost exactly five.
  EXPECT_EQ(FreeFileHandleCount(), before - 5);
  for (int fd : fds) close(fd);
  EXPECT_EQ(FreeFileHandleCount(), before);
  // The limit belongs to the process, so tests that run later would inherit the lowered one.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(Process, TempNamesCarryThePidAndNeverRepeat) {
  test::TTempFolder dir;
  std::string pid = std::to_string(getpid());
  // A file already there under the first candidate's name (in other case).
  std::string first = MakeTempFileName(dir.Path(), "ord", ".TMP");
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  ASSERT_EQ(first.rfind(dir.Path() + "ord" + pid + "_", 0), 0u) << first;
  EXPECT_EQ(first.substr(first.size() - 4), ".TMP");
  std::vector<std::string> names;
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        std::string name = MakeTempFileName(dir.Path(), "ord", ".TMP");
        // The lock covers the vector alone. Names are made outside it, so the threads really
        // compete for the counter.
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(name);
      }
    });
  }
  for (auto& th : threads) th.join();
  names.push_back(first);
  std::set<std::string> unique(names.begin(), names.end());
  // Four threads with 250 names each, plus the first, give 1001 names that must all differ.
  EXPECT_EQ(unique.size(), names.size());
  EXPECT_EQ(MakeTempFileName("", "x", "").rfind(GetTempDirectory(), 0), 0u);
}

TEST(Process, TempNameSkipsAnExistingFile) {
  test::TTempFolder dir;
  std::string probe = MakeTempFileName(dir.Path(), "p", ".tmp");
  // The counter is process-wide: the next name is the probe's counter + 1.
  size_t last = probe.rfind('_');
  // stoull stops at the dot: a probe ending in "_7.tmp" gives 7, and the next candidate ends in
  // "_8".
  uint64_t counter = std::stoull(probe.substr(last + 1));
  std::string next = probe.substr(0, last + 1) + std::to_string(counter + 1);
  // The file exists only with ".TMP" while the request uses ".tmp", so it is skipped only if the
  // lookup ignores case.
  std::string upper = next + ".TMP";
  test::WriteFileText(upper, "");
  std::string got = MakeTempFileName(dir.Path(), "p", ".tmp");
  EXPECT_NE(got, next + ".tmp");
  EXPECT_FALSE(DiskFileExists(got));
}

TEST(Random, SeededSequencesRepeatAndStayInRange) {
  RandomSeed(12345);
  std::vector<uint32_t> a;
  for (int i = 0; i < 1000; ++i) a.push_back(Random(65536));
  RandomSeed(12345);
  std::vector<uint32_t> b;
  for (int i = 0; i < 1000; ++i) b.push_back(Random(65536));
  EXPECT_EQ(a, b);
  EXPECT_LT(*std::max_element(a.begin(), a.end()), 65536u);
  // Among 1000 draws from 65536 values about 7 or 8 repeats are expected, so 900 leaves a wide
  // margin.
  EXPECT_GT(std::set<uint32_t>(a.begin(), a.end()).size(), 900u);
  RandomSeed(54321);
  std::vector<uint32_t> c;
  for (int i = 0; i < 1000; ++i) c.push_back(Random(65536));
  EXPECT_NE(a, c);
  EXPECT_EQ(Random(0), 0u);
  EXPECT_EQ(Random(1), 0u);
  // Every value of a small range comes up.
  std::set<uint32_t> seen;
  for (int i = 0; i < 200; ++i) seen.insert(Random(5));
  EXPECT_EQ(seen.size(), 5u);
  Randomize();
}

TEST(Random, FollowsTheCongruenceAndTakesTheHighBitsOfADraw) {
  RandomSeed(1);
  // seed := 1 * 134775813 + 1; a draw below R is the high half of seed * R.
  EXPECT_EQ(Random(1000), static_cast<uint32_t>((134775814ull * 1000ull) >> 32));
  EXPECT_EQ(RandomSeedValue(), 134775814u);
  const uint32_t next = 134775814u * 134775813u + 1u;
  EXPECT_DOUBLE_EQ(RandomReal(), next / 4294967296.0);
  RandomSeed(0xFFFFFFFFull);
  EXPECT_EQ(Random(0), 0u);  // the seed still steps
  // Unsigned arithmetic wraps modulo 2^32, which is the modulus of the generator.
  EXPECT_EQ(RandomSeedValue(), 0xFFFFFFFFu * 134775813u + 1u);
  // The whole range is reached: the largest seed gives R - 1.
  RandomSeed(1298181734u);  // steps to 2^32 - 1
  // (2^32 - 1) * 7 / 2^32 lies just below 7, so the high half is 6.
  EXPECT_EQ(Random(7), 6u);
  Randomize();
}

TEST(CriticalSection, ReentrantAndExclusiveBetweenThreads) {
  CriticalSection section;
  section.Enter();
  section.Enter();  // the holder enters again
  std::atomic<bool> otherGotIn{false};
  // The attempt needs another thread, because the holder itself would be let in again.
  std::thread other([&] { otherGotIn = section.TryEnter(); });
  other.join();
  EXPECT_FALSE(otherGotIn);
  // Two entries need two leaves before another thread can get in.
  section.Leave();
  section.Leave();
  std::thread third([&] {
    otherGotIn = section.TryEnter();
    if (otherGotIn) section.Leave();
  });
  third.join();
  EXPECT_TRUE(otherGotIn);
  // A guard leaves on a throw.
  try {
    CriticalSectionGuard guard(section);
    throw 1;
  } catch (int) {
  }
  std::thread fourth([&] {
    otherGotIn = section.TryEnter();
    if (otherGotIn) section.Leave();
  });
  fourth.join();
  EXPECT_TRUE(otherGotIn);
}

}  // namespace
}  // namespace platform
