// The interface that supplies a camera record's pose, one table of six
// operations in a fixed order. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

struct CameraRecord;
struct CameraController;

struct CameraControllerOps {
  // Back to the base table, owner cleared (controllers are static objects:
  // the free flag never returns storage).
  void (*destroy)(CameraController* self, uint32_t free_flag);
  void (*attach)(CameraController* self, CameraRecord* camera, float fov);
  void (*detach)(CameraController* self);
  void (*detach_again)(CameraController* self);
  void (*attach_again)(CameraController* self, CameraRecord* camera, float fov);
  // Sets the pose and fov; sets *prev_given (preset 0) with prev_transform.
  void (*get_pose)(CameraController* self, Mat34* transform, float* fov, uint8_t* prev_given, Mat34* prev_transform);
};

struct CameraController {
  const CameraControllerOps* ops;
  CameraRecord* owner;  // the record it is attached to, or null
};
