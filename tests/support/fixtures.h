#pragma once
#include <string>

namespace zelk {
namespace test {

// dataPath: a committed fixture under tests/data (see tests/data/README.md).
std::string dataPath(const std::string& name);

}  // namespace test
}  // namespace zelk
