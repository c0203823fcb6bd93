// Engines started side by side.
#include "engine_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace quorvel_cli {
namespace {

// An engine that can be told from its siblings: Check gives back its number as the result's type,
// whatever the path.
class NamedEngine final : public Engine {
 public:
  explicit NamedEngine(int number) : number_(number) {}
  FileResult Check(const std::string&) override {
    FileResult result;
    result.type = std::to_string(number_);
    return result;
  }
  std::vector<ReportLine> ReportHeader() override { return {}; }
  std::vector<ReportLine> ReportFooter() override { return {}; }

 private:
  const int number_;
};

// Each call waits until all of them have begun: calls made one after the
// other never get there.
TEST(MakeEnginesSideBySideTest, StartsThemAllAtOnce) {
  constexpr size_t kCount = 6;
  std::atomic<int> begun{0};
  std::atomic<int> numbers{0};
  std::string error;
  const std::vector<std::unique_ptr<Engine>> engines = MakeEnginesSideBySide(
      kCount,
      [&](std::string* failure) -> std::unique_ptr<Engine> {
        // Counted before the wait, so the sixth call releases the five that are already waiting.
        // The deadline turns a one-by-one start into a reported failure after ten seconds instead
        // of a hang.
        ++begun;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (begun < static_cast<int>(kCount)) {
          if (std::chrono::steady_clock::now() > deadline) {
            *failure = "the others never began";
            return nullptr;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The atomic increment hands out 0 to 5 without repeats, in whatever order the threads get
        // here.
        return std::make_unique<NamedEngine>(numbers++);
      },
      &error);
  ASSERT_EQ(engines.size(), kCount) << error;
  std::vector<std::string> seen;
  for (const auto& engine : engines) {
    ASSERT_NE(engine, nullptr);
    seen.push_back(engine->Check("").type);
  }
  // Which engine got which number depends on the race, so only the sorted set can be compared.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
}

TEST(MakeEnginesSideBySideTest, OneFailureFailsThemAll) {
  std::atomic<int> calls{0};
  std::string error;
  const auto engines = MakeEnginesSideBySide(
      4,
      [&](std::string* failure) -> std::unique_ptr<Engine> {
        // The old value is compared, so exactly one call fails, the third to arrive, and the other
        // three make an engine.
        if (calls++ == 2) {
          *failure = "no worker for you";
          return nullptr;
        }
        return std::make_unique<NamedEngine>(0);
      },
      &error);
  // The three engines that were made are not returned either, and the count of 4 shows that one
  // failure does not keep the other calls from being made.
  EXPECT_TRUE(engines.empty());
  EXPECT_EQ(error, "no worker for you");
  EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace quorvel_cli
