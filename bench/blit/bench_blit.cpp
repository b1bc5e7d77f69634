// Blit routines and draw effects against memcpy, pixman and libyuv on
// 800 x 600 frames. Besides the
// benchmark table it prints "ratio NAME OURS_MS REFERENCE_MS RATIO" for
// each workload (milliseconds a frame), both sides measured in this run.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <libyuv/planar_functions.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "objects/objects.h"
#include "render/pixel_rule.h"
#include "render/render.h"

namespace {

using kv::BlitRect;

// Full-screen buffers are kW x kH with no padding between rows, so pixel (x, y) is at index y * kW
// + x and a row is kW * 4 = 3200 bytes.
constexpr int kW = 800, kH = 600;
constexpr int kSmall = 24, kSmallCount = 2000;
constexpr int kTextW = 1600, kTextH = 400;
constexpr uint32_t kTextKey = 0xff00ff00u;

// One picture seen from two sides: our blits reach px through Lock, while pixman works through
// image on the same memory. The image borrows the pixels and does not own them, so px must not be
// resized while image is in use.
struct Buffer {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  pixman_image_t* image = nullptr;
  // Fills the picture with zeros. The image is created after assign because assign can move the
  // storage that the image points to.
  void Make(int width, int height, pixman_format_code_t fmt = PIXMAN_a8r8g8b8) {
    w = width;
    h = height;
    px.assign(static_cast<size_t>(w) * h, 0);
    image = pixman_image_create_bits(fmt, w, h, px.data(), w * 4);
  }
};

// The values are both indexes into g_buf and the surface numbers handed to the blits. kSurfCount
// must stay last, since it sizes the array and bounds Lock.
enum Surf {
  kScreen,
  kBackground,
  kStand,
  kStandPremul,
  kHalf,
  kSprite,
  kAlphaPic,        // full screen, per-pixel alpha
  kAlphaPicPremul,  // the same, premultiplied for pixman
  kMaskPic,         // mask colours of the mask effects
  kGlyphs,          // twelve 24 x 32 glyph cells with soft edges
  kGlyphsPremul,
  kBlurOut,         // libyuv's blur target
  kText,            // a keyed text layer at double size
  kTextPremul,
  kStamp,  // 32 x 32 with soft alpha edges
  kStampPremul,
  kSurfCount
};
Buffer g_buf[kSurfCount];

// The callback by which the blits turn a surface number into pixels. It returns 0 for a number
// outside g_buf and leaves out untouched. The pitch is in bytes: 3200 for kBackground.
int Lock(int32_t n, kv::BlitSurface* out) {
  if (n < 0 || n >= kSurfCount) return 0;
  Buffer& b = g_buf[n];
  out->pixels = reinterpret_cast<uint8_t*>(b.px.data());
  out->pitch = b.w * 4;
  out->width = b.w;
  out->height = b.h;
  return 1;
}

struct SmallDraw {
  int x, y;
};
// Top-left corners drawn once in Setup and read by both E_Ours and E_PixmanOver, so the two sides
// cover the same pixels.
std::vector<SmallDraw> g_small;
constexpr int kGlyphW = 24, kGlyphH = 32, kFields = 200;
std::vector<SmallDraw> g_fields;

// Builds the pictures used by both sides and has to run before the other set-up functions, which
// read these pixels or keep pointers to them. The seed is fixed, so each run measures the same
// content; adding or removing a draw changes everything drawn after it.
void Setup() {
  std::mt19937 rng(42);
  g_buf[kScreen].Make(kW, kH);
  g_buf[kBackground].Make(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      g_buf[kBackground].px[y * kW + x] = 0xff000000u | ((x * 255 / kW) << 16) |
                                          ((y * 255 / kH) << 8) | ((x ^ y) & 255);
  // Stand picture: an opaque figure with soft edges, clear around it.
  g_buf[kStand].Make(400, 600);
  g_buf[kStandPremul].Make(400, 600);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 400; ++x) {
      // An ellipse with half-axes 170 and 300 around (200, 330). Alpha is 255 inside r = 0.9, 0
      // beyond 1.0, and falls in a line between: r = 0.95 gives 0.05 * 10 * 255, cut to 127.
      double dx = (x - 200) / 170.0, dy = (y - 330) / 300.0;
      double r = std::sqrt(dx * dx + dy * dy);
      int a = r < 0.9 ? 255 : (r > 1.0 ? 0 : static_cast<int>((1.0 - r) * 10 * 255));
      uint32_t c = rng() & 0x00ffffff;
      g_buf[kStand].px[y * 400 + x] = (static_cast<uint32_t>(a) << 24) | c;
      uint32_t pm = static_cast<uint32_t>(a) << 24;
      // pixman's OVER expects colours already multiplied by alpha. Each channel is scaled and
      // truncated: 200 at alpha 127 becomes 25400 / 255 = 99. Where alpha is 0 the whole pixel
      // becomes 0, though kStand keeps its random colour there.
      for (int k = 0; k < 3; ++k) pm |= (((c >> (8 * k)) & 255) * a / 255) << (8 * k);
      g_buf[kStandPremul].px[y * 400 + x] = pm;
    }
  g_buf[kHalf].Make(400, 300);
  for (uint32_t& p : g_buf[kHalf].px) p = rng() | 0xff000000u;
  // Sprite: keyed corners (the key is magenta with alpha 0).
  g_buf[kSprite].Make(kSmall, kSmall);
  for (int y = 0; y < kSmall; ++y)
    for (int x = 0; x < kSmall; ++x) {
      // Pixels farther than the square root of 120 from (12, 12) get the key that E_Ours passes;
      // (0, 0) has 144 + 144 = 288 and is keyed. Inner pixels have alpha 255, so a random colour
      // can never equal the key, whose alpha is 0.
      bool corner = (x - 12) * (x - 12) + (y - 12) * (y - 12) > 120;
      g_buf[kSprite].px[y * kSmall + x] = corner ? 0x00ff00ffu : (rng() | 0xff000000u);
    }
  g_buf[kAlphaPic].Make(kW, kH);
  g_buf[kAlphaPicPremul].Make(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The alpha ramp wraps instead of stopping at 255: x = 170, y = 2 gives 512 / 2 = 256, which
      // becomes 0. Each row so passes through clear, partial and opaque pixels several times.
      uint32_t a = static_cast<uint32_t>((x * 3 + y) / 2) & 255;
      uint32_t c = rng() & 0x00ffffff;
      g_buf[kAlphaPic].px[y * kW + x] = (a << 24) | c;
      uint32_t pm = a << 24;
      for (int k = 0; k < 3; ++k) pm |= (((c >> (8 * k)) & 255) * a / 255) << (8 * k);
      g_buf[kAlphaPicPremul].px[y * kW + x] = pm;
    }
  // Mask colours: smooth ramps, as a rule image is.
  g_buf[kMaskPic].Make(kW, kH);
  // Blue follows the diagonal, green the columns and red the rows, so different channel weights
  // give different masks. Only blue wraps, from x + y = 1280 on; green and red stop at 199. The
  // alpha byte stays 0.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      g_buf[kMaskPic].px[y * kW + x] = static_cast<uint32_t>(((x + y) / 5) & 255) |
                                       (static_cast<uint32_t>((x / 4) & 255) << 8) |
                                       (static_cast<uint32_t>((y / 3) & 255) << 16);
  g_buf[kGlyphs].Make(kGlyphW * 12, kGlyphH);
  g_buf[kGlyphsPremul].Make(kGlyphW * 12, kGlyphH);
  for (int y = 0; y < kGlyphH; ++y)
    for (int x = 0; x < kGlyphW * 12; ++x) {
      // Coordinates are taken relative to the centre of the cell, so all twelve cells hold the
      // same disc and the choice of digit does not change the amount of blending.
      int cx = x % kGlyphW - kGlyphW / 2, cy = y - kGlyphH / 2;
      int d = cx * cx + cy * cy;
      // The edge fades with the squared distance: d = 100 gives (120 - 100) * 4 = 80, and d = 120
      // gives 0.
      uint32_t a = d < 60 ? 255u : (d > 120 ? 0u : static_cast<uint32_t>((120 - d) * 4));
      g_buf[kGlyphs].px[y * kGlyphW * 12 + x] = (a << 24) | 0x00ffffffu;
      // The glyphs are white, so each premultiplied channel equals alpha and one multiplication
      // fills all four bytes: 80 (0x50) becomes 0x50505050.
      g_buf[kGlyphsPremul].px[y * kGlyphW * 12 + x] = a * 0x01010101u;
    }
  g_buf[kBlurOut].Make(kW, kH);
  // The ranges leave room for eight glyphs: x is at most 607 and 607 + 192 = 799, y at most 567
  // and 567 + 32 = 599. No field is clipped on either side.
  for (int i = 0; i < kFields; ++i)
    g_fields.push_back({static_cast<int>(rng() % (kW - 8 * kGlyphW)),
                        static_cast<int>(rng() % (kH - kGlyphH))});
  // Text layer at double size: keyed cells (opaque green) with strokes
  // of text colour; the reference gets the same picture premultiplied.
  g_buf[kText].Make(kTextW, kTextH);
  g_buf[kTextPremul].Make(kTextW, kTextH);
  for (int y = 0; y < kTextH; ++y)
    for (int x = 0; x < kTextW; ++x) {
      // The random draw is made only where the stripe test fails, so changing the stripes also
      // shifts the positions drawn for g_small below.
      bool ink = ((x / 3 + y / 5) % 4 == 0) || (rng() % 7 == 0);
      g_buf[kText].px[y * kTextW + x] = ink ? 0xffe0e0f0u : kTextKey;
      // Ink has alpha 255 and is the same when premultiplied. A keyed cell is opaque green for our
      // side, which drops it by key, and becomes 0 for pixman, which has no key and needs it
      // transparent.
      g_buf[kTextPremul].px[y * kTextW + x] = ink ? 0xffe0e0f0u : 0;
    }
  // A corner is at most (775, 575), so each 24 x 24 sprite lies wholly on the screen.
  for (int i = 0; i < kSmallCount; ++i)
    g_small.push_back({static_cast<int>(rng() % (kW - kSmall)),
                       static_cast<int>(rng() % (kH - kSmall))});
  // The blits are given only surface numbers; this call ties those numbers to g_buf.
  kv::SetBlitSurfaceLocker(Lock);
}

const int32_t kZero[4] = {0, 0, 0, 0};
// Rectangles are left, top, right, bottom, with right and bottom exclusive.
const BlitRect kScreenClip{0, 0, kW, kH};

// Calls one slot of the blit table with the screen as target and the whole source picture as
// source clip. The draw object is not an argument: callers set kv::CurrentDrawObject first.
int Draw(int slot, const BlitRect& tr, int src, const BlitRect& sr, uint32_t key = 0xffffff) {
  BlitRect sclip{0, 0, g_buf[src].w, g_buf[src].h};
  return kv::BlitTableRef[slot](kScreen, &tr, &kScreenClip, kZero, src, &sr, &sclip, kZero, 0, 0,
                                0, nullptr, kZero, 0, key);
}

// Copies the default record and changes only the blending fields. The two DrawMode values differ
// in a single bit, 0x2, which is set for pictures drawn as opaque.
kv::ObjectRecord Object(int mode, int alpha, bool opaque) {
  kv::ObjectRecord o = kv::DefaultDrawRecord;
  o.BlendMode = mode;
  o.Alpha = alpha;
  o.DrawMode = opaque ? 0x10003u : 0x10001u;
  return o;
}

kv::ObjectRecord g_standObject = Object(0, 255, false);
kv::ObjectRecord g_fadeObject = Object(1, 128, true);
pixman_image_t* g_halfMask = nullptr;
pixman_image_t* g_zoomSource = nullptr;
pixman_image_t* g_mirrorSource = nullptr;
pixman_image_t* g_textSource = nullptr;

// Runs after Setup, as the images below keep pointers into g_buf. Transforms and filters belong to
// an image, so the zoomed and mirrored views get images of their own; setting the mirror on the
// kBackground image would also turn A_PixmanSrc and the other users of it around.
void SetupPixman() {
  // pixman colours have 16 bits a channel; 0x8080 is 128 * 257, the same share as 128 of 255, to
  // match the object alpha of g_fadeObject.
  pixman_color_t half{0x8080, 0x8080, 0x8080, 0x8080};
  g_halfMask = pixman_image_create_solid_fill(&half);
  pixman_transform_t zoom, mirror;
  // A pixman transform leads from target to source, so a scale of 0.5 enlarges twice: target
  // column 799 has its centre at 799.5, reads 399.75 and takes source column 399.
  pixman_transform_init_scale(&zoom, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
  pixman_transform_init_identity(&mirror);
  // Source x = 800 - x. The centre of column 0, at 0.5, reads 799.5 in column 799, and the last
  // column reads column 0; without the offset all reads would fall left of the picture.
  mirror.matrix[0][0] = -pixman_fixed_1;
  mirror.matrix[0][2] = pixman_int_to_fixed(kW);
  g_zoomSource = pixman_image_create_bits(PIXMAN_a8r8g8b8, 400, 300, g_buf[kHalf].px.data(),
                                          400 * 4);
  g_mirrorSource = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                            g_buf[kBackground].px.data(), kW * 4);
  pixman_image_set_transform(g_zoomSource, &zoom);
  pixman_image_set_filter(g_zoomSource, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_set_transform(g_mirrorSource, &mirror);
  pixman_image_set_filter(g_mirrorSource, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_transform_t halve;
  // The scale of 2 shrinks to half. The centre of target pixel 0 falls on 1.0, midway between
  // source pixels 0 and 1, so the bilinear filter averages a 2 x 2 block with equal weights.
  pixman_transform_init_scale(&halve, pixman_int_to_fixed(2), pixman_int_to_fixed(2));
  g_textSource = pixman_image_create_bits(PIXMAN_a8r8g8b8, kTextW, kTextH,
                                          g_buf[kTextPremul].px.data(), kTextW * 4);
  pixman_image_set_transform(g_textSource, &halve);
  pixman_image_set_filter(g_textSource, PIXMAN_FILTER_BILINEAR, nullptr, 0);
}

// Source and mask are read from their origin, and the target is always kScreen, the same memory
// our side draws to.
void Composite(pixman_op_t op, pixman_image_t* src, pixman_image_t* mask, int x, int y, int w,
               int h) {
  pixman_image_composite32(op, src, mask, g_buf[kScreen].image, 0, 0, 0, 0, x, y, w, h);
}

// One frame of each workload, ours and the reference.

// (a) full-screen opaque copy
void A_Ours() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  Draw(0, {0, 0, kW, kH}, kBackground, {0, 0, kW, kH});
}
// Besides being the reference of the opaque copy, this puts the plain background back on the
// screen before each workload is measured.
void A_Memcpy() {
  std::memcpy(g_buf[kScreen].px.data(), g_buf[kBackground].px.data(), size_t{kW} * kH * 4);
}
void A_PixmanSrc() { Composite(PIXMAN_OP_SRC, g_buf[kBackground].image, nullptr, 0, 0, kW, kH); }

// (b) three stand pictures with per-pixel alpha over the background
void B_Ours() {
  kv::CurrentDrawObject = &g_standObject;
  // The target gives only the corner, with right and bottom 0; the 400 x 600 size stands in the
  // source rectangle. The pictures start at 0, 200 and 400, so neighbours overlap by 200 columns
  // and the last ends at the screen edge.
  for (int i = 0; i < 3; ++i) Draw(2, {i * 200, 0, 0, 0}, kStand, {0, 0, 400, 600});
}
void B_PixmanOver() {
  for (int i = 0; i < 3; ++i)
    Composite(PIXMAN_OP_OVER, g_buf[kStandPremul].image, nullptr, i * 200, 0, 400, 600);
}

// (c) cross-fade at object alpha 128
void C_Ours() {
  kv::CurrentDrawObject = &g_fadeObject;
  Draw(6, {0, 0, kW, kH}, kBackground, {0, 0, kW, kH});
}
void C_PixmanOverMask() {
  Composite(PIXMAN_OP_OVER, g_buf[kBackground].image, g_halfMask, 0, 0, kW, kH);
}

// (d) a 2x zoomed picture and a mirrored one
void D_Ours() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  Draw(8, {0, 0, kW, kH}, kHalf, {0, 0, 400, 300});
  // A right edge below the left one asks for a mirrored read: from column 799 down to the
  // exclusive end -1, which is 800 columns.
  Draw(8, {0, 0, kW, kH}, kBackground, {kW - 1, 0, -1, kH});
}
// Both draws cover the full screen, as in D_Ours, so one frame here is two full passes.
void D_PixmanNearest() {
  Composite(PIXMAN_OP_SRC, g_zoomSource, nullptr, 0, 0, kW, kH);
  Composite(PIXMAN_OP_SRC, g_mirrorSource, nullptr, 0, 0, kW, kH);
}

// (e) 2000 small keyed blits
void E_Ours() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  for (const SmallDraw& d : g_small)
    Draw(1, {d.x, d.y, 0, 0}, kSprite, {0, 0, kSmall, kSmall}, 0x00ff00ffu);
}
void E_PixmanOver() {
  for (const SmallDraw& d : g_small)
    Composite(PIXMAN_OP_OVER, g_buf[kSprite].image, nullptr, d.x, d.y, kSmall, kSmall);
}

// ---------------------------------------------------------------------------
// Draw effects

int DrawEffect(int effect, const BlitRect& tr, int src, const BlitRect& sr, int32_t p0,
               int32_t* params) {
  // Effects live in the same table as the blits, from kEffectSlotBase on. Unlike Draw, this passes
  // on p0, which carries the mask surface in the mask workloads, and the effect's params array.
  // The current draw object must again be set beforehand.
  BlitRect sclip{0, 0, g_buf[src].w, g_buf[src].h};
  return kv::BlitTableRef[kv::kEffectSlotBase + effect](kScreen, &tr, &kScreenClip, kZero, src,
                                                          &sr, &sclip, kZero, p0, 0, 0, params,
                                                          kZero, 0, 0xffffff);
}

// Used as both target and source rectangle, so these effects run at one source pixel to one screen
// pixel.
const BlitRect kFull{0, 0, kW, kH};
pixman_image_t* g_fillSolid = nullptr;
pixman_image_t* g_maskA8[3] = {};  // mask values of p1 = 1, of 3/6/1, and of the window
// Holds the pixels of g_maskA8. The images only point into these vectors, so they must not be
// resized after SetupEffects.
std::vector<uint8_t> g_maskBytes[3];
pixman_image_t* g_rotNearest = nullptr;
pixman_image_t* g_rotBilinear = nullptr;
BlitRect g_rotTarget{}, g_rotBox{};
std::vector<int32_t> g_cumsum;

// (f) colour fill at alpha 128
int32_t g_fillParams[18] = {static_cast<int32_t>(0x80c08040u)};
void F_Ours() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  DrawEffect(0, kFull, kBackground, kFull, 0, g_fillParams);
}
void F_Pixman() { Composite(PIXMAN_OP_OVER, g_fillSolid, nullptr, 0, 0, kW, kH); }

// (g) sine wave on a per-pixel alpha picture
kv::ObjectRecord g_alphaObject = Object(0, 255, false);
int32_t g_sineParams[18] = {8, 0, 1024, 4, 0, 1024};
void G_Ours() {
  kv::CurrentDrawObject = &g_alphaObject;
  DrawEffect(1, kFull, kAlphaPic, kFull, 0, g_sineParams);
}
// Composites the same picture without the wave, so the ratio includes whatever bending the rows
// costs. The raster workload uses this reference as well.
void G_Pixman() {
  Composite(PIXMAN_OP_OVER, g_buf[kAlphaPicPremul].image, nullptr, 0, 0, kW, kH);
}

// (h) mask blends
int32_t g_maskParams[18] = {1, 0, 0, 0};
int32_t g_maskSatParams[18] = {3, 6, 1, 0};
int32_t g_maskWindowParams[18] = {1, 0, 0, 0, 64, 192, 256};
int32_t g_maskShiftParams[18] = {1, 0, 0, 0, 0, 0};
void H_Ours() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  DrawEffect(2, kFull, kBackground, kFull, kMaskPic, g_maskParams);
}
void H_OursSat() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  DrawEffect(2, kFull, kBackground, kFull, kMaskPic, g_maskSatParams);
}
void H_OursWindow() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  DrawEffect(34, kFull, kBackground, kFull, kMaskPic, g_maskWindowParams);
}
void H_OursShifted() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  DrawEffect(35, kFull, kBackground, kFull, kMaskPic, g_maskShiftParams);
}
// Also the reference for the window, shifted and displacement workloads, whose own work differs
// from a plain mask blend; their ratios compare with a common yardstick, not an equal picture.
void H_Pixman() { Composite(PIXMAN_OP_OVER, g_buf[kBackground].image, g_maskA8[0], 0, 0, kW, kH); }
void H_PixmanSat() {
  Composite(PIXMAN_OP_OVER, g_buf[kBackground].image, g_maskA8[1], 0, 0, kW, kH);
}

// (i) rotate and zoom: 45 degrees at zoom 1.5 about the picture's centre
int32_t g_rotParams[18] = {8192, 200, 150};
// The angle 8192 is an eighth of a turn of 65536 units. The zoom shows in the rectangles: a 600 x
// 450 target for a 400 x 300 source.
void I_Ours() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  BlitRect sr{0, 0, 400, 300};
  DrawEffect(3, g_rotTarget, kHalf, sr, 0, g_rotParams);
}
// The source offset repeats the target offset because the transform starts from screen
// coordinates. With 0, 0 instead, the picture would be sampled as if the box began at the screen
// corner.
void I_PixmanNearest() {
  pixman_image_composite32(PIXMAN_OP_OVER, g_rotNearest, nullptr, g_buf[kScreen].image,
                           g_rotBox.left, g_rotBox.top, 0, 0, g_rotBox.left, g_rotBox.top,
                           g_rotBox.right - g_rotBox.left, g_rotBox.bottom - g_rotBox.top);
}
void I_PixmanBilinear() {
  pixman_image_composite32(PIXMAN_OP_OVER, g_rotBilinear, nullptr, g_buf[kScreen].image,
                           g_rotBox.left, g_rotBox.top, 0, 0, g_rotBox.left, g_rotBox.top,
                           g_rotBox.right - g_rotBox.left, g_rotBox.bottom - g_rotBox.top);
}

// (j) recursive blur of the whole background
kv::ObjectRecord g_blurObject = Object(1, 200, true);
int32_t g_blurParams[18] = {0, 1024, 1024};
int32_t g_blurLeadParams[18] = {0, 2047, 2047};
int32_t g_blurOneParams[18] = {0, 1024, 0};
void J_Ours() {
  kv::CurrentDrawObject = &g_blurObject;
  DrawEffect(23, kFull, kBackground, kFull, 0, g_blurParams);
}
void J_OursLead() {
  kv::CurrentDrawObject = &g_blurObject;
  DrawEffect(23, kFull, kBackground, kFull, 0, g_blurLeadParams);
}
void J_OursOne() {
  kv::CurrentDrawObject = &g_blurObject;
  DrawEffect(23, kFull, kBackground, kFull, 0, g_blurOneParams);
}
// A blur of fixed radius 8, measured against all three of our parameter sets. It writes to
// kBlurOut, so the screen is left as it was, and needs g_cumsum as working space.
void J_Libyuv() {
  libyuv::ARGBBlur(reinterpret_cast<const uint8_t*>(g_buf[kBackground].px.data()), kW * 4,
                   reinterpret_cast<uint8_t*>(g_buf[kBlurOut].px.data()), kW * 4, g_cumsum.data(),
                   kW * 4, kW, kH, 8);
}

// (k) 200 number fields of 8 glyphs
kv::ObjectRecord g_glyphObject = [] {
  kv::ObjectRecord o = Object(0, 255, false);
  o.Shown = 1;
  o.SourceWidth = kGlyphW;
  o.SourceHeight = kGlyphH;
  o.ZoomX = o.ZoomY = 1.0f;
  return o;
}();
int32_t g_numberParams[18] = {8, 0, 0, -1, -1, kGlyphW, 12345678, -1, -1, -1, -1};
void K_Ours() {
  // The position goes into the shared object as well as the target rectangle, so both must be
  // updated for each field. One call draws all eight glyphs.
  for (const SmallDraw& f : g_fields) {
    g_glyphObject.PosX = f.x;
    g_glyphObject.PosY = f.y;
    kv::CurrentDrawObject = &g_glyphObject;
    BlitRect tr{f.x, f.y, f.x + kGlyphW, f.y + kGlyphH}, sr{0, 0, kGlyphW, kGlyphH};
    DrawEffect(29, tr, kGlyphs, sr, 0, g_numberParams);
  }
}
// The digits of 12345678 pick the cells: k = 2 is digit 3, read from column 72 and drawn at f.x +
// 48. pixman needs a call for each glyph, 1600 a frame.
void K_Pixman() {
  static const int digits[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const SmallDraw& f : g_fields)
    for (int k = 0; k < 8; ++k)
      pixman_image_composite32(PIXMAN_OP_OVER, g_buf[kGlyphsPremul].image, nullptr,
                               g_buf[kScreen].image, digits[k] * kGlyphW, 0, 0, 0,
                               f.x + k * kGlyphW, f.y, kGlyphW, kGlyphH);
}

// Needs the mask and half-size pictures from Setup.
void SetupEffects() {
  // The fill colour 0x80c08040, premultiplied by 128 / 255.
  pixman_color_t fill{static_cast<uint16_t>(0xc0 * 128 / 255 * 257),
                      static_cast<uint16_t>(0x80 * 128 / 255 * 257),
                      static_cast<uint16_t>(0x40 * 128 / 255 * 257), 0x8080};
  // Red is 0xc0 * 128 / 255 = 96, and 96 * 257 = 0x6060 widens it to 16 bits; green and blue
  // become 0x4040 and 0x2020 in the same way.
  g_fillSolid = pixman_image_create_solid_fill(&fill);
  const int32_t* weights[3] = {g_maskParams, g_maskSatParams, g_maskParams};
  for (int i = 0; i < 3; ++i) {
    // Mask bytes are computed ahead with the renderer's own reference rule, so pixman blends by
    // ready coverage while our side derives its mask values within the timed frame.
    kv::MaskWeights w = kv::MakeMaskWeights(weights[i]);
    g_maskBytes[i].resize(size_t{kW} * kH);
    for (size_t k = 0; k < g_maskBytes[i].size(); ++k)
      g_maskBytes[i][k] = static_cast<uint8_t>(kv::ReferenceMaskValue(w, g_buf[kMaskPic].px[k]));
    // One byte a pixel, so the stride is kW bytes. pixman needs strides that are a multiple of 4,
    // which 800 is.
    g_maskA8[i] = pixman_image_create_bits(PIXMAN_a8, kW, kH,
                                           reinterpret_cast<uint32_t*>(g_maskBytes[i].data()), kW);
  }
  // Target rectangle of the zoomed picture, centred on the screen.
  int tw = 600, th = 450;
  // Gives {100, 75, 700, 525}, a rectangle before turning.
  g_rotTarget = {kW / 2 - tw / 2, kH / 2 - th / 2, kW / 2 + tw / 2, kH / 2 + th / 2};
  // At 45 degrees a turned rectangle spans (tw + th) * sqrt(0.5) both ways. Half of that is 371.2,
  // rounded up to 372, so the box is {28, 0, 772, 600} after clamping to the screen.
  int half = static_cast<int>(std::ceil((tw + th) * std::sqrt(0.5) / 2));
  g_rotBox = {std::max(0, kW / 2 - half), std::max(0, kH / 2 - half), std::min(kW, kW / 2 + half),
              std::min(kH, kH / 2 + half)};
  // Screen to source: move the centre to the origin, turn back, unzoom, and
  // move to the picture's centre.
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  // Each call appends its step to the forward transform, so the steps apply in the order written:
  // screen centre (400, 300) goes to (0, 0), stays there through turn and scale, and ends at (200,
  // 150).
  pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(-kW / 2), pixman_int_to_fixed(-kH / 2));
  pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::sqrt(0.5)),
                          pixman_double_to_fixed(-std::sqrt(0.5)));
  pixman_transform_scale(&t, nullptr, pixman_double_to_fixed(1 / 1.5), pixman_double_to_fixed(1 / 1.5));
  pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(200), pixman_int_to_fixed(150));
  g_rotNearest = pixman_image_create_bits(PIXMAN_a8r8g8b8, 400, 300, g_buf[kHalf].px.data(), 400 * 4);
  g_rotBilinear = pixman_image_create_bits(PIXMAN_a8r8g8b8, 400, 300, g_buf[kHalf].px.data(), 400 * 4);
  pixman_image_set_transform(g_rotNearest, &t);
  pixman_image_set_transform(g_rotBilinear, &t);
  pixman_image_set_filter(g_rotNearest, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_set_filter(g_rotBilinear, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // Reads outside the picture are transparent, so OVER leaves the screen unchanged in the box
  // corners that the turned picture does not reach.
  pixman_image_set_repeat(g_rotNearest, PIXMAN_REPEAT_NONE);
  pixman_image_set_repeat(g_rotBilinear, PIXMAN_REPEAT_NONE);
  // Four running sums a pixel make 3200 entries a row, for one row more than the picture has, plus
  // 16 spare: 1923216 in all.
  g_cumsum.assign(size_t{kW} * 4 * (kH + 1) + 16, 0);
}

// (f) a smoothed text layer shrunk 2:1 onto the page
void HalfShrink_Ours() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  // The 1600 x 400 layer lands as 800 x 200 from row 400, filling the screen down to row 600.
  Draw(49, {0, 400, 0, 0}, kText, {0, 0, kTextW, kTextH}, kTextKey);
}
void HalfShrink_PixmanBilinear() {
  Composite(PIXMAN_OP_OVER, g_textSource, nullptr, 0, 400, kTextW / 2, kTextH / 2);
}


// (l) anti-aliased lines: 1000 short segments of width 3 at random places,
// and 50 long diagonals of width 2; cairo strokes each as its own path
// over the same pixels.
struct LineSeg {
  int x0, y0, x1, y1;
};
std::vector<LineSeg> g_shortLines, g_longLines;
cairo_surface_t* g_cairoScreen = nullptr;
cairo_t* g_cairo = nullptr;
void DrawLines(const std::vector<LineSeg>& lines, int width) {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  for (const LineSeg& l : lines) {
    int32_t p[18] = {static_cast<int32_t>(0xff4080c0u), l.x0, l.y0, l.x1, l.y1, width, 0, 0};
    // A line has no source picture and no target rectangle; colour, end points and width all
    // travel in p. This is why the table is called directly and not through DrawEffect.
    kv::BlitTableRef[kv::kEffectSlotBase + 6](kScreen, nullptr, &kScreenClip, kZero, 0, nullptr,
                                              nullptr, kZero, 0, 0, 0, p, kZero, 0, 0xffffff);
  }
}
void StrokeLines(const std::vector<LineSeg>& lines, double width) {
  cairo_set_line_width(g_cairo, width);
  for (const LineSeg& l : lines) {
    cairo_move_to(g_cairo, l.x0, l.y0);
    cairo_line_to(g_cairo, l.x1, l.y1);
    cairo_stroke(g_cairo);
  }
  // cairo may hold drawing back; the flush makes sure the pixels are written within the measured
  // frame.
  cairo_surface_flush(g_cairoScreen);
}
void L_Ours() { DrawLines(g_shortLines, 3); }
void L_Cairo() { StrokeLines(g_shortLines, 3); }
void L_OursLong() { DrawLines(g_longLines, 2); }
void L_CairoLong() { StrokeLines(g_longLines, 2); }

// (m) 500 stamps of a 32 x 32 picture with per-pixel alpha from a table
// slot; pixman composites the same rectangles OVER.
constexpr int kStampSize = 32, kStampCount = 500, kStampSlot = 20;
// The same positions are written into table slot kStampSlot, so M_Ours reads them from the table
// and M_Pixman from here.
std::vector<SmallDraw> g_stamps;
kv::ObjectRecord g_stampObject = [] {
  kv::ObjectRecord o = Object(0, 255, false);
  o.Shown = 1;
  o.SourceWidth = o.SourceHeight = kStampSize;
  o.ZoomX = o.ZoomY = o.ZoomZ = 1.0f;
  o.PositionScale = 1.0f;
  return o;
}();
void M_Ours() {
  kv::CurrentDrawObject = &g_stampObject;
  // Names the slot and the record count; a single call draws all 500 stamps.
  int32_t p[18] = {kStampSlot, 0, kStampCount};
  DrawEffect(15, {0, 0, kStampSize, kStampSize}, kStamp, {0, 0, kStampSize, kStampSize}, 0, p);
}
void M_Pixman() {
  for (const SmallDraw& d : g_stamps)
    Composite(PIXMAN_OP_OVER, g_buf[kStampPremul].image, nullptr, d.x, d.y, kStampSize, kStampSize);
}

// Uses a generator of its own, so changes to Setup do not move the lines or stamps. It needs the
// screen buffer to exist, because cairo is attached to it here.
void SetupLinesAndStamps() {
  std::mt19937 rng(16);
  for (int i = 0; i < 1000; ++i) {
    int x0 = static_cast<int>(rng() % kW), y0 = static_cast<int>(rng() % kH);
    // Angles come in tenths of a degree (900 is a quarter turn) and lengths run from 10 to 60.
    // Start points lie anywhere on the screen, so some segments run past its edge and are clipped.
    double a = (rng() % 3600) * 3.14159265358979 / 1800, len = 10 + rng() % 51;
    g_shortLines.push_back({x0, y0, x0 + static_cast<int>(std::lround(len * std::cos(a))),
                            y0 + static_cast<int>(std::lround(len * std::sin(a)))});
  }
  // The lines fan across the screen: i = 0 runs from (0, 0) to (799, 599), and i = 49 from (784,
  // 0) to (15, 599).
  for (int i = 0; i < 50; ++i) g_longLines.push_back({16 * i, 0, kW - 1 - 16 * i, kH - 1});
  // cairo draws straight into the pixels of kScreen, so that buffer must keep its storage for as
  // long as the surface is used.
  g_cairoScreen = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(g_buf[kScreen].px.data()), CAIRO_FORMAT_ARGB32, kW, kH,
      kW * 4);
  g_cairo = cairo_create(g_cairoScreen);
  cairo_set_source_rgb(g_cairo, 0xc0 / 255.0, 0x80 / 255.0, 0x40 / 255.0);
  // Butt caps end the stroke exactly at its end points, without adding length.
  cairo_set_line_cap(g_cairo, CAIRO_LINE_CAP_BUTT);

  g_buf[kStamp].Make(kStampSize, kStampSize);
  g_buf[kStampPremul].Make(kStampSize, kStampSize);
  for (int y = 0; y < kStampSize; ++y)
    for (int x = 0; x < kStampSize; ++x) {
      int d = (x - 16) * (x - 16) + (y - 16) * (y - 16);
      // Opaque up to a squared distance of 150, then a linear fall to 0 at 250: d = 200 gives 50 *
      // 255 / 100 = 127.
      uint32_t a = d < 150 ? 255u : (d > 250 ? 0u : static_cast<uint32_t>((250 - d) * 255 / 100));
      uint32_t c = (rng() & 0x00ffffffu);
      g_buf[kStamp].px[y * kStampSize + x] = (a << 24) | c;
      uint32_t pm = a << 24;
      for (int k = 0; k < 3; ++k) pm |= (((c >> (8 * k)) & 255) * a / 255) << (8 * k);
      g_buf[kStampPremul].px[y * kStampSize + x] = pm;
    }
  // Records are 44 bytes apart, 22000 bytes in all. Only the first 32 bytes of each, eight floats,
  // are written here, with the position in the second and third.
  uint8_t* table = kv::AllocTableSlot(kStampSlot, 44ull * kStampCount);
  for (int i = 0; i < kStampCount; ++i) {
    SmallDraw d{static_cast<int>(rng() % (kW - kStampSize)),
                static_cast<int>(rng() % (kH - kStampSize))};
    g_stamps.push_back(d);
    float rec[8] = {0, static_cast<float>(d.x), static_cast<float>(d.y), 0, 0, 1, 1, 1};
    std::memcpy(table + 44 * i, rec, sizeof rec);
  }
}
// (n) displacement map, palette map and random mosaic over the screen
constexpr int32_t kScatterSlot = 30;
int32_t g_dispParams[7] = {kScatterSlot, 2, 2, 2, 0, 0, 0};
int32_t g_palParams[5] = {kScatterSlot + 1, 256, 0xff, 0, 0};
int32_t g_mosaicParams[12] = {0, 0, 8, 8, 1, 0x7fffffff, -2, -2, 4, 4, 1, 1};
int32_t g_mosaic1Params[12] = {0, 0, 1, 1, 1, 0x7fffffff, 0, 0, 1, 1, 1, 1};
const int32_t kPlainMul[4] = {256, 256, 256, 0};
std::vector<uint8_t> g_indexBytes;
pixman_indexed_t g_indexed;
pixman_image_t* g_indexSource = nullptr;
kv::ObjectRecord g_mosaicObject = kv::DefaultDrawRecord;

// Reads kBackground, so it runs after Setup. The map goes to slot kScatterSlot and the palette to
// the next one, the numbers that g_dispParams and g_palParams carry.
void SetupScatter() {
  // 64 entries, all moving one right: neighbours collide on every pixel.
  uint8_t* map = kv::AllocTableSlot(kScatterSlot, 64 * 8);
  for (int k = 0; k < 64; ++k) {
    map[8 * k + 3] = 255;
    map[8 * k + 4] = 1;
  }
  uint8_t* pal = kv::AllocPalette(kScatterSlot + 1, 256);
  g_indexed.color = 1;
  for (uint32_t i = 0; i < 256; ++i) {
    // Spreads the index over the channels: i = 2 gives 0x02060e. From i = 254 on the product
    // passes 24 bits, and the mask drops the carry.
    uint32_t c = (i * 0x010307u) & 0xffffffu;
    std::memcpy(pal + 4 * i, &c, 4);
    // pixman gets the same colour with full alpha, so that OVER replaces the screen pixel; the
    // entry in our palette has 0 in its top byte.
    g_indexed.rgba[i] = 0xff000000u | c;
  }
  g_indexBytes.resize(size_t{kW} * kH);
  for (size_t k = 0; k < g_indexBytes.size(); ++k)
    g_indexBytes[k] = static_cast<uint8_t>(g_buf[kBackground].px[k]);
  g_indexSource = pixman_image_create_bits(PIXMAN_c8, kW, kH,
                                           reinterpret_cast<uint32_t*>(g_indexBytes.data()), kW);
  // pixman keeps a pointer to the palette, so g_indexed has to outlive the image.
  pixman_image_set_indexed(g_indexSource, &g_indexed);
  // The mosaic call gets no source rectangle, so the picture's size is supplied by the draw
  // object.
  g_mosaicObject.SourceWidth = kW;
  g_mosaicObject.SourceHeight = kH;
}
void N_OursDisplace() {
  kv::CurrentDrawObject = &kv::DefaultDrawRecord;
  kv::BlitTableRef[50](kScreen, &kFull, &kScreenClip, kZero, kBackground, &kFull, nullptr, kZero,
                       kMaskPic, 0, 0, g_dispParams, kZero, 0, 0xffffff);
}
void N_OursPalette() {
  kv::BlitTableRef[51](kScreen, &kFull, &kScreenClip, kZero, kBackground, &kFull, &kFull,
                       kPlainMul, 0, 0, 0, g_palParams, kZero, 0, 0xffffffffu);
}
void N_PixmanIndexed() { Composite(PIXMAN_OP_OVER, g_indexSource, nullptr, 0, 0, kW, kH); }
void N_OursMosaic(int32_t* params) {
  kv::CurrentDrawObject = &g_mosaicObject;
  // No picture is passed as source: -1 is a number that Lock refuses, and the background comes in
  // as p0 instead.
  kv::BlitTableRef[52](kScreen, nullptr, &kScreenClip, nullptr, -1, nullptr, nullptr, nullptr,
                       kBackground, 0, 0, params, nullptr, 0, 0xffffff);
}
void N_OursMosaic8() { N_OursMosaic(g_mosaicParams); }
void N_OursMosaic1() { N_OursMosaic(g_mosaic1Params); }
void N_PixmanFill(int size) {
  uint32_t* bits = g_buf[kScreen].px.data();
  // Cells start half a cell outside the screen. Size 8 begins at -4, so edge cells are cut to 4
  // pixels and a row has 101 cells; size 1 begins at 0, since -1 / 2 is 0, and makes 480000 fills.
  for (int y = -size / 2; y < kH; y += size)
    for (int x = -size / 2; x < kW; x += size) {
      // Clamping keeps the fill on the screen and also the colour lookup below, which would
      // otherwise index before the buffer. The stride of pixman_fill counts 32-bit words, so it is
      // kW and not kW * 4.
      int x0 = std::max(x, 0), y0 = std::max(y, 0);
      pixman_fill(bits, kW, 32, x0, y0, std::min(x + size, kW) - x0, std::min(y + size, kH) - y0,
                  g_buf[kBackground].px[size_t(y0) * kW + x0]);
    }
}
void N_PixmanFill8() { N_PixmanFill(8); }
void N_PixmanFill1() { N_PixmanFill(1); }

// (w) a ripple grid of 50 x 38 cells over the per-pixel alpha picture,
// against pixman's nearest affine gather (5 degrees) of the same picture
constexpr int kWarpSlot = 13, kRasterSlot = 14;
kv::ObjectRecord g_warpObject = [] {
  kv::ObjectRecord o = Object(0, 255, false);
  o.SourceWidth = kW;
  o.SourceHeight = kH;
  return o;
}();
int32_t g_warpParams[18] = {kWarpSlot, 0, 0, 50, 38, 0, 0};
int32_t g_rasterParams[18] = {kRasterSlot, 0, 0, 0, 0, 0};
pixman_image_t* g_warpRef = nullptr;
void W_Ours() {
  kv::CurrentDrawObject = &g_warpObject;
  DrawEffect(21, kFull, kAlphaPic, kFull, 0, g_warpParams);
}
void W_PixmanNearest() { Composite(PIXMAN_OP_OVER, g_warpRef, nullptr, 0, 0, kW, kH); }

// (r) 600 raster records of x and line offsets (sine waves)
void R_Ours() {
  kv::CurrentDrawObject = &g_alphaObject;
  DrawEffect(22, kFull, kAlphaPic, kFull, 0, g_rasterParams);
}

// Fills the slots that g_warpParams and g_rasterParams name, and builds the warp reference from
// the premultiplied picture, so Setup comes first.
void SetupWarpRaster() {
  // A grid of 50 x 38 cells has 51 x 39 corner points. Change these together with the cell counts
  // in g_warpParams.
  kv::AllocPDiv16(kWarpSlot, 51, 39);
  const int32_t ripple[12] = {kW / 2, kH / 2, 0, 6, 64, 0, 0, -1};
  kv::FillPDiv16(kWarpSlot, 16, ripple);
  // One record for each of the 600 screen lines.
  kv::AllocRstEx(kRasterSlot, kH);
  const int32_t wave[6] = {8, 0, 700};
  kv::FillRstEx(kRasterSlot, 0x2222, 0, kH, wave);
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  const double a = 5 * 3.14159265358979323846 / 180;
  // Moves the screen centre to the origin, turns by 5 degrees and moves it back, so (400, 300)
  // maps to itself.
  pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(-kW / 2), pixman_int_to_fixed(-kH / 2));
  pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(a)),
                          pixman_double_to_fixed(std::sin(a)));
  pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(kW / 2), pixman_int_to_fixed(kH / 2));
  g_warpRef = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, g_buf[kAlphaPicPremul].px.data(), kW * 4);
  pixman_image_set_transform(g_warpRef, &t);
  pixman_image_set_filter(g_warpRef, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_set_repeat(g_warpRef, PIXMAN_REPEAT_NONE);
}

using Frame = void (*)();

// One comparison. The name heads both benchmark entries and the ratio line, and is what --ratio is
// matched against.
struct Workload {
  const char* name;
  Frame ours;
  Frame reference;
  const char* referenceName;
};
const Workload kWorkloads[] = {
    {"a_opaque_copy", A_Ours, A_Memcpy, "memcpy"},
    {"b_three_stand_alpha", B_Ours, B_PixmanOver, "pixman_over"},
    {"c_crossfade_128", C_Ours, C_PixmanOverMask, "pixman_over_solid_mask"},
    {"d_zoom2_and_mirror", D_Ours, D_PixmanNearest, "pixman_nearest"},
    {"e_2000_keyed_24x24", E_Ours, E_PixmanOver, "pixman_over"},
    {"half_shrink", HalfShrink_Ours, HalfShrink_PixmanBilinear, "pixman_over_bilinear"},
    {"fill", F_Ours, F_Pixman, "pixman_over_solid"},
    {"sine", G_Ours, G_Pixman, "pixman_over"},
    {"mask", H_Ours, H_Pixman, "pixman_over_a8_mask"},
    {"mask_sat", H_OursSat, H_PixmanSat, "pixman_over_a8_mask"},
    {"mask_window", H_OursWindow, H_Pixman, "pixman_over_a8_mask"},
    {"mask_shifted", H_OursShifted, H_Pixman, "pixman_over_a8_mask"},
    {"rotate", I_Ours, I_PixmanNearest, "pixman_affine_nearest"},
    {"rotate_bilinear", I_Ours, I_PixmanBilinear, "pixman_affine_bilinear"},
    {"blur", J_Ours, J_Libyuv, "libyuv_argbblur_r8"},
    {"blur_lead", J_OursLead, J_Libyuv, "libyuv_argbblur_r8"},
    {"blur_one", J_OursOne, J_Libyuv, "libyuv_argbblur_r8"},
    {"number", K_Ours, K_Pixman, "pixman_over"},
    {"aa_line", L_Ours, L_Cairo, "cairo_stroke"},
    {"aa_long", L_OursLong, L_CairoLong, "cairo_stroke"},
    {"multi_stamp", M_Ours, M_Pixman, "pixman_over"},
    {"displacement", N_OursDisplace, H_Pixman, "pixman_over_a8_mask"},
    {"palette_map", N_OursPalette, N_PixmanIndexed, "pixman_over_c8"},
    {"mosaic", N_OursMosaic8, N_PixmanFill8, "pixman_fill"},
    {"mosaic_1px", N_OursMosaic1, N_PixmanFill1, "pixman_fill"},
    {"grid_warp", W_Ours, W_PixmanNearest, "pixman_affine_nearest"},
    {"raster", R_Ours, G_Pixman, "pixman_over"},
};

// Runs one workload under the benchmark library. The background is restored once, outside the
// timed loop, so blending workloads draw over their own earlier frames.
void RunFrames(benchmark::State& st, Frame f) {
  // The background under the stand pictures stays the same frame to frame.
  A_Memcpy();
  for (auto _ : st) {
    f();
    // Makes the compiler assume that memory is read here, so it cannot drop or delay the pixel
    // writes of a frame.
    benchmark::ClobberMemory();
  }
  // Clears the pointer so that the next workload does not inherit this one's draw object.
  kv::CurrentDrawObject = nullptr;
}

// Milliseconds of one frame: the fastest of batches of about 2 ms.
double BatchMs(Frame f) {
  using Clock = std::chrono::steady_clock;
  // The batch doubles until it lasts 2 ms, which keeps clock reading a small part of the time. A
  // frame of 0.3 ms is tried with 1, 2 and 4 runs, then 8 take 2.4 ms and 0.3 is returned. The cap
  // of 65536 ends the search for very short frames.
  int n = 1;
  for (;;) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (ms >= 2.0 || n >= 1 << 16) return ms / n;
    n *= 2;
  }
}

// Ours and the reference alternate batch by batch, so load from other
// programs falls on both alike; each side keeps its fastest batch.
void RatioLines(const std::string& only) {
  for (const Workload& w : kWorkloads) {
    // An empty filter keeps all workloads; otherwise any name containing the text is kept, so
    // "blur" also selects blur_lead and blur_one.
    if (!only.empty() && std::string(w.name).find(only) == std::string::npos) continue;
    A_Memcpy();
    // Larger than any real time, so the first batch always replaces it.
    double ours = 1e30, ref = 1e30;
    for (int round = 0; round < 40; ++round) {
      ours = std::min(ours, BatchMs(w.ours));
      ref = std::min(ref, BatchMs(w.reference));
    }
    kv::CurrentDrawObject = nullptr;
    // The ratio is our time over the reference's, so a value below 1 means our side is faster.
    std::printf("ratio %s %.4f %.4f %.3f\n", w.name, ours, ref, ours / ref);
    // Milliseconds times 1000, shared among 2000 sprites: a 1 ms frame is 0.5 us a blit.
    if (w.ours == E_Ours) std::printf("per blit %s: %.3f us\n", w.name, ours * 1e3 / kSmallCount);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --simd=scalar|sse2|avx2 runs our side at that level (at most the
  // processor's best); the default is the level chosen at start-up.
  // --ratio=TEXT prints only the ratio lines whose name holds TEXT.
  std::string only;
  // Takes out the two options handled here before the library sees the arguments, since
  // ReportUnrecognizedArguments would reject them. Everything else stays for the library.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--ratio=", 0) == 0) {
      only = a.substr(8);
    } else if (a.rfind("--simd=", 0) == 0) {
      std::string v = a.substr(7);
      // A value other than scalar or sse2 asks for AVX2.
      kv::SetActiveSimdLevel(v == "scalar" ? kv::SimdLevel::Scalar
                             : v == "sse2" ? kv::SimdLevel::Sse2
                                           : kv::SimdLevel::Avx2);
    } else {
      continue;
    }
    // Closes the gap by shifting the later arguments down. Stepping i back makes the loop look at
    // the argument that moved into this place; otherwise the second of two adjacent options would
    // be skipped.
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  // Setup has to be first, because the calls after it read its pictures or keep pointers into
  // them.
  Setup();
  SetupPixman();
  SetupEffects();
  SetupLinesAndStamps();
  SetupScatter();
  SetupWarpRaster();
  // Each entry runs RunFrames with the workload's function as its extra argument.
  auto reg = [](const std::string& name, Frame f) {
    benchmark::RegisterBenchmark(name.c_str(), RunFrames, f)->Unit(benchmark::kMillisecond);
  };
  for (const Workload& w : kWorkloads) {
    reg(std::string(w.name) + "/ours", w.ours);
    reg(std::string(w.name) + "/" + w.referenceName, w.reference);
    // The opaque copy gets a third entry, with pixman's plain copy. It appears only in the
    // benchmark table, as ratio lines use the table's one reference.
    if (w.ours == A_Ours) reg(std::string(w.name) + "/pixman_src", A_PixmanSrc);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // Indexed by the numeric value of SimdLevel, so the names must stay in the order of that enum.
  const char* level[] = {"scalar", "sse2", "avx2"};
  std::printf("simd level: %s\n", level[static_cast<int>(kv::ActiveSimdLevel())]);
  // Measures afresh and follows only --ratio; the library's own filter does not limit these lines.
  RatioLines(only);
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
