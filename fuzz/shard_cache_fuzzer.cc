// quorvel merge's reading of a shard's cache: the fuzzed bytes as an SQLite
// database file (the first byte picks the number of shards). Reading
// changes nothing in the file, runs nothing of its schema, and keeps only
// rows of the types the program writes; the share check takes whatever was
// read.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "cluster/shard_caches.h"
#include "fuzz_input.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t count = data[0] % 8 + 1;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* tmpdir = std::getenv("TMPDIR");
  std::string path = std::string(tmpdir != nullptr ? tmpdir : "/tmp") +
                     "/shard-cache-fuzz-XXXXXX";
  const int fd = ::mkstemp(path.data());
  QV_FUZZ_CHECK(fd >= 0);
  QV_FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) ==
                static_cast<ssize_t>(bytes.size()));
  ::close(fd);

  quorvel_cli::CacheContents contents;
  std::string problem;
  const bool read =
      quorvel_cli::ReadCacheContents(path, "target", &contents, &problem);
  QV_FUZZ_CHECK(read == problem.empty());
  QV_FUZZ_CHECK(ReadAll(path) == bytes);
  QV_FUZZ_CHECK(::access((path + "-journal").c_str(), F_OK) != 0);
  const auto remove_files = [&] {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      ::unlink((path + suffix).c_str());
    }
  };
  if (!read) {
    remove_files();
    return 0;
  }
  for (const quorvel_cli::VerdictRow& row : contents.verdicts) {
    QV_FUZZ_CHECK(row.mode == "quick" || row.mode == "full");
    QV_FUZZ_CHECK(row.outcome == "clean" || row.outcome == "warnings" ||
                  row.outcome == "errors");
    QV_FUZZ_CHECK(row.errors >= 0 && row.errors <= int64_t{UINT32_MAX});
    QV_FUZZ_CHECK(row.warnings >= 0 && row.warnings <= int64_t{UINT32_MAX});
  }
  // The same cache twice agrees with itself.
  std::vector<quorvel_cli::ShardCache> caches;
  for (const char* source : {"a", "b"}) {
    quorvel_cli::ShardCache cache{source, quorvel_cli::ShardCacheReader::Open(
                                              path, "target", 256, &problem)};
    QV_FUZZ_CHECK(cache.reader != nullptr);
    caches.push_back(std::move(cache));
  }
  size_t taken = 0;
  const std::string share = quorvel_cli::MergeShardCaches(
      caches, count, [&](const quorvel_cli::VerdictRow& row, std::string*) {
        QV_FUZZ_CHECK(!row.shard_key.empty());
        ++taken;
        return true;
      });
  QV_FUZZ_CHECK(share.find("disagree") == std::string::npos);
  if (share.empty()) QV_FUZZ_CHECK(taken <= contents.verdicts.size());
  remove_files();
  return 0;
}
