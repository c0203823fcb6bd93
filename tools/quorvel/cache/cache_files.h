// What the cache asks of the file system: the stamps of the files it speaks
// of and the cache file's permissions (declared in cache.h), and the cache
// file's own folder, made when missing.
#ifndef QUORVEL_TOOLS_QUORVEL_CACHE_CACHE_FILES_H_
#define QUORVEL_TOOLS_QUORVEL_CACHE_CACHE_FILES_H_

#include <string>

namespace quorvel_cli {

// Every directory of the cache's path that is missing, created for its
// owner alone like the cache itself.
bool CreateCacheFolder(const std::string& path, std::string* problem);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CACHE_CACHE_FILES_H_
