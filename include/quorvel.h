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
   - The library catches no exception from a test module: it passes through
     the export to the host.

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
   the marker is never called with a file of 4 GiB or more. The SDK
   (quorvel_module.h) does all of this. */
typedef TestObject* (*TestObjectFactoryFunction)(void);
TestObject* TestObjectFactory(void);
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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUORVEL_H_ */
