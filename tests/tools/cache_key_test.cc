// The cache's key of a path: what std::filesystem makes of it (absolute,
// lexically normal), also where the key is taken as it is, without
// normalising it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cache/cache.h"

namespace quorvel_cli {
namespace {

TEST(CacheKeyTest, IsTheAbsoluteNormalPathWhetherOrNotItWasNormalAlready) {
  const struct {
    const char* path;
    const char* working_folder;
    const char* key;
  } cases[] = {
      {"/data/a.mp3", "/home/me", "/data/a.mp3"},  // already its own key
      {"a.mp3", "/home/me", "/home/me/a.mp3"},
      {"d/e/a.mp3", "/", "/d/e/a.mp3"},
      {"./a.mp3", "/home/me", "/home/me/a.mp3"},
      {"../a.mp3", "/home/me", "/home/a.mp3"},
      {"d//a.mp3", "/home/me", "/home/me/d/a.mp3"},
      {"/data/./x/../a.mp3", "/home/me", "/data/a.mp3"},
      {"//data/a.mp3", "/home/me", "/data/a.mp3"},
      {"/data/..a.mp3", "/home/me", "/data/..a.mp3"},
      {"/data/.a/a.mp3", "/home/me", "/data/.a/a.mp3"},
      {"a.mp3", "/home/me/", "/home/me/a.mp3"},
      {"a.mp3", "/home/./me", "/home/me/a.mp3"},
      {"d/..", "/home/me", "/home/me/"},
      {"/", "/home/me", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.working_folder);
    const std::filesystem::path absolute =
        std::filesystem::path(c.path).is_absolute()
            ? std::filesystem::path(c.path)
            : std::filesystem::path(c.working_folder) / c.path;
    // The rule as std::filesystem has it, and the case's own answer.
    EXPECT_EQ(absolute.lexically_normal().string(), c.key);
    EXPECT_EQ(CacheKey(c.path, c.working_folder), c.key);
  }
}

}  // namespace
}  // namespace quorvel_cli
