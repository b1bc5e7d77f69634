// A small formatter with the conversions and flags of the Windows
// wsprintfA function, written for the engine: no floating point, no
// positional arguments, output always cut at the buffer size.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv {

struct PrintfArg {
  bool is_string;
  int32_t number;     // used when !is_string
  const char* text;   // used when is_string (null prints "(null)")
};

// Formats `format` with `args` into `out` (at most `size` - 1 bytes and a
// NUL). Supported: %% and conversions c C d i u x X s S, each with
// optional flags in the order '-' (left align), '#' (0x / 0X prefix for x
// and X), '0' (zero padding of numbers; characters and strings are padded
// with blanks), a width, a '.' precision (minimum digits for numbers,
// maximum bytes for strings, 0 meaning no limit) and an 'h' or 'l' size prefix (no effect on
// 32-bit values). An unknown conversion letter is copied alone. Missing
// arguments read as 0 / the empty string. Returns the number of bytes
// written, NUL excluded.
size_t FormatWsprintf(char* out, size_t size, const char* format, const PrintfArg* args,
                      size_t arg_count);

// A script format text piece by piece: literal text up to the first '%'
// is copied; each piece from a '%' to the next runs through FormatWsprintf
// with one value, "%%" giving '%' and the text after it. A piece whose
// conversion is malformed (flags in the order -, #, 0, a width from 1-9, a
// precision from 1-9, then one of d i u x X c s) is dropped and takes no
// value; one whose value `next` refuses (false) is dropped too. The result
// is cut at `size` - 1 bytes without splitting a double-byte character.
using PrintfValueSource = bool (*)(void* context, char conversion, PrintfArg* arg);
size_t FormatPieces(char* out, size_t size, const char* format, PrintfValueSource next,
                    void* context);

}  // namespace kv
