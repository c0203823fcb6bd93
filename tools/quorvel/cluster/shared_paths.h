// The merge's record of which report named which path, kept in a private
// temporary database on disk: the paths of millions of files need no
// memory of their own, and sorting them finds a path two reports named.
#ifndef QUORVEL_TOOLS_QUORVEL_CLUSTER_SHARED_PATHS_H_
#define QUORVEL_TOOLS_QUORVEL_CLUSTER_SHARED_PATHS_H_

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

#include "cluster/merge_records.h"

namespace quorvel_cli {

class DiskPathLedger final : public PathLedger {
 public:
  // Null, with *problem set, when the temporary database cannot be made.
  static std::unique_ptr<DiskPathLedger> Open(std::string* problem);
  ~DiskPathLedger() override;
  DiskPathLedger(const DiskPathLedger&) = delete;
  DiskPathLedger& operator=(const DiskPathLedger&) = delete;

  bool Add(const std::string& path, size_t report,
           std::string* problem) override;
  bool Shared(std::optional<SharedPath>* shared, std::string* problem) override;

 private:
  DiskPathLedger() = default;
  bool Fail(std::string* problem);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* add_ = nullptr;
};

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CLUSTER_SHARED_PATHS_H_
