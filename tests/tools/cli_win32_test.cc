// quorvel.exe run as a Windows user runs it: names in several scripts at
// once, Ctrl-C as a console control event, the cache of verdicts, and the
// HTML report's digests from the system. The
// program is started with CreateProcessW, its output read through pipes.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qv::testing::FixtureDir;
using qv::testing::ModuleFile;
using qv::testing::ReadFile;
using qv::testing::ReadLines;
using qv::testing::ScratchDir;
using qv::testing::WriteFile;

// Works in two calls: the first has no buffer and returns the number of UTF-16 units needed, the
// second fills the string. The byte length is passed, so no terminator is counted. Empty text
// yields length 0 and an empty string.
std::wstring Wide(const std::string& text) {
  const int length = MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return wide;
}

// quorvel.exe beside this program.
std::wstring ProgramPath() {
  wchar_t own[MAX_PATH * 4];
  // The returned length, not a terminator, bounds the string built below.
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH * 4);
  return (fs::path(std::wstring(own, length)).parent_path() / L"quorvel.exe")
      .wstring();
}

// One argument as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& argument) {
  // Backslashes are counted instead of written at once, because their meaning depends on what
  // follows. Before a quote they are doubled and one more escapes the quote, before other
  // characters they stay as they are, and before the closing quote they are doubled.
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash followed by a quote gives 1 * 2 + 1 = 3 backslashes: two are read back as one,
    // and the third makes the quote a plain character. The two backslashes of a\\b stay two.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// A program that could not be started leaves status 0 and both texts empty, as a silent success
// would. The test failure that Quorvel records is what tells the two apart.
struct ProgramRun {
  std::string out;
  std::string err;
  DWORD status = 0;
};

// Carries one output stream of the child to this process. The parent has to call CloseWrite once
// the child is started and before ReadAll, since a pipe ends only when no write handle to it is
// left open.
class Pipe {
 public:
  Pipe() {
    // TRUE makes both ends inheritable. The next but one call takes this back for the read end, so
    // that the child gets only the end it writes to.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    CreatePipe(&read_, &write_, &inherit, 0);
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
  }
  ~Pipe() {
    CloseWrite();
    CloseHandle(read_);
  }
  HANDLE write() const { return write_; }
  // Clearing the handle lets the destructor call this again after an explicit close without
  // closing the same handle value twice.
  void CloseWrite() {
    if (write_ != nullptr) CloseHandle(write_);
    write_ = nullptr;
  }
  std::string ReadAll() {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // The loop normally ends by ReadFile failing with a broken pipe, once the last write handle is
    // closed and the buffered bytes are read. The leading :: picks the Win32 function over the
    // test helper of the same name.
    while (::ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      text.append(buffer, got);
    }
    return text;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

// Runs quorvel.exe with arguments; while_running, when given, is called
// once the program has been started.
ProgramRun Quorvel(const std::vector<std::string>& arguments,
                   const std::function<void()>& while_running = {}) {
  // CreateProcessW is given no application name below, so it takes the program from the first word
  // of the command line. The quotes keep a path with spaces in one piece.
  std::wstring command = Quoted(ProgramPath());
  for (const std::string& argument : arguments) {
    command += L" " + Quoted(Wide(argument));
  }
  Pipe out, err;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out.write();
  startup.hStdError = err.write();
  PROCESS_INFORMATION process = {};
  ProgramRun run;
  // The command must be a writable buffer, as CreateProcessW may change it in place. The TRUE lets
  // the child inherit handles; without it the write ends named in startup would mean nothing
  // there.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start quorvel.exe: error " << GetLastError();
    return run;
  }
  // The child holds its own copies by now. If the parent kept these open, ReadAll would wait for
  // ever after the child has exited.
  out.CloseWrite();
  err.CloseWrite();
  // Both streams are drained at the same time. If stderr were read only after stdout, a child that
  // fills the stderr pipe would block on it while this thread waits for stdout to end.
  std::thread err_reader([&] { run.err = err.ReadAll(); });
  // Runs on this thread before stdout is read, so a child that fills the stdout pipe meanwhile is
  // held up until the callback returns.
  if (while_running) while_running();
  run.out = out.ReadAll();
  err_reader.join();
  // The limit covers only the time between the end of both streams and the exit of the process,
  // not the reads above. A process still alive after it gives STILL_ACTIVE, 259, as its status,
  // which no test here expects.
  WaitForSingleObject(process.hProcess, 60000);
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

// path -> outcome from a --format jsonl report.
std::map<std::string, std::string> Outcomes(const std::string& report) {
  // Reads one JSON object per line. Records without a path, such as the summary, are passed over,
  // and a path that comes twice keeps its last outcome. A last line without a newline is taken to
  // the end of the text; a line that is not JSON throws and so fails the test.
  std::map<std::string, std::string> outcomes;
  size_t start = 0;
  while (start < report.size()) {
    const size_t end = report.find('\n', start);
    const nlohmann::json record = nlohmann::json::parse(
        report.substr(start, end == std::string::npos ? end : end - start));
    if (record.contains("path")) outcomes[record["path"]] = record["outcome"];
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return outcomes;
}

std::string Sample(const std::string& name) {
  return std::string(QV_SAMPLES_DIR) + "/" + name;
}

TEST(QuorvelWindows, NamesInSeveralScriptsAreTestedAndReported) {
  struct Case {
    const char* name;
    const char* sample;
    const char* outcome;
  };
  const Case cases[] = {
      {"Björk Guðmundsdóttir/Jóga.flac", "tone.flac", "clean"},
      {"坂本龍一/戦場のメリークリスマス.mp3", "tone-truncated.mp3", "errors"},
      // Latin, Cyrillic and CJK in one name: no ANSI code page holds them.
      {"Björk Мусоргский 坂本龍一.png", "picture-garbage-middle.png", "errors"},
  };
  ScratchDir scratch;
  const std::string tree = scratch.File("tree");
  for (const Case& c : cases) {
    // The names are UTF-8 in the source, and u8path decodes them as such whatever the system's
    // code page is. Two of the names contain a folder, which must exist before copy_file can write
    // into it.
    const fs::path file = fs::u8path(tree + "/" + c.name);
    fs::create_directories(file.parent_path());
    fs::copy_file(fs::u8path(Sample(c.sample)), file);
  }

  const ProgramRun run = Quorvel({"--format", "jsonl", tree});

  EXPECT_EQ(run.status, 1u) << run.err;
  const std::map<std::string, std::string> outcomes = Outcomes(run.out);
  // Together with the lookups below this excludes extra paths: each expected name is found, and
  // there is no room for a second spelling of one.
  EXPECT_EQ(outcomes.size(), std::size(cases)) << run.out;
  for (const Case& c : cases) {
    const auto found = outcomes.find(tree + "/" + c.name);
    ASSERT_NE(found, outcomes.end()) << c.name << " not in\n" << run.out;
    EXPECT_EQ(found->second, c.outcome) << c.name;
  }
}

// Returning TRUE for Ctrl-C marks the event as handled, so the default handler, which ends the
// process, is not reached. For other events it returns FALSE and they take their usual course.
BOOL WINAPI KeepRunning(DWORD event) { return event == CTRL_C_EVENT; }

// Ctrl-C once the module is testing the file (the record says so), when
// the program has long set up its handler.
void PressCtrlCDuringTheTest(const std::string& record) {
  // Polls the record every 20 ms. When 20 seconds pass without a test call the event is sent all
  // the same, so the wait has an end and the checks in the test decide.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadFile(record).find(" Test ") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Group 0 means every process that shares the console, this one included, so KeepRunning has to
  // be installed before this call.
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    ADD_FAILURE() << "no console event: error " << GetLastError();
  }
}

TEST(QuorvelWindows, CtrlCEndsTheRunWithItsSummary) {
  // A console of the test's own, which the program shares (the one wine
  // gives a program started from a terminal takes no events), and the
  // event reaches every process of it: this one stays.
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << "error " << GetLastError();
  // A handler function is not inherited by child processes. Ignoring Ctrl-C with a null handler
  // would be, and then the program under test would not see the event either.
  SetConsoleCtrlHandler(KeepRunning, TRUE);
  ScratchDir scratch;
  const std::string record = scratch.File("record.txt");
  const std::string config = scratch.File("quorvel.ini");
  WriteFile(config, "[Quorvel]\nModPath=" + FixtureDir() +
                        "\n[Quorvel.Modules]\n" + ModuleFile("Alpha") +
                        "=*.slow\n[Alpha]\nRecord=" + record +
                        "\nTestActions=sleep(60)\n");
  const std::string file = scratch.File("a.slow");
  WriteFile(file, "slow");

  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run =
      Quorvel({"-c", config, file}, [&] { PressCtrlCDuringTheTest(record); });

  SetConsoleCtrlHandler(KeepRunning, FALSE);
  // 128 plus the number of SIGINT, 2, the shell's way of reporting an interrupted program: 129.
  EXPECT_EQ(run.status, 128u + 2) << run.err;
  EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
  // The module sleeps for 60 seconds, so a run that waited for it to finish could not stay under
  // 45. The wait for the record takes up to 20 of them.
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(45));
}

TEST(QuorvelWindows, TheCacheKeepsVerdictsUnderAUnicodeName) {
  ScratchDir scratch;
  const std::string record = scratch.File("record.txt");
  const std::string config = scratch.File("quorvel.ini");
  WriteFile(config, "[Quorvel]\nModPath=" + FixtureDir() +
                        "\n[Quorvel.Modules]\n" + ModuleFile("Alpha") +
                        "=*.good\n[Alpha]\nRecord=" + record + "\n");
  const std::string tree = scratch.File("Guðmundsdóttir 坂本");
  fs::create_directories(fs::u8path(tree));
  std::ofstream(fs::u8path(tree + "/a.good")) << "fine";
  const std::string cache = scratch.File("cache/verdicts.db");
  // Counts the test calls recorded since the last use, then deletes the record so that the next
  // count starts from nothing. Removing a file that is not there is no error for fs::remove, which
  // matters after a run that tested nothing.
  const auto tested = [&] {
    size_t count = 0;
    for (const std::string& line : ReadLines(record)) {
      count += line.find(" Test file=") != std::string::npos;
    }
    fs::remove(record);
    return count;
  };

  const ProgramRun first = Quorvel({"-c", config, "--cache", cache, tree});
  EXPECT_EQ(first.status, 0u) << first.err;
  EXPECT_EQ(tested(), 1u);
  const ProgramRun second = Quorvel({"-c", config, "--cache", cache, tree});
  EXPECT_EQ(second.status, 0u) << second.err;
  EXPECT_EQ(tested(), 0u) << "the verdict should come from the cache";
  EXPECT_NE(second.out.find("1 skipped as unchanged"), std::string::npos)
      << second.out;
}

// A SID in storage of its own: a well-known one, or this process's user.
using Sid = std::vector<unsigned char>;

// The buffer has room for the largest SID and is then cut to the size in use, so that two SIDs can
// be compared byte by byte as vectors. On failure the result is empty.
Sid KnownSid(WELL_KNOWN_SID_TYPE type) {
  Sid sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) size = 0;
  sid.resize(size);
  return sid;
}

Sid UserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<unsigned char> info(256);
  DWORD size = 0;
  Sid sid;
  if (GetTokenInformation(token, TokenUser, info.data(),
                          static_cast<DWORD>(info.size()), &size)) {
    // The pointer leads into info itself, behind the TOKEN_USER, so the bytes are copied out
    // before info is destroyed. If the token cannot be read, the returned SID is empty.
    const PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(user);
    sid.assign(bytes, bytes + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

// Takes a copy because the conversion wants a pointer to non-const data. The text is allocated by
// the system and is released with LocalFree after it has been copied.
std::string SidText(Sid sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid.data(), &text)) return "?";
  const std::string copy = text;
  LocalFree(text);
  return copy;
}

// The security of a file or folder as the system reports it.
class Security {
 public:
  // One call fills owner_, acl_ and descriptor_. The first two point into the third, so they are
  // valid only as long as this object lives, and only when error() is ERROR_SUCCESS.
  explicit Security(const std::string& path) : path_(fs::u8path(path)) {
    error_ = GetNamedSecurityInfoW(
        path_.c_str(), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner_,
        nullptr, &acl_, nullptr, &descriptor_);
  }
  ~Security() { LocalFree(descriptor_); }
  // A copy would free the same descriptor a second time.
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;

  DWORD error() const { return error_; }
  // A file with no list at all grants everyone full access, whereas a list with no entries grants
  // nobody any. Only the first makes this false.
  bool HasList() const { return acl_ != nullptr; }
  Sid Owner() const {
    const auto* bytes = static_cast<const unsigned char*>(owner_);
    return owner_ == nullptr ? Sid() : Sid(bytes, bytes + GetLengthSid(owner_));
  }
  // The SIDs that its entries allow anything.
  std::vector<Sid> Allowed() const {
    // Collects the SIDs of plain allow entries whatever rights they give, so an entry for reading
    // counts as well. Entries of other types are passed over, and a SID with two entries comes
    // twice.
    std::vector<Sid> sids;
    for (DWORD index = 0; acl_ != nullptr && index < acl_->AceCount; ++index) {
      void* entry = nullptr;
      if (!GetAce(acl_, index, &entry) ||
          static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
        continue;
      }
      // The SID is stored inside the entry: SidStart is its first four bytes, and the rest follows
      // it in memory.
      const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
      const auto* bytes = static_cast<const unsigned char*>(sid);
      sids.emplace_back(bytes, bytes + GetLengthSid(sid));
    }
    return sids;
  }
  // Puts this owner and list back on path.
  DWORD Restore() const {
    // The PROTECTED flag keeps inheritable entries of the folder from being added to the list that
    // is put back.
    return SetNamedSecurityInfoW(
        const_cast<wchar_t*>(path_.c_str()), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
            PROTECTED_DACL_SECURITY_INFORMATION,
        owner_, nullptr, acl_, nullptr);
  }

 private:
  std::wstring path_;
  PSID owner_ = nullptr;
  ACL* acl_ = nullptr;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

// Adds an entry that allows sid the rights to path's list.
DWORD Grant(const std::string& path, Sid sid, ACCESS_MASK rights) {
  ACL* existing = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring wide = fs::u8path(path).wstring();
  const DWORD read = GetNamedSecurityInfoW(
      wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
      &existing, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) return read;
  EXPLICIT_ACCESS_W access = {};
  access.grfAccessPermissions = rights;
  // GRANT_ACCESS adds to what the list already holds, so the owner's entry stays and the program
  // can still open the file.
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.ptstrName = reinterpret_cast<wchar_t*>(sid.data());
  ACL* changed = nullptr;
  DWORD error = SetEntriesInAclW(1, &access, existing, &changed);
  if (error == ERROR_SUCCESS) {
    error = SetNamedSecurityInfoW(
        const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, changed, nullptr);
  }
  // existing points into descriptor and is not freed on its own, and descriptor is released only
  // after the new list has been built from it. If building failed, changed is null, which
  // LocalFree accepts.
  LocalFree(changed);
  LocalFree(descriptor);
  return error;
}

DWORD RemoveList(const std::string& path) {
  std::wstring wide = fs::u8path(path).wstring();
  // Naming the list in the flags while passing null for it sets a null list, which lets everyone
  // do everything. Leaving the flag out would keep the old list.
  return SetNamedSecurityInfoW(
      wide.data(), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
      nullptr, nullptr, nullptr);
}

DWORD GiveTo(const std::string& path, Sid owner) {
  std::wstring wide = fs::u8path(path).wstring();
  return SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION, owner.data(),
                               nullptr, nullptr, nullptr);
}

// Whoever can write the cache decides which files are skipped: it is
// created for this user (with the system and the administrators) alone,
// and a run uses only one of this user that no one else may write.
TEST(QuorvelWindows, TheCacheIsUsedOnlyWhenOnlyItsOwnerCanWriteIt) {
  ScratchDir scratch;
  const std::string record = scratch.File("record.txt");
  const std::string config = scratch.File("quorvel.ini");
  WriteFile(config, "[Quorvel]\nModPath=" + FixtureDir() +
                        "\n[Quorvel.Modules]\n" + ModuleFile("Alpha") +
                        "=*.good\n[Alpha]\nRecord=" + record + "\n");
  const std::string tree = scratch.File("tree");
  fs::create_directories(tree);
  WriteFile(tree + "/a.good", "fine");
  const std::string folder = scratch.File("cache");
  const std::string cache = folder + "/verdicts.db";
  const auto tested = [&] {
    size_t count = 0;
    for (const std::string& line : ReadLines(record)) {
      count += line.find(" Test file=") != std::string::npos;
    }
    fs::remove(record);
    return count;
  };
  const ProgramRun first = Quorvel({"-c", config, "--cache", cache, tree});
  ASSERT_EQ(first.status, 0u) << first.err;
  ASSERT_EQ(tested(), 1u);

  // The user must have an entry, while the system and the administrators may have one. The loop
  // below checks both halves for the folder and for the cache file in it.
  const std::vector<Sid> may_have = {UserSid(), KnownSid(WinLocalSystemSid),
                                     KnownSid(WinBuiltinAdministratorsSid)};
  for (const std::string& made : {folder, cache}) {
    SCOPED_TRACE(made);
    const Security security(made);
    ASSERT_EQ(security.error(), static_cast<DWORD>(ERROR_SUCCESS));
    const std::vector<Sid> allowed = security.Allowed();
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), UserSid()),
              allowed.end());
    for (const Sid& sid : allowed) {
      EXPECT_NE(std::find(may_have.begin(), may_have.end(), sid),
                may_have.end())
          << "an entry for " << SidText(sid);
    }
  }

  // Taken before the first change and kept to the end of the test, because each case starts by
  // putting this owner and list back.
  const Security own(cache);
  ASSERT_EQ(own.error(), static_cast<DWORD>(ERROR_SUCCESS));
  // Reads the list from the system again at each call, so it shows what was kept and not what was
  // asked for.
  const auto allowed = [&](const Sid& sid) {
    const std::vector<Sid> sids = Security(cache).Allowed();
    return std::find(sids.begin(), sids.end(), sid) != sids.end();
  };
  const Sid everyone = KnownSid(WinWorldSid);
  const Sid users = KnownSid(WinBuiltinUsersSid);
  const Sid signed_in = KnownSid(WinAuthenticatedUserSid);
  const Sid service = KnownSid(WinLocalServiceSid);
  struct Case {
    const char* name;
    std::function<DWORD()> change;
    // Whether the system kept the change: wine keeps a file's security as
    // its Unix owner and mode bits, which hold only a part of it.
    std::function<bool()> kept;
    std::string reason;  // "" when the cache is used
  };
  const Case cases[] = {
      {"its owner's alone", [] { return DWORD{ERROR_SUCCESS}; },
       [] { return true; }, ""},
      {"readable by everyone",
       [&] { return Grant(cache, everyone, GENERIC_READ); },
       [&] { return allowed(everyone); }, ""},
      {"writable by everyone",
       [&] { return Grant(cache, everyone, FILE_GENERIC_WRITE); },
       [&] { return allowed(everyone); }, "it can be written by other users"},
      {"writable by the users",
       [&] { return Grant(cache, users, FILE_APPEND_DATA); },
       [&] { return allowed(users); }, "it can be written by other users"},
      {"writable by the signed-in users",
       [&] { return Grant(cache, signed_in, GENERIC_ALL); },
       [&] { return allowed(signed_in); }, "it can be written by other users"},
      {"without an access list", [&] { return RemoveList(cache); },
       [&] { return !Security(cache).HasList(); },
       "it can be written by other users"},
      {"another user's", [&] { return GiveTo(cache, service); },
       [&] { return Security(cache).Owner() == service; },
       "it belongs to another user (SID S-1-5-19)"},
  };
  // Paths in messages show a backslash as two.
  std::string shown = cache;
  // Each backslash found gets another in front of it, and the search goes on two places later,
  // past both. In a\b the match is at 1, the text becomes a\\b, and the next search starts at 3. A
  // smaller step would find the same one for ever.
  for (size_t at = 0; (at = shown.find('\\', at)) != std::string::npos;
       at += 2) {
    shown.insert(at, 1, '\\');
  }
  std::vector<std::string> not_kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(own.Restore(), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(c.change(), static_cast<DWORD>(ERROR_SUCCESS));
    // A change that the system dropped would leave the cache as it was and test the wrong thing,
    // so the case is set aside and named in the output below.
    if (!c.kept()) {
      not_kept.push_back(c.name);
      continue;
    }
    const ProgramRun run = Quorvel({"-c", config, "--cache", cache, tree});
    if (c.reason.empty()) {
      EXPECT_EQ(run.status, 0u) << run.err;
      EXPECT_EQ(tested(), 0u) << "the verdict should come from the cache";
      continue;
    }
    EXPECT_EQ(run.status, 2u);
    EXPECT_NE(
        run.err.find("quorvel: refusing the cache " + shown + ": " + c.reason),
        std::string::npos)
        << run.err;
    EXPECT_EQ(tested(), 0u) << "nothing is tested";
    // The same cache in the same state is accepted with this option. That no file is tested shows
    // that its verdict was used, not merely that the refusal went away.
    const ProgramRun trusted =
        Quorvel({"--cache-trust-shared", "-c", config, "--cache", cache, tree});
    EXPECT_EQ(trusted.status, 0u) << trusted.err;
    EXPECT_EQ(tested(), 0u) << "the verdict should come from the cache";
  }
  // Said, never passed over in silence.
  for (const std::string& name : not_kept) {
    std::cout << "not checked: the system did not keep the cache " << name
              << "\n";
  }
  // There are seven cases, so fewer than five may be set aside and at least three are checked. The
  // first is always among these, since its kept() returns true.
  EXPECT_LT(not_kept.size(), std::size(cases) - 2) << "nearly nothing checked";
  EXPECT_EQ(own.Restore(), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(QuorvelWindows, FilesPastMaxPathAreWalkedAndTested) {
  ScratchDir scratch;
  const std::string config = scratch.File("quorvel.ini");
  WriteFile(config, "[Quorvel]\nModPath=" + FixtureDir() +
                        "\n[Quorvel.Modules]\n" + ModuleFile("Alpha") +
                        "=*.good\n");
  // Eight folders of 40 letters: the file's path is over 330 characters.
  const std::string tree = scratch.File("tree");
  // The two spellings differ in their separators only: backslashes for creating the folders,
  // slashes for finding the file in the report.
  std::string deep = tree;      // as the system names it
  std::string reported = tree;  // as the walk joins the names
  for (int level = 0; level < 8; ++level) {
    const std::string folder =
        std::string(39, static_cast<char>('a' + level)) + "ö";
    deep += "\\" + folder;
    reported += "/" + folder;
  }
  const std::wstring extended = L"\\\\?\\" + Wide(deep);
  fs::create_directories(extended);
  std::ofstream(fs::path(extended + L"\\deep.good")) << "fine";
  // size() counts UTF-8 bytes: each level adds a separator, 39 letters and the two bytes of ö, so
  // eight levels add 336, already more than MAX_PATH, 260.
  ASSERT_GT(deep.size(), static_cast<size_t>(MAX_PATH));

  const ProgramRun run = Quorvel({"-c", config, "--format", "jsonl", tree});

  EXPECT_EQ(run.status, 0u) << run.err;
  const std::map<std::string, std::string> outcomes = Outcomes(run.out);
  const auto found = outcomes.find(reported + "/deep.good");
  ASSERT_NE(found, outcomes.end()) << run.out << run.err;
  EXPECT_EQ(found->second, "clean");
}

TEST(QuorvelWindows, IsolatedWorkersFailOneFileEachAndTheRunGoesOn) {
  ScratchDir scratch;
  const std::string config = scratch.File("quorvel.ini");
  WriteFile(config, "[Quorvel]\nModPath=" + FixtureDir() +
                        "\n[Quorvel.Modules]\n" + ModuleFile("Alpha") +
                        "=*.good\n" + ModuleFile("beta") + "=*.crash\n" +
                        ModuleFile("Delta") + "=*.hang\n[beta]\n" +
                        "TestActions=crash\n[Delta]\nTestActions=sleep(30)\n");
  struct Case {
    const char* name;
    const char* outcome;
    const char* message;  // a part of it
  };
  const Case cases[] = {
      {"a.good", "clean", ""},
      {"b.crash", "failed", "worker"},
      {"c.hang", "failed", "worker timed out after 3 s"},
      {"d.good", "clean", ""},
  };
  std::vector<std::string> arguments = {"-c",        config,     "--isolate",
                                        "--timeout", "3",        "-j",
                                        "2",         "--format", "jsonl"};
  for (const Case& c : cases) {
    WriteFile(scratch.File(c.name), "bytes");
    arguments.push_back(scratch.File(c.name));
  }

  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = Quorvel(arguments);

  // The hanging module sleeps for 30 seconds, so finishing within 20 shows that its worker was
  // stopped at the 3 second limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(20));
  EXPECT_EQ(run.status, 1u) << run.err;
  std::map<std::string, nlohmann::json> records;
  size_t start = 0;
  while (start < run.out.size()) {
    const size_t end = run.out.find('\n', start);
    // For a last line without a newline, end is npos and the difference is still larger than what
    // is left, so substr takes the rest.
    const nlohmann::json record =
        nlohmann::json::parse(run.out.substr(start, end - start));
    if (record.contains("path")) records[record["path"]] = record;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const Case& c : cases) {
    const auto found = records.find(scratch.File(c.name));
    ASSERT_NE(found, records.end()) << c.name << " not in\n" << run.out;
    EXPECT_EQ(found->second["outcome"], c.outcome) << c.name;
    // An empty expected message is found in any text, so the clean files pass here whether or not
    // their record has a message.
    EXPECT_NE(found->second.value("message", "").find(c.message),
              std::string::npos)
        << c.name << ": " << found->second.dump();
  }
}

// 'sha256-BASE64' of text, by the system's older cryptographic provider
// (not the one the program asks).
std::string CspSource(const std::string& text) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  BYTE digest[32];
  DWORD length = sizeof digest;
  // The chain stops at the first call that fails. The handles start as 0, so the clean-up below
  // releases just what was obtained. CRYPT_VERIFYCONTEXT asks for no stored key container, as
  // hashing needs no key.
  const bool done =
      CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES,
                           CRYPT_VERIFYCONTEXT) &&
      CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
      CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()),
                    static_cast<DWORD>(text.size()), 0) &&
      CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0);
  if (hash != 0) CryptDestroyHash(hash);
  if (provider != 0) CryptReleaseContext(provider, 0);
  if (!done) return "no digest: error " + std::to_string(GetLastError());
  DWORD size = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // The first call gives the size with a terminator, the second sets it to the length without one.
  // A digest of 32 bytes makes 44 characters, so size goes from 45 to 44 and resize drops the
  // terminator.
  CryptBinaryToStringA(digest, length, flags, nullptr, &size);
  std::string base64(size, '\0');
  CryptBinaryToStringA(digest, length, flags, base64.data(), &size);
  base64.resize(size);
  return "'sha256-" + base64 + "'";
}

// Text between open and close in page, "" when they are not there.
std::string Between(const std::string& page, const std::string& open,
                    const std::string& close) {
  const size_t start = page.find(open);
  if (start == std::string::npos) return std::string();
  const size_t end = page.find(close, start + open.size());
  if (end == std::string::npos) return std::string();
  return page.substr(start + open.size(), end - start - open.size());
}

TEST(QuorvelWindows, TheHtmlPageAllowsItsOwnStyleAndScriptByDigest) {
  ScratchDir scratch;
  const std::string page_file = scratch.File("report.html");
  const ProgramRun run =
      Quorvel({"--format", "html", "-o", page_file, Sample("tone.flac")});
  ASSERT_EQ(run.status, 0u) << run.err;
  const std::string page = ReadFile(page_file);
  // The value ends at the first double quote, which works because the sources in the policy stand
  // in single quotes.
  const std::string policy =
      Between(page, "http-equiv=\"Content-Security-Policy\" content=\"", "\"");
  struct Case {
    const char* directive;
    const char* open;
    const char* close;
  };
  const Case cases[] = {{"style-src ", "<style>", "</style>"},
                        {"script-src ", "<script>", "</script>"}};
  for (const Case& c : cases) {
    const std::string inline_text = Between(page, c.open, c.close);
    ASSERT_FALSE(inline_text.empty()) << c.open << " not in the page";
    // The digest is looked for directly behind the directive's name, so it has to be the first
    // source listed there. It covers the exact text between the tags: one changed space or line
    // break gives another digest.
    EXPECT_NE(policy.find(c.directive + CspSource(inline_text)),
              std::string::npos)
        << c.directive << "in " << policy;
  }
}

}  // namespace
