#pragma once

// A SQLite file layer for fault tests: the system's own layer underneath, made the default
// while a `FaultyFiles` lives, that makes the real files whose names start with a chosen
// path behave as on a full disk (every write fails as ENOSPC makes it fail) or as files
// this process may not write (opened read-only, as SQLite does when it is refused write
// access).

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace orvan::core::testing {

class FaultyFiles {
 public:
  enum class Fault { None, DiskFull, ReadOnly };

  FaultyFiles() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.zName = "orvan-faulty";
    vfs_.pAppData = this;
    vfs_.xOpen = &FaultyFiles::open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FaultyFiles() { sqlite3_vfs_unregister(&vfs_); }
  FaultyFiles(const FaultyFiles&) = delete;
  FaultyFiles& operator=(const FaultyFiles&) = delete;

  // From now on, files whose names start with `prefix` suffer `fault`; a file keeps the
  // read-only fault it was opened with.
  void set(Fault fault, std::string prefix = {}) {
    fault_ = fault;
    prefix_ = std::move(prefix);
  }
  // Writes refused so far.
  int refused_writes() const { return refused_; }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    FaultyFiles* owner;
    std::string* name;
  };

  bool hits(const char* name, Fault fault) const {
    return fault_ == fault && name != nullptr &&
           std::strncmp(name, prefix_.c_str(), prefix_.size()) == 0;
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out) {
    auto* self = static_cast<FaultyFiles*>(vfs->pAppData);
    auto* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->owner = self;
    f->base.pMethods = nullptr;
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && self->hits(name, Fault::ReadOnly)) {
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
    return f->real->pMethods->xWrite(f->real, data, amount, offset);
  }
  static int read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    return real(file)->pMethods->xRead(real(file), data, amount, offset);
  }
  static int truncate(sqlite3_file* file, sqlite3_int64 size) {
    return real(file)->pMethods->xTruncate(real(file), size);
  }
  static int sync(sqlite3_file* file, int flags) {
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

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  Fault fault_ = Fault::None;
  std::string prefix_;
  int refused_ = 0;
};

}  // namespace orvan::core::testing
