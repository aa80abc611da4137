// miniZEL internal: the growable array.
//
// A record of three words (size, capacity, data) with the element size passed
// to each operation, plus a typed wrapper. A "local" array points at a fixed
// buffer placed right after the record and can never grow. Growth goes to the
// next power of two; shrinking never gives storage back, so an array reused
// every step stops allocating once it has seen its largest size.
//
// Growth can be refused by the allocator: setSize and push then answer false
// and leave the array exactly as it was, so callers must check them whenever
// the size grows.
#ifndef MINIZEL_SRC_ARRAY_H
#define MINIZEL_SRC_ARRAY_H

#include "core/common.h"

struct dArrayBase {
  int m_size;
  int m_capacity;
  void *m_data;

  void constructor() {
    m_size = 0;
    m_capacity = 0;
    m_data = nullptr;
  }
  // Make this a local array over `capacity` elements of fixed storage that
  // directly follows the record.
  void constructLocalArray(int capacity) {
    m_size = 0;
    m_capacity = capacity;
    m_data = reinterpret_cast<char *>(this) + sizeof(dArrayBase);
  }
  bool isLocal() const {
    return m_data == reinterpret_cast<const char *>(this) + sizeof(dArrayBase);
  }

  // False (array unchanged) when the storage cannot grow to `size`.
  bool setSize(int size, int sizeofT);
  void freeAll(int sizeofT);
};

template <typename T>
class dArray : private dArrayBase {
 public:
  dArray() { constructor(); }
  ~dArray() { freeAll(sizeof(T)); }
  dArray(const dArray &) = delete;
  dArray &operator=(const dArray &) = delete;

  int size() const { return m_size; }
  int capacity() const { return m_capacity; }
  T *data() { return static_cast<T *>(m_data); }
  const T *data() const { return static_cast<const T *>(m_data); }
  T &operator[](int i) { return data()[i]; }
  const T &operator[](int i) const { return data()[i]; }

  [[nodiscard]] bool setSize(int size) { return dArrayBase::setSize(size, sizeof(T)); }
  // Shrinking never allocates and cannot fail.
  void shrink(int size) {
    if (size >= 0 && size < m_size) m_size = size;
  }
  [[nodiscard]] bool push(const T &item) {
    const int n = m_size;
    if (!setSize(n + 1)) return false;
    data()[n] = item;
    return true;
  }
  void clear() { m_size = 0; }
  void release() {
    freeAll(sizeof(T));
    constructor();
  }
};

// A growable array whose storage is `N` elements right after the record.
template <typename T, int N>
class dLocalArray {
 public:
  dLocalArray() { m_base.constructLocalArray(N); }
  int size() const { return m_base.m_size; }
  int capacity() const { return m_base.m_capacity; }
  T *data() { return static_cast<T *>(m_base.m_data); }
  T &operator[](int i) { return data()[i]; }
  [[nodiscard]] bool setSize(int size) { return m_base.setSize(size, sizeof(T)); }
  dArrayBase &base() { return m_base; }

 private:
  dArrayBase m_base;
  alignas(T) unsigned char m_storage[sizeof(T) * N];
};

#endif  // MINIZEL_SRC_ARRAY_H
