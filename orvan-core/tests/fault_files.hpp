#pragma once

// A file layer for fault tests, while a `FaultyFiles` lives: the real files whose names
// start with a chosen path behave as on a full disk, as on a disk mounted read-only, or as
// files this process has no permission to write. It covers SQLite's files (a file layer
// with the system's own underneath, made the default) and the program's plain file calls
// (`core::file_calls`):
//   full disk   writes fail (SQLITE_FULL, ENOSPC); new files and folders cannot be made
//   read-only   files open read-only, as SQLite opens what it may not write; making,
//               writing or renaming anything there fails with EROFS
//   denied      the same with EACCES
//   failing     writes and flushes of files already open fail as on a disk that turned
//               read-only (EROFS) or failed (EIO) under the work: SQLite's I/O error with
//               that errno

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "orvan/core/storage/file_calls.hpp"

namespace orvan::core::testing {

class FaultyFiles {
 public:
  enum class Fault { None, DiskFull, ReadOnly, Denied, Failing };

  FaultyFiles() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.zName = "orvan-faulty";
    vfs_.pAppData = this;
    vfs_.xOpen = &FaultyFiles::open;
    vfs_.xGetLastError = &FaultyFiles::last_error;
    sqlite3_vfs_register(&vfs_, 1);
    plain_ = core::file_calls();
    current_ = this;
    core::file_calls() = {&FaultyFiles::plain_open,  &FaultyFiles::plain_write,
                          &FaultyFiles::plain_mkdir, &FaultyFiles::plain_rename,
                          &FaultyFiles::plain_fsync, plain_.sync_range};
  }
  ~FaultyFiles() {
    core::file_calls() = plain_;
    current_ = nullptr;
    sqlite3_vfs_unregister(&vfs_);
  }
  FaultyFiles(const FaultyFiles&) = delete;
  FaultyFiles& operator=(const FaultyFiles&) = delete;

  // From now on, files whose names start with `prefix` suffer `fault`; a file keeps the
  // read-only fault it was opened with.
  void set(Fault fault, std::string prefix = {}) {
    fault_ = fault;
    prefix_ = std::move(prefix);
  }
  // From now on, writes and flushes of files whose names start with `prefix` fail with
  // `error` (EROFS, EIO).
  void fail_writes(int error, std::string prefix) {
    set(Fault::Failing, std::move(prefix));
    failing_errno_ = error;
  }
  // Writes refused so far.
  int refused_writes() const { return refused_; }
  // Called on the reading thread before each read of a file through SQLite, with its name:
  // a test paces the reads of a work with it.
  std::function<void(const std::string& name, int amount)> on_read;
  // Called on the flushing thread before each flush of a file through SQLite.
  std::function<void(const std::string& name)> on_sync;

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    FaultyFiles* owner;
    std::string* name;
    int last_errno;  // of the last call the fault failed, as the system's own files keep it
  };

  bool hits(const char* name, Fault fault) const {
    return fault_ == fault && name != nullptr &&
           std::strncmp(name, prefix_.c_str(), prefix_.size()) == 0;
  }
  bool locked(const char* name) const {
    return hits(name, Fault::ReadOnly) || hits(name, Fault::Denied);
  }
  static bool present(const char* name) {
    struct stat st {};
    return ::lstat(name, &st) == 0;
  }
  // The errno that making or changing `name` fails with, 0 when it may.
  int refusal(const char* name, bool makes) {
    int e = 0;
    if (hits(name, Fault::ReadOnly)) e = EROFS;
    if (hits(name, Fault::Denied)) e = EACCES;
    if (makes && hits(name, Fault::DiskFull)) e = ENOSPC;
    if (e != 0) ++refused_;
    return e;
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out) {
    auto* self = static_cast<FaultyFiles*>(vfs->pAppData);
    auto* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->owner = self;
    f->last_errno = 0;
    f->base.pMethods = nullptr;
    self->last_errno_ = 0;
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && self->locked(name)) {
      // A file that is not there cannot be made either.
      if ((flags & SQLITE_OPEN_CREATE) != 0 && !present(name)) {
        self->last_errno_ = self->refusal(name, true);
        return SQLITE_CANTOPEN;
      }
      flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
    int rc = self->real_->xOpen(self->real_, name, f->real, flags, out);
    if (f->real->pMethods == nullptr) return rc;
    f->name = new std::string(name != nullptr ? name : "");
    self->methods_ = *f->real->pMethods;
    self->methods_.xClose = &FaultyFiles::close;
    self->methods_.xWrite = &FaultyFiles::write;
    self->methods_.xRead = &FaultyFiles::read;
    self->methods_.xTruncate = &FaultyFiles::truncate;
    self->methods_.xSync = &FaultyFiles::sync;
    self->methods_.xFileSize = &FaultyFiles::file_size;
    self->methods_.xLock = &FaultyFiles::lock;
    self->methods_.xUnlock = &FaultyFiles::unlock;
    self->methods_.xCheckReservedLock = &FaultyFiles::check_reserved;
    self->methods_.xFileControl = &FaultyFiles::file_control;
    self->methods_.xSectorSize = &FaultyFiles::sector_size;
    self->methods_.xDeviceCharacteristics = &FaultyFiles::characteristics;
    if (self->methods_.iVersion >= 2) {
      self->methods_.xShmMap = &FaultyFiles::shm_map;
      self->methods_.xShmLock = &FaultyFiles::shm_lock;
      self->methods_.xShmBarrier = &FaultyFiles::shm_barrier;
      self->methods_.xShmUnmap = &FaultyFiles::shm_unmap;
    }
    if (self->methods_.iVersion >= 3) {
      // Memory-mapped reads go around xRead; they are not needed here.
      self->methods_.xFetch = &FaultyFiles::fetch;
      self->methods_.xUnfetch = &FaultyFiles::unfetch;
    }
    f->base.pMethods = &self->methods_;
    return rc;
  }

  static File* of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
  static sqlite3_file* real(sqlite3_file* file) { return of(file)->real; }

  static int close(sqlite3_file* file) {
    File* f = of(file);
    delete f->name;
    f->name = nullptr;
    return f->real->pMethods->xClose(f->real);
  }
  static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    File* f = of(file);
    if (f->owner->hits(f->name->c_str(), Fault::DiskFull)) {
      ++f->owner->refused_;
      return SQLITE_FULL;
    }
    if (f->owner->hits(f->name->c_str(), Fault::Failing)) {
      ++f->owner->refused_;
      f->owner->last_errno_ = f->last_errno = f->owner->failing_errno_;
      return SQLITE_IOERR_WRITE;
    }
    return f->real->pMethods->xWrite(f->real, data, amount, offset);
  }
  static int read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    if (of(file)->owner->on_read) of(file)->owner->on_read(*of(file)->name, amount);
    return real(file)->pMethods->xRead(real(file), data, amount, offset);
  }
  static int truncate(sqlite3_file* file, sqlite3_int64 size) {
    return real(file)->pMethods->xTruncate(real(file), size);
  }
  static int sync(sqlite3_file* file, int flags) {
    File* f = of(file);
    if (f->owner->on_sync) f->owner->on_sync(*f->name);
    if (f->owner->hits(f->name->c_str(), Fault::Failing)) {
      ++f->owner->refused_;
      f->owner->last_errno_ = f->last_errno = f->owner->failing_errno_;
      return SQLITE_IOERR_FSYNC;
    }
    return real(file)->pMethods->xSync(real(file), flags);
  }
  static int file_size(sqlite3_file* file, sqlite3_int64* size) {
    return real(file)->pMethods->xFileSize(real(file), size);
  }
  static int lock(sqlite3_file* file, int level) {
    return real(file)->pMethods->xLock(real(file), level);
  }
  static int unlock(sqlite3_file* file, int level) {
    return real(file)->pMethods->xUnlock(real(file), level);
  }
  static int check_reserved(sqlite3_file* file, int* out) {
    return real(file)->pMethods->xCheckReservedLock(real(file), out);
  }
  static int file_control(sqlite3_file* file, int op, void* arg) {
    if (op == SQLITE_FCNTL_LAST_ERRNO && of(file)->last_errno != 0) {
      *static_cast<int*>(arg) = of(file)->last_errno;
      return SQLITE_OK;
    }
    return real(file)->pMethods->xFileControl(real(file), op, arg);
  }
  static int sector_size(sqlite3_file* file) {
    return real(file)->pMethods->xSectorSize(real(file));
  }
  static int characteristics(sqlite3_file* file) {
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
  }
  static int shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
  }
  static int shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
  }
  static void shm_barrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
  static int shm_unmap(sqlite3_file* file, int remove) {
    return real(file)->pMethods->xShmUnmap(real(file), remove);
  }
  static int fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;
    return SQLITE_OK;
  }
  static int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return page == nullptr ? SQLITE_OK : real(file)->pMethods->xUnfetch(real(file), offset, page);
  }

  static int last_error(sqlite3_vfs* vfs, int size, char* out) {
    auto* self = static_cast<FaultyFiles*>(vfs->pAppData);
    if (self->last_errno_ != 0) return self->last_errno_;
    return self->real_->xGetLastError(self->real_, size, out);
  }

  // The plain file calls, each refused where the fault lies and passed on elsewhere.
  static int plain_open(const char* path, int flags, mode_t mode) {
    const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
    const bool makes = (flags & O_CREAT) != 0 && !present(path);
    if (int e = writes ? current_->refusal(path, makes) : 0; e != 0) {
      errno = e;
      return -1;
    }
    return current_->plain_.open(path, flags, mode);
  }
  static ssize_t plain_write(int fd, const void* data, size_t size) {
    char name[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(link.c_str(), name, sizeof name - 1) > 0 &&
        current_->hits(name, Fault::DiskFull)) {
      ++current_->refused_;
      errno = ENOSPC;
      return -1;
    }
    return current_->plain_.write(fd, data, size);
  }
  static int plain_mkdir(const char* path, mode_t mode) {
    if (int e = current_->refusal(path, true); e != 0) {
      errno = e;
      return -1;
    }
    return current_->plain_.mkdir(path, mode);
  }
  static int plain_rename(const char* from, const char* to, unsigned flags) {
    int e = current_->refusal(from, false);
    if (e == 0) e = current_->refusal(to, false);
    if (e != 0) {
      errno = e;
      return -1;
    }
    return current_->plain_.rename(from, to, flags);
  }

  static int plain_fsync(int fd) { return current_->plain_.fsync(fd); }

  static inline FaultyFiles* current_ = nullptr;
  core::FileCalls plain_{};
  int last_errno_ = 0;
  int failing_errno_ = 0;
  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  Fault fault_ = Fault::None;
  std::string prefix_;
  int refused_ = 0;
};

}  // namespace orvan::core::testing
