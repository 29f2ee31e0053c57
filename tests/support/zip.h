// Writes small zip archives (stored, uncompressed entries) for tests that
// mount an archive in the virtual file system.
#ifndef MLK_TESTS_SUPPORT_ZIP_H
#define MLK_TESTS_SUPPORT_ZIP_H

#include <string>
#include <utility>
#include <vector>

namespace mlk_test {

// Writes an archive holding each (name, content) pair; names use "/" between folders.
void write_zip(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries);

}  // namespace mlk_test

#endif
