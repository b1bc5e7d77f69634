// POSIX side of the file layer: case-insensitive path resolution with
// cached folder listings, reads, atomic whole-file writes.
#include "platform/fs.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kv::platform::fs {
namespace {

struct Listing {
  int64_t mtime_ns = 0;
  std::vector<std::string> names;
};

std::mutex g_cache_mutex;
std::map<std::string, Listing> g_cache;
std::atomic<int> g_injected_failures{0};
std::atomic<unsigned> g_temp_counter{0};
std::atomic<uint64_t> g_write_count{0};
thread_local std::string g_last_write_error;

bool WriteFailed(const char* why) {
  g_last_write_error = why;
  return false;
}

int64_t MTimeOf(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// The entry of `dir` that matches `name` without regard to ASCII case.
bool FindNoCase(const std::string& dir, const std::string& name, std::string* found) {
  const std::string key = dir.empty() ? "." : dir;
  struct stat st;
  if (::stat(key.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const int64_t mtime = MTimeOf(st);
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  auto it = g_cache.find(key);
  if (it == g_cache.end() || it->second.mtime_ns != mtime) {
    Listing listing;
    listing.mtime_ns = mtime;
    if (DIR* d = ::opendir(key.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") listing.names.push_back(std::move(n));
      }
      ::closedir(d);
    }
    // Sorted so that the choice among names differing only in case is stable.
    std::sort(listing.names.begin(), listing.names.end());
    it = g_cache.insert_or_assign(key, std::move(listing)).first;
  }
  for (const std::string& n : it->second.names) {
    if (EqualNoCase(n, name)) {
      *found = n;
      return true;
    }
  }
  return false;
}

std::string Join(const std::string& base, const std::string& part) {
  if (base.empty()) return part;
  if (base.back() == '/') return base + part;
  return base + "/" + part;
}

std::string FileNameOf(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string FolderOf(const std::string& p) {
  size_t s = p.find_last_of('/');
  if (s == std::string::npos) return ".";
  if (s == 0) return "/";
  return p.substr(0, s);
}

}  // namespace

static std::string WithSlashes(const std::string& path) {
  std::string norm = path;
  for (char& c : norm)
    if (c == '\\') c = '/';
  return norm;
}

bool ResolveCase(const std::string& path, std::string* out) {
  std::string norm = WithSlashes(path);
  if (norm.empty()) {
    *out = norm;
    return false;
  }
  if (Exists(norm)) {
    *out = norm;
    return true;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < norm.size()) {
    size_t j = norm.find('/', i);
    if (j == std::string::npos) j = norm.size();
    if (j > i) parts.push_back(norm.substr(i, j - i));
    i = j + 1;
  }
  std::string base = norm[0] == '/' ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    std::string exact = Join(base, part);
    if (part == "." || part == ".." || Exists(exact)) {
      base = exact;
      continue;
    }
    std::string found;
    if (FindNoCase(base, part, &found)) {
      base = Join(base, found);
      continue;
    }
    for (size_t r = k; r < parts.size(); ++r) base = Join(base, parts[r]);
    *out = base;
    return false;
  }
  *out = base;
  return true;
}

Stat StatPath(const std::string& path) {
  Stat s;
  // The name as given first: when it is there, its stat is the answer and
  // no case resolution (a stat of its own) is needed.
  std::string real = WithSlashes(path);
  struct stat st;
  if (real.empty() || ::stat(real.c_str(), &st) != 0) {
    if (!ResolveCase(path, &real) || ::stat(real.c_str(), &st) != 0) return s;
  }
  s.exists = true;
  s.is_dir = S_ISDIR(st.st_mode);
  s.read_only = (st.st_mode & S_IWUSR) == 0;
  std::string name = FileNameOf(real);
  s.hidden = name.size() > 1 && name[0] == '.' && name != "..";
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime_ns = MTimeOf(st);
  return s;
}

struct File {
  int fd = -1;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
};

File* OpenRead(const std::string& path) {
  // Non-blocking so that a FIFO under a data file's name cannot stall the
  // open; it is refused below, and regular files read the same either way.
  // The name as given is opened first; only a name that is not there is
  // resolved without regard to case (which stats it first).
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  const std::string norm = WithSlashes(path);
  int fd = norm.empty() ? -1 : ::open(norm.c_str(), kFlags);
  if (fd < 0) {
    std::string real;
    if (!ResolveCase(path, &real)) return nullptr;
    fd = ::open(real.c_str(), kFlags);
    if (fd < 0) return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  File* f = new File;
  f->fd = fd;
  f->size = static_cast<uint64_t>(st.st_size);
  f->mtime_ns = MTimeOf(st);
  return f;
}

void Close(File* f) {
  if (!f) return;
  ::close(f->fd);
  delete f;
}

int64_t Read(File* f, void* buf, size_t n) {
  if (!f) return -1;
  size_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t r = ::read(f->fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

bool Seek(File* f, uint64_t offset) {
  if (!f || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return ::lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

uint64_t Size(File* f) { return f ? f->size : 0; }
int64_t MTimeNs(File* f) { return f ? f->mtime_ns : 0; }

// Temporaries of `name` left by a write that was killed (".NAME.PID.N.tmp"
// of a process that is gone, or of this one) go once a write succeeded.
// `folder_fd` is the folder opened for its flush: its entries are read
// through it, so the sweep opens nothing of its own.
static void RemoveStaleTemporaries(int folder_fd, const std::string& folder, const std::string& name) {
  const std::string prefix = "." + name + ".";
  std::vector<std::string> stale;
  alignas(8) char buffer[16384];
  for (;;) {
    const ssize_t got = ::getdents64(folder_fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += e->d_reclen;
      const size_t length = std::strlen(e->d_name);
      if (length <= prefix.size() + 4 || std::memcmp(e->d_name, prefix.data(), prefix.size()) != 0 ||
          std::memcmp(e->d_name + length - 4, ".tmp", 4) != 0)
        continue;
      const long pid = std::strtol(e->d_name + prefix.size(), nullptr, 10);
      if (pid > 0 && pid != static_cast<long>(::getpid()) &&
          (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
        continue;  // another live writer
      stale.emplace_back(e->d_name, length);
    }
  }
  for (const std::string& entry : stale) ::unlink(Join(folder, entry).c_str());
}

namespace {

// The folder and those above it that are missing, made from the top down.
bool MakeFolders(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  const std::string parent = FolderOf(folder);
  if (parent == folder || !MakeFolders(parent)) return false;
  return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, bool make_folders) {
  // The name as given first; only a name that is not there is resolved
  // without regard to case.
  std::string real = WithSlashes(path);
  struct stat st;
  bool existed = !real.empty() && ::stat(real.c_str(), &st) == 0;
  if (!existed) {
    existed = ResolveCase(path, &real);
    if (existed && ::stat(real.c_str(), &st) != 0) return WriteFailed("not a file");
  }
  mode_t mode = 0666;
  if (existed) {
    if (!S_ISREG(st.st_mode)) return WriteFailed("not a file");
    if ((st.st_mode & S_IWUSR) == 0) return WriteFailed("read-only file");
    mode = st.st_mode & 07777;
  }
  const std::string folder = FolderOf(real);
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(::getpid()),
                g_temp_counter.fetch_add(1));
  const std::string temp = Join(folder, "." + FileNameOf(real) + suffix);
  // The temporary is made with the old file's mode, and set to it again
  // afterwards, since the file-mode mask may have taken bits of it.
  constexpr int kTempFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = ::open(temp.c_str(), kTempFlags, existed ? mode & 0777 : 0666);
  if (fd < 0 && errno == ENOENT && make_folders && MakeFolders(folder))
    fd = ::open(temp.c_str(), kTempFlags, existed ? mode & 0777 : 0666);
  if (fd < 0) return WriteFailed(std::strerror(errno));
  bool ok = true;
  int error = 0;
  if (g_injected_failures.load() > 0) {
    g_injected_failures.fetch_sub(1);
    ok = false;
    error = ENOSPC;
  }
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (ok && done < size) {
    ssize_t w = ::write(fd, p + done, size - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      error = errno;
      break;
    }
    done += static_cast<size_t>(w);
  }
  auto step = [&](bool good) {
    if (ok && !good) {
      ok = false;
      error = errno;
    }
  };
  if (ok && existed) step(::fchmod(fd, mode) == 0);
  if (ok) step(::fsync(fd) == 0);
  step(::close(fd) == 0);
  if (ok) step(::rename(temp.c_str(), real.c_str()) == 0);
  if (!ok) {
    ::unlink(temp.c_str());
    return WriteFailed(std::strerror(error ? error : EIO));
  }
  g_write_count.fetch_add(1);
  // One open of the folder serves the sweep and the flush of the rename.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    RemoveStaleTemporaries(dfd, folder, FileNameOf(real));
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool MakeDirectory(const std::string& path) {
  std::string real;
  if (ResolveCase(path, &real)) return false;
  while (real.size() > 1 && real.back() == '/') real.pop_back();
  return ::mkdir(real.c_str(), 0777) == 0;
}

bool RemoveFile(const std::string& path) {
  std::string real;
  if (!ResolveCase(path, &real)) return false;
  return ::unlink(real.c_str()) == 0;
}

bool SetWritable(const std::string& path) {
  std::string real;
  if (!ResolveCase(path, &real)) return false;
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return false;
  return ::chmod(real.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

int32_t VolumeKind(const std::string& path) {
  std::string real;
  if (!ResolveCase(path, &real)) return 0;
  struct statfs sf;
  if (::statfs(real.c_str(), &sf) != 0) return 0;
  switch (static_cast<uint32_t>(sf.f_type)) {
    case 0x6969u:      // NFS
    case 0x517Bu:      // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
      return 2;
    case 0x9660u:      // ISO 9660
    case 0x15013346u:  // UDF
      return 3;
    case 0x01021994u:  // tmpfs
    case 0x858458F6u:  // ramfs
      return 4;
    default:
      return 1;
  }
}

size_t HeapBlockCapacity(const void* block) {
  return block ? ::malloc_usable_size(const_cast<void*>(block)) : 0;
}

uint64_t WriteCount() { return g_write_count.load(); }

const char* LastWriteError() { return g_last_write_error.c_str(); }

bool RenamePath(const std::string& from, const std::string& to) {
  std::string real_from, real_to;
  if (!ResolveCase(from, &real_from)) return false;
  ResolveCase(to, &real_to);
  return ::rename(real_from.c_str(), real_to.c_str()) == 0;
}

void InjectWriteFailures(int count) { g_injected_failures.store(count); }

void ClearListingCache() {
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  g_cache.clear();
}

}  // namespace kv::platform::fs

namespace kv::platform::fs {

int WriteNewFile(const std::string& path, const void* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? 0 : -1;
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  bool ok = true;
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(path.c_str());
    return -1;
  }
  return 1;
}

}  // namespace kv::platform::fs
