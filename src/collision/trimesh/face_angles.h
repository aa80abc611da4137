// miniZEL internal: compact storage of the dihedral angle at every triangle
// edge (three entries per triangle, edge order 0, 1, 2).
//
// Three encodings, picked when a mesh is preprocessed:
//   signed 8 bits    v = +-floor(|a| * 127/pi)       angle v * pi/127
//   unsigned 8 bits  v = 0 concave, 1 flat,          angle (v - 1) * pi/254
//                    else floor(a * 254/pi) + 1, at most 255
//   signed 16 bits   v = +-floor(|a| * 32767/pi)     angle v * pi/32767
// The unsigned form keeps no angle for concave edges, only the kind.
#ifndef MINIZEL_SRC_COLLISION_TRIMESH_FACE_ANGLES_H
#define MINIZEL_SRC_COLLISION_TRIMESH_FACE_ANGLES_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "core/common.h"

namespace zel {
namespace mesh {

class IFaceAngleStorageControl {
 public:
  virtual void DisposeStorage() = 0;
  virtual bool StoresNegativeAngles() const = 0;
  virtual void StoreAngle(int triangle, int edge, dScalar angle) = 0;
  virtual ~IFaceAngleStorageControl() {}
};

class IFaceAngleStorageView {
 public:
  // Writes the angle and returns its kind (dFaceAngleConcave, ...Flat, ...Convex).
  virtual int LoadAngle(dScalar &angle, int triangle, int edge) const = 0;

 protected:
  ~IFaceAngleStorageView() {}
};

template <typename Element, int PositiveOnly>
struct FaceAngleStorageCodec;

// Signed 8 bits: steps of pi/127.
template <>
struct FaceAngleStorageCodec<unsigned char, 0> {
  typedef unsigned char Element;
  static constexpr bool kNegative = true;
  static Element encode(dScalar a) {
    if (!(a == a)) return 0;
    const dScalar n = std::floor(std::fmin(std::fabs(a) * 40.425354f, 127.0f));
    const int v = a < 0 ? -static_cast<int>(n) : static_cast<int>(n);
    return static_cast<Element>(static_cast<int8_t>(v));
  }
  static int decode(Element e, dScalar &a) {
    const int v = static_cast<int8_t>(e);
    a = static_cast<dScalar>(v) * 0.02473695f;
    return v < 0 ? dFaceAngleConcave : (v == 0 ? dFaceAngleFlat : dFaceAngleConvex);
  }
};

// Unsigned 8 bits: concave edges keep only their kind.
template <>
struct FaceAngleStorageCodec<unsigned char, 1> {
  typedef unsigned char Element;
  static constexpr bool kNegative = false;
  static Element encode(dScalar a) {
    if (!(a >= 0)) return 0;  // negative or not a number
    const dScalar n = std::floor(std::fmin(a * 80.85071f, 254.0f));
    return n < 254 ? static_cast<Element>(static_cast<int>(n) + 1) : 255;
  }
  static int decode(Element e, dScalar &a) {
    if (e == 0) {
      a = 0;
      return dFaceAngleConcave;
    }
    if (e == 1) {
      a = 0;
      return dFaceAngleFlat;
    }
    a = static_cast<dScalar>(e - 1) * 0.012368475f;
    return dFaceAngleConvex;
  }
};

// Signed 16 bits: steps of pi/32767.
template <>
struct FaceAngleStorageCodec<unsigned short, 0> {
  typedef unsigned short Element;
  static constexpr bool kNegative = true;
  static Element encode(dScalar a) {
    if (!(a == a)) return 0;
    const dScalar n = std::floor(std::fmin(std::fabs(a) * 10430.06f, 32767.0f));
    const int v = a < 0 ? -static_cast<int>(n) : static_cast<int>(n);
    return static_cast<Element>(static_cast<int16_t>(v));
  }
  static int decode(Element e, dScalar &a) {
    const int v = static_cast<int16_t>(e);
    a = static_cast<dScalar>(v) * 0.00009587673f;
    return v < 0 ? dFaceAngleConcave : (v == 0 ? dFaceAngleFlat : dFaceAngleConvex);
  }
};

// One allocation: this header followed by 3 * triangle count elements.
template <class Codec>
class FaceAnglesWrapper final : public IFaceAngleStorageControl, public IFaceAngleStorageView {
 public:
  typedef typename Codec::Element Element;

  // Null when memory runs out or the size would not fit the allocator's size.
  static FaceAnglesWrapper *create(int triangleCount) {
    const size_t header = dAlign16(sizeof(FaceAnglesWrapper));
    const size_t maxCount = (std::numeric_limits<uint32_t>::max() - header) / (3 * sizeof(Element));
    if (triangleCount < 0 || static_cast<size_t>(triangleCount) > maxCount) return nullptr;
    const size_t bytes = header + 3 * sizeof(Element) * static_cast<size_t>(triangleCount);
    void *mem = dAlloc(static_cast<uint32_t>(bytes));
    if (mem == nullptr) return nullptr;
    return new (mem) FaceAnglesWrapper(triangleCount, bytes);
  }

  void DisposeStorage() override {
    const size_t bytes = m_bytes;
    this->~FaceAnglesWrapper();
    dFree(this, static_cast<uint32_t>(bytes));
  }
  bool StoresNegativeAngles() const override { return Codec::kNegative; }
  void StoreAngle(int triangle, int edge, dScalar angle) override {
    values()[3 * static_cast<size_t>(triangle) + edge] = Codec::encode(angle);
  }
  int LoadAngle(dScalar &angle, int triangle, int edge) const override {
    return Codec::decode(values()[3 * static_cast<size_t>(triangle) + edge], angle);
  }

 private:
  FaceAnglesWrapper(int triangleCount, size_t bytes) : m_bytes(bytes) {
    Element *v = values();
    for (size_t i = 0; i < 3 * static_cast<size_t>(triangleCount); ++i) v[i] = 0;
  }
  Element *values() {
    return reinterpret_cast<Element *>(reinterpret_cast<char *>(this) +
                                       dAlign16(sizeof(FaceAnglesWrapper)));
  }
  const Element *values() const {
    return reinterpret_cast<const Element *>(reinterpret_cast<const char *>(this) +
                                             dAlign16(sizeof(FaceAnglesWrapper)));
  }

  size_t m_bytes;
};

}  // namespace mesh
}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_TRIMESH_FACE_ANGLES_H
