#pragma once
#include <zelkutil/export.h>

namespace zelk {

// Service: a service object of the utility library.
class ZELKUTIL_EXPORT Service {
public:
    virtual ~Service();
    virtual int getId() const = 0;
};

// UtilServiceFactory::getService: the service with the given number, or NULL
// when there is none (the stand-in knows only service 0).
class ZELKUTIL_EXPORT UtilServiceFactory {
public:
    static Service* getService(int id);
};

}  // namespace zelk
