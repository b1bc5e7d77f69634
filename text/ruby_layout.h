// One layout for a line with a reading above it (\R(, \NameR( and the
// name caption): characters, widths and the spread of the shorter line.
#pragma once
#include <cstdint>
#include <vector>

namespace kv {

struct MessageWindow;

// A character of a laid-out line: '#' or '\' with its byte and single
// bytes are half-width, double-byte pairs full-width.
struct LayoutChar {
  const char* p;
  int32_t bytes;
  bool full;
};
std::vector<LayoutChar> SplitLayoutChars(const char* text);

// Half-width (pitch + 1) / 2, full-width pitch.
inline int64_t CharAdvance(bool full, int32_t pitch) {
  return full ? pitch : (int64_t{pitch} + 1) / 2;
}

struct LineMeasure {
  int64_t width = 0;  // surface pixels: advances, the last character by its cell
  int64_t count = 0, bytes = 0;
  int64_t last_cell = 0;
};
LineMeasure MeasureLine(const std::vector<LayoutChar>& chars, int32_t pitch, int32_t cell, int s);

// The shorter line spread over the longer one: its gap and lead, logical.
void SpreadLine(int64_t longer, const LineMeasure& shorter, int s, int64_t* gap, int64_t* lead);

struct RubyPairLayout {
  int64_t base_gap = 0, base_lead = 0, ruby_gap = 0, ruby_lead = 0;
};
RubyPairLayout PlainRubyLayout(const LineMeasure& base, const LineMeasure& ruby, int s);

// Draws each character alone at x0 + lead * s + the advances so far
// ((advance + gap) * s each); `half_pitch` >= 0 sets PitchX before each
// half-width character (the caption's name line).
void DrawLayoutLine(MessageWindow& w, const std::vector<LayoutChar>& chars, int64_t x0,
                    int64_t lead, int64_t gap, int32_t pitch, int s, int64_t half_pitch);

// The reading pass and the base pass of \R( and \NameR(: the ruby style in
// the main fields raised by the ruby row's height, then the window's own
// style; the pen ends at x0 + the wider line.
// The ruby style in the main fields and the pen raised by the ruby row.
void UseRubyStyle(MessageWindow& w, const MessageWindow& style, int s);

void DrawRubyPair(const char* base, const char* ruby);

}  // namespace kv
