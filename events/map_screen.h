// The map screen of EvtCtrl (sub-commands 0xF0, 0xF1, 0xF2 and 0xF8).
#pragma once
#include <cstdint>

namespace kv {

void BuildMapScreen();
void UpdateMapScreen(int32_t state_reg, int32_t chosen);
void MapPointerTest(const int32_t (&regs)[6]);
void RankRegisters(int32_t first, int32_t source, int32_t n, uint32_t mask);
// Loads "mppos%03d" of `number` into `surface`; 0 when it is missing.
int LoadMapMarkerImage(int32_t surface, int32_t number);
// True while fast-forwarding, with global value 25 below 1, or when an
// action was pressed this frame.
bool EventSkipTest();
// How often the map screen has asked for "SEcmove" (one per hover change).
extern uint32_t MapCmoveRequests;
void ResetMapScreen();

}  // namespace kv
