// Records a run of a built-in scene and writes it as one self-contained HTML
// page that replays it in a browser (three.js embedded, no network needed).
#ifndef MINIZEL_EXAMPLES_REPLAY_H
#define MINIZEL_EXAMPLES_REPLAY_H

#include <cstdint>
#include <string>
#include <vector>

#include "scenes.h"

namespace zelscenes {

class Replay {
 public:
  // Bytes one body adds to each recorded frame before encoding: position and
  // quaternion as float32 (28) and its island number as uint16 (2).
  static constexpr size_t kBodyFrameBytes = 7 * 4 + 2;
  // Pages stay below about this size: longer runs of many bodies keep every
  // k-th step and the player steps through them at the recorded rate.
  static constexpr size_t kPageBudget = 60u << 20;
  // Of that, the contact markers may take this much before encoding; busier
  // runs show an even selection of each frame's contacts.
  static constexpr size_t kContactBudget = 15u << 20;

  // `planned_steps` of `dt` seconds will follow; frame 0 is the state now.
  // The scene's contacts are recorded from now on (it keeps a pointer to
  // this recorder's list until the recorder goes).
  Replay(Scene &scene, const std::string &title, double dt, long planned_steps);
  ~Replay();
  Replay(const Replay &) = delete;
  Replay &operator=(const Replay &) = delete;

  // Geoms without a body in `space` (and the spaces inside it) are drawn
  // where they are now; a plane facing up becomes the ground. Nullable: space.
  void addStaticGeoms(dSpaceID space);

  // Call after every step; keeps the steps the frame stride selects.
  void afterStep(const Scene &scene, long step_index);

  // Writes the page through a temporary file renamed into place, so a failed
  // write leaves no partial page. On failure returns false and says why.
  bool write(const std::string &path, std::string *error) const;

  long frames() const { return static_cast<long>(times_.size()); }
  long stride() const { return stride_; }

 private:
  void capture(const Scene &scene, double time);

  std::string title_;
  double dt_;
  Scene *scene_;
  long stride_ = 1;
  size_t contact_cap_ = 1;  // contact markers kept a frame
  std::string bodies_json_;      // each body's shapes, relative to the body
  std::string statics_;          // shapes without a body, in the world
  std::vector<float> poses_;     // frames x bodies x 7
  std::vector<uint16_t> islands_;
  std::vector<float> anchors_;   // frames x joints x 6
  std::vector<float> contacts_;  // 7 per contact
  std::vector<uint32_t> contact_start_{0};
  std::vector<double> times_;
  std::vector<dContactPoint> step_contacts_;  // what the scene's last collide() found
  size_t bodies_ = 0, joints_ = 0;
  bool has_plane_ = false;
  double plane_z_ = 0;
};

}  // namespace zelscenes

#endif  // MINIZEL_EXAMPLES_REPLAY_H
