#pragma once
// CBuffer: one node of a chain of memory chunks in which the memory forms of
// CallZlib collect their output. The root is owned by the caller (normally a
// local); every further node is owned by its predecessor. The last node of a
// chain is always empty, so a chain of n chunks has n + 1 nodes.

namespace zelk {
namespace zelkcrypt {

class CBuffer {
public:
    // An empty root: no successor, no data.
    CBuffer();
    // Frees the whole chain behind this node and this node's chunk.
    virtual ~CBuffer();
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    // append: stores a private copy of `size` bytes in the empty last node and
    // links a fresh empty node behind it (a size of 0 still adds a node).
    // 0 on success; -1, with the chain unchanged, when memory runs out or the
    // chain would hold more than INT_MAX bytes.
    int append(const void* chunk, int size);
    // totalLength: the bytes held by this node and all its successors.
    int totalLength() const;
    // copyTo: the chunks back to back into `target` (no terminator); 0, or -1
    // with nothing copied when `capacity` is below totalLength().
    int copyTo(unsigned char* target, int capacity) const;
    // clear: frees the rest of the chain and this node's chunk; the node stays
    // usable as an empty chain.
    void clear();

    CBuffer* next;        // successor, owned; NULL at the end of the chain
    unsigned char* data;  // this node's chunk (malloc), owned; NULL while empty
    int length;           // bytes in data; 0 while empty
};

}  // namespace zelkcrypt
}  // namespace zelk
