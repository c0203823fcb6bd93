// The program's system calls on Windows. Names arrive as UTF-8 and reach
// the system through the wide calls; a path too long for the plain form
// gets the extended-length prefix (\\?\, \\?\UNC\ for \\server\share).
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>
#include <winioctl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace quorvel_cli::host {

namespace {

// Room left under MAX_PATH for the name of a file in a folder (the limit
// of CreateDirectoryW).
constexpr size_t kPlainPathLimit = MAX_PATH - 12;
// FILETIME counts 100 ns from 1601; Unix time starts 11644473600 s later.
constexpr int64_t kFileTimeAtUnixEpoch = 116444736000000000;

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring& wide, UINT code_page = CP_UTF8) {
  if (wide.empty()) return std::string();
  const int length = WideCharToMultiByte(code_page, 0, wide.data(),
                                         static_cast<int>(wide.size()), nullptr,
                                         0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()),
                      text.data(), length, nullptr, nullptr);
  return text;
}

bool StartsWith(const std::wstring& text, const wchar_t* start) {
  return text.compare(0, std::wcslen(start), start) == 0;
}

// The wide form of path for the system's calls.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.size() < kPlainPathLimit || StartsWith(wide, L"\\\\?\\")) {
    return wide;
  }
  // The extended form is taken as it stands: full, with backslashes only.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD written =
      GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return wide;
  full.resize(written);
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

int64_t Nanoseconds(const FILETIME& time) {
  const int64_t ticks = static_cast<int64_t>(
      (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kFileTimeAtUnixEpoch) * 100;
}

bool IsLinkTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

int HandleFacts(HANDLE handle, bool link_itself, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    // A console, a pipe: no file information.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      *facts = FileFacts{};
      facts->kind = FileKind::kOther;
      return 0;
    }
    return ErrnoOf(GetLastError());
  }
  FileFacts got;
  if (link_itself && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag,
                                     sizeof tag) &&
        IsLinkTag(tag.ReparseTag)) {
      got.kind = FileKind::kLink;
    }
  }
  if (got.kind == FileKind::kUnknown) {
    got.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? FileKind::kDirectory
                   : FileKind::kRegular;
  }
  got.size =
      (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  got.mtime_ns = Nanoseconds(info.ftLastWriteTime);
  got.ctime_ns = Nanoseconds(info.ftCreationTime);
  got.atime_ns = Nanoseconds(info.ftLastAccessTime);
  got.device = info.dwVolumeSerialNumber;
  got.inode =
      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  got.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  *facts = got;
  return 0;
}

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() { Reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }
  HANDLE Release() { return std::exchange(handle_, nullptr); }
  void Reset(HANDLE handle = nullptr) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// This process's user and the owner it gives what it creates (the user,
// or the administrators for an elevated administrator), from its token.
class TokenSids {
 public:
  TokenSids() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    const OwnedHandle owned(token);
    ok_ = Query(token, TokenUser, &user_) && Query(token, TokenOwner, &owner_);
  }
  bool ok() const { return ok_; }
  PSID user() const {
    return reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid;
  }
  PSID owner() const {
    return reinterpret_cast<const TOKEN_OWNER*>(owner_.data())->Owner;
  }

 private:
  static bool Query(HANDLE token, TOKEN_INFORMATION_CLASS what,
                    std::vector<unsigned char>* into) {
    DWORD size = 0;
    GetTokenInformation(token, what, nullptr, 0, &size);
    if (size == 0) return false;
    into->resize(size);
    return GetTokenInformation(token, what, into->data(), size, &size) != 0;
  }
  std::vector<unsigned char> user_;
  std::vector<unsigned char> owner_;
  bool ok_ = false;
};

// A well-known SID (WinLocalSystemSid...) in storage of its own.
class KnownSid {
 public:
  explicit KnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof sid_;
    ok_ = CreateWellKnownSid(type, nullptr, sid_, &size) != 0;
  }
  bool ok() const { return ok_; }
  PSID get() { return sid_; }

 private:
  unsigned char sid_[SECURITY_MAX_SID_SIZE];
  bool ok_ = false;
};

// What the cache is created with: full access for this user, for the
// system and for the administrators (who can take any file anyway, as root
// can on Linux), no one else, nothing inherited from the folder. A folder's
// entries pass to what is created in it (SQLite's journal files).
class OwnOnlySecurity {
 public:
  explicit OwnOnlySecurity(bool folder) {
    if (!token_.ok() || !system_.ok() || !administrators_.ok()) return;
    const PSID sids[] = {token_.user(), system_.get(), administrators_.get()};
    DWORD size = sizeof(ACL);
    for (const PSID sid : sids) {
      size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    }
    acl_.resize(size);
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!InitializeAcl(acl, size, ACL_REVISION)) return;
    const DWORD inherit =
        folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    for (const PSID sid : sids) {
      if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS,
                                 sid)) {
        return;
      }
    }
    ok_ = InitializeSecurityDescriptor(&descriptor_,
                                       SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
          SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED,
                                       SE_DACL_PROTECTED);
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }
  OwnOnlySecurity(const OwnOnlySecurity&) = delete;
  OwnOnlySecurity& operator=(const OwnOnlySecurity&) = delete;

  // Null when it could not be built: then nothing is created.
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }

 private:
  TokenSids token_;
  KnownSid system_{WinLocalSystemSid};
  KnownSid administrators_{WinBuiltinAdministratorsSid};
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  bool ok_ = false;
};

// Rights that change what a file says, or who may change it.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                     GENERIC_ALL;

// A grant of write to someone whom a file of this user's need not trust.
bool GrantsWriteToOthers(const ACL* acl, const TokenSids& token) {
  if (acl == nullptr) return true;  // no list: everyone may do everything
  KnownSid system(WinLocalSystemSid);
  KnownSid administrators(WinBuiltinAdministratorsSid);
  KnownSid owner_rights(WinCreatorOwnerRightsSid);
  for (DWORD index = 0; index < acl->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(acl), index, &entry)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kWriteRights) == 0) continue;
    const PSID sid = &allowed->SidStart;
    const bool trusted =
        EqualSid(sid, token.user()) || EqualSid(sid, token.owner()) ||
        (system.ok() && EqualSid(sid, system.get())) ||
        (administrators.ok() && EqualSid(sid, administrators.get())) ||
        (owner_rights.ok() && EqualSid(sid, owner_rights.get()));
    if (!trusted) return true;
  }
  return false;
}

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "SID unknown";
  std::wstring wide(text);
  LocalFree(text);
  return "SID " + Narrow(wide);
}

int NamedFacts(const std::string& path, bool link_itself, FileFacts* facts) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                      (link_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const HANDLE handle =
      CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
  const int error = HandleFacts(handle, link_itself, facts);
  CloseHandle(handle);
  return error;
}

HANDLE DescriptorHandle(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool ConsoleMode(int fd, DWORD* mode) {
  const HANDLE handle = DescriptorHandle(fd);
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, mode);
}

void (*g_on_stop)(int) = nullptr;
int g_exit_base = 0;
std::atomic<bool> g_stop_requested{false};

// Runs on a thread that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  const int signal_number = event == CTRL_C_EVENT ? kInterrupted : kTerminated;
  if (g_stop_requested.exchange(true)) std::_Exit(g_exit_base + signal_number);
  g_on_stop(signal_number);
  return TRUE;
}

}  // namespace

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) == -1) {
      const int null = _open("NUL", _O_RDWR | _O_BINARY);
      if (null >= 0 && null != fd) {
        _dup2(null, fd);
        _close(null);
      }
    }
    // The report's bytes as they are: no CR added before each line end.
    _setmode(fd, _O_BINARY);
  }
  SetConsoleOutputCP(CP_UTF8);
  for (const int fd : {1, 2}) {
    DWORD mode = 0;
    if (ConsoleMode(fd, &mode)) {
      SetConsoleMode(DescriptorHandle(fd),
                     mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
}

std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

std::string ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(),
                                            static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      return Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

// Beside the program in the zip; a build tree keeps it in share/quorvel,
// as it does on other systems.
std::string InstalledConfigPath(const std::string& program) {
  const std::filesystem::path folder =
      std::filesystem::u8path(program).parent_path();
  const std::filesystem::path beside = folder / "quorvel.ini";
  std::error_code error;
  if (std::filesystem::exists(beside, error) || program.empty()) {
    return beside.u8string();
  }
  return (folder / ".." / "share" / "quorvel" / "quorvel.ini")
      .lexically_normal()
      .u8string();
}

int PathFacts(const std::string& path, FileFacts* facts) {
  return NamedFacts(path, false, facts);
}

int LinkFacts(const std::string& path, FileFacts* facts) {
  return NamedFacts(path, true, facts);
}

int DescriptorFacts(int fd, FileFacts* facts) {
  const HANDLE handle = DescriptorHandle(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  return HandleFacts(handle, false, facts);
}

// The reparse data of a symbolic link or a junction, as the system's
// documentation lays it out: the tag, then the offsets and lengths (in
// bytes) of the two names in the buffer of wide characters that follows,
// after a word of flags for a symbolic link.
int PathOwnership(const std::string& path, Ownership* ownership) {
  const OwnedHandle handle(
      CreateFileW(SystemPath(path).c_str(), READ_CONTROL,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return ErrnoOf(GetLastError());
  PSID owner = nullptr;
  ACL* acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got =
      GetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &acl, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) return ErrnoOf(got);
  const TokenSids token;
  if (!token.ok()) {
    LocalFree(descriptor);
    return EACCES;
  }
  ownership->owner = SidText(owner);
  ownership->foreign_owner =
      !EqualSid(owner, token.user()) && !EqualSid(owner, token.owner());
  ownership->group_writable = false;
  ownership->others_writable = GrantsWriteToOthers(acl, token);
  LocalFree(descriptor);
  return 0;
}

std::string LinkTarget(const std::string& path) {
  const HANDLE handle = CreateFileW(
      SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::string();
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const bool read =
      DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                      static_cast<DWORD>(data.size()), &got, nullptr);
  CloseHandle(handle);
  constexpr size_t kHeader = 8;  // tag, data length, reserved
  if (!read || got < kHeader + 8) return std::string();
  const auto word = [&](size_t at) {
    uint16_t value;
    std::memcpy(&value, data.data() + at, sizeof value);
    return static_cast<size_t>(value);
  };
  uint32_t tag;
  std::memcpy(&tag, data.data(), sizeof tag);
  if (!IsLinkTag(tag)) return std::string();
  const size_t names = kHeader + 8 + (tag == IO_REPARSE_TAG_SYMLINK ? 4 : 0);
  // The name for people first, the system's form where there is none.
  size_t offset = word(kHeader + 4), length = word(kHeader + 6);
  if (length == 0) {
    offset = word(kHeader);
    length = word(kHeader + 2);
  }
  if (names + offset + length > got) return std::string();
  std::wstring target(length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), data.data() + names + offset,
              target.size() * sizeof(wchar_t));
  return Narrow(target);
}

int OpenForReading(const std::string& path) {
  // Not inheritable: no security attributes that say so.
  const HANDLE handle =
      CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                 _O_RDONLY | _O_BINARY);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

int64_t Read(int fd, void* buffer, size_t size) {
  constexpr size_t kMostAtOnce = 1u << 30;
  return _read(fd, buffer,
               static_cast<unsigned>(size < kMostAtOnce ? size : kMostAtOnce));
}

void Close(int fd) { _close(fd); }

// FILE_FLAG_SEQUENTIAL_SCAN at the opening says it.
void ReadAhead(int) {}

bool CreateOwnFile(const std::string& path) {
  OwnOnlySecurity security(false);
  if (security.attributes() == nullptr) {
    errno = EACCES;
    return false;
  }
  const HANDLE handle = CreateFileW(
      SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
      security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return false;
  }
  CloseHandle(handle);
  return true;
}

int CreateOwnFolder(const std::string& path) {
  OwnOnlySecurity security(true);
  if (security.attributes() == nullptr) return EACCES;
  return CreateDirectoryW(SystemPath(path).c_str(), security.attributes())
             ? 0
             : ErrnoOf(GetLastError());
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
  return _wfopen(SystemPath(path).c_str(), Wide(mode).c_str());
}

int ListFolder(const std::string& folder, std::vector<DirectoryEntry>* entries,
               bool* opened) {
  std::wstring pattern = SystemPath(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
    pattern += L'\\';
  }
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A drive's root has no "." and "..": empty, not missing.
    *opened = error == ERROR_FILE_NOT_FOUND;
    return *opened ? 0 : ErrnoOf(error);
  }
  *opened = true;
  int error = 0;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    DirectoryEntry entry;
    entry.name = Narrow(name);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        IsLinkTag(found.dwReserved0)) {
      entry.kind = FileKind::kLink;
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.kind = FileKind::kDirectory;
    } else {
      entry.kind = FileKind::kRegular;
    }
    entries->push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) error = ErrnoOf(GetLastError());
  FindClose(search);
  return error;
}

// The library's narrow calls take at most MAX_PATH characters, also with
// the extended prefix: a longer path goes to them with its folder in the
// short (8.3) form, and the file's own name as it is, which the modules'
// patterns match.
std::wstring LibraryPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.size() < MAX_PATH) return wide;
  const size_t cut = wide.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return wide;
  const std::wstring file_name = wide.substr(cut);
  const std::wstring extended = SystemPath(Narrow(wide.substr(0, cut)));
  const DWORD needed = GetShortPathNameW(extended.c_str(), nullptr, 0);
  if (needed == 0) return wide;
  std::wstring short_path(needed, L'\0');
  const DWORD written =
      GetShortPathNameW(extended.c_str(), short_path.data(), needed);
  if (written == 0 || written >= needed) return wide;
  short_path.resize(written);
  if (StartsWith(short_path, L"\\\\?\\UNC\\")) {
    short_path = L"\\\\" + short_path.substr(8);
  } else if (StartsWith(short_path, L"\\\\?\\")) {
    short_path = short_path.substr(4);
  }
  short_path += file_name;
  return short_path.size() < MAX_PATH ? short_path : wide;
}

// The library opens files by narrow name, in the ANSI code page: UTF-8 when
// the system honours the program's manifest, otherwise a code page that
// may not hold every letter of the name.
bool LibraryName(const std::string& path, std::string* name) {
  const std::wstring wide = LibraryPath(path);
  const UINT code_page = GetACP();
  if (code_page == CP_UTF8) {
    *name = Narrow(wide);
    return true;
  }
  BOOL lost = FALSE;
  const int length = WideCharToMultiByte(
      code_page, WC_NO_BEST_FIT_CHARS, wide.data(),
      static_cast<int>(wide.size()), nullptr, 0, nullptr, &lost);
  if (lost || (length == 0 && !wide.empty())) return false;
  *name = Narrow(wide, code_page);
  return true;
}

std::string LibraryText(const std::string& text) {
  const UINT code_page = GetACP();
  if (code_page == CP_UTF8 || text.empty()) return text;
  const int length = MultiByteToWideChar(
      code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return Narrow(wide);
}

bool IsTerminal(int fd) {
  DWORD mode = 0;
  return ConsoleMode(fd, &mode);
}

bool ShowsColors(int fd) {
  DWORD mode = 0;
  return ConsoleMode(fd, &mode) &&
         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

size_t TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(DescriptorHandle(2), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return static_cast<size_t>(width);
  }
  return 80;
}

std::FILE* TakeStandardOutput() {
  const int report_fd = _dup(1);
  if (report_fd < 0) return nullptr;
  std::FILE* report = _fdopen(report_fd, "wb");
  if (report == nullptr) {
    _close(report_fd);
    return nullptr;
  }
  _dup2(2, 1);
  // What a module writes through the system's standard output handle.
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  return report;
}

void WatchStopRequests(void (*on_stop)(int signal_number), int exit_base) {
  g_on_stop = on_stop;
  g_exit_base = exit_base;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int64_t ProcessId() { return GetCurrentProcessId(); }

namespace {

// One argument as CommandLineToArgvW (and the C runtime) reads it back.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::string SystemError(const char* what) {
  return std::string(what) + ": error " + std::to_string(GetLastError());
}

// An inheritable copy of one of this process's standard handles; none when
// it has no such handle.
OwnedHandle InheritableCopy(DWORD standard) {
  const HANDLE handle = GetStdHandle(standard);
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy,
                       0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return OwnedHandle();
  }
  return OwnedHandle(copy);
}

// The handles a child process may inherit, and no others: a process
// attribute list that names them.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles)
      : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return;
    initialized_ = true;
    ready_ = UpdateProcThreadAttribute(
        list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
        handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  bool ready() const { return ready_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  // The list points into it: it lives as long as the list.
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
  bool ready_ = false;
};

}  // namespace

// The child, and the Job Object that holds it and all it starts: killed
// when the job's last handle closes, this one, as this process ends.
struct ChildProcess::Handles {
  OwnedHandle process;
  OwnedHandle job;
};

ChildProcess::ChildProcess(std::unique_ptr<Handles> handles)
    : handles_(std::move(handles)) {}

ChildProcess::~ChildProcess() = default;

std::unique_ptr<ChildProcess> ChildProcess::Start(
    const std::vector<std::string>& arguments, int* channel,
    std::string* error) {
  static std::atomic<unsigned> serial{0};
  const std::wstring pipe_name = L"\\\\.\\pipe\\quorvel-" +
                                 std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(serial++);
  // This side's end, not inherited; the child's end is its standard input.
  OwnedHandle own(CreateNamedPipeW(
      pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
          PIPE_REJECT_REMOTE_CLIENTS,
      1, 1 << 16, 1 << 16, 0, nullptr));
  if (!own.valid()) {
    *error = SystemError("cannot start a worker: no pipe");
    return nullptr;
  }
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  OwnedHandle theirs(CreateFileW(pipe_name.c_str(),
                                 GENERIC_READ | GENERIC_WRITE, 0, &inherited,
                                 OPEN_EXISTING, 0, nullptr));
  if (!theirs.valid()) {
    *error = SystemError("cannot start a worker: no pipe");
    return nullptr;
  }
  auto handles = std::make_unique<Handles>();
  handles->job.Reset(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!handles->job.valid() ||
      !SetInformationJobObject(handles->job.get(),
                               JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    *error = SystemError("cannot start a worker: no job object");
    return nullptr;
  }
  std::wstring command;
  for (const std::string& argument : arguments) {
    if (!command.empty()) command += L' ';
    command += Quoted(Wide(argument));
  }
  // The worker inherits its end of the pipe and the standard handles it
  // writes to, never whatever else this process holds inheritable (the
  // report, a file a module opened).
  const OwnedHandle out = InheritableCopy(STD_OUTPUT_HANDLE);
  const OwnedHandle err = InheritableCopy(STD_ERROR_HANDLE);
  std::vector<HANDLE> passed = {theirs.get()};
  if (out.valid()) passed.push_back(out.get());
  if (err.valid()) passed.push_back(err.get());
  InheritedHandles only(std::move(passed));
  if (!only.ready()) {
    *error = SystemError("cannot start a worker: no list of its handles");
    return nullptr;
  }
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = theirs.get();
  startup.StartupInfo.hStdOutput = out.get();
  startup.StartupInfo.hStdError = err.get();
  startup.lpAttributeList = only.list();
  PROCESS_INFORMATION process = {};
  // Suspended until it is in the job, so that nothing it starts escapes.
  if (!CreateProcessW(Wide(arguments[0]).c_str(), command.data(), nullptr,
                      nullptr, TRUE,
                      CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      nullptr, &startup.StartupInfo, &process)) {
    *error = SystemError(("cannot start a worker " + arguments[0]).c_str());
    return nullptr;
  }
  handles->process.Reset(process.hProcess);
  OwnedHandle thread(process.hThread);
  if (!AssignProcessToJobObject(handles->job.get(), process.hProcess)) {
    *error = SystemError("cannot start a worker in a job object");
    TerminateProcess(process.hProcess, 1);
    return nullptr;
  }
  ResumeThread(thread.get());
  *channel = _open_osfhandle(reinterpret_cast<intptr_t>(own.get()),
                             _O_RDWR | _O_BINARY);
  if (*channel < 0) {
    *error = "cannot start a worker: no descriptor for its pipe";
    TerminateJobObject(handles->job.get(), 1);
    return nullptr;
  }
  own.Release();
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(handles)));
}

int ChildProcess::end_fd() const { return -1; }

bool ChildProcess::Ended() const {
  return WaitForSingleObject(handles_->process.get(), 0) == WAIT_OBJECT_0;
}

void ChildProcess::KillGroup() { TerminateJobObject(handles_->job.get(), 1); }

ChildEnd ChildProcess::Reap() {
  WaitForSingleObject(handles_->process.get(), INFINITE);
  TerminateJobObject(handles_->job.get(), 1);
  DWORD code = 0;
  ChildEnd end;
  if (!GetExitCodeProcess(handles_->process.get(), &code)) return end;
  // An exception that ended the process leaves its NTSTATUS code (an
  // access violation 0xC0000005, say).
  if ((code & 0xC0000000u) == 0xC0000000u) {
    char text[32];
    std::snprintf(text, sizeof text, "exception 0x%08lX",
                  static_cast<unsigned long>(code));
    end.kind = ChildEnd::Kind::kCrashed;
    end.crash = text;
  } else {
    end.kind = ChildEnd::Kind::kExited;
    end.status = static_cast<int>(code);
  }
  return end;
}

// The Job Object ends this process with the parent.
bool EndWithParent(int64_t parent) {
  OwnedHandle process(
      OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(parent)));
  return process.valid() &&
         WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void EndOwnGroup() {
  TerminateProcess(GetCurrentProcess(), 2);
  std::_Exit(2);
}

int TakeChannel() {
  HANDLE pipe = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE),
                       GetCurrentProcess(), &pipe, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return -1;
  }
  const int channel =
      _open_osfhandle(reinterpret_cast<intptr_t>(pipe), _O_RDWR | _O_BINARY);
  const int nothing = _open("NUL", _O_RDONLY | _O_BINARY);
  if (nothing >= 0) {
    _dup2(nothing, 0);
    _close(nothing);
    SetStdHandle(STD_INPUT_HANDLE, DescriptorHandle(0));
  }
  return channel;
}

int64_t Send(int fd, const char* data, size_t size) {
  constexpr size_t kMostAtOnce = 1u << 30;
  return _write(fd, data,
                static_cast<unsigned>(size < kMostAtOnce ? size : kMostAtOnce));
}

// Pipes have no poll(): what is waiting is looked at every millisecond.
int WaitForInput(int fd, int, int timeout_ms, bool* input, bool* watched) {
  *input = false;
  *watched = false;
  const HANDLE pipe = DescriptorHandle(fd);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    DWORD waiting = 0;
    // A broken pipe is input too: the read that follows sees its end.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) ||
        waiting > 0) {
      *input = true;
      return 1;
    }
    if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) {
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The C runtime's streams are what the merge holds open, 512 at most
// unless raised.
void AllowManyOpenFiles() {
  constexpr int kMostStreams = 8192;
  _setmaxstdio(kMostStreams);
}

bool Sha256(std::string_view text, std::string* digest) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(
          &algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return false;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char bytes[32];
  bool done = BCRYPT_SUCCESS(
      BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  done = done &&
         BCRYPT_SUCCESS(BCryptHashData(
             hash, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
             static_cast<ULONG>(text.size()), 0)) &&
         BCRYPT_SUCCESS(BCryptFinishHash(hash, bytes, sizeof bytes, 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (done) digest->assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
  return done;
}

long UsableCpus() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask,
                             &system_mask)) {
    long count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    if (count > 0) return count;
  }
  return static_cast<long>(std::thread::hardware_concurrency());
}

void SetVariable(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

}  // namespace quorvel_cli::host
