#include "compression/cbuffer.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zelk {
namespace zelkcrypt {

CBuffer::CBuffer() : next(nullptr), data(nullptr), length(0) {}

CBuffer::~CBuffer() { clear(); }

int CBuffer::append(const void* chunk, int size) {
    if (size < 0) return -1;
    // Walk to the empty last node, iteratively: a long chain must not cost
    // stack depth. The running sum keeps totalLength() within an int.
    CBuffer* last = this;
    long long total = 0;
    for (;;) {
        total += last->length;
        if (last->next == nullptr) break;
        last = last->next;
    }
    if (total + size > INT_MAX) return -1;

    CBuffer* fresh = new (std::nothrow) CBuffer();
    if (fresh == nullptr) return -1;
    unsigned char* copy = nullptr;
    if (size > 0) {
        copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
        if (copy == nullptr) {
            delete fresh;
            return -1;
        }
        std::memcpy(copy, chunk, static_cast<size_t>(size));
    }
    last->data = copy;
    last->length = size;
    last->next = fresh;
    return 0;
}

int CBuffer::totalLength() const {
    int total = 0;
    for (const CBuffer* n = this; n != nullptr; n = n->next) total += n->length;
    return total;
}

int CBuffer::copyTo(unsigned char* target, int capacity) const {
    if (capacity < totalLength()) return -1;
    for (const CBuffer* n = this; n != nullptr; n = n->next) {
        if (n->length > 0) {
            std::memcpy(target, n->data, static_cast<size_t>(n->length));
            target += n->length;
        }
    }
    return 0;
}

void CBuffer::clear() {
    // Unlink the successors one by one so that deleting a long chain does not
    // recurse through every node's destructor.
    CBuffer* n = next;
    next = nullptr;
    while (n != nullptr) {
        CBuffer* after = n->next;
        n->next = nullptr;
        delete n;
        n = after;
    }
    std::free(data);
    data = nullptr;
    length = 0;
}

}  // namespace zelkcrypt
}  // namespace zelk
