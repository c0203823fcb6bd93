// What tests and fuzz targets read of a run beyond its operations: the
// report entries of the module call in progress and the dump choices. Not
// part of the library's own code paths.
#ifndef QUORVEL_DRIVER_RUN_INSPECTOR_H_
#define QUORVEL_DRIVER_RUN_INSPECTOR_H_

#include <list>

#include "driver/file_run.h"

namespace qv {

class RunInspector {
 public:
  static const std::list<ReportEntry>& report_entries(const CFileRun& run) {
    return run.ReportEntries;
  }
  static const DumpChoices& dump_choices(const CFileRun& run) {
    return run.Dump;
  }
};

}  // namespace qv

#endif  // QUORVEL_DRIVER_RUN_INSPECTOR_H_
