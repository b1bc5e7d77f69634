// The view camera of the particle view: viewport, field of view, planes,
// projection and the small vector operations the projection uses.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "display/display.h"

namespace kv {

// Shared state that the setters below write and the projection is derived from. A change to the
// viewport, field of view or planes has to be followed by Rebuild, or the stored projection goes
// stale; position, distance and angles do not enter it.
ViewCameraState ViewCamera;

namespace {

// field_of_view is the half-width of the view at the near plane, not an angle: 0.5 at near plane 1
// gives a horizontal factor of 1 / 0.5 = 2.
void Rebuild() {
  PerspectiveMatrix(ViewCamera.projection, ViewCamera.near_plane, ViewCamera.far_plane,
                    2.0f * std::atan(ViewCamera.field_of_view / ViewCamera.near_plane));
}

// Gives the camera its start values during static initialisation; ViewCamera is defined above it,
// so it is constructed first.
struct CameraInit {
  CameraInit() { ResetViewCamera(); }
} g_camera_init;

}  // namespace

void ResetViewCamera() {
  ViewCamera = ViewCameraState{};
  ViewCamera.field_of_view = 0.5f;
  ViewCamera.near_plane = 1.0f;
  ViewCamera.far_plane = 2000.0f;
  ViewCamera.screen_width = 800;
  ViewCamera.screen_height = 600;
  ViewCamera.viewport[2] = 800;
  ViewCamera.viewport[3] = 600;
  ViewCamera.viewport_fractions[2] = 1.0f;
  ViewCamera.viewport_fractions[3] = 1.0f;
  ViewCamera.scale_x = 1.0f;
  ViewCamera.scale_y = 1.0f;
  // Elements 0, 5, 10 and 15 are the diagonal, which makes the cleared matrix the identity.
  for (int i = 0; i < 4; ++i) ViewCamera.view[i * 5] = 1.0f;
  // Comes last because it reads the viewport and planes set above.
  Rebuild();
}

void ZeroMatrix(float* m) { std::memset(m, 0, 16 * sizeof(float)); }

// Besides its arguments this reads the current viewport for the aspect ratio: with c = 2 and 800 x
// 600, out[5] is 2 / 600 * 800, about 2.67.
float* PerspectiveMatrix(float* out, float near_plane, float far_plane, float angle) {
  ZeroMatrix(out);
  float c = std::cos(angle / 2) / std::sin(angle / 2);
  float q = far_plane / (far_plane - near_plane);
  // Widened to 64 bits so that the difference of two int32 edges cannot overflow.
  int64_t vw = static_cast<int64_t>(ViewCamera.viewport[2]) - ViewCamera.viewport[0];
  int64_t vh = static_cast<int64_t>(ViewCamera.viewport[3]) - ViewCamera.viewport[1];
  out[0] = c;
  // A viewport without height keeps the horizontal factor rather than
  // dividing by zero.
  out[5] = vh != 0 ? (c / static_cast<float>(vh)) * static_cast<float>(vw) : c;
  // With w taken from z by out[11], depth after the divide runs from 0 at the near plane to 1 at
  // the far plane.
  out[10] = q;
  out[11] = 1.0f;
  out[14] = -q * near_plane;
  return out;
}

int DXGLapplyViewport(float f0, float f1, float f2, float f3, float far_plane) {
  ViewCamera.viewport_fractions[0] = f0;
  ViewCamera.viewport_fractions[1] = f1;
  ViewCamera.viewport_fractions[2] = f2;
  ViewCamera.viewport_fractions[3] = f3;
  // The fractions are edges, not sizes, and the casts truncate: 0.25, 0, 0.75, 1 gives 200, 0,
  // 600, 600.
  ViewCamera.viewport[0] = static_cast<int32_t>(800.0f * f0);
  ViewCamera.viewport[1] = static_cast<int32_t>(600.0f * f1);
  ViewCamera.viewport[2] = static_cast<int32_t>(800.0f * f2);
  ViewCamera.viewport[3] = static_cast<int32_t>(600.0f * f3);
  ViewCamera.far_plane = far_plane;
  Rebuild();
  return 1;
}

// Unlike DXGLapplyViewport alone, this also fills the page surface and updates origin and scale.
int DXGLsetViewport(float f0, float f1, float f2, float f3, float far_plane) {
  DXGLapplyViewport(f0, f1, f2, f3, far_plane);
  DXGLfillRect(kPageSurface0, nullptr, 0);
  ViewCamera.origin[0] = ViewCamera.viewport[0];
  ViewCamera.origin[1] = ViewCamera.viewport[1];
  int64_t vw = static_cast<int64_t>(ViewCamera.viewport[2]) - ViewCamera.viewport[0];
  int64_t vh = static_cast<int64_t>(ViewCamera.viewport[3]) - ViewCamera.viewport[1];
  // The factors are 1/800 and 1/600, so a viewport 400 pixels wide gives 0.5.
  ViewCamera.scale_x = static_cast<float>(vw) * 0.00125f;
  ViewCamera.scale_y = static_cast<float>(vh) * 0.0016666667f;
  return 1;
}

int DXGLsetFov(float value) {
  ViewCamera.field_of_view = value;
  Rebuild();
  return 1;
}

int DXGLapplyCamera(const float position[4], float distance, const float angles[4]) {
  // Copied through locals: the arguments may be the camera's own arrays.
  float p[4], a[4];
  std::memcpy(p, position, sizeof p);
  std::memcpy(a, angles, sizeof a);
  std::memcpy(ViewCamera.position, p, sizeof p);
  std::memcpy(ViewCamera.angles, a, sizeof a);
  ViewCamera.distance = distance;
  return 1;
}

// Takes three components where DXGLapplyCamera reads four, so it passes the camera's own arrays,
// whose fourth elements keep their values.
int DXGLsetCamera(const float position[3], float distance, const float angles[3]) {
  for (int i = 0; i < 3; ++i) {
    ViewCamera.position[i] = position[i];
    ViewCamera.angles[i] = angles[i];
  }
  ViewCamera.distance = distance;
  return DXGLapplyCamera(ViewCamera.position, ViewCamera.distance, ViewCamera.angles);
}

// Angles are in radians, and zero angles give the identity. A yaw of a quarter turn takes +z to
// +x.
float* RotationMatrixFromAngles(float* out, const float* angles) {
  // Left-handed yaw (y), pitch (x), roll (z): M = Rz(roll) * Rx(pitch) * Ry(yaw)
  // for row vectors.
  float yaw = angles[1], pitch = angles[0], roll = angles[2];
  float sy = std::sin(yaw), cy = std::cos(yaw);
  float sp = std::sin(pitch), cp = std::cos(pitch);
  float sr = std::sin(roll), cr = std::cos(roll);
  out[0] = cr * cy + sr * sp * sy;
  out[1] = sr * cp;
  out[2] = sr * sp * cy - cr * sy;
  out[3] = 0;
  out[4] = cr * sp * sy - sr * cy;
  out[5] = cr * cp;
  out[6] = sr * sy + cr * sp * cy;
  out[7] = 0;
  out[8] = cp * sy;
  out[9] = -sp;
  out[10] = cp * cy;
  out[11] = 0;
  out[12] = out[13] = out[14] = 0;
  out[15] = 1;
  return out;
}

}  // namespace kv
