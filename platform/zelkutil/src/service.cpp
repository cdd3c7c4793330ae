#include <zelkutil/service.h>

#include "nodestructor.h"

namespace zelk {

Service::~Service() = default;

namespace {
class BaseService : public Service {
public:
    int getId() const override { return 0; }
};
}  // namespace

Service* UtilServiceFactory::getService(int id) {
    // Held by other libraries to their own teardown, so never destroyed; no
    // heap block either, so nothing is left behind at unload.
    static NoDestructor<BaseService> base;
    return id == 0 ? base.get() : nullptr;
}

}  // namespace zelk
