/*
 * Checks the shared ViewCamera state and the vector helpers of the display code against numbers
 * worked by hand. The calls that set viewport, field of view and camera write into ViewCamera, and
 * the tests read the projection, scales and kept values back from it. Because that state is
 * global, the fixture resets it before and after each test. Matrices are sixteen floats applied to
 * row vectors, so the translation sits in elements 12 to 14.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "display/display.h"
#include "display_test_util.h"

namespace kv {
namespace {

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dtest::ResetDisplayState();
    ResetViewCamera();
  }
  void TearDown() override {
    dtest::ResetDisplayState();
    ResetViewCamera();
  }
};

TEST_F(CameraTest, StartValuesGiveTheWorkedProjection) {
  const float* m = ViewCamera.projection;
  EXPECT_NEAR(m[0], 2.0f, 1e-5);
  EXPECT_NEAR(m[5], 2.6666667f, 1e-5);
  // These depth terms match a near plane of 1 and a far plane of 2000: far / (far - near) here and
  // -near * far / (far - near) in element 14.
  EXPECT_NEAR(m[10], 2000.0f / 1999.0f, 1e-6);
  EXPECT_FLOAT_EQ(m[11], 1.0f);
  EXPECT_NEAR(m[14], -2000.0f / 1999.0f, 1e-6);
  for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15}) EXPECT_EQ(m[i], 0.0f) << i;
}

TEST_F(CameraTest, ViewportSetsOriginScalesAndClearsThePage) {
  ASSERT_EQ(DXGLcreateSurf(kPageSurface0, 800, 600, kSurfDib), 1);
  ASSERT_EQ(DXGLfillRect(kPageSurface0, nullptr, 0xffffffffu), 1);
  ASSERT_EQ(DXGLsetViewport(0.25f, 0, 0.75f, 1, 2000), 1);
  EXPECT_EQ(ViewCamera.viewport[0], 200);
  EXPECT_EQ(ViewCamera.viewport[1], 0);
  // Elements 2 and 3 are the right and bottom edges, not sizes: 0.75 * 800 = 600. The width is 600
  // - 200 = 400, hence scale_x = 400 / 800 = 0.5.
  EXPECT_EQ(ViewCamera.viewport[2], 600);
  EXPECT_EQ(ViewCamera.viewport[3], 600);
  EXPECT_EQ(ViewCamera.origin[0], 200);
  EXPECT_EQ(ViewCamera.origin[1], 0);
  EXPECT_FLOAT_EQ(ViewCamera.scale_x, 0.5f);
  EXPECT_NEAR(ViewCamera.scale_y, 1.0f, 1e-6);
  EXPECT_EQ(dtest::PixelAt(kPageSurface0, 400, 300), 0u);
  // The projection follows the viewport's aspect: 400 x 600.
  EXPECT_NEAR(ViewCamera.projection[5], 2.0f * 400 / 600, 1e-5);
  // A viewport without height does not divide by zero.
  DXGLapplyViewport(0, 0.5f, 1, 0.5f, 100);
  EXPECT_TRUE(std::isfinite(ViewCamera.projection[5]));
}

TEST_F(CameraTest, FovAndCameraAreKept) {
  DXGLsetFov(0.25f);
  EXPECT_NEAR(ViewCamera.projection[0], 4.0f, 1e-4);  // 1 / tan(atan 0.25)
  const float pos[3] = {1, 2, 3}, ang[3] = {0.5f, 0.25f, 0};
  DXGLsetCamera(pos, 20.0f, ang);
  EXPECT_EQ(ViewCamera.position[2], 3.0f);
  EXPECT_EQ(ViewCamera.angles[0], 0.5f);
  EXPECT_EQ(ViewCamera.distance, 20.0f);
}

TEST_F(CameraTest, VectorOperations) {
  float m[16];
  ZeroMatrix(m);
  m[0] = 2;
  m[5] = 3;
  m[10] = 4;
  m[15] = 1;
  m[12] = 10;  // translation row
  const float v[4] = {1, 1, 1, 1};
  float out[4];
  TransformVector4(out, v, m);
  // 1 * 2 from the diagonal plus 1 * 10 from the translation row, which counts because w is 1.
  EXPECT_FLOAT_EQ(out[0], 12);
  EXPECT_FLOAT_EQ(out[1], 3);
  EXPECT_FLOAT_EQ(out[2], 4);
  EXPECT_FLOAT_EQ(out[3], 1);
  TransformNormalizeVector4(out, v, m);
  // The length takes in all four components, w included.
  float len = std::sqrt(12.f * 12 + 9 + 16 + 1);
  EXPECT_FLOAT_EQ(out[0], 12 / len);
  const float zero[4] = {0, 0, 0, 0};
  TransformNormalizeVector4(out, zero, m);
  // A zero vector has no length to divide by; the result must be 0 and not NaN.
  EXPECT_EQ(out[0], 0.0f);
  // Yaw of a quarter turn takes +x to -z (left-handed, row vectors).
  const float yaw[3] = {0, static_cast<float>(M_PI / 2), 0};
  float r[16];
  RotationMatrixFromAngles(r, yaw);
  const float x[4] = {1, 0, 0, 0};
  TransformVector4(out, x, r);
  EXPECT_NEAR(out[0], 0, 1e-6);
  EXPECT_NEAR(out[2], -1, 1e-6);
  // Pitch of a quarter turn takes +y to +z.
  const float pitch[3] = {static_cast<float>(M_PI / 2), 0, 0};
  RotationMatrixFromAngles(r, pitch);
  const float y[4] = {0, 1, 0, 0};
  TransformVector4(out, y, r);
  EXPECT_NEAR(out[2], 1, 1e-6);
}

}  // namespace
}  // namespace kv
