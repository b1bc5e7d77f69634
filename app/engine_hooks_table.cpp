/*
 * Keeps the single hook table that callers reach through Hooks() and that SetEngineHooks replaces
 * as a whole. Both paths end in FillStorage, which points missing request words at static defaults
 * so that callers can dereference them without a test.
 */
#include "app/engine_hooks.h"

namespace kv {
namespace {

// Storage for the request words when no subsystem supplies its own.
int32_t g_run_flag = 0;
int32_t g_full_redraw = 0;
int32_t g_dirty_count = 0;
int32_t g_dirty_rects[16 * 4] = {};
int32_t g_skip_draw_request = 0;
int32_t g_vsync_wait = 1;
int32_t g_display_lost = 0;
int32_t g_present_selector = 0;

void FillStorage(EngineHooks& h) {
  if (!h.run_flag) h.run_flag = &g_run_flag;
  if (!h.full_redraw_request) h.full_redraw_request = &g_full_redraw;
  if (!h.dirty_rect_count) h.dirty_rect_count = &g_dirty_count;
  if (!h.dirty_rects) h.dirty_rects = g_dirty_rects;
  if (!h.skip_draw_request) h.skip_draw_request = &g_skip_draw_request;
  if (!h.vsync_wait) h.vsync_wait = &g_vsync_wait;
  if (!h.display_lost) h.display_lost = &g_display_lost;
  if (!h.present_selector) h.present_selector = &g_present_selector;
}

EngineHooks& Table() {
  static EngineHooks table = [] {
    EngineHooks h;
    FillStorage(h);
    return h;
  }();
  return table;
}

}  // namespace

EngineHooks& Hooks() { return Table(); }

void SetEngineHooks(const EngineHooks& hooks) {
  // The copy can bring null pointers back in, so the defaults must be filled in again afterwards.
  Table() = hooks;
  FillStorage(Table());
}

}  // namespace kv
