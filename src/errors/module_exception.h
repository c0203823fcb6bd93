// Tells an exception that a test module threw from one of the library's own:
// the exports turn the library's std::bad_alloc into a failure with code 14,
// while a module's exception passes through to the host.
#ifndef QUORVEL_ERRORS_MODULE_EXCEPTION_H_
#define QUORVEL_ERRORS_MODULE_EXCEPTION_H_

namespace qv {

// Marks the exception in flight on this thread as the module's.
void NoteModuleException();
// Whether the exception in flight came from a module; clears the mark.
bool TakeModuleException();

// Calls into a module, marking any exception that leaves it.
template <typename Call>
auto CallModule(Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    NoteModuleException();
    throw;
  }
}

}  // namespace qv

#endif  // QUORVEL_ERRORS_MODULE_EXCEPTION_H_
