// POSIX stand-in: named events, the named mutex, named mappings and their views, waits and
// CloseHandle.
//
// A named object is the file R/obj/<escaped name>: a 64-byte header, then the kind's state
// (event: a futex word; mutex: a process-shared robust recursive pthread mutex; mapping: the
// data from byte 65,536 on). A Windows object lives while a handle is open; here every process
// that holds the object keeps one fd of the file with an OFD read lock on byte 0. The last holder
// to let go removes the file, as a Windows object vanishes with its last handle. A file nobody
// holds is stale (its last holder died) and reads as absent; whoever meets one while creating or
// opening removes it, and an agent's start removes them all. Files are created and removed only
// under an exclusive flock on the R/obj folder, so a creator never races a remover.
// docs/posix-standin.md has the layout.
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/posix/runtime.h"

namespace orvex::platform::posix {

namespace {

constexpr uint32_t kFileMagic = 0x5856524Fu;  // the bytes "ORVX"
constexpr uint32_t kFileLayout = 1;
enum class FileKind : uint32_t { kEvent = 1, kMutex = 2, kMapping = 3 };
constexpr uint32_t kFlagManualReset = 1;  // event
constexpr uint32_t kFlagReadOnly = 1;     // mapping made with PAGE_READONLY
constexpr size_t kStateOffset = 64;
constexpr off_t kSmallFileSize = 4096;  // event and mutex files
constexpr off_t kDataOffset = 65536;    // mapping data; a multiple of every page size
constexpr uint64_t kMaxMappingSize = (uint64_t{1} << 40);
constexpr char kCreatingName[] = ".creating";  // never an escaped name: '.' is always escaped

constexpr uint32_t kFileMapWrite = 0x0002;
constexpr uint32_t kFileMapAllAccess = 0x000F001F;
constexpr uint32_t kPageReadOnly = 0x02;
constexpr uint32_t kErrorMappedAlignment = 1132;

struct FileHeader {
  uint32_t magic;
  uint32_t layout;
  uint32_t kind;
  uint32_t flags;      // event: bit 0 = manual reset
  uint64_t data_size;  // mapping: bytes of data
  uint8_t reserved[40];
};
static_assert(sizeof(FileHeader) == kStateOffset, "the state starts at byte 64");
static_assert(kStateOffset + sizeof(pthread_mutex_t) <= static_cast<size_t>(kSmallFileSize));

Kind handle_kind(FileKind kind) {
  switch (kind) {
    case FileKind::kEvent:
      return Kind::kEvent;
    case FileKind::kMutex:
      return Kind::kMutex;
    case FileKind::kMapping:
      return Kind::kMapping;
  }
  return Kind::kEvent;
}

// ---- Mappings of closed small objects ---------------------------------------------------------
//
// Installing and removing page-table entries is the dearest part of opening an event or the
// mutex (on virtual machines a fault costs far more than a system call), and a client opens the
// same few objects on every transaction. So when this process lets go of an event or mutex file,
// it drops its holder lock and its fd as before (the object ends exactly as it would), but keeps
// the page mapped for a while: when the same file (device and inode) is opened again, the
// mapping is taken back instead of mapping and faulting the page anew. Nothing but the page is
// kept; a file that was removed meanwhile has another inode and is never matched.
constexpr size_t kRetainedPages = 8;

struct RetainedPage {
  dev_t dev = 0;
  ino_t ino = 0;
  void* base = nullptr;
};

struct RetainedPages {
  std::mutex mutex;
  std::array<RetainedPage, kRetainedPages> pages{};
  size_t next = 0;  // the slot to reuse next (the oldest)
};

// Never destroyed, like the registry. Its own lock: a file is let go of under the registry's.
RetainedPages& retained_pages() {
  static auto* r = new RetainedPages;
  return *r;
}

void retain_page(dev_t dev, ino_t ino, void* base) {
  if constexpr (kRetainedPages == 0) {
    munmap(base, kSmallFileSize);
    return;
  }
  void* evicted = nullptr;
  {
    RetainedPages& r = retained_pages();
    std::lock_guard<std::mutex> lock(r.mutex);
    RetainedPage& slot = r.pages[r.next];
    evicted = slot.base;
    slot = RetainedPage{dev, ino, base};
    r.next = (r.next + 1) % kRetainedPages;
  }
  if (evicted != nullptr) munmap(evicted, kSmallFileSize);
}

// The kept mapping of the file, or null.
void* take_retained_page(dev_t dev, ino_t ino) {
  RetainedPages& r = retained_pages();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (RetainedPage& slot : r.pages) {
    if (slot.base != nullptr && slot.dev == dev && slot.ino == ino) {
      void* base = slot.base;
      slot = RetainedPage{};
      return base;
    }
  }
  return nullptr;
}

// The whole small file mapped shared: a kept mapping of it, or a new one (MAP_FAILED on error).
void* map_small_file(int fd, const struct stat& st) {
  if (void* kept = take_retained_page(st.st_dev, st.st_ino)) return kept;
  return mmap(nullptr, kSmallFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

void release_holder_lock(int fd);
bool claim_stale(int fd);
bool names_inode(int dir, const std::string& file, int fd);
bool names_file(int dir, const std::string& file, dev_t dev, ino_t ino);

// Counts the forks this process has made children of; a child sees a number its files were not
// made under. A forked child shares its parent's open file descriptions, and with them the
// holder locks: it must neither release them nor remove the parent's objects.
std::atomic<unsigned> g_fork_generation{0};

unsigned fork_generation() {
  static const bool counted = [] {
    pthread_atfork(nullptr, nullptr,
                   [] { g_fork_generation.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)counted;
  return g_fork_generation.load(std::memory_order_relaxed);
}

// One object file as this process holds it; shared by every handle and view of the same file
// (one mapping per process also keeps a robust mutex at one address, which its owner list needs).
struct SharedFile {
  SharedFile(int file_fd, const struct stat& st, FileKind file_kind, uint32_t file_flags,
             uint64_t size)
      : fd(file_fd),
        dev(st.st_dev),
        ino(st.st_ino),
        kind(file_kind),
        flags(file_flags),
        data_size(size),
        generation(fork_generation()) {}
  ~SharedFile() {
    if (generation != fork_generation()) {  // a forked child's copy: the parent holds it still
      if (base != nullptr) munmap(base, kSmallFileSize);
      close_fd(fd);
      close_fd(dir);
      return;
    }
    const bool removed = remove_if_last();
    if (base != nullptr) {
      if (removed) {
        // Unmapped first, the fd is the open file description's last reference: closing it
        // drops the lock of a file that no name leads to any more.
        munmap(base, kSmallFileSize);
      } else {
        // The kept mapping holds the open file description (and with it the lock) beyond
        // close: the lock is dropped first, so the object ends now. The page of a file still
        // named may serve the next open of the same object.
        release_holder_lock(fd);
        retain_page(dev, ino, base);
      }
    }
    close_fd(fd);
    close_fd(dir);
  }
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  uint32_t* event_word() const {
    return reinterpret_cast<uint32_t*>(static_cast<char*>(base) + kStateOffset);
  }
  pthread_mutex_t* mutex() const {
    return reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(base) + kStateOffset);
  }

  // Removes the file when this process is its last holder: the holder lock becomes a write lock
  // only while no other fd holds the file, and then keeps anyone from starting to hold it; the
  // name goes under the folder lock, if it still names this file. True when it was removed.
  bool remove_if_last() {
    if (name.empty() || !claim_stale(fd)) return false;
    int folder = dir;
    if (folder < 0) folder = open_folder(Folder::kObjects, false);
    bool removed = false;
    if (folder >= 0) {
      while (flock(folder, LOCK_EX) != 0) {
        if (errno != EINTR) break;
      }
      if (names_file(folder, name, dev, ino)) removed = unlinkat(folder, name.c_str(), 0) == 0;
      flock(folder, LOCK_UN);
    }
    if (folder != dir) close_fd(folder);
    return removed;
  }

  const int fd;  // carries the holder lock
  const dev_t dev;
  const ino_t ino;
  const FileKind kind;
  const uint32_t flags;
  const uint64_t data_size;
  const unsigned generation;  // fork_generation() when made
  void* base = nullptr;       // event and mutex: the whole file
  // Set under the registry's lock by the first open that finds the object by name (empty for an
  // unnamed object): its file name in R/obj and, when that open had it, the folder's fd.
  std::string name;
  int dir = -1;
};

struct View {
  size_t length;
  std::shared_ptr<SharedFile> file;
};

struct Registry {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SharedFile>> files;
  // One entry per mutex acquisition not yet released, with the owning thread. ReleaseMutex
  // checks it before unlocking, so a thread that does not own the mutex never unlocks it. A
  // thread that ends while owning a mutex leaves its entry, so the mutex stays mapped where the
  // kernel looks for it to mark it abandoned.
  std::vector<std::pair<std::shared_ptr<SharedFile>, pid_t>> owned;
  std::map<uintptr_t, View> views;
};

// Never destroyed, for the same reason as the handle table.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

struct NamedObject final : Object {
  NamedObject(Kind k, std::shared_ptr<SharedFile> f) : Object(k), file(std::move(f)) {}
  uint32_t wait(uint32_t milliseconds) override;
  std::shared_ptr<SharedFile> file;
};

// What to create when the name is free.
struct Recipe {
  FileKind kind;
  uint32_t flags = 0;
  uint64_t data_size = 0;
  bool signalled = false;
  bool owned = false;
};

// ---- Locks on the object file ----------------------------------------------------------------

struct flock holder_range(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return fl;
}

void release_holder_lock(int fd) {
  struct flock fl = holder_range(F_UNLCK);
  fcntl(fd, F_OFD_SETLK, &fl);
}

// Takes this fd's holder lock (shared). Fails with EAGAIN only while a creator re-makes a stale
// file in place (see claim_stale); the creator holds the folder lock meanwhile.
bool hold(int fd) {
  struct flock fl = holder_range(F_RDLCK);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Claims a file that nobody holds, atomically: an exclusive lock on byte 0 is granted only when
// no other fd holds the file, and keeps everyone from holding it until it is turned into the
// shared holder lock by hold() on the same fd. Taken only under the folder lock.
bool claim_stale(int fd) {
  struct flock fl = holder_range(F_WRLCK);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether an fd other than `fd` holds the file. A query: it takes no lock, so concurrent probes
// never see each other. When the query itself fails the file is taken as held (never removed).
bool others_hold(int fd) {
  struct flock fl = holder_range(F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

// Whether the lock that keeps `fd` from being held is a write lock: a creator's claim or a
// closing last holder's.
bool closing(int fd) {
  struct flock fl = holder_range(F_WRLCK);
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_WRLCK;
}

// Whether `file` in `dir` is the file with this device and inode number.
bool names_file(int dir, const std::string& file, dev_t dev, ino_t ino) {
  struct stat by_name {};
  if (fstatat(dir, file.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return by_name.st_dev == dev && by_name.st_ino == ino;
}

bool names_inode(int dir, const std::string& file, int fd) {
  struct stat by_fd {};
  if (fstat(fd, &by_fd) != 0) return false;
  return names_file(dir, file, by_fd.st_dev, by_fd.st_ino);
}

// Exclusive lock on the R/obj folder for creating and removing object files.
class FolderLock {
 public:
  explicit FolderLock(int dir) : dir_(dir) {
    while ((ok_ = flock(dir_, LOCK_EX) == 0) == false && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (ok_) flock(dir_, LOCK_UN);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool ok() const { return ok_; }

 private:
  int dir_;
  bool ok_ = false;
};

// ---- Creating and opening ----------------------------------------------------------------

bool valid_header(const FileHeader& header, FileKind want, const struct stat& st) {
  if (header.magic != kFileMagic || header.layout != kFileLayout ||
      header.kind != static_cast<uint32_t>(want)) {
    return false;
  }
  if (want != FileKind::kMapping) return st.st_size >= kSmallFileSize;
  return header.data_size > 0 && header.data_size <= kMaxMappingSize &&
         static_cast<uint64_t>(st.st_size) >= kDataOffset + header.data_size;
}

// Registers `fd` (already holding, header not yet checked; `st` is its fstat) as this process's
// view of the file. Closes `fd` and sets the error on failure.
std::shared_ptr<SharedFile> adopt(int fd, const struct stat& st, FileKind want) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto key = std::make_pair(st.st_dev, st.st_ino);
  auto it = reg.files.find(key);
  if (it != reg.files.end()) {
    // A file inherited through fork is held by the parent's open file description: the child
    // holds the object with an fd of its own.
    if (auto known = it->second.lock(); known && known->generation == fork_generation()) {
      close_fd(fd);  // the known fd already holds the file for this process
      if (known->kind != want) {
        set_error(kErrorInvalidHandle);
        return nullptr;
      }
      return known;
    }
  }
  // Events and the mutex are mapped whole anyway: their header is read through the mapping.
  // A mapping's data is mapped per view, so its header is read with pread.
  FileHeader header{};
  void* base = nullptr;
  bool valid;
  if (want == FileKind::kMapping) {
    valid =
        pread(fd, &header, sizeof(header), 0) == sizeof(header) && valid_header(header, want, st);
  } else {
    valid = st.st_size >= kSmallFileSize;
    if (valid) {
      base = map_small_file(fd, st);
      if (base == MAP_FAILED) {
        set_error(error_from_errno(errno));
        close_fd(fd);
        return nullptr;
      }
      std::memcpy(&header, base, sizeof(header));
      valid = valid_header(header, want, st);
    }
  }
  if (!valid) {  // another kind of object, or not an object file at all
    if (base != nullptr) munmap(base, kSmallFileSize);
    close_fd(fd);
    set_error(kErrorInvalidHandle);
    return nullptr;
  }
  auto file = std::make_shared<SharedFile>(fd, st, want, header.flags, header.data_size);
  file->base = base;
  reg.files[key] = file;
  return file;
}

std::shared_ptr<SharedFile> adopt(int fd, FileKind want) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    set_error(error_from_errno(errno));
    close_fd(fd);
    return nullptr;
  }
  return adopt(fd, st, want);
}

FileHeader header_for(const Recipe& recipe) {
  FileHeader header{};
  header.magic = kFileMagic;
  header.layout = kFileLayout;
  header.kind = static_cast<uint32_t>(recipe.kind);
  header.flags = recipe.flags;
  header.data_size = recipe.data_size;
  return header;
}

// Sets the initial state of an event or the mutex in its mapped file; the mutex is taken here
// when the creator owns it at once. False with the error set.
bool initialise_state(SharedFile& file, const Recipe& recipe) {
  if (recipe.kind == FileKind::kEvent) {
    __atomic_store_n(file.event_word(), recipe.signalled ? 1u : 0u, __ATOMIC_SEQ_CST);
    return true;
  }
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(file.mutex(), &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    set_error(error_from_errno(rc));
    return false;
  }
  if (recipe.owned && pthread_mutex_lock(file.mutex()) != 0) {
    set_error(kErrorGenFailure);
    return false;
  }
  return true;
}

// Sizes and fills a new object file.
std::shared_ptr<SharedFile> initialise(int fd, const Recipe& recipe) {
  const off_t size = recipe.kind == FileKind::kMapping
                         ? kDataOffset + static_cast<off_t>(recipe.data_size)
                         : kSmallFileSize;
  const FileHeader header = header_for(recipe);
  const bool mapping = recipe.kind == FileKind::kMapping;
  struct stat st {};
  // A mapping's header is written here; an event's or the mutex's through its mapping below.
  if (ftruncate(fd, size) != 0 ||
      (mapping && pwrite(fd, &header, sizeof(header), 0) != sizeof(header)) ||
      fstat(fd, &st) != 0) {
    set_error(error_from_errno(errno));
    close_fd(fd);
    return nullptr;
  }
  auto file = std::make_shared<SharedFile>(fd, st, recipe.kind, recipe.flags, recipe.data_size);
  if (mapping) return file;

  void* base = mmap(nullptr, kSmallFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    set_error(error_from_errno(errno));
    return nullptr;
  }
  file->base = base;
  std::memcpy(base, &header, sizeof(header));
  if (!initialise_state(*file, recipe)) return nullptr;
  return file;
}

// Lets go of a made file that never got a name: unmapped at once (no later open can match it),
// an owned mutex released, the fd closed with its lock.
void discard_unnamed(std::shared_ptr<SharedFile> file, const Recipe& recipe) {
  if (recipe.owned && recipe.kind == FileKind::kMutex) pthread_mutex_unlock(file->mutex());
  if (file->base != nullptr) {
    munmap(file->base, kSmallFileSize);
    file->base = nullptr;
  }
}

void register_new(const std::shared_ptr<SharedFile>& file, const Recipe& recipe) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.files[std::make_pair(file->dev, file->ino)] = file;
  if (recipe.owned && recipe.kind == FileKind::kMutex) reg.owned.emplace_back(file, thread_id());
}

// Unnamed objects live in a memfd that only this process (and its children) can reach.
std::shared_ptr<SharedFile> create_unnamed(const Recipe& recipe) {
  int fd = memfd_create("orvex-object", MFD_CLOEXEC);
  if (fd < 0) {
    set_error(error_from_errno(errno));
    return nullptr;
  }
  auto file = initialise(fd, recipe);
  if (file) register_new(file, recipe);
  return file;
}

// renameat that never replaces `to` (EEXIST); a plain rename where the file system cannot
// promise that, since there nobody links names without the folder lock either.
bool rename_free(int dir, const char* from, const std::string& to) {
  if (renameat2(dir, from, dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  return renameat(dir, from, dir, to.c_str()) == 0;
}

enum class Linked { kDone, kTaken, kUnsupported, kFailed };

// The usual create of a name that is free: the object made whole and held in an unnamed file of
// the folder (O_TMPFILE), then linked in under the name. linkat never replaces a name, so this
// needs no folder lock: a remover unlinks only a name that leads to its own file, and a creator
// that finds the name taken meanwhile (kTaken) leaves it to the careful path, which joins the
// object there. kUnsupported: the file system has no unnamed files or /proc is missing (the
// careful path creates instead). kFailed: the error is set.
Linked create_linked(int dir, const std::string& name, const Recipe& recipe,
                     std::shared_ptr<SharedFile>* made) {
  const int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return Linked::kUnsupported;
    set_error(error_from_errno(errno));
    return Linked::kFailed;
  }
  if (!hold(fd)) {  // held before it has a name: no opener ever finds it unheld
    set_error(error_from_errno(errno));
    close_fd(fd);
    return Linked::kFailed;
  }
  auto file = initialise(fd, recipe);
  if (!file) return Linked::kFailed;
  // An unnamed file is linked by its /proc path (linkat of the fd itself needs a capability).
  char path[40];
  std::snprintf(path, sizeof(path), "/proc/thread-self/fd/%d", file->fd);
  if (linkat(AT_FDCWD, path, dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int err = errno;
    discard_unnamed(std::move(file), recipe);
    if (err == EEXIST) return Linked::kTaken;
    if (err == ENOENT || err == EPERM || err == EOPNOTSUPP) return Linked::kUnsupported;
    set_error(error_from_errno(err));
    return Linked::kFailed;
  }
  register_new(file, recipe);
  *made = std::move(file);
  return Linked::kDone;
}

// Builds the file under a temporary name and renames it into place (the folder lock is held),
// so an opener never sees a half-made object. The rename never replaces a name: a creator that
// linked the name meanwhile without the folder lock keeps its object (null, `*taken` set).
std::shared_ptr<SharedFile> create_new(int dir, const std::string& name, const Recipe& recipe,
                                       bool* taken) {
  *taken = false;
  unlinkat(dir, kCreatingName, 0);  // left by a creator that died half-way
  int fd = openat(dir, kCreatingName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    set_error(error_from_errno(errno));
    return nullptr;
  }
  if (!hold(fd)) {
    set_error(error_from_errno(errno));
    close_fd(fd);
    unlinkat(dir, kCreatingName, 0);
    return nullptr;
  }
  auto file = initialise(fd, recipe);
  if (file && !rename_free(dir, kCreatingName, name)) {
    *taken = errno == EEXIST;
    set_error(error_from_errno(errno));
    discard_unnamed(std::move(file), recipe);
  }
  if (!file) {
    unlinkat(dir, kCreatingName, 0);
    return nullptr;
  }
  register_new(file, recipe);
  return file;
}

// A stale event or mutex file, claimed (claim_stale) under the folder lock, is made into the new
// object in place: fresh header and state, then the claim becomes the holder lock, so an opener
// either finds the file stale, waits (its hold fails while the claim stands), or finds it whole.
// This spares the file system a create, a rename and an unlink per object life, which matters
// for the mutex that clients create anew on every transaction. Anything else about the file (a
// mapping, another size, a second link, not an object file) is left to unlink-and-create.
// Returns null when the file cannot be reused: with `*consumed` false `fd` is still the
// caller's (still claimed), with `*consumed` true it has been closed and the error is set.
std::shared_ptr<SharedFile> reuse_stale(int fd, const Recipe& recipe, bool* consumed) {
  *consumed = false;
  if (recipe.kind == FileKind::kMapping) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_size != kSmallFileSize) {
    return nullptr;
  }
  void* base = map_small_file(fd, st);
  if (base == MAP_FAILED) return nullptr;
  FileHeader old{};
  std::memcpy(&old, base, sizeof(old));
  if (old.magic != kFileMagic || old.layout != kFileLayout) {
    munmap(base, kSmallFileSize);
    return nullptr;
  }
  const FileHeader header = header_for(recipe);
  std::memcpy(base, &header, sizeof(header));
  auto file = std::make_shared<SharedFile>(fd, st, recipe.kind, recipe.flags, recipe.data_size);
  file->base = base;
  *consumed = true;  // from here on `file` owns the fd and the mapping
  if (!initialise_state(*file, recipe)) return nullptr;
  if (!hold(file->fd)) {  // turns the claim into the shared holder lock
    set_error(error_from_errno(errno));
    if (recipe.owned) pthread_mutex_unlock(file->mutex());
    return nullptr;
  }
  register_new(file, recipe);
  return file;
}

std::shared_ptr<SharedFile> create_or_open(int dir, const std::string& name, const Recipe& recipe,
                                           bool* existed) {
  FolderLock lock(dir);
  if (!lock.ok()) {
    set_error(error_from_errno(errno));
    return nullptr;
  }
  // Goes round again only when a creator without the folder lock linked the name meanwhile.
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool taken = false;
    std::shared_ptr<SharedFile> made;
    int fd = openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      // Stale when nobody holds it: the name is free again. The claim fails while anyone holds
      // the file (also an opener that took its holder lock just now: it keeps the old object
      // alive and we join it).
      if (claim_stale(fd)) {
        bool consumed = false;
        if (auto reused = reuse_stale(fd, recipe, &consumed)) return reused;
        unlinkat(dir, name.c_str(), 0);
        if (!consumed) close_fd(fd);
        made = create_new(dir, name, recipe, &taken);
      } else if (!hold(fd)) {
        const int err = errno;
        close_fd(fd);
        if (err != EAGAIN) {
          set_error(error_from_errno(err));
          return nullptr;
        }
        // Under the folder lock only a closing last holder locks a file for writing: that
        // object is ending and its name is free.
        unlinkat(dir, name.c_str(), 0);
        made = create_new(dir, name, recipe, &taken);
      } else {
        *existed = true;
        return adopt(fd, recipe.kind);
      }
    } else if (errno != ENOENT) {
      set_error(error_from_errno(errno));
      return nullptr;
    } else {
      made = create_new(dir, name, recipe, &taken);
    }
    if (made || !taken) return made;
  }
  set_error(kErrorGenFailure);
  return nullptr;
}

void remove_if_stale(int dir, const std::string& name, int fd) {
  FolderLock lock(dir);
  if (lock.ok() && names_inode(dir, name, fd) && !others_hold(fd)) {
    unlinkat(dir, name.c_str(), 0);
  }
}

std::shared_ptr<SharedFile> open_existing(int dir, const std::string& name, FileKind kind) {
  // Retries only while the name is being replaced under us.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      set_error(errno == ENOENT ? kErrorFileNotFound : error_from_errno(errno));
      return nullptr;
    }
    if (!others_hold(fd)) {
      remove_if_stale(dir, name, fd);
      close_fd(fd);
      set_error(kErrorFileNotFound);
      return nullptr;
    }
    if (!hold(fd)) {
      const int err = errno;
      if (err == EAGAIN) {
        // A creator re-making the file, or its last holder closing it: wait for the folder
        // lock. Under it a write lock can only be a closing holder's: the object is ending.
        FolderLock lock(dir);
        const bool ending = lock.ok() && closing(fd) && names_inode(dir, name, fd);
        close_fd(fd);
        if (!ending) continue;
        set_error(kErrorFileNotFound);
        return nullptr;
      }
      close_fd(fd);
      set_error(error_from_errno(err));
      return nullptr;
    }
    // The last holder may have left and a creator replaced the file before our lock.
    if (names_inode(dir, name, fd)) return adopt(fd, kind);
    close_fd(fd);
  }
  set_error(kErrorFileNotFound);
  return nullptr;
}

// The Windows error for a folder that could not be opened.
uint32_t folder_error(int err, bool creating) {
  if (err == EPERM) return creating ? kErrorAccessDenied : kErrorFileNotFound;  // not usable
  if (err == ENOENT) return creating ? kErrorPathNotFound : kErrorFileNotFound;
  return error_from_errno(err);
}

enum class Lookup { kLive, kMissing, kOther };

// The common cases in few system calls: the object's file opened by its full path, and, only
// when it is there, the root opened and checked and the file taken as a live object if the root
// names this very file (the path may have led elsewhere meanwhile). A missing file needs no
// check: an untrusted or swapped root could only hide an object, so the answer is "absent"
// either way. kLive: `*found` is the object, or null with the error set (another kind of
// object). kMissing: no such file. kOther: anything else (an error, an untrusted root, a stale
// file, a file replaced meanwhile), for the careful path under the folder lock to decide.
Lookup open_live(const std::string& file, FileKind kind, std::shared_ptr<SharedFile>* found) {
  const std::string folder = folder_name(Folder::kObjects);
  const std::string path = runtime_root() + "/" + folder + "/" + file;
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Lookup::kMissing : Lookup::kOther;
  const CheckedRoot root = open_root(Folder::kObjects, false);
  struct stat st {};
  struct stat by_name {};
  // others_hold before hold: a file nobody else holds is stale and must not be revived. The
  // name is checked after the hold: that also shows that the last holder did not remove or
  // replace the file before the lock.
  const std::string in_root = folder + "/" + file;
  const bool live = root && others_hold(fd) && hold(fd) && fstat(fd, &st) == 0 &&
                    fstatat(root.fd(), in_root.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
                    by_name.st_dev == st.st_dev && by_name.st_ino == st.st_ino;
  if (!live) {
    close_fd(fd);
    return Lookup::kOther;
  }
  *found = adopt(fd, st, kind);
  return Lookup::kLive;
}

// Records where a named object's file is, for its removal by the last holder; hands `*dir` over
// (setting it to -1) when the file keeps it.
void remember_place(SharedFile& file, const std::string& name, int* dir) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (file.name.empty()) file.name = name;
  if (file.dir < 0 && dir != nullptr && *dir >= 0) {
    file.dir = *dir;
    *dir = -1;
  }
}

// Creates (`create`) or opens the object `name`. Null with the error set on failure.
std::shared_ptr<SharedFile> acquire(const char* name, const Recipe& recipe, bool create,
                                    bool* existed) {
  *existed = false;
  if (name == nullptr || *name == '\0') {
    if (create) return create_unnamed(recipe);
    set_error(kErrorInvalidParameter);
    return nullptr;
  }
  std::string file;
  uint32_t error = 0;
  if (!object_file_name(name, &file, &error)) {
    set_error(error);
    return nullptr;
  }
  std::shared_ptr<SharedFile> found;
  const Lookup lookup = open_live(file, recipe.kind, &found);
  switch (lookup) {
    case Lookup::kLive:
      *existed = found != nullptr;
      if (found) remember_place(*found, file, nullptr);
      return found;
    case Lookup::kMissing:
      if (create) break;
      set_error(kErrorFileNotFound);
      return nullptr;
    case Lookup::kOther:
      break;
  }
  int dir = open_folder(Folder::kObjects, create);
  if (dir < 0) {
    set_error(folder_error(errno, create));
    return nullptr;
  }
  std::shared_ptr<SharedFile> result;
  Linked linked = Linked::kUnsupported;
  if (create && lookup == Lookup::kMissing) linked = create_linked(dir, file, recipe, &result);
  if (linked == Linked::kTaken || linked == Linked::kUnsupported) {
    result =
        create ? create_or_open(dir, file, recipe, existed) : open_existing(dir, file, recipe.kind);
  }
  if (result) remember_place(*result, file, &dir);
  close_fd(dir);
  return result;
}

Handle make_handle(std::shared_ptr<SharedFile> file) {
  const Kind kind = handle_kind(file->kind);
  return add_handle(std::make_shared<NamedObject>(kind, std::move(file)));
}

Handle create_object(const char* name, const Recipe& recipe) {
  bool existed = false;
  auto file = acquire(name, recipe, true, &existed);
  if (!file) return nullptr;
  Handle handle = make_handle(std::move(file));
  set_error(existed ? kErrorAlreadyExists : 0);
  return handle;
}

std::shared_ptr<SharedFile> file_of(Handle handle, Kind kind) {
  auto object = find_handle(handle);
  if (!object) return nullptr;
  if (object->kind != kind) {
    set_error(kErrorInvalidHandle);
    return nullptr;
  }
  return static_cast<NamedObject&>(*object).file;
}

// ---- Waits -----------------------------------------------------------------------------------

long futex_wait(uint32_t* word, uint32_t expected, const struct timespec* deadline) {
  // Absolute CLOCK_MONOTONIC deadline; not FUTEX_PRIVATE: waiters and wakers are in several
  // processes.
  return syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, deadline, nullptr,
                 FUTEX_BITSET_MATCH_ANY);
}

void futex_wake(uint32_t* word, int count) {
  syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

bool passed(const struct timespec& deadline) {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec ||
         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

uint32_t wait_event(SharedFile& file, uint32_t milliseconds) {
  uint32_t* word = file.event_word();
  const bool manual = (file.flags & kFlagManualReset) != 0;
  const struct timespec deadline = deadline_after(milliseconds);
  for (;;) {
    if (manual) {
      if (__atomic_load_n(word, __ATOMIC_SEQ_CST) == 1) return kWaitObject0;
    } else {
      uint32_t expected = 1;
      if (__atomic_compare_exchange_n(word, &expected, 0, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST)) {
        return kWaitObject0;
      }
    }
    if (milliseconds == 0) return kWaitTimeout;
    const bool forever = milliseconds == kInfinite;
    if (!forever && passed(deadline)) return kWaitTimeout;
    // Sleeps only while the word is still 0; EAGAIN, EINTR and ETIMEDOUT all loop to look again.
    futex_wait(word, 0, forever ? nullptr : &deadline);
  }
}

void note_owned(const std::shared_ptr<SharedFile>& file) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.owned.emplace_back(file, thread_id());
}

uint32_t wait_mutex(const std::shared_ptr<SharedFile>& file, uint32_t milliseconds) {
  pthread_mutex_t* mutex = file->mutex();
  int rc;
  if (milliseconds == 0) {
    rc = pthread_mutex_trylock(mutex);
  } else if (milliseconds == kInfinite) {
    rc = pthread_mutex_lock(mutex);
  } else {
    // timedlock takes a CLOCK_REALTIME deadline (a clock step moves it); the monotonic
    // clocklock would be better but thread sanitizer builds do not see it take the lock.
    const struct timespec deadline = deadline_after(milliseconds, CLOCK_REALTIME);
    rc = pthread_mutex_timedlock(mutex, &deadline);
  }
  switch (rc) {
    case 0:
      note_owned(file);
      return kWaitObject0;
    case EOWNERDEAD:
      // The owner ended without releasing: we own it now, and it is usable again.
      pthread_mutex_consistent(mutex);
      note_owned(file);
      return kWaitAbandoned;
    case EBUSY:
    case ETIMEDOUT:
      return kWaitTimeout;
    default:
      set_error(error_from_errno(rc));
      return kWaitFailed;
  }
}

uint32_t NamedObject::wait(uint32_t milliseconds) {
  if (kind == Kind::kEvent) return wait_event(*file, milliseconds);
  if (kind == Kind::kMutex) return wait_mutex(file, milliseconds);
  return Object::wait(milliseconds);
}

}  // namespace

// ---- Events ----------------------------------------------------------------------------------

Handle OpenEventA(uint32_t /*access*/, int /*inherit*/, const char* name) {
  bool existed = false;
  auto file = acquire(name, Recipe{FileKind::kEvent}, false, &existed);
  return file ? make_handle(std::move(file)) : nullptr;
}

Handle CreateEventA(void* /*security*/, int manual_reset, int initial_state, const char* name) {
  Recipe recipe{FileKind::kEvent};
  recipe.flags = manual_reset != 0 ? kFlagManualReset : 0;
  recipe.signalled = initial_state != 0;
  return create_object(name, recipe);
}

int SetEvent(Handle event) {
  auto file = file_of(event, Kind::kEvent);
  if (!file) return 0;
  uint32_t* word = file->event_word();
  __atomic_store_n(word, 1u, __ATOMIC_SEQ_CST);
  futex_wake(word, (file->flags & kFlagManualReset) != 0 ? INT_MAX : 1);
  return 1;
}

int ResetEvent(Handle event) {
  auto file = file_of(event, Kind::kEvent);
  if (!file) return 0;
  __atomic_store_n(file->event_word(), 0u, __ATOMIC_SEQ_CST);
  return 1;
}

// ---- Mutex -----------------------------------------------------------------------------------

Handle CreateMutexA(void* /*security*/, int initial_owner, const char* name) {
  Recipe recipe{FileKind::kMutex};
  recipe.owned = initial_owner != 0;  // only a new mutex is owned at once, as on Windows
  return create_object(name, recipe);
}

int ReleaseMutex(Handle mutex) {
  auto file = file_of(mutex, Kind::kMutex);
  if (!file) return 0;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  const pid_t self = thread_id();
  auto it = std::find_if(reg.owned.rbegin(), reg.owned.rend(), [&](const auto& entry) {
    return entry.first == file && entry.second == self;
  });
  if (it == reg.owned.rend()) {
    set_error(kErrorNotOwner);
    return 0;
  }
  const int rc = pthread_mutex_unlock(file->mutex());
  if (rc != 0) {
    set_error(rc == EPERM ? kErrorNotOwner : error_from_errno(rc));
    return 0;
  }
  reg.owned.erase(std::next(it).base());
  return 1;
}

// ---- Waits and handles -----------------------------------------------------------------------

uint32_t WaitForSingleObject(Handle object, uint32_t milliseconds) {
  auto target = find_handle(object);
  if (!target) return kWaitFailed;
  return target->wait(milliseconds);
}

int CloseHandle(Handle object) {
  if (object == invalid_handle()) return 1;  // the current-process pseudo handle
  return take_handle(object) ? 1 : 0;
}

// ---- Mappings --------------------------------------------------------------------------------

Handle CreateFileMappingA(Handle file, void* /*security*/, uint32_t protect, uint32_t size_high,
                          uint32_t size_low, const char* name) {
  if (file != invalid_handle()) {  // only mappings backed by the paging file
    set_error(kErrorInvalidHandle);
    return nullptr;
  }
  const uint32_t page = protect & 0xFF;
  const uint64_t size = (uint64_t{size_high} << 32) | size_low;
  if ((page != kPageReadWrite && page != kPageReadOnly) || size == 0) {
    set_error(kErrorInvalidParameter);
    return nullptr;
  }
  if (size > kMaxMappingSize) {
    set_error(kErrorNotEnoughMemory);
    return nullptr;
  }
  Recipe recipe{FileKind::kMapping};
  recipe.data_size = size;
  recipe.flags = page == kPageReadOnly ? kFlagReadOnly : 0;
  return create_object(name, recipe);
}

void* MapViewOfFile(Handle mapping, uint32_t access, uint32_t offset_high, uint32_t offset_low,
                    size_t bytes) {
  auto file = file_of(mapping, Kind::kMapping);
  if (!file) return nullptr;
  const uint64_t offset = (uint64_t{offset_high} << 32) | offset_low;
  if (offset % 65536 != 0) {  // Windows' allocation granularity
    set_error(kErrorMappedAlignment);
    return nullptr;
  }
  if (offset >= file->data_size || bytes > file->data_size - offset) {
    set_error(kErrorInvalidParameter);
    return nullptr;
  }
  const size_t length = bytes != 0 ? bytes : static_cast<size_t>(file->data_size - offset);
  const bool write = (access & kFileMapWrite) != 0 || access == kFileMapAllAccess;
  if (write && (file->flags & kFlagReadOnly) != 0) {
    set_error(kErrorAccessDenied);
    return nullptr;
  }
  void* view = mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                    file->fd, kDataOffset + static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    set_error(errno == EACCES ? kErrorAccessDenied : error_from_errno(errno));
    return nullptr;
  }
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.views[reinterpret_cast<uintptr_t>(view)] = View{length, std::move(file)};
  return view;
}

int UnmapViewOfFile(const void* view) {
  View found{};
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.views.find(reinterpret_cast<uintptr_t>(view));
    if (it == reg.views.end()) {
      set_error(kErrorInvalidAddress);
      return 0;
    }
    found = std::move(it->second);
    reg.views.erase(it);
  }
  munmap(const_cast<void*>(view), found.length);
  return 1;  // `found` lets go of the file (and, if it was the last holder, the object)
}

// ---- Clearing the folder --------------------------------------------------------------------

void remove_stale_objects(int dir) {
  FolderLock lock(dir);
  if (!lock.ok()) return;
  // Listed through an fd of its own: closedir closes it, and `dir` stays the caller's.
  const int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* folder = listing >= 0 ? fdopendir(listing) : nullptr;
  if (folder == nullptr) {
    close_fd(listing);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(folder)) {
    const std::string file = entry->d_name;
    if (file == "." || file == "..") continue;
    if (file == kCreatingName) {  // creators hold the folder lock: this one died half-way
      stale.push_back(file);
      continue;
    }
    // O_NONBLOCK: never wait on a FIFO someone put here; only regular files are objects.
    const int fd = openat(dir, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !others_hold(fd)) stale.push_back(file);
    close_fd(fd);
  }
  closedir(folder);
  for (const std::string& file : stale) unlinkat(dir, file.c_str(), 0);
}

}  // namespace orvex::platform::posix
