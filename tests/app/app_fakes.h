// A recording stand-in for every subsystem the shell calls: each call is
// logged by name (with its telling arguments), and the state the shell
// reads (registers, global data, the request words) lives here.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"

namespace kv::testing {

struct FakeEngine {
  std::vector<std::string> log;
  std::map<int32_t, int32_t> registers;
  std::map<int32_t, int32_t> global_values;
  std::map<int32_t, bool> global_flags;
  std::vector<int32_t> queued_events;  // ExCmdQueueOp 19, in call order
  int32_t dialog_word = 0;             // ExCmdQueueOp 2 answer
  int32_t run_flag = 0;
  int32_t full_redraw = 0;
  int32_t dirty_count = 0;
  int32_t dirty_rects[64] = {};
  int32_t skip_draw_request = 0;
  int32_t vsync_wait = 1;
  int32_t display_lost = 0;
  int32_t present_selector = 0;
  std::vector<int32_t> present_selectors;  // the selector at each present
  uint32_t state_word = 0x1000100;
  uint32_t display_flags = 0x300;
  // Behaviour switches.
  bool fail_dxgl_create = false;
  bool fail_main_script = false;
  bool fail_com = false;
  bool fail_probe = false;
  bool fail_window = false;
  int32_t quit_after_frames = -1;  // RunScriptThreads answers 1 on that frame
  int32_t script_frames = 0;
  int32_t exit_voice = 0;
  int32_t voice_plays_for = 0;  // SystemVoicePlaying calls answering 1
  int32_t process_ex_cmds_result = 0;
  int draw_page = 0, draw_overlays = 0, draw_pointers = 0;
  int movie_closing = 0, display_recreating = 0;
  std::map<std::string, int32_t> archive_slots;  // slots an archive takes
  // Presents: each an empty list (whole page) or the rectangles.
  std::vector<std::vector<int32_t>> presents;
  int input_updates = 0;
  int key_clears = 0;

  int Count(const std::string& entry) const;
  // Index of the first log entry equal to `entry`, -1 when absent.
  int IndexOf(const std::string& entry) const;
};

// Installs a fresh fake as the shell's hooks and resets the shell, the
// headless platform and the window. Returns the fake.
FakeEngine& InstallFakeEngine();
FakeEngine& Fake();

}  // namespace kv::testing
