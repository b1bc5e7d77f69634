// The image loader queue and thread, and the image cache.
//
// One mutex guards the request slots, the two counts, the loader state, the
// list of finished requests and a retry question in flight. The worker only
// reads files and decodes them into private blocks; the frame thread turns
// finished requests into surfaces, so surfaces, recipes and the cache are
// touched by the frame thread alone and need no lock.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "display/display.h"
#include "display/display_internal.h"
#include "files/files.h"
#include "platform/platform.h"
#include "script/script.h"

namespace kv {

namespace {

constexpr int kPathSize = kPicturePathSize;

// A request slot; free when its flags lack the request bit. The sequence
// number tells the worker whether the slot was written again while it
// served the request it took.
struct QueueSlot {
  char path[kPathSize];
  uint32_t flags;
  int32_t priority;
  uint32_t sequence;
};

enum class Outcome { kLoaded, kDecodeFailed, kDropped };

// A served request, waiting for the frame thread.
struct Completion {
  int32_t number = 0;
  char requested[kPathSize] = {};
  char resolved[kPathSize] = {};
  uint32_t flags = 0;
  int32_t priority = 0;
  Outcome outcome = Outcome::kDropped;
  uint8_t* block = nullptr;  // width x height 32-bit pixels, laid out as the surface
  int32_t width = 0, height = 0;
};

// The file layer's retry question asked on the worker, shown by the frame
// thread.
struct Question {
  bool asked = false;
  bool answered = false;
  std::string text;
  platform::BoxKind kind = platform::BoxKind::RetryCancel;
  platform::BoxAnswer answer = platform::BoxAnswer::Cancel;
};

enum : int32_t { kLoaderRunning = 0, kPauseAsked = 1, kPaused = 2 };

struct LoaderShared {
  std::mutex mutex;
  std::condition_variable wake_worker;
  std::condition_variable wake_frame;
  QueueSlot slots[kSurfaceCount] = {};
  uint32_t next_sequence = 0;
  int32_t pending = 0;
  int32_t released = 0;
  int32_t state = kLoaderRunning;
  bool serving = false;
  bool stop = false;
  // Headless frame loop: from a frame's start to its end-of-frame settle
  // the worker takes no request, so that what a frame sees never depends
  // on when the worker ran.
  bool held = false;
  std::deque<Completion> finished;
  Question question;
};

LoaderShared& Shared() {
  static LoaderShared shared;
  return shared;
}

// Frame thread only.
std::thread g_worker;
int g_pause_depth = 0;
bool g_exit_hook = false;
std::atomic<ImageReadHook> g_read_hook{nullptr};

int LowestSlot(const LoaderShared& s) {
  for (int n = 0; n < kSurfaceCount; ++n)
    if (s.slots[n].flags & kSurfAsyncRequest) return n;
  return -1;
}

bool Servable(const LoaderShared& s) {
  return s.state == kLoaderRunning && s.pending > 0 && s.released > 0 && LowestSlot(s) >= 0;
}

// ---- worker ----------------------------------------------------------------

platform::BoxAnswer AskFrameThread(const char* text, platform::BoxKind kind) {
  LoaderShared& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.stop) return platform::BoxAnswer::Cancel;
  s.question = Question{true, false, text ? text : "", kind, platform::BoxAnswer::Cancel};
  s.wake_frame.notify_all();
  s.wake_worker.wait(lock, [&s] { return s.question.answered || s.stop; });
  const platform::BoxAnswer answer =
      s.question.answered ? s.question.answer : platform::BoxAnswer::Cancel;
  s.question = Question{};
  return answer;
}

// Reads and decodes one request into a private block.
Completion Serve(int32_t number, const QueueSlot& request) {
  Completion c;
  c.number = number;
  std::memcpy(c.requested, request.path, kPathSize);
  c.flags = AdjustSurfaceKind(request.flags);
  c.priority = request.priority;
  if (ImageReadHook hook = g_read_hook.load()) hook(c.requested);
  uint32_t size = 0;
  uint8_t* data = ReadPicture(c.requested, &size, c.resolved);
  if (!data) return c;
  bool png = false;
  int32_t w = 0, h = 0, bits = 0;
  const bool sized = PictureSize(data, size, &png, &w, &h, &bits);
  // A picture whose surface could not be made is dropped like a missing one.
  if (!sized || static_cast<int64_t>(w) * h > INT32_MAX / 4) {
    if (!sized && (png || !BmpWithoutPixels(data, size)))
      DebugLog("DXGLloadSurf:Surface Load Error:[%s]\n", c.requested);
    FreeFileBlock(data);
    return c;
  }
  // A PNG writes every pixel (a failed one is cleared below); other
  // pictures may leave some untouched, so their block starts zeroed.
  const size_t bytes = static_cast<size_t>(w) * h * 4;
  c.block = static_cast<uint8_t*>(png ? std::malloc(bytes) : std::calloc(bytes, 1));
  if (!c.block) {
    FreeFileBlock(data);
    return c;
  }
  c.width = w;
  c.height = h;
  const bool decoded = DecodePicture(c.block, 4, w * 4, w, h, data, size, png, bits);
  FreeFileBlock(data);
  if (decoded) {
    c.outcome = Outcome::kLoaded;
  } else {
    std::memset(c.block, 0, bytes);
    c.outcome = Outcome::kDecodeFailed;
  }
  return c;
}

void WorkerMain() {
  SetThreadFileMessageBox(AskFrameThread);
  LoaderShared& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  while (!s.stop) {
    if (s.state == kPauseAsked) {
      s.state = kPaused;
      s.wake_frame.notify_all();
    }
    int slot = -1;
    if (s.state == kLoaderRunning && !s.held && s.pending > 0 && s.released > 0) {
      slot = LowestSlot(s);
      if (slot < 0) s.pending = 0;
    }
    if (slot < 0) {
      s.wake_frame.notify_all();
      s.wake_worker.wait(lock);
      continue;
    }
    const QueueSlot request = s.slots[slot];
    s.serving = true;
    lock.unlock();
    Completion done = Serve(slot, request);
    lock.lock();
    // A request written for the number during the service stays queued.
    if (s.slots[slot].sequence == request.sequence) s.slots[slot] = QueueSlot{};
    --s.pending;
    --s.released;
    s.finished.push_back(done);
    s.serving = false;
    s.wake_frame.notify_all();
  }
  SetThreadFileMessageBox(nullptr);
}

// ---- frame thread -------------------------------------------------------------

// Shows a question the worker asked and hands the answer back.
void AnswerQuestion(std::unique_lock<std::mutex>& lock) {
  LoaderShared& s = Shared();
  const std::string text = s.question.text;
  const platform::BoxKind kind = s.question.kind;
  lock.unlock();
  const platform::BoxAnswer answer = FileMessageBox(text.c_str(), kind);
  lock.lock();
  s.question.answer = answer;
  s.question.answered = true;
  s.wake_worker.notify_all();
}

bool QuestionWaiting(const LoaderShared& s) { return s.question.asked && !s.question.answered; }

// Steps 6-11 of a served request, with the decoded block as the pixels.
void Install(Completion& c) {
  if (c.outcome == Outcome::kDropped) return;
  const int32_t n = c.number;
  ResetRecipeCount(n);
  if (!CreateSurfaceWithPixels(n, c.width, c.height, c.flags, SurfacePixels{c.block, true})) {
    std::free(c.block);
    return;
  }
  ResetRecipeCount(n);
  SurfaceRecord* r = SurfaceTable[n];
  if (c.outcome == Outcome::kDecodeFailed) {
    r->Flags |= kSurfLoadFailed;
    return;
  }
  DXGLsetSurfName(n, c.requested);
  DXGLaddCache(n, c.priority);
  RecordLoadEntry(n, c.resolved, c.width, c.height, c.flags);
  r->Flags |= kSurfLoaded;
}

// Takes the finished requests (the lock held) and installs them in the
// order served (without it).
void InstallFinished(std::unique_lock<std::mutex>& lock) {
  std::deque<Completion> batch;
  batch.swap(Shared().finished);
  lock.unlock();
  for (Completion& c : batch) Install(c);
}

void StartWorker() {
  LoaderShared& s = Shared();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = false;
    s.state = g_pause_depth > 0 ? kPauseAsked : kLoaderRunning;
  }
  if (!g_exit_hook) {
    // A thread still running at exit would race with static destruction.
    std::atexit(StopImageLoader);
    g_exit_hook = true;
  }
  try {
    g_worker = std::thread(WorkerMain);
  } catch (const std::system_error&) {
    DebugLog("DXGLloadSurf:the image loader thread could not be started\n");
  }
}

// ---- cache (frame thread only) ----------------------------------------------------

SurfaceRecord* g_entries[kImageCacheEntries];
int32_t g_ages[kImageCacheEntries];
int32_t g_priorities[kImageCacheEntries];
int64_t g_bytes_in_use = 0;
int32_t g_budget = 0;
int32_t g_params[5];

bool ValidEntry(int index) { return index >= 0 && index < kImageCacheEntries; }

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameNameIgnoringCase(const char* name, size_t name_size, const char* path) {
  size_t i = 0;
  for (; i < name_size && name[i]; ++i)
    if (FoldAscii(name[i]) != FoldAscii(path[i])) return false;
  return path[i] == 0;
}

// p percent of `available`, in 64 bits with p sign-extended.
int64_t PercentOf(int32_t p, uint64_t available) {
  const uint64_t product = static_cast<uint64_t>(static_cast<int64_t>(p)) * available;
  return static_cast<int64_t>(product) / 100;
}

}  // namespace

// ---- queue -----------------------------------------------------------------------

void QueueImageRequest(int32_t number, const char* name, uint32_t flags, int32_t priority) {
  if (number < 0 || number >= kSurfaceCount) return;
  if (!g_worker.joinable()) StartWorker();
  LoaderShared& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  QueueSlot& slot = s.slots[number];
  slot = QueueSlot{};
  if (name) std::memcpy(slot.path, name, Cp932CutLength(name, kPathSize));
  slot.flags = flags | kSurfAsyncRequest;
  slot.priority = priority;
  slot.sequence = ++s.next_sequence;
  ++s.pending;
  s.wake_worker.notify_all();
}

int DXGLpauseLoader(int on) {
  LoaderShared& s = Shared();
  if (on) {
    if (g_pause_depth++ > 0 || !g_worker.joinable()) return 1;
    std::unique_lock<std::mutex> lock(s.mutex);
    // An idle worker is between requests already: it takes none while the
    // state is not running, so it need not be woken to answer.
    if (s.state != kPaused) s.state = s.serving ? kPauseAsked : kPaused;
    s.wake_worker.notify_all();
    while (s.state != kPaused) {
      if (QuestionWaiting(s))
        AnswerQuestion(lock);
      else
        s.wake_frame.wait(lock);
    }
    InstallFinished(lock);
    return 1;
  }
  if (g_pause_depth == 0 || --g_pause_depth > 0 || !g_worker.joinable()) return 1;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.state = kLoaderRunning;
  s.wake_worker.notify_all();
  return 1;
}

void InstallLoadedImages() {
  if (!g_worker.joinable()) return;
  LoaderShared& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (QuestionWaiting(s)) AnswerQuestion(lock);
  InstallFinished(lock);
}

void HoldImageLoaderForFrame() {
  if (platform::CurrentBackend() != platform::Backend::Headless) return;
  LoaderShared& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.held = true;
}

void SettleImageLoader() {
  if (platform::CurrentBackend() != platform::Backend::Headless) return;
  LoaderShared& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.held = false;
  if (!g_worker.joinable()) return;
  s.wake_worker.notify_all();
  for (;;) {
    if (QuestionWaiting(s)) {
      AnswerQuestion(lock);
      continue;
    }
    if (!s.serving && !Servable(s)) break;
    s.wake_frame.wait(lock);
  }
  InstallFinished(lock);
}

void StopImageLoader() {
  LoaderShared& s = Shared();
  if (g_worker.joinable()) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.stop = true;
      s.wake_worker.notify_all();
    }
    g_worker.join();
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  for (QueueSlot& slot : s.slots) slot = QueueSlot{};
  for (Completion& c : s.finished) std::free(c.block);
  s.finished.clear();
  s.pending = 0;
  s.released = 0;
  s.state = kLoaderRunning;
  s.serving = false;
  s.stop = false;
  s.held = false;
  s.question = Question{};
}

int32_t ImageQueuePendingCount() {
  LoaderShared& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.pending;
}

int32_t ImageQueueReleasedCount() {
  LoaderShared& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.released;
}

void ReleaseImageRequests(int32_t count) {
  LoaderShared& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.released = count < 0 ? s.pending : count;
  s.wake_worker.notify_all();
}

void SetImageReadHook(ImageReadHook hook) { g_read_hook.store(hook); }

// ---- cache -------------------------------------------------------------------------

int DXGLsetCacheBudget(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t p4) {
  DXGLclearCache();
  g_params[0] = p0;
  g_params[1] = p1;
  g_params[2] = p2;
  g_params[3] = p3;
  g_params[4] = p4;
  uint64_t physical = 0, virtual_space = 0;
  platform::AvailableMemory(&physical, &virtual_space);
  const uint64_t a = static_cast<uint64_t>(PercentOf(p1, virtual_space));
  const uint64_t b = static_cast<uint64_t>(PercentOf(p0, physical));
  // Unsigned compares: a bound of -1 is no bound.
  uint64_t budget = a > b ? a : b;
  const uint64_t least = static_cast<uint64_t>(static_cast<int64_t>(p2));
  const uint64_t most = static_cast<uint64_t>(static_cast<int64_t>(p4));
  if (budget < least) budget = least;
  if (budget > most) budget = most;
  g_budget = budget > INT32_MAX ? INT32_MAX : static_cast<int32_t>(budget);
  return 1;
}

int DXGLclearCache() {
  for (int i = 0; i < kImageCacheEntries; ++i) {
    DXGLdeleteSurfRec(g_entries[i]);
    g_entries[i] = nullptr;
    g_ages[i] = 0;
  }
  g_bytes_in_use = 0;
  return 1;
}

int DXGLfindCache(const char* path) {
  if (!path) return -1;
  for (int i = 0; i < kImageCacheEntries; ++i)
    if (g_entries[i] && SameNameIgnoringCase(g_entries[i]->Name, sizeof g_entries[i]->Name, path))
      return i;
  return -1;
}

void DXGLageCache(int index, int32_t priority) {
  for (int i = 0; i < kImageCacheEntries; ++i) {
    if (!g_entries[i]) continue;
    if (i == index) {
      g_ages[i] = 0;
      g_priorities[i] = priority;
      continue;
    }
    // An age that would pass the int32 range, or turn negative, stays.
    const int64_t aged = static_cast<int64_t>(g_ages[i]) + g_priorities[i];
    if (aged >= 0 && aged <= INT32_MAX) g_ages[i] = static_cast<int32_t>(aged);
  }
}

int DXGLevictCache(int index) {
  if (!ValidEntry(index) || !g_entries[index]) return 0;
  g_bytes_in_use -= g_entries[index]->Size;
  DXGLdeleteSurfRec(g_entries[index]);
  g_entries[index] = nullptr;
  g_ages[index] = 0;
  return 1;
}

int DXGLaddCache(int32_t number, int32_t priority) {
  if (g_budget < 1 || priority < 0 || number < 0 || number >= kSurfaceCount) return -1;
  SurfaceRecord* source = SurfaceTable[number];
  uint8_t* pixels = source ? DXGLlockSurfRec(source, 1) : nullptr;
  if (!pixels) return -1;
  int slot;
  for (;;) {
    slot = -1;
    for (int i = 0; i < kImageCacheEntries && slot < 0; ++i)
      if (!g_entries[i]) slot = i;
    if (slot >= 0 && g_bytes_in_use + source->Size < g_budget) break;
    int victim = -1;
    for (int i = 0; i < kImageCacheEntries; ++i)
      if (g_entries[i] && (victim < 0 || g_ages[i] > g_ages[victim])) victim = i;
    if (victim < 0) return -1;
    DXGLevictCache(victim);
  }
  SurfaceRecord* copy = NewSurfaceWithPixels(source->Width, source->Height, source->Flags,
                                             SurfacePixels{nullptr, false});
  if (!copy) return -1;
  uint8_t* target = DXGLlockSurfRec(copy, 1);
  const size_t n = static_cast<size_t>(copy->Size < source->Size ? copy->Size : source->Size);
  std::memcpy(target, pixels, n);
  if (static_cast<size_t>(copy->Size) > n) std::memset(target + n, 0, static_cast<size_t>(copy->Size) - n);
  std::memcpy(copy->Name, source->Name, sizeof copy->Name);
  g_entries[slot] = copy;
  g_bytes_in_use += copy->Size;
  DXGLageCache(slot, priority);
  return slot;
}

int DXGLcopyCache(int32_t number, int32_t index, int32_t priority) {
  if (!ValidEntry(index) || !g_entries[index] || number < 0 || number >= kSurfaceCount) return 0;
  SurfaceRecord* r = SurfaceTable[number];
  uint8_t* target = r ? DXGLlockSurfRec(r, 1) : nullptr;
  if (!target) return 0;
  SurfaceRecord* entry = g_entries[index];
  std::memcpy(r->Name, entry->Name, sizeof r->Name);
  // A copy larger than the surface is cut to the surface's size.
  const int32_t n = entry->Size < r->Size ? entry->Size : r->Size;
  std::memcpy(target, DXGLlockSurfRec(entry, 1), static_cast<size_t>(n));
  DXGLageCache(index, priority);
  return 1;
}

int32_t CacheParameter(int n) { return n >= 0 && n < 5 ? g_params[n] : 0; }
int32_t CacheBudget() { return g_budget; }
int32_t CacheBytesInUse() {
  return g_bytes_in_use > INT32_MAX ? INT32_MAX : static_cast<int32_t>(g_bytes_in_use);
}
const SurfaceRecord* CachedSurface(int index) { return ValidEntry(index) ? g_entries[index] : nullptr; }
int32_t CacheAge(int index) { return ValidEntry(index) ? g_ages[index] : 0; }
int32_t CachePriority(int index) { return ValidEntry(index) ? g_priorities[index] : 0; }

}  // namespace kv
