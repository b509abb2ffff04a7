#include "engine/files/engine_globals.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "engine/files/file_list.h"
#include "engine/files/locale.h"
#include "engine/files/records_bitmap.h"

namespace ordo {
namespace {

// Registrations made by a test are removed again, whatever happens.
class EngineGlobalsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DoneEngineGlobals();
    for (const auto& n : names_) UnregisterEngineGlobals(n);
  }
  void Add(int order, const std::string& name, bool failInit = false) {
    names_.push_back(name);
    RegisterEngineGlobals(
        order, name,
        [this, name, failInit] {
          if (failInit) throw std::runtime_error("no memory for " + name);
          log_.push_back("init " + name);
        },
        [this, name] { log_.push_back("done " + name); });
  }
  std::vector<std::string> names_;
  std::vector<std::string> log_;  // outlives the hooks, which run again in TearDown
};

TEST_F(EngineGlobalsTest, StartStopStartCreatesAndFreesThePools) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    InitEngineGlobals();
    EXPECT_TRUE(EngineGlobalsActive());
    ASSERT_NE(RecordsBitmapPool(), nullptr);
    ASSERT_NE(LanguageCharMaps(), nullptr);
    TCharMap map;
    GetLanguageCharMap(0, 0, map);
    EXPECT_EQ(LanguageCharMaps()->Count(), 1u);
    // The pools work: a bitmap goes back to the pool, an in-memory file lives
    // in the registry until the stop frees it.
    TRecordsBitmap* bitmap = NewRecordsBitmap();
    DisposeRecordsBitmap(bitmap);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(RecordsBitmapPool()->IdleCount(), 1u);
    TAbstractFile* file = nullptr;
    const int32_t id = FileRegistry().CreateFile("ciclo.dat", true, false, file);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(EngineFileExists("ciclo.dat", true));
    InitEngineGlobals();  // a second start changes nothing
    EXPECT_TRUE(EngineFileExists("ciclo.dat", true));

    DoneEngineGlobals();
    EXPECT_FALSE(EngineGlobalsActive());
    EXPECT_EQ(RecordsBitmapPool(), nullptr);
    EXPECT_EQ(LanguageCharMaps(), nullptr);
    DoneEngineGlobals();  // a second stop changes nothing
  }
  // After the last stop nothing is left of the in-memory file.
  InitEngineGlobals();
  EXPECT_FALSE(EngineFileExists("ciclo.dat", true));
}

TEST_F(EngineGlobalsTest, HooksRunInOrderAndStopInReverse) {
  Add(kGlobalsOrderFileRegistry + 5, "late");
  Add(kGlobalsOrderExpTokenPool, "tokens");
  Add(kGlobalsOrderBitmapPool + 1, "middle");
  EXPECT_FALSE(RegisterEngineGlobals(1, "tokens", nullptr, nullptr));  // names are unique

  InitEngineGlobals();
  EXPECT_EQ(log_, (std::vector<std::string>{"init tokens", "init middle", "init late"}));
  log_.clear();
  DoneEngineGlobals();
  EXPECT_EQ(log_, (std::vector<std::string>{"done late", "done middle", "done tokens"}));

  // Registered while active: created at once and freed at the next stop.
  log_.clear();
  InitEngineGlobals();
  log_.clear();
  Add(kGlobalsOrderCollationCache, "collation");
  EXPECT_EQ(log_, (std::vector<std::string>{"init collation"}));
  log_.clear();
  DoneEngineGlobals();
  EXPECT_EQ(log_, (std::vector<std::string>{"done late", "done collation", "done middle",
                                            "done tokens"}));
}

TEST_F(EngineGlobalsTest, FailedStartFreesWhatWasMade) {
  Add(kGlobalsOrderExpTokenPool, "tokens");
  Add(kGlobalsOrderCollationCache, "collation", /*failInit=*/true);
  Add(kGlobalsOrderFileRegistry + 1, "late");
  EXPECT_THROW(InitEngineGlobals(), std::runtime_error);
  EXPECT_FALSE(EngineGlobalsActive());
  EXPECT_EQ(RecordsBitmapPool(), nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"init tokens", "done tokens"}));

  // Without the failing hook the engine starts again normally.
  UnregisterEngineGlobals("collation");
  log_.clear();
  InitEngineGlobals();
  EXPECT_NE(RecordsBitmapPool(), nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"init tokens", "init late"}));
}

TEST_F(EngineGlobalsTest, EveryFreeRunsWhenOneFails) {
  names_.push_back("throws");
  RegisterEngineGlobals(kGlobalsOrderFileRegistry + 1, "throws", nullptr,
                        [] { throw std::runtime_error("stop failed"); });
  Add(kGlobalsOrderExpTokenPool, "tokens");
  InitEngineGlobals();
  log_.clear();
  EXPECT_THROW(DoneEngineGlobals(), std::runtime_error);
  EXPECT_FALSE(EngineGlobalsActive());
  EXPECT_EQ(RecordsBitmapPool(), nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"done tokens"}));
}

}  // namespace
}  // namespace ordo
