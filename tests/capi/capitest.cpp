#include "capitest.h"

#include <zelkutil/files.h>

namespace capitest {

std::vector<std::string> filesIn(const std::string& folder) { return zelk::DirReader(folder, "*").getFiles(); }

}  // namespace capitest
