// ObjectRecord: the 62-word record shared by the display side (words 0-38,
// objects/) and the script side (words 39-61, script/). The layout is part
// of the engine snapshot, so it is fixed: 62 words of 32 bits, 248 bytes.
#pragma once
#include <cstdint>

namespace kv {

struct ObjectRecord {
  // Display words (objects/).
  int32_t TargetSurface;      // 0
  uint32_t CoverMask;         // 1
  uint32_t FollowMask;        // 2
  int32_t SourceSurface;      // 3
  uint32_t DrawMode;          // 4
  int32_t MasterId;           // 5
  int32_t PosX;               // 6
  int32_t PosY;               // 7
  int32_t PosZ;               // 8
  int32_t Priority;           // 9
  float PositionScale;        // 10
  int32_t SourceX;            // 11
  int32_t SourceY;            // 12
  int32_t SourceWidth;        // 13
  int32_t SourceHeight;       // 14
  int32_t OriginX;            // 15
  int32_t OriginY;            // 16
  float ZoomX;                // 17
  float ZoomY;                // 18
  float ZoomZ;                // 19
  int32_t TransformWords[3];  // 20-22
  int32_t Shown;              // 23
  int32_t Dirty;              // 24
  int32_t DrawEffect;         // 25
  int32_t ParamSlot;          // 26
  int32_t ClipIndex;          // 27
  int32_t ToneLevel;          // 28
  int32_t Alpha;              // 29
  int32_t BlendMode;          // 30
  uint32_t ToneColour;        // 31
  uint32_t ColourKey;         // 32
  int32_t WorkWords[4];       // 33-36
  int32_t ExtraWords[2];      // 37-38
  // Script words (script/).
  char ScriptName[32];        // 39-46: base name, NUL-terminated
  int32_t Module;             // 47
  uint32_t CodePosition;      // 48: code offset handle, 0 = not started
  int32_t Spare49;            // 49
  uint32_t PendingTextRun;    // 50: text-run handle (text/)
  int32_t MessageWindow;      // 51
  int32_t WaitCounter;        // 52: milliseconds
  int32_t LoopLabel;          // 53
  int32_t LoopCount;          // 54
  int32_t ShowDepth;          // 55
  int32_t ShowStack[3];       // 56-58
  int32_t Spare59;            // 59
  int32_t ObjectKind;         // 60: 0 page object, 2 overlay, 3 background keeper
  int32_t KeeperParent;       // 61
};

static_assert(sizeof(ObjectRecord) == 62 * 4, "ObjectRecord must stay 62 words");

constexpr int kObjectCount = 1501;   // ids 0-1499 display objects, 1500 main thread
constexpr int kMainThreadId = 1500;
constexpr int kDisplayObjectCount = 1500;

}  // namespace kv
