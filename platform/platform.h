// The platform layer: everything the engine needs of the operating system,
// in the engine's own terms. Two backends: SDL2 (a real window) and
// headless (virtual clock, kept screen buffer, answered message boxes).
// Engine code includes only platform/ headers, never SDL or OS headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::platform {

enum class Backend { Sdl, Headless };

// Chooses and starts the backend; once per process (tests may call
// PlatformReset between cases on the headless backend).
bool PlatformInit(Backend backend);
void PlatformShutdown();
Backend CurrentBackend();
// Headless: back to the start state (see HeadlessReset in headless.h),
// quit signal cleared.
void PlatformReset();

// ---- clock -------------------------------------------------------------
// Milliseconds since PlatformInit (monotonic); wraps modulo 2^32 where a
// caller keeps 32-bit milliseconds. Headless: a virtual clock that moves
// only through SleepMs and AdvanceVirtualClock.
uint32_t NowMs();
void SleepMs(uint32_t ms);
// Headless: the longest a run waits (real time) for a thread it gates (a
// decoder, a producer) before it goes on without it.
constexpr uint32_t kHeadlessWaitMs = 10000;

// ---- text --------------------------------------------------------------
// cp932 <-> UTF-8 / UTF-16. Invalid bytes become '?'; never throws.
std::string Cp932ToUtf8(const std::string& cp932);
std::string Utf8ToCp932(const std::string& utf8);
std::u16string Cp932ToUtf16(const std::string& cp932);
std::string Utf16ToCp932(const std::u16string& utf16);
// UTF-8 to cp932 where a character with no cp932 form is dropped (typed
// and pasted text: nothing the user did not type appears).
std::string Utf8ToCp932Strict(const std::string& utf8);

// ---- message boxes -----------------------------------------------------
enum class BoxKind { Ok, RetryCancel, YesNo, OkCancel, YesNoCancel };
enum class BoxAnswer { Ok, Cancel, Retry, Yes, No };
// Caption and text in cp932. Headless: answered from the queue; with no
// queued answer the box is printed to stderr and gets Cancel (or No, or OK).
BoxAnswer ShowBox(const char* caption_cp932, const char* text_cp932, BoxKind kind);

// ---- single instance ---------------------------------------------------
// Takes the lock named after the window class; false when another instance
// holds it. Headless takes no lock unless asked (see headless.h).
bool AcquireInstanceLock(const char* class_name);
// The same lock whatever the backend: the windowed program takes it before
// the display is opened, so a second start ends at once even without one.
bool TakeInstanceLock(const char* class_name);
void ReleaseInstanceLock();

// ---- program folder ----------------------------------------------------
// The folder given on the command line, else the executable's folder (UTF-8).
void SetProgramFolderOverride(const std::string& utf8_path);
std::string ProgramFolderUtf8();
// The process's current directory (relative data paths are relative to it).
bool ChangeDirectory(const std::string& utf8_path);
std::string CurrentDirectoryUtf8();

// ---- memory ------------------------------------------------------------
// Memory available to the process, in bytes: physical memory free for use,
// and the address space a 32-bit process would still have (2 GiB less what
// is resident). Headless: 314572800 and 1073741824 unless set (headless.h).
void AvailableMemory(uint64_t* physical, uint64_t* virtual_space);

// ---- quit signals ------------------------------------------------------
// SIGINT and SIGTERM set a flag the frame loop turns into the quit request.
void InstallQuitSignalHandlers();
bool QuitSignalReceived();
void ClearQuitSignal();
void RaiseQuitSignalForTest();

}  // namespace kv::platform
