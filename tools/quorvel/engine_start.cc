/*
 * Runs the maker on one thread per engine and gathers the results in index order.
 */
#include "engine_start.h"

#include <thread>

namespace quorvel_cli {

std::vector<std::unique_ptr<Engine>> MakeEnginesSideBySide(
    size_t count, const EngineMaker& make, std::string* error) {
  std::vector<std::unique_ptr<Engine>> engines(count);
  std::vector<std::string> errors(count);
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // Each thread writes only its own elements of vectors sized beforehand, so no lock is needed.
    threads.emplace_back([&, i] { engines[i] = make(&errors[i]); });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < count; ++i) {
    // The lowest index decides the error, not the earliest failure.
    if (engines[i] == nullptr) {
      *error = errors[i];
      return {};
    }
  }
  return engines;
}

}  // namespace quorvel_cli
