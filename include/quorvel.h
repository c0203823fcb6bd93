/* Quorvel: a file checker that hands each file to plug-in test modules.

   This is the one public header, for hosts that drive a checker and for test
   modules that the checker loads.

   Ownership
   - QVCreate returns a checker handle that the host owns and must give back to
     QVDelete exactly once. Everything the checker allocates (configuration,
     modules, report formats, a report file opened by name) is released there.
   - A TOLogWriter or file handle that the host passes stays the host's; the
     checker never frees or closes it and the host keeps it alive until
     QVDelete.
   - Every string the library hands out (QVGetLastError, the identification
     answer, the TOConfig lookups) points into library or checker storage. Do
     not free it. The identification answer is good until the next test or
     identification on the same checker; configuration strings until QVDelete.
   - Bytes passed to QVTestFileEx/QVIdentifyEx are read during the call only.

   Errors
   - Exports return 0 (or a null handle) for failure. A null handle is always a
     failure that changes no error state.
   - QVGetLastError returns a process-wide text describing the latest failure
     that set one (never null; "" before the first). QVGetLastErrorCode returns
     the calling thread's platform error code in Win32 numbering (2 not found,
     3 path not found, 5 access denied, 13 invalid data, 14 out of memory,
     30 unreadable configuration, 126 module fails to load, 127 no factory).
   - QVGetLastErrorDetail says more about the calling thread's latest failure:
     "MediaCheck.so not found in /a/modules; /b/modules" for a missing module,
     "/full/path/X.so: <the loader's text>" for one that fails to load,
     "line 12: <what is wrong>" for an invalid configuration, the path and
     the system's words for a file that cannot be opened. Like the code it is
     per thread; "" before any failure, never null. Details longer than 4095
     characters are cut.
   - Memory running out inside the library fails the export with code 14.
     The library catches no exception from a test module (a module's
     std::bad_alloc included): it passes through the export to the host. Only
     QVCreate turns any std::bad_alloc during set-up into a null handle with
     code 14, since the half-made checker is gone by then.

   Per-file status and named values
   - After QVTestFile or QVTestFileEx, QVGetFileStatus fills a QV_FILE_STATUS:
     whether the file was opened, ignored, of unknown type or tested, and how
     many module runs passed, found problems, failed to test it or were not
     called (a module without the large-file marker and a file of 4 GiB or
     more), with the runs that reported errors and warnings. A failed
     QVTestFile leaves QV_FILE_NOT_OPENED with the platform code.
   - QVGetValue(checker, name) answers, as text owned by the checker:
     "config.modules" (NAME<tab>FULL_PATH per loaded module, in load order),
     "config.module-patterns" (NAME<tab>PATTERN), "config.module-revisions"
     (NAME<tab>N, 1 for a module without the marker), "config.module-dirs"
     (the folders searched for modules, in the order searched, as full
     paths), "config.module-files" (NAME<tab>FULL_PATH per module the
     configuration names, loaded or not, in load order: the file the module
     search finds now, FULL_PATH empty when it finds none),
     "config.ignore-patterns",
     "config.module-versions" (NAME<tab>TEXT, the module's version text, empty
     from a module that gives none),
     "config.running-counters" ("1" when a report format uses %n, %e or %w),
     "library.version" (this library's version, e.g. "1.2.0"),
     "config.trace-file" (the trace file in force, "" when off; until the next
     QVSetTraceFile), and for the
     latest file "file.passed", "file.with-problems", "file.failed" and
     "file.not-called" (module names, one per module run) and
     "file.chosen-by-content" (MODULE<tab>TYPE, see QVSetTestByContent; ""
     for a file its name chose). Lists hold one item
     per line, each ended by a line feed; an unknown name gives NULL.
   - While the checker hands a report line to the host's TOLogWriter, and
     only then, "line.message" gives the module's own words of a message,
     warning or error line (its text as the format "%x" expands it) and
     "line.module" the section name of the module that reported it
     ("MediaCheck"); both are "" for the lines the checker wraps around
     them, and NULL outside a Write call.

   Threads
   - The library starts no threads and takes no locks. A checker must be used
     by one thread at a time; separate checkers may run on separate threads,
     but they share the last-error text, the trace file, and (for a moment
     inside QVCreate) the process's current directory. */
#ifndef QUORVEL_H_
#define QUORVEL_H_

#include <stdint.h>

/* FILETIME: 100-nanosecond intervals since 1601-01-01 UTC, low half first. */
#include "quorvel_platform.h"

#pragma pack(push, 4)
/* Description of a file, 36 bytes, the layout of the platform's
   file-attribute data record. */
typedef struct _TO_FILE_INFORMATION {
  uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
} _TO_FILE_INFORMATION;
#pragma pack(pop)

/* What happened to the latest file of QVTestFile/QVTestFileEx. */
enum {
  QV_FILE_NONE = 0, /* no file tested yet on this checker */
  QV_FILE_NOT_OPENED =
      1, /* QVTestFile could not open/map it; open_error says why */
  QV_FILE_IGNORED = 2,      /* the name matched an ignore pattern */
  QV_FILE_UNKNOWN_TYPE = 3, /* no module pattern matched */
  QV_FILE_TESTED = 4        /* at least one module was called or skipped */
};
typedef struct QV_FILE_STATUS {
  uint32_t struct_size; /* set by the caller to sizeof(QV_FILE_STATUS) */
  int32_t outcome;      /* QV_FILE_* */
  uint32_t open_error; /* platform error code when QV_FILE_NOT_OPENED, else 0 */
  uint32_t modules_passed;        /* module runs that returned 0 */
  uint32_t modules_with_problems; /* module runs that returned 1 */
  uint32_t modules_failed; /* module runs that returned anything else (test not
                              done) */
  uint32_t modules_not_called; /* modules that could not take the file (4 GiB
                                  and more) */
  uint32_t errors;   /* module runs that reported at least one error */
  uint32_t warnings; /* module runs that reported at least one warning */
} QV_FILE_STATUS;

/* One member of an archive, as a module's member walk hands it to the host
   (QVSetMemberWalk). Strings and bytes are valid during the visit only. */
enum {
  QV_MEMBER_INTACT = 0,     /* read in full and intact: data holds size bytes
                               (data may be null when size is 0) */
  QV_MEMBER_TOO_LARGE = 1,  /* more than the walk's max_member_size: read and
                               checked by the walking module only, data null */
  QV_MEMBER_UNREADABLE = 2, /* damaged, encrypted or stored in a way the
                               module cannot read: reason says which, and
                               the archive's report has the details */
  QV_MEMBER_NOT_READ = 3    /* the walk ended before the archive's end
                               (a limit, or damage): the members from here on
                               are not handed over; name is "" */
};
typedef struct QV_MEMBER {
  uint32_t struct_size; /* sizeof(QV_MEMBER) as the module built it */
  int32_t state;        /* QV_MEMBER_* */
  const char* name;     /* the member's path inside the archive */
  int32_t whole_stream; /* 1: the one member of a compressed file, whose
                           name is not in the file (name is "") */
  int64_t modified;     /* seconds since 1970 from its header, 0 for none */
  uint64_t size;        /* bytes read (QV_MEMBER_TOO_LARGE: at least this) */
  const unsigned char* data; /* the bytes of an intact member */
  const char* reason;        /* why it is not handed over, "" when it is */
  const char* walker;        /* the walking module's section name, filled in
                                by the checker */
} QV_MEMBER;
/* The host's visitor: returns non-zero to go on, 0 to stop handing members
   over (the module's check of the archive goes on). */
typedef int (*QV_MEMBER_VISITOR)(void* context, const QV_MEMBER* member);
typedef struct QV_MEMBER_WALK {
  uint32_t struct_size;     /* sizeof(QV_MEMBER_WALK) */
  uint64_t max_member_size; /* larger members are not held in memory: they
                               come as QV_MEMBER_TOO_LARGE (0: every member
                               with bytes does) */
  QV_MEMBER_VISITOR visitor;
  void* context; /* handed to the visitor as it is */
} QV_MEMBER_WALK;

#ifdef __cplusplus
static_assert(sizeof(FILETIME) == 8, "FILETIME is two 32-bit halves");
static_assert(sizeof(_TO_FILE_INFORMATION) == 36,
              "_TO_FILE_INFORMATION is a fixed 36-byte record");

/* Report line kinds: the ids of the seventeen report formats. */
enum {
  QV_FORMAT_FILE_UNKNOWN_HEADER = -12,
  QV_FORMAT_FILE_UNKNOWN_FOOTER = -11,
  QV_FORMAT_FILE_DIAGNOSTIC_HEADER = -10,
  QV_FORMAT_FILE_DIAGNOSTIC_FOOTER = -9,
  QV_FORMAT_FILE_WARNING_HEADER = -8,
  QV_FORMAT_FILE_WARNING_FOOTER = -7,
  QV_FORMAT_FILE_ERROR_HEADER = -6,
  QV_FORMAT_FILE_ERROR_FOOTER = -5,
  QV_FORMAT_REPORT_HEADER = -4,
  QV_FORMAT_REPORT_FOOTER = -3,
  QV_FORMAT_FILE_HEADER = -2,
  QV_FORMAT_FILE_FOOTER = -1,
  QV_FORMAT_FILE_MESSAGE = 0,
  QV_FORMAT_FILE_WARNING = 1,
  QV_FORMAT_FILE_ERROR = 2,
  QV_FORMAT_FILE_UNKNOWN = 3,
  QV_FORMAT_FILE_DIAGNOSTIC = 4
};

/* Settings of the calling module's own configuration section, and the file
   under test. Operations are called by position in the virtual table; the
   order is part of the binary interface. */
class TOConfig {
 public:
  virtual int32_t GetPartialTestMode() = 0;
  virtual int32_t HasKey(const char* key) = 0;
  virtual int32_t GetBool(const char* key, int32_t def) = 0;
  virtual int32_t GetInteger(const char* key, uint32_t def) = 0;
  virtual double GetFloat(const char* key, float def) = 0;
  virtual const char* GetString(const char* key, const char* def) = 0;
  virtual FILETIME GetDateTime(const char* key, const FILETIME* def) = 0;
  virtual int32_t GetKeyCount() = 0;
  virtual int32_t GetKeyAt(uint32_t index, const char** key,
                           const char** value) = 0;
  virtual const _TO_FILE_INFORMATION* GetFileInfo() = 0;
  virtual const char* GetFileName() = 0;

 protected:
  ~TOConfig() = default;
};

/* What a module reports about the file under test. Each operation takes a
   printf-style format and its arguments. */
class TOLogging {
 public:
  virtual void SetTypeText(const char* format, ...) = 0;
  virtual void SetDText(const char* format, ...) = 0;
  virtual void SetVText(const char* format, ...) = 0;
  virtual void LogMessage(const char* format, ...) = 0;
  virtual void LogWarning(const char* format, ...) = 0;
  virtual void LogError(const char* format, ...) = 0;

 protected:
  ~TOLogging() = default;
};

/* The host's report sink. kind is a report format id (QV_FORMAT_*), text a
   line without line end. Returns non-zero when the line was taken. */
class TOLogWriter {
 public:
  virtual int32_t Write(int32_t kind, const char* text) = 0;

 protected:
  ~TOLogWriter() = default;
};

/* A test module's object, returned by its exported TestObjectFactory.
   Slots 0 and 1 are reserved and never called. Identify returns 0 when it
   recognised the data (and set the type text); Test returns 0 for a pass,
   1 for problems reported through TOLogging, anything else when the test
   itself failed; Init returns non-zero when ready. Release is called once,
   when the checker is deleted; the object then frees itself. */
class TestObject {
 public:
  virtual void ReservedSlot0() = 0;
  virtual void ReservedSlot1() = 0;
  virtual int32_t Identify(const unsigned char* data, uint32_t length,
                           TOLogging* logging, TOConfig* config) = 0;
  virtual int32_t Test(const unsigned char* data, uint32_t length,
                       TOLogging* logging, TOConfig* config) = 0;
  virtual int32_t Init(TOConfig* config) = 0;
  virtual int32_t Release() = 0;

 protected:
  ~TestObject() = default;
};

extern "C" {
/* Exported by every test module under this plain name. A module that takes
   files of 4 GiB and more also exports the marker
   `extern "C" const uint32_t QuorvelModuleRevision` with the value 2: its
   Test and Identify then read the full length from GetFileInfo() whenever
   the 32-bit length is the low half of the record's size. A module without
   the marker is never called with a file of 4 GiB or more. A module that
   reads archives may export QuorvelModuleTestMembers (below): while the
   host has set a member walk, the checker calls it instead of Test. A
   module may also export `extern "C" const char* QuorvelModuleInitError(void)`:
   when Init returns 0, its text (why the module refused) goes into the failure
   detail; and `extern "C" const char* QuorvelModuleVersion(void)`, its
   version text with those of its libraries, read once at load. The SDK
   (quorvel_module.h) does all of this. */
typedef TestObject* (*TestObjectFactoryFunction)(void);
TestObject* TestObjectFactory(void);
/* The optional member walk of a module: Test's work on data (length is the
   full length, also past 4 GiB), and each member met on the way handed to
   walk->visitor, in archive order, during the call. object is the module's
   own object from its factory. Results as Test's. */
typedef int32_t (*QuorvelModuleTestMembersFunction)(
    TestObject* object, const unsigned char* data, uint64_t length,
    TOLogging* logging, TOConfig* config, const QV_MEMBER_WALK* walk);
#else
typedef struct TOLogWriter TOLogWriter;
#endif /* __cplusplus */

void* QVCreate(const char* config_path);
void QVDelete(void* checker);
void QVSetFullTestMode(void* checker, int full);
unsigned long QVGetErrorCount(void* checker);
unsigned long QVGetWarningCount(void* checker);
unsigned long QVGetFileCount(void* checker);
unsigned long QVGetLastErrorCount(void* checker);
unsigned long QVGetLastWarningCount(void* checker);
int QVSetReportFormat(void* checker, long format_id, const char* format);
int QVSetOutputWriter(void* checker, TOLogWriter* writer);
int QVSetOutputFileHandle(void* checker, void* file_handle);
int QVSetOutputFile(void* checker, const char* path, int append);
int QVWriteHeader(void* checker);
int QVWriteFooter(void* checker);
int QVTestFile(void* checker, const char* path);
int QVTestFileEx(void* checker, const char* name, const unsigned char* data,
                 unsigned long length, const _TO_FILE_INFORMATION* info);
int QVIdentify(void* checker, const char* path, const char** answer);
int QVIdentifyEx(void* checker, const char* name, const unsigned char* data,
                 unsigned long length, const _TO_FILE_INFORMATION* info,
                 const char** answer);
const char* QVGetLastError(void);
unsigned long QVGetLastErrorCode(void);
/* More about the latest failure (the module and folders searched, the
   loader's own text, the line of an invalid configuration); "" when there is
   none; never NULL. */
const char* QVGetLastErrorDetail(void);
/* The status of the latest QVTestFile/QVTestFileEx on this checker. Returns 0
   for a null handle, a null status or a struct_size smaller than the
   record. */
int QVGetFileStatus(void* checker, QV_FILE_STATUS* status);
/* A named fact about the checker, as text owned by the checker; NULL for a
   null handle or an unknown name. "file.*" values last until the next test
   or identification on the checker, "config.*" values until QVDelete. Lists
   are one item per line, each line ended by "\n". */
const char* QVGetValue(void* checker, const char* name);
/* Sends the checker's trace to path from now on, as the TraceFile key does
   (a relative path is taken from the current folder); NULL or "" turns the
   trace off. The file gets the same care: links are not followed, it is
   made private to the user, never another user's file, and rotated past
   16 MiB. Returns 1, or 0 for a null handle or a path too long to form (the
   trace then stays as it was). */
int QVSetTraceFile(void* checker, const char* path);
/* From now on, QVTestFile and QVTestFileEx hand the members of each file to
   walk->visitor: a module that exports QuorvelModuleTestMembers tests the
   file with its own settings and findings, as Test would, and visits each
   member on the way, so the archive is read once. The members of one file
   are handed over once, by the first such module in the order of the test;
   modules without the export are called as always. The record is copied;
   NULL turns the walk off. During a visit the host may test other files on
   this checker (the member itself, with a walk of its own for nested
   archives); when the visit returns, the checker's state of the archive is
   as it was, and the archive's test goes on. Returns 1, or 0 for a null
   handle or a struct_size smaller than the record. */
int QVSetMemberWalk(void* checker, const QV_MEMBER_WALK* walk);
/* A checker of the configuration that registers and loads none of the
   modules it names, for what needs no module: the report's header and
   footer, the names it ignores, the facts of its configuration. Every file
   it does not ignore is of unknown type. Fails as QVCreate does, a module
   aside; QVDelete deletes it. */
void* QVCreateWithoutModules(const char* config_path);
/* From now on the date and time placeholders %y and %z of this checker's
   report lines show time (UTC, turned into local time as file dates are)
   instead of the local clock: for a host that writes a report after the
   fact, such as the merge of a run's shards, which shows the run's start
   and end. NULL returns them to the clock. Returns 1, or 0 for a null
   handle. */
int QVSetReportTime(void* checker, const FILETIME* time);
/* The file-information record that QVTestFile hands the modules for the
   plain file at path (attributes, times, size), read without mapping the
   file, so also for an empty one, which QVTestFile cannot map: a host tests
   it with QVTestFileEx and this record. Returns 1, or 0 when path or info
   is NULL or path names no plain file that can be opened (a folder, a
   pipe), with the thread's platform error code set. */
int QVGetFileInfo(const char* path, _TO_FILE_INFORMATION* info);

/* One module that the configuration names, as QVVisitModules hands it over.
   The texts and the list live until the visitor returns. Grows only at its
   end; struct_size says how much of it there is. */
typedef struct QV_MODULE_FACTS {
  uint32_t struct_size;
  const char* name; /* as the configuration names it */
  /* The full path of the module file loaded; "" from a checker without
     modules. */
  const char* path;
  /* Where the module search finds the module file now (what loading would
     take); "" when it finds none. */
  const char* found_path;
  uint32_t revision;   /* its interface revision; 0 when not loaded */
  const char* version; /* its version text; "" when it gives none */
  uint32_t pattern_count;
  const char* const* patterns; /* its file patterns, in the checker's order */
} QV_MODULE_FACTS;
/* Returns 0 to stop the visit. */
typedef int (*QV_MODULE_VISITOR)(void* context, const QV_MODULE_FACTS* module);
/* Hands every module the configuration names to visitor, in load order,
   with context: the structured form of the "config.module*" values.
   Returns 1, or 0 for a null handle or visitor. */
int QVVisitModules(void* checker, QV_MODULE_VISITOR visitor, void* context);
/* From now on (on != 0), a file that QVTestFile or QVTestFileEx gets and
   whose name no module's pattern claims is identified as QVIdentify does,
   and tested by the first module that recognises it, in the same order.
   Its report starts with a message that names the module and its answer,
   and "file.chosen-by-content" gives them (MODULE<tab>TYPE). A file that
   no module recognises stays of unknown type; files that patterns claim
   and ignored files are tested as always. 0 turns it off (the default).
   Returns 1, or 0 for a null handle. */
int QVSetTestByContent(void* checker, int on);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUORVEL_H_ */
