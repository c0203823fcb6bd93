// Registering the configured modules and loading them in name order.
#include "modules/module_set.h"

#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/last_error.h"
#include "platform/platform.h"
#include "report/trace_log.h"

namespace qv {

namespace {

constexpr char kFactoryName[] = "TestObjectFactory";
// A longer version text is cut there.
constexpr size_t kMaxModuleVersionChars = 255;

// "NAME not found in DIR; DIR".
void SaveMissingModule(const std::string& name,
                       const std::vector<std::string>& directories) {
  ErrorDetail detail;
  detail << name << " not found in ";
  if (directories.empty()) detail << "any folder (ModPath names none)";
  for (size_t i = 0; i < directories.size(); ++i) {
    detail << (i == 0 ? "" : "; ") << directories[i];
  }
  SaveError(kMissingTestModule, kErrorFileNotFound, detail.view());
}

// The first directory that holds a plain file of that name wins.
bool FindModuleFile(const std::string& name,
                    const std::vector<std::string>& directories,
                    std::string* full_path) {
  if (name.empty()) return false;
  for (const std::string& directory : directories) {
    std::string candidate;
    if (!platform::JoinPath(directory, name, &candidate)) continue;
    if (platform::QueryPathKind(candidate) == platform::PathKind::kFile) {
      *full_path = std::move(candidate);
      return true;
    }
  }
  return false;
}

// A test object between its factory and its CTestModule. An exception on
// the way (memory running out in Init or in the trace) releases it, while
// its library is still loaded, instead of leaking it.
struct ObjectReleaser {
  void operator()(TestObject* object) const { object->Release(); }
};
using PendingObject = std::unique_ptr<TestObject, ObjectReleaser>;

// A factory or Init that fails without leaving a code must still fail
// set-up, so a code of 0 becomes ERROR_DLL_INIT_FAILED.
uint32_t FailureCode(uint32_t code) {
  return code != kSuccess ? code : kErrorDllInitFailed;
}

// The interface revision that the library's marker declares.
uint32_t DeclaredRevision(const platform::Library& library) {
  const auto* marker = static_cast<const uint32_t*>(
      library.FindSymbol(CTestModule::kRevisionSymbol));
  return marker == nullptr ? CTestModule::kFirstRevision : *marker;
}

// "PATH: Init refused: TEXT" with the module's own reason, "PATH: Init
// returned 0" from a module that gives none.
void SaveInitRefusal(const platform::Library& library, const std::string& path,
                     uint32_t code) {
  using InitErrorFunction = const char* (*)();
  const auto reason = reinterpret_cast<InitErrorFunction>(
      library.FindSymbol(CTestModule::kInitErrorSymbol));
  const char* text = reason == nullptr ? nullptr : reason();
  ErrorDetail detail;
  if (text == nullptr || text[0] == '\0') {
    detail << path << ": Init returned 0";
  } else {
    // A module that loses its terminator is read no further than fits.
    detail << path << ": Init refused: "
           << std::string_view(text, ::strnlen(text, kMaxErrorDetailChars));
  }
  SaveError(kObjectInitFailed, code, detail.view());
}

// The module's version text on one line (control characters become
// spaces), "" from a module that gives none.
std::string DeclaredVersion(const platform::Library& library) {
  using VersionFunction = const char* (*)();
  const auto version = reinterpret_cast<VersionFunction>(
      library.FindSymbol(CTestModule::kVersionSymbol));
  const char* text = version == nullptr ? nullptr : version();
  if (text == nullptr) return std::string();
  std::string line(text, ::strnlen(text, kMaxModuleVersionChars));
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}

}  // namespace

CModuleSet::~CModuleSet() {
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
    it->second.Release();
  }
}

void CModuleSet::Register(const std::string& name,
                          const std::vector<std::string>& patterns,
                          const TraceWriter& trace) {
  modules_.try_emplace(name);
  trace.Line("Registering Module %s\n", name.c_str());
  for (const std::string& pattern : patterns) {
    trace.Line("  Registering Pattern %s\n", pattern.c_str());
    pattern_modules_[pattern].insert(name);
  }
}

int32_t CModuleSet::Load(const std::vector<std::string>& directories,
                         TOConfig* config, std::string* section,
                         const TraceWriter& trace) {
  for (auto& [name, module] : modules_) {
    std::string path;
    if (!FindModuleFile(name, directories, &path)) {
      SaveMissingModule(name, directories);
      return kErrorFileNotFound;
    }
    trace.Line("Before Loading Module %s\n", path.c_str());
    platform::Library library;
    void* factory_address = nullptr;
    if (!library.Load(path, kFactoryName, &factory_address)) {
      const uint32_t code = platform::ThreadErrorCode();
      SaveError(kBadTestModule, code,
                (ErrorDetail() << path << ": " << platform::SystemMessage(code))
                    .view());
      return static_cast<int32_t>(code);
    }
    trace.Line("After Loading Module %s\n", path.c_str());
    const auto factory =
        reinterpret_cast<TestObjectFactoryFunction>(factory_address);
    PendingObject object;
    try {
      object.reset(factory());
    } catch (...) {
      // The host's handler may still run the module's code (the exception
      // may be of the module's own type), so the library stays loaded.
      library.KeepLoaded();
      throw;
    }
    if (object == nullptr) {
      const uint32_t code = FailureCode(platform::ThreadErrorCode());
      library.Unload();
      SaveError(
          kFactoryReturnedNull, code,
          (ErrorDetail() << path << ": " << kFactoryName << " returned null")
              .view());
      return static_cast<int32_t>(code);
    }
    trace.Line("After Factory() Module %s\n", path.c_str());
    *section = platform::PathStripToSectionName(name);
    int32_t initialised = 0;
    try {
      initialised = object->Init(config);
    } catch (...) {
      // The object is released on the way out (a refusal, by contrast, is
      // the module's own protocol: such an object gets no further call).
      library.KeepLoaded();
      throw;
    }
    if (initialised == 0) {
      const uint32_t code = FailureCode(platform::ThreadErrorCode());
      // An object that refused Init gets no further call, Release included.
      (void)object.release();
      SaveInitRefusal(library, path, code);
      library.Unload();
      return static_cast<int32_t>(code);
    }
    trace.Line("Module %s initialized\n", section->c_str());
    const uint32_t revision = DeclaredRevision(library);
    module.set_version(DeclaredVersion(library));
    const auto member_walk = reinterpret_cast<QuorvelModuleTestMembersFunction>(
        library.FindSymbol(CTestModule::kMemberWalkSymbol));
    module.Attach(std::move(library), object.release(), revision, path);
    module.set_member_walk(member_walk);
  }
  return 0;
}

}  // namespace qv
