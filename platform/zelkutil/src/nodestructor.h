// NoDestructor<T>: a T in the storage of the NoDestructor itself whose
// destructor never runs. For objects that the teardowns of other libraries
// may still reach after this library's own: they stay valid to the end, and
// being no heap block they go with the library's mapping at unload.
#pragma once
#include <new>
#include <utility>

namespace zelk {

template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    T& operator*() { return *get(); }
    T* operator->() { return get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace zelk
