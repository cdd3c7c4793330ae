#include "support/fixtures.h"

namespace zelk {
namespace test {

std::string dataPath(const std::string& name) { return std::string(ZELK_TEST_DATA_DIR) + "/" + name; }

}  // namespace test
}  // namespace zelk
