// The image loader thread and the image cache: requests released and
// served in order, forced interleavings of the worker and the frame thread
// (a read hook holds chosen reads on a latch), the cache budget, aging and
// eviction.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "display_test_util.h"
#include "files/files.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "support/display_images.h"
#include "support/files_fixtures.h"

namespace kv {
namespace {

using dtest::PixelAt;

// Holds the worker's read of one name until opened.
struct Latch {
  // Guards the three fields below, which the worker and the frame thread share.
  std::mutex mutex;
  std::condition_variable cv;
  std::string name;
  // Set by the worker on arriving at the latch, so the frame thread knows that the read is under
  // way.
  bool reached = false;
  // Starts open, so reads pass until a test asks for a hold.
  bool open = true;
};
Latch g_latch;

// Called with the name of a read. Other names pass straight through; the chosen one is announced
// and then blocks. The wait gives up the mutex, which lets the frame thread enter OpenLatch.
void LatchHook(const char* name) {
  std::unique_lock<std::mutex> lock(g_latch.mutex);
  if (g_latch.name != name) return;
  g_latch.reached = true;
  g_latch.cv.notify_all();
  g_latch.cv.wait(lock, [] { return g_latch.open; });
}

// Call this before releasing the request, or the worker may be past the hook already. Clearing
// reached matters for a second hold: WaitUntilHeld would otherwise return at once on the old flag.
void HoldReadOf(const char* name) {
  std::lock_guard<std::mutex> lock(g_latch.mutex);
  g_latch.name = name;
  g_latch.reached = false;
  g_latch.open = false;
}

// Returns once the worker stands in the hook. It has no time limit, so the held name must have
// been released for reading first.
void WaitUntilHeld() {
  std::unique_lock<std::mutex> lock(g_latch.mutex);
  g_latch.cv.wait(lock, [] { return g_latch.reached; });
}

// The name stays set, but with open true later reads of it pass without blocking.
void OpenLatch() {
  std::lock_guard<std::mutex> lock(g_latch.mutex);
  g_latch.open = true;
  g_latch.cv.notify_all();
}

// Opens the latch from another thread a little later, while the frame
// thread is blocked in a wait of its own.
std::thread OpenLatchSoon() {
  // The delay makes it likely, not certain, that the caller is waiting by then. The caller must
  // join the thread it gets.
  return std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    OpenLatch();
  });
}

// Colour type 2 has no alpha, so the decoded pixels are opaque, as in the colour constants below.
testimg::Bytes Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  testimg::PngDesc d;
  d.width = w;
  d.height = h;
  d.colour_type = 2;
  testimg::Bytes row;
  for (int x = 0; x < w; ++x) row.insert(row.end(), {r, g, b});
  d.rows.assign(h, row);
  return testimg::EncodePng(d);
}

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

// Each test starts with a stopped loader, an empty cache and a fresh folder of three pictures.
// Their sizes all differ, so a surface's width tells which one was loaded.
class ImageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::PlatformInit(platform::Backend::Headless);
    platform::HeadlessReset();
    // This also clears the read hook, so the latch can be installed only after it.
    dtest::ResetDisplayState();
    SetImageReadHook(LatchHook);
    OpenLatch();
    folder_ = std::make_unique<testfx::TempProgramFolder>();
    folder_->Write("Graph/a.png", Solid(4, 2, 255, 0, 0));
    folder_->Write("Graph/b.png", Solid(2, 3, 0, 255, 0));
    folder_->Write("Graph/c.png", Solid(3, 3, 0, 0, 255));
    // The header survives the cut, so a surface can be made before the decoding fails.
    testimg::Bytes bad = Solid(4, 4, 1, 2, 3);
    bad.resize(bad.size() - 30);
    folder_->Write("Graph/bad.png", bad);
  }
  void TearDown() override {
    // The latch is opened first because a test that ended early may have left the worker in the
    // hook, and stopping the loader would then wait for it.
    OpenLatch();
    dtest::ResetDisplayState();
    SetFileMessageBox(nullptr);
    platform::HeadlessReset();
  }
  void RemoveFile(const char* rel) { std::remove((folder_->path() + "/" + rel).c_str()); }
  // A return value of 1 means the request was accepted; the surface appears later, once the
  // request is released and served.
  void Async(int32_t n, const char* name, int32_t priority = 256) {
    ASSERT_EQ(DXGLloadSurf(n, name, kSurfAsyncRequest, priority), 1);
  }
  std::unique_ptr<testfx::TempProgramFolder> folder_;
};

// 0 stands for no surface as well as for a surface with neither bit, so tests that need the
// difference look at SurfaceTable too.
uint32_t Done(int32_t n) {
  const SurfaceRecord* r = SurfaceTable[n];
  return r ? r->Flags & (kSurfLoaded | kSurfLoadFailed) : 0;
}

// Requests are queued as 7, 5, 6 and two are released. Surfaces 5 and 6 are filled and 7 stays
// pending, so the surface number decides and not the order of asking.
TEST_F(ImageLoaderTest, ReleasedRequestsAreServedLowestNumberFirst) {
  Async(7, "c");
  Async(5, "a");
  Async(6, "b");
  EXPECT_EQ(ImageQueuePendingCount(), 3);
  SettleImageLoader();  // nothing released: nothing served
  EXPECT_EQ(SurfaceTable[5], nullptr);
  ReleaseImageRequests(2);
  SettleImageLoader();
  EXPECT_EQ(Done(5), kSurfLoaded);
  EXPECT_EQ(Done(6), kSurfLoaded);
  EXPECT_EQ(SurfaceTable[7], nullptr);
  EXPECT_EQ(ImageQueuePendingCount(), 1);
  EXPECT_EQ(ImageQueueReleasedCount(), 0);
  EXPECT_EQ(PixelAt(5, 3, 1), kRed);
  EXPECT_STREQ(SurfaceTable[6]->Name, "b");
  HoldImageLoaderForFrame();  // the count is read before the worker may serve
  // -1 releases everything that is queued, here the one request for surface 7.
  ReleaseImageRequests(-1);
  EXPECT_EQ(ImageQueueReleasedCount(), 1);
  SettleImageLoader();
  EXPECT_EQ(Done(7), kSurfLoaded);
  EXPECT_EQ(ImageQueuePendingCount(), 0);
}

// Both requests count as pending, and serving must clear both. The width of 2 and the green pixel
// belong to "b", the later one.
TEST_F(ImageLoaderTest, DuplicateRequestKeepsTheLaterOneAndClearsPending) {
  Async(5, "a");
  Async(5, "b");
  EXPECT_EQ(ImageQueuePendingCount(), 2);
  ReleaseImageRequests(-1);
  SettleImageLoader();
  EXPECT_EQ(ImageQueuePendingCount(), 0);
  ASSERT_NE(SurfaceTable[5], nullptr);
  EXPECT_EQ(SurfaceTable[5]->Width, 2);
  EXPECT_EQ(PixelAt(5, 1, 2), kGreen);
}

// A file that cannot be read leaves the surface as it was. A file that can be read but not decoded
// leaves a blank surface with the failed bit.
TEST_F(ImageLoaderTest, MissingFileGetsNoBitsAndBadPictureTheFailedBit) {
  ASSERT_EQ(DXGLcreateSurf(5, 1, 1, 0), 1);
  Async(5, "a");
  RemoveFile("Graph/a.png");  // gone by the time the worker reads it
  Async(6, "bad");
  ReleaseImageRequests(-1);
  SettleImageLoader();
  ASSERT_NE(SurfaceTable[5], nullptr);
  EXPECT_EQ(SurfaceTable[5]->Width, 1);  // the old record stays
  EXPECT_EQ(Done(5), 0u);
  EXPECT_EQ(Done(6), kSurfLoadFailed);
  EXPECT_EQ(PixelAt(6, 0, 0), 0u);
  EXPECT_EQ(ImageQueuePendingCount(), 0);
}

TEST_F(ImageLoaderTest, SecondRequestDuringServiceStaysQueued) {
  HoldReadOf("a");
  Async(5, "a");
  ReleaseImageRequests(-1);
  WaitUntilHeld();
  // The release above covered just the request that was queued then. This one arrives while the
  // first is being read and needs a release of its own.
  Async(5, "b");
  OpenLatch();
  SettleImageLoader();
  EXPECT_EQ(PixelAt(5, 0, 0), kRed);
  // The second request must not be lost when the first one for the same surface completes.
  EXPECT_EQ(ImageQueuePendingCount(), 1);
  ReleaseImageRequests(-1);
  SettleImageLoader();
  EXPECT_EQ(SurfaceTable[5]->Width, 2);  // the later picture
  EXPECT_EQ(PixelAt(5, 0, 0), kGreen);
  EXPECT_EQ(ImageQueuePendingCount(), 0);
}

TEST_F(ImageLoaderTest, SynchronousLoadDuringServiceWins) {
  HoldReadOf("a");
  Async(5, "a");
  ReleaseImageRequests(-1);
  WaitUntilHeld();
  // The synchronous load may have to wait for the held read. This thread could not open the latch
  // while blocked, so another one does.
  std::thread opener = OpenLatchSoon();
  ASSERT_EQ(DXGLloadSurf(5, "c", 0, 256), 1);
  opener.join();
  SettleImageLoader();
  // Gives a late result of the held read its chance to be installed; the blue picture must still
  // stand.
  InstallLoadedImages();
  EXPECT_EQ(SurfaceTable[5]->Width, 3);
  EXPECT_EQ(PixelAt(5, 2, 2), kBlue);
  // A synchronous load sets neither of the two bits.
  EXPECT_EQ(Done(5), 0u);
}

// The cache is emptied and resized while the worker is in the middle of a read, and the picture is
// then cached under the new budget.
TEST_F(ImageLoaderTest, ClearAndBudgetChangeDuringDecode) {
  DXGLsetCacheBudget(0, 0, 1000000, 0, 1000000);
  ASSERT_EQ(DXGLloadSurf(9, "c", 0, 256), 1);
  // 3 x 3 pixels of 4 bytes are 36 bytes; the 4 x 2 picture further down takes 32.
  EXPECT_EQ(CacheBytesInUse(), 36);
  HoldReadOf("a");
  Async(5, "a");
  ReleaseImageRequests(-1);
  WaitUntilHeld();
  DXGLclearCache();
  EXPECT_EQ(CacheBytesInUse(), 0);
  DXGLsetCacheBudget(0, 0, 500000, 0, 500000);
  OpenLatch();
  SettleImageLoader();
  EXPECT_EQ(Done(5), kSurfLoaded);
  EXPECT_EQ(CacheBudget(), 500000);
  EXPECT_EQ(CacheBytesInUse(), 32);  // the installed picture, cached under the new budget
  EXPECT_EQ(DXGLfindCache("a"), 0);
}

// A pause lets the picture in progress finish and keeps released requests waiting until each pause
// has been taken back.
TEST_F(ImageLoaderTest, PauseDuringDecodeInstallsItAndHoldsTheRest) {
  HoldReadOf("a");
  Async(5, "a");
  ReleaseImageRequests(-1);
  WaitUntilHeld();
  // The pause waits for the read that the latch is holding, so the latch has to be opened from
  // elsewhere.
  std::thread opener = OpenLatchSoon();
  DXGLpauseLoader(1);
  opener.join();
  EXPECT_EQ(Done(5), kSurfLoaded);  // finished and installed by the pause
  Async(6, "b");
  ReleaseImageRequests(-1);
  SettleImageLoader();
  EXPECT_EQ(SurfaceTable[6], nullptr);
  // There are two pauses now, so the first resume below must leave surface 6 unserved.
  DXGLpauseLoader(1);  // pauses nest
  DXGLpauseLoader(0);
  SettleImageLoader();
  EXPECT_EQ(SurfaceTable[6], nullptr);
  DXGLpauseLoader(0);
  SettleImageLoader();
  EXPECT_EQ(Done(6), kSurfLoaded);
}

// The message box is a plain function, so what it records and the folder it writes to are globals.
std::thread::id g_asked_on;
int g_questions = 0;
// Not owned: it points into the fixture and is set before the box is installed.
testfx::TempProgramFolder* g_folder = nullptr;

platform::BoxAnswer PutFileBackAndRetry(const char* text, platform::BoxKind kind) {
  g_asked_on = std::this_thread::get_id();
  EXPECT_EQ(kind, platform::BoxKind::RetryCancel);
  EXPECT_EQ(std::strncmp(text, "Cannot open file '", 18), 0) << text;
  // Only the first question is answered with a retry. A retry that failed again would otherwise be
  // asked about without end.
  if (g_questions++ > 0) return platform::BoxAnswer::Cancel;
  g_folder->Write("Graph/a.png", Solid(4, 2, 255, 0, 0));
  return platform::BoxAnswer::Retry;
}

// The worker meets a missing file, but the question must appear on the frame thread, which asks it
// while settling the loader.
TEST_F(ImageLoaderTest, RetryQuestionFromTheWorkerIsAskedOnTheFrameThread) {
  // Answered by the file layer's box, here one that puts the file back.
  g_folder = folder_.get();
  g_questions = 0;
  SetFileMessageBox(PutFileBackAndRetry);
  HoldReadOf("a");
  Async(5, "a");
  ReleaseImageRequests(-1);
  WaitUntilHeld();
  // The file existed when the request was made and disappears only once the worker is held, so it
  // is the worker's read that fails.
  RemoveFile("Graph/a.png");
  OpenLatch();
  SettleImageLoader();
  EXPECT_GE(g_questions, 1);
  EXPECT_EQ(g_asked_on, std::this_thread::get_id());
  EXPECT_EQ(Done(5), kSurfLoaded);
  // Headless, the default box takes its answers from the queue.
  SetFileMessageBox(nullptr);
  platform::HeadlessClearBoxAnswers();
  Async(6, "b");
  RemoveFile("Graph/b.png");
  // Several answers are queued, so the test does not depend on how many times the question comes
  // up.
  for (int i = 0; i < 8; ++i) platform::HeadlessQueueBoxAnswer(platform::BoxAnswer::Cancel);
  ReleaseImageRequests(-1);
  SettleImageLoader();
  ASSERT_FALSE(platform::HeadlessBoxLog().empty());
  EXPECT_NE(platform::HeadlessBoxLog().back().text.find("Cannot open file"), std::string::npos);
  // After a cancelled question no surface is made.
  EXPECT_EQ(SurfaceTable[6], nullptr);
}

// One request is being read, two are not released. Stopping must finish with the first and drop
// the others.
TEST_F(ImageLoaderTest, ShutDownWithRequestsQueued) {
  HoldReadOf("a");
  Async(5, "a");
  Async(6, "b");
  Async(7, "c");
  ReleaseImageRequests(1);
  WaitUntilHeld();
  // Stopping waits for the held read, so the latch is opened from a second thread.
  std::thread opener = OpenLatchSoon();
  StopImageLoader();
  opener.join();
  EXPECT_EQ(ImageQueuePendingCount(), 0);
  // Even the picture whose read was under way is discarded, so there is nothing to install.
  InstallLoadedImages();
  for (int32_t n : {5, 6, 7}) EXPECT_EQ(SurfaceTable[n], nullptr);
  // A later request starts the loader again.
  Async(6, "b");
  ReleaseImageRequests(-1);
  SettleImageLoader();
  EXPECT_EQ(Done(6), kSurfLoaded);
}

TEST_F(ImageLoaderTest, CacheHitIsServedAtOnceEvenWhenAsked) {
  DXGLsetCacheBudget(0, 0, 1000000, 0, 1000000);
  ASSERT_EQ(DXGLloadSurf(5, "a", 0, 256), 1);
  // The lookup uses the name kept in the surface, which a synchronous load fills in.
  const int index = DXGLfindCache(SurfaceTable[5]->Name);
  ASSERT_GE(index, 0);
  EXPECT_EQ(DXGLfindCache("GRAPH\\A.PNG"), DXGLfindCache("graph\\a.png"));
  RemoveFile("Graph/a.png");
  // Resolving needs the name only; the pixels come from the cache.
  folder_->Write("Graph/a.png", testimg::Bytes{'x'});
  // The file is now a single byte that cannot be decoded, so the red pixel below can come only
  // from the cache. Although the request is asynchronous, it needs no release and leaves nothing
  // pending.
  ASSERT_EQ(DXGLloadSurf(6, "a", kSurfAsyncRequest, 256), 1);
  EXPECT_EQ(Done(6), kSurfLoaded);
  EXPECT_EQ(PixelAt(6, 3, 1), kRed);
  EXPECT_EQ(ImageQueuePendingCount(), 0);
  // A negative priority keeps a picture out of the cache.
  ASSERT_EQ(DXGLloadSurf(7, "b", 0, -1), 1);
  EXPECT_LT(DXGLfindCache(SurfaceTable[7]->Name), 0);
}

// p[0] and p[1] are percentages of physical and virtual memory and the greater result counts; p[2]
// is a floor and p[4] an upper bound. For example, 10 % of 1073741824 is 107374182, rounded down.
// Results beyond the int32 range are held at 2147483647.
TEST_F(ImageLoaderTest, BudgetFromTheAvailableMemory) {
  struct Case {
    const char* what;
    uint64_t physical, virtual_space;
    int32_t p[5];
    int32_t budget;
  } cases[] = {
      {"10 % of 300 MiB", 314572800, 1073741824, {10, 0, 0, 0, 50000000}, 31457280},
      {"p4 = -1: no upper bound", 314572800, 1073741824, {10, 0, 0, 0, -1}, 31457280},
      {"the greater of both", 314572800, 1073741824, {10, 10, 0, 0, -1}, 107374182},
      {"upper bound", 314572800, 1073741824, {10, 0, 0, 0, 20000000}, 20000000},
      {"p2 floor", 314572800, 1073741824, {1, 0, 5000000, 0, -1}, 5000000},
      {"all zero: off", 314572800, 1073741824, {0, 0, 0, 0, 0}, 0},
      {"p2 = -1 is the greatest unsigned floor", 314572800, 1073741824, {0, 0, -1, 0, -1}, 2147483647},
      {"3 GB held to the int32 range", 30000000000ull, 0, {10, 0, 0, 0, -1}, 2147483647},
      {"5 GB, not its low 32 bits", 50000000000ull, 0, {10, 0, 0, 0, -1}, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The memory sizes must be set first, since the budget is worked out from them in the next
    // call.
    platform::HeadlessSetMemory(c.physical, c.virtual_space);
    DXGLsetCacheBudget(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4]);
    EXPECT_EQ(CacheBudget(), c.budget);
    // The parameters are kept as given, so a -1 reads back as -1 whatever the budget became.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(CacheParameter(i), c.p[i]);
  }
}

// Surfaces 400 x 300 (480000 bytes) under a budget of 1000000.
class CacheEvictionTest : public ImageLoaderTest {
 protected:
  void SetUp() override {
    // The base set-up sets the budget to zero, so it has to run before the budget below is chosen.
    ImageLoaderTest::SetUp();
    platform::HeadlessSetMemory(0, 0);
    DXGLsetCacheBudget(0, 0, 1000000, 0, 1000000);
  }
  // Caches a blank surface without any file. The name is set before caching because entries are
  // found by it. The result is the entry's index, or -1 when the picture is not kept.
  int Add(int32_t n, const char* name, int32_t priority) {
    EXPECT_EQ(DXGLcreateSurf(n, 400, 300, 0), 1);
    DXGLsetSurfName(n, name);
    return DXGLaddCache(n, priority);
  }
};

// Two entries take 960000 bytes and a third would make 1440000, so one has to go. Entry 0 has aged
// by its priority of 256 when "two" came in, which makes it the oldest.
TEST_F(CacheEvictionTest, ThirdEntryEvictsTheOldest) {
  EXPECT_EQ(Add(1, "one", 256), 0);
  EXPECT_EQ(Add(2, "two", 256), 1);
  EXPECT_EQ(CacheBytesInUse(), 960000);
  EXPECT_EQ(CacheAge(0), 256);
  EXPECT_EQ(Add(3, "three", 256), 0);  // in the victim's entry
  EXPECT_EQ(CacheBytesInUse(), 960000);
  EXPECT_EQ(DXGLfindCache("one"), -1);
  EXPECT_EQ(DXGLfindCache("two"), 1);
  EXPECT_EQ(DXGLfindCache("three"), 0);
  // A picture larger than the budget empties the cache and is not kept.
  ASSERT_EQ(DXGLcreateSurf(4, 600, 600, 0), 1);
  // 600 x 600 pixels take 1440000 bytes, more than the whole budget.
  EXPECT_EQ(DXGLaddCache(4, 256), -1);
  EXPECT_EQ(CacheBytesInUse(), 0);
  EXPECT_EQ(DXGLevictCache(0), 0);
}

// The priority is the step by which an entry ages. With a step of 0 the age stays 0, so the other
// entries are always older and go first.
TEST_F(CacheEvictionTest, PriorityZeroIsEvictedLast) {
  DXGLsetCacheBudget(0, 0, 1500000, 0, 1500000);  // three entries
  Add(1, "keep", 0);
  Add(2, "b", 256);
  Add(3, "c", 256);
  // Three entries take 1440000 of the 1500000 bytes, so each round has to evict one, and "keep"
  // must stay at index 0.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(Add(4 + i, ("n" + std::to_string(i)).c_str(), 256), 0);
    EXPECT_EQ(DXGLfindCache("keep"), 0);
    EXPECT_EQ(CacheAge(0), 0);
  }
}

// Adding an entry sets its age to 0 and ages the others by their steps. The budget is large enough
// that nothing is evicted here.
TEST_F(CacheEvictionTest, AgingStepsAndItsOverflowGuard) {
  DXGLsetCacheBudget(0, 0, 100000000, 0, 100000000);
  const int a = Add(1, "a", 0x7FFFFFFF);
  const int b = Add(2, "b", 5);
  EXPECT_EQ(CacheAge(a), 0x7FFFFFFF);
  const int c = Add(3, "c", 1);
  EXPECT_EQ(CacheAge(a), 0x7FFFFFFF);  // would pass the int32 range: stays
  EXPECT_EQ(CacheAge(b), 5);
  EXPECT_EQ(CacheAge(c), 0);
  DXGLageCache(b, 7);  // a use: age 0, step 7; the others age by their steps
  EXPECT_EQ(CacheAge(b), 0);
  EXPECT_EQ(CachePriority(b), 7);
  EXPECT_EQ(CacheAge(c), 1);
  // Index -1 marks no entry as used, so every entry ages: b goes from 0 to 7 and c from 1 to 2.
  DXGLageCache(-1, 0);
  EXPECT_EQ(CacheAge(b), 7);
  EXPECT_EQ(CacheAge(c), 2);
}

TEST_F(CacheEvictionTest, CopyIsCutToTheSurfaceAndCacheEmptiesOnRecreation) {
  const int index = Add(1, "big", 256);
  ASSERT_GE(index, 0);
  dtest::SetPixel(1, 0, 0, 0x11223344u);
  ASSERT_EQ(DXGLcreateSurf(2, 2, 2, 0), 1);
  EXPECT_EQ(DXGLcopyCache(2, index, 256), 1);  // 480000 bytes into 16: only 16 copied
  EXPECT_STREQ(SurfaceTable[2]->Name, "big");
  // An index without an entry gives 0, and so does a surface that does not exist in the next call.
  EXPECT_EQ(DXGLcopyCache(2, 200, 256), 0);
  EXPECT_EQ(DXGLcopyCache(50, index, 256), 0);
  const int32_t budget = CacheBudget();
  // Making the device again empties the cache but keeps the budget, so caching can go on without
  // setting it anew.
  ASSERT_EQ(DXGLcreateDevice(nullptr, 0x300), 1);
  EXPECT_EQ(CacheBytesInUse(), 0);
  EXPECT_EQ(DXGLfindCache("big"), -1);
  EXPECT_EQ(CacheBudget(), budget);
}

}  // namespace
}  // namespace kv
