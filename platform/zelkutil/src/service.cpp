#include <zelkutil/service.h>

namespace zelk {

Service::~Service() = default;

namespace {
class BaseService : public Service {
public:
    int getId() const override { return 0; }
};
}  // namespace

Service* UtilServiceFactory::getService(int id) {
    static BaseService* base = new BaseService;  // never destroyed: used at unload
    return id == 0 ? base : nullptr;
}

}  // namespace zelk
