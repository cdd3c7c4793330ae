/*
 * Supplies the empty value of the directory resource and its release, which deletes an existing
 * directory with its contents.
 */
#include <zelkcrypt/res.h>

#include <zelkutil/files.h>

namespace zelk {
namespace zelkcrypt {

const std::string& ResDirType::emptyPath() {
    static const std::string empty;
    return empty;
}

void ResDirType::freeValue(const value_type& path) {
    if (path == emptyPath()) return;
    if (pathExists(path) == 'd') deleteDirRecursive(path, true, true);
}

}  // namespace zelkcrypt
}  // namespace zelk
