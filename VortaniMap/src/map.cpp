// Shared mappings of files of doubles, read-write or read-only.
//
// A mapping is handed to R as the external pointer `data`: its address is the
// first double of the file, its tag marks it as ours and its protected value is
// a second external pointer that owns the Boost region. Releasing the mapping
// clears both addresses, so every later use sees a null pointer, and marks the
// owner as closed. A mapping saved and restored (saveRDS(), save()) comes back
// with null addresses but without that mark: it is not mapped in this session.
//
// Each mapping keeps a descriptor of its file open (in its state) until it is
// released: another process may cut the file, and the part of the last page
// that lies past the file's new end then reads zeros and drops what is
// stored there, without a fault. vm_backed() says how much of the mapping the
// file holds as it is now, for reads and writes to compare with what they
// touch.
//
// The C++ work happens in functions that catch every exception and report
// through a message buffer; R errors are raised only after they have returned,
// when no C++ object is alive.

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "state.h"
#include "vortanimap.h"

namespace bip = boost::interprocess;
namespace fs = std::filesystem;

namespace {

typedef char Message[1024];

// Reserves the disk space of the first `size` bytes of the open file `fd`,
// so that no write into its mapping can find the disk full. Returns 0, or an
// errno value; where the platform cannot reserve space, the file is left
// sparse and 0 is returned.
int reserve(int fd, uintmax_t size) {
#if defined(_POSIX_ADVISORY_INFO) && _POSIX_ADVISORY_INFO > 0
  const int err = posix_fallocate(fd, 0, (off_t)size);
  if (err == EINVAL || err == EOPNOTSUPP) return 0;  // nothing to reserve with
  return err;
#else
  (void)fd;
  (void)size;
  return 0;
#endif
}

// Says why `path` cannot be created, from the errno `err` of the attempt.
void creation_failed(const char *path, int err, Message msg) {
  std::error_code ec;
  const fs::path folder = fs::path(path).parent_path();
  if (err == ENOENT && !folder.empty() && !fs::exists(folder, ec)) {
    snprintf(msg, sizeof(Message),
             "Cannot create '%s': its directory '%s' does not exist; "
             "create it first (`dir.create()`).",
             path, folder.string().c_str());
  } else {
    snprintf(msg, sizeof(Message), "Cannot create '%s': %s.", path,
             strerror(err));
  }
}

#if defined(__unix__) || defined(__APPLE__)

// Reserves the space of the open file `fd` unless `sparse` and gives it its
// `wanted` bytes. Returns 0, or an errno value with the reason (that `path`
// cannot be created) in `msg`.
int size_file(int fd, const char *path, double length, uintmax_t wanted,
              bool sparse, Message msg) {
  int err = sparse ? 0 : reserve(fd, wanted);
  if (err != 0) {
    snprintf(msg, sizeof(Message),
             "Cannot create '%s' with %.0f doubles (%.0f bytes): %s.", path,
             length, (double)wanted, strerror(err));
  } else if (ftruncate(fd, (off_t)wanted) != 0) {
    err = errno;
    snprintf(msg, sizeof(Message), "Cannot create '%s' with %.0f doubles: %s.",
             path, length, strerror(err));
  }
  return err;
}

#if defined(__linux__) && defined(O_TMPFILE)

// The answer of create_unnamed() where the kernel or the file system cannot
// make a file without a name, or there is no /proc to link it through.
const int kNoUnnamed = -2;

// Creates `path` as create_file() does, from a file without a name in its
// `folder` (O_TMPFILE), linked to `path` through /proc once it has its size
// and while it is still open: a process killed on the way leaves either no
// file or the complete one. Returns as create_file() does, or kNoUnnamed.
int create_unnamed(const char *path, const std::string &folder, double length,
                   uintmax_t wanted, bool sparse, Message msg) {
  const int fd =
      open(folder.empty() ? "." : folder.c_str(), O_WRONLY | O_TMPFILE, 0666);
  if (fd < 0) return kNoUnnamed;
  int made = -1;
  if (size_file(fd, path, length, wanted, sparse, msg) == 0) {
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) {
      made = 1;
    } else {
      made = errno == EEXIST ? 0 : kNoUnnamed;
    }
  }
  close(fd);
  return made;
}

#endif

// Creates `path` with `wanted` bytes of zeros, its space reserved unless
// `sparse`, so that no other process ever sees it before it has its size.
// On Linux the file has no name until it is complete (create_unnamed());
// elsewhere, or where that cannot be done, it is made under a temporary name
// beside `path` and then linked to its name. Linking fails when another
// process created `path` first (that file is then the one mapped). Returns 1
// when it created `path`, 0 when another process did, -1 with the reason in
// `msg` when it failed; no temporary file is left behind, unless the process
// is killed while a named one is being made. On a file system without hard
// links the complete file is renamed instead.
int create_file(const char *path, double length, uintmax_t wanted,
                bool sparse, Message msg) {
  // The temporary file lies in the same directory, so that the link cannot
  // cross file systems.
  const std::string folder = fs::path(path).parent_path().string();
#if defined(__linux__) && defined(O_TMPFILE)
  const int made = create_unnamed(path, folder, length, wanted, sparse, msg);
  if (made != kNoUnnamed) return made;
#endif
  static unsigned attempt = 0;
  // A short name, so that no name grows past the file system's limit.
  std::string temporary;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; tries++) {
    char name[64];
    snprintf(name, sizeof name, ".vortani-%ld-%u.tmp", (long)getpid(),
             attempt++);
    temporary = folder.empty() ? name : folder + "/" + name;
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    creation_failed(path, errno, msg);
    return -1;
  }
  int err = size_file(fd, path, length, wanted, sparse, msg);
  close(fd);
  if (err == 0) {
    if (link(temporary.c_str(), path) == 0) {
      unlink(temporary.c_str());
      return 1;
    }
    if (errno == EEXIST) {
      unlink(temporary.c_str());
      return 0;
    }
    if (rename(temporary.c_str(), path) == 0) return 1;
    err = errno;
    snprintf(msg, sizeof(Message), "Cannot create '%s': %s.", path,
             strerror(err));
  }
  unlink(temporary.c_str());
  return -1;
}

#else

// Creates `path` with `wanted` bytes of zeros, as above, where there are no
// POSIX files: in place, only if it does not exist yet.
int create_file(const char *path, double length, uintmax_t wanted,
                bool sparse, Message msg) {
  FILE *f = fopen(path, "wbx");
  if (f == NULL) {
    if (errno == EEXIST) return 0;
    creation_failed(path, errno, msg);
    return -1;
  }
  const int err = sparse ? 0 : reserve(fileno(f), wanted);
  fclose(f);
  std::error_code ec;
  if (err == 0) fs::resize_file(path, wanted, ec);
  if (err != 0 || ec) {
    remove(path);
    snprintf(msg, sizeof(Message), "Cannot create '%s' with %.0f doubles: %s.",
             path, length, err != 0 ? strerror(err) : ec.message().c_str());
    return -1;
  }
  return 1;
}

#endif

// Says why the symbolic link `path` leads to no file: its target does not
// exist, or the links lead round in a loop.
void broken_link(const char *path, Message msg) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec == std::errc::too_many_symbolic_link_levels) {
    snprintf(msg, sizeof(Message),
             "'%s' is a symbolic link in a loop of links, which leads to no "
             "file: remove the link (`unlink()`) or point it at a file.",
             path);
    return;
  }
  const fs::path target = fs::read_symlink(path, ec);
  snprintf(msg, sizeof(Message),
           "'%s' is a symbolic link to '%s', which does not exist: point the "
           "link at a file, or remove it (`unlink()`) to create the file in "
           "its place.",
           path, ec ? "?" : target.string().c_str());
}

// Whether this process may read `path`.
bool can_read(const char *path) {
#if defined(__unix__) || defined(__APPLE__)
  return access(path, R_OK) == 0;
#else
  (void)path;
  return true;
#endif
}

// Maps `path`, creating it with `length` zeros when `length` is not negative
// and the file is missing; a created file has its space reserved unless
// `sparse`. Sets `*fd` to a descriptor of the mapped file (where there are
// POSIX files). Returns NULL with the reason in `msg` on failure.
bip::mapped_region *map_file(const char *path, double length, bool sparse,
                             bool readonly, uintmax_t *bytes, bool *created,
                             int *fd, Message msg) noexcept {
  try {
    std::error_code ec;
    const uintmax_t wanted = length >= 0 ? (uintmax_t)length * 8 : 0;

    if (length >= 0 && !fs::exists(fs::symlink_status(path, ec))) {
      const int made = create_file(path, length, wanted, sparse, msg);
      if (made < 0) return NULL;
      *created = made == 1;
    }

    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) {
      if (fs::is_symlink(fs::symlink_status(path, ec))) {
        broken_link(path, msg);
      } else {
        snprintf(msg, sizeof(Message),
                 "'%s' does not exist; give `length` to create it.", path);
      }
      return NULL;
    }
    if (!fs::is_regular_file(status)) {
      snprintf(msg, sizeof(Message), "'%s' is not a regular file.", path);
      return NULL;
    }
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) {
      snprintf(msg, sizeof(Message), "Cannot read the size of '%s': %s.", path,
               ec.message().c_str());
      return NULL;
    }
    const uintmax_t doubles = size / 8;  // whole doubles in the file
    if (doubles == 0) {
      snprintf(msg, sizeof(Message),
               "'%s' holds %.0f bytes, less than one double: a mapping needs "
               "at least one. Remove it (`unlink()`) and give `length` to "
               "create it with zeros.",
               path, (double)size);
      return NULL;
    }
    if (size % 8 != 0) {
      snprintf(msg, sizeof(Message),
               "'%s' holds %.0f bytes, not a whole number of doubles (8 bytes "
               "each): it is not a file of doubles, or it was cut short. Cut "
               "it to a multiple of 8 bytes (%.0f) to map its whole doubles.",
               path, (double)size, (double)(8 * doubles));
      return NULL;
    }
    if (length >= 0 && size != wanted) {
      snprintf(msg, sizeof(Message),
               "'%s' holds %.0f doubles, not the %.0f of `length`; it is left "
               "as it is. Leave out `length` to map its %.0f doubles, or remove "
               "it (`unlink()`) to create it anew.",
               path, (double)doubles, length, (double)doubles);
      return NULL;
    }

    // The region stays valid once the file handle is closed again.
    const bip::mode_t mode = readonly ? bip::read_only : bip::read_write;
    bip::file_mapping file(path, mode);
    bip::mapped_region *region = new bip::mapped_region(file, mode);
    if (region->get_size() != size) {
      delete region;
      snprintf(msg, sizeof(Message),
               "'%s' changed its size while it was mapped.", path);
      return NULL;
    }
#if defined(__unix__) || defined(__APPLE__)
    *fd = fcntl(file.get_mapping_handle().handle, F_DUPFD_CLOEXEC, 0);
    if (*fd < 0) {
      const int err = errno;
      delete region;
      snprintf(msg, sizeof(Message), "Cannot map '%s': %s.", path,
               strerror(err));
      return NULL;
    }
#endif
    *bytes = size;
    return region;
  } catch (const bip::interprocess_exception &e) {
    if (!readonly && e.get_error_code() == bip::security_error &&
        !can_read(path)) {
      snprintf(msg, sizeof(Message),
               "Cannot map '%s': it can be neither read nor written (%s). "
               "Give yourself read access to it (`Sys.chmod()`), and write "
               "access to write into it.",
               path, e.what());
    } else if (!readonly && e.get_error_code() == bip::security_error) {
      snprintf(msg, sizeof(Message),
               "Cannot map '%s' for writing: %s. Give `readonly = TRUE` to "
               "map it for reading only.",
               path, e.what());
    } else {
      snprintf(msg, sizeof(Message), "Cannot map '%s': %s.", path, e.what());
    }
  } catch (const std::exception &e) {
    snprintf(msg, sizeof(Message), "Cannot map '%s': %s.", path, e.what());
  } catch (...) {
    snprintf(msg, sizeof(Message), "Cannot map '%s'.", path);
  }
  return NULL;
}

// As map_file(), but a file that it created and then failed to map is removed.
bip::mapped_region *open_mapping(const char *path, double length, bool sparse,
                                 bool readonly, uintmax_t *bytes, int *fd,
                                 Message msg) noexcept {
  bool created = false;
  bip::mapped_region *region =
      map_file(path, length, sparse, readonly, bytes, &created, fd, msg);
  if (region == NULL && created) remove(path);
  return region;
}

bool flush_region(bip::mapped_region *region) noexcept {
  try {
    return region->flush(0, 0, false);
  } catch (...) {
    return false;
  }
}

void delete_region(bip::mapped_region *region) noexcept {
  try {
    delete region;
  } catch (...) {
  }
}

SEXP tag_symbol() { return Rf_install("vortani_map"); }

// The one wording of a closed mapping in the native code.
const char *const kClosed =
    "The mapping has been closed: map its file again with `map_doubles()`.";

// The region behind `data`, NULL once released. Refuses anything that is not a
// pointer made by vm_open().
bip::mapped_region *region_of(SEXP data) {
  if (TYPEOF(data) != EXTPTRSXP || R_ExternalPtrTag(data) != tag_symbol() ||
      TYPEOF(R_ExternalPtrProtected(data)) != EXTPTRSXP) {
    vm_stopf("vortani_argument_error",
             "`data` is not a pointer made by `map_doubles()`.");
  }
  return static_cast<bip::mapped_region *>(
      R_ExternalPtrAddr(R_ExternalPtrProtected(data)));
}

bip::mapped_region *open_region_of(SEXP data) {
  bip::mapped_region *region = region_of(data);
  if (region == NULL) vm_stopf("vortani_closed_error", "%s", kClosed);
  return region;
}

SEXP closed_symbol() { return Rf_install("closed"); }

// Flushes and unmaps, and closes the file's descriptor; returns false when
// the flush failed.
bool release(SEXP data) {
  bip::mapped_region *region = region_of(data);
  int *state = vm_state_of(data);
  SEXP handle = R_ExternalPtrProtected(data);
  R_ClearExternalPtr(data);
  R_ClearExternalPtr(handle);
  R_SetExternalPtrProtected(handle, closed_symbol());
  if (region == NULL) return true;  // a descriptor of another session's
#if defined(__unix__) || defined(__APPLE__)
  if (state != NULL && state[vm_state_file] >= 0) {
    close(state[vm_state_file]);
    state[vm_state_file] = -1;
  }
#else
  (void)state;
#endif
  const bool flushed = flush_region(region);
  delete_region(region);
  return flushed;
}

// Mappings made whose finalizer has not run yet: while there are any, the
// library stays loaded (see vm_in_use()).
int pending = 0;

// The process's one record of writes under way (vm_write_enter() to
// vm_write_leave()), into any pointer, a mapping's or not.
int writes = 0;

void finalize(SEXP data) {
  release(data);
  pending--;
}

}  // namespace

R_xlen_t vm_count(SEXP data) {
  bip::mapped_region *region = region_of(data);
  return region == NULL ? -1 : (R_xlen_t)(region->get_size() / 8);
}

R_xlen_t vm_backed(SEXP data) {
  const int *state = vm_state_of(data);  // the pointer is one of vm_open()'s
  bip::mapped_region *region =
      state != NULL ? static_cast<bip::mapped_region *>(
                          R_ExternalPtrAddr(R_ExternalPtrProtected(data)))
                    : NULL;
  if (region == NULL) return -1;
  const R_xlen_t count = (R_xlen_t)(region->get_size() / 8);
#if defined(__unix__) || defined(__APPLE__)
  // The file's size from the end of its descriptor, which nothing else
  // reads or writes through: lseek() costs less than fstat() (a write of
  // 10^3 elements took 0.3 us less on one core).
  const off_t size =
      state[vm_state_file] < 0 ? -1 : lseek(state[vm_state_file], 0, SEEK_END);
  if (size < 0) return -1;
  const R_xlen_t held = (R_xlen_t)(size / 8);
  return held < count ? held : count;
#else
  return count;  // a mapped file cannot be cut
#endif
}

const double *vm_doubles(SEXP data, R_xlen_t *n) {
  bip::mapped_region *region = open_region_of(data);
  *n = (R_xlen_t)(region->get_size() / 8);
  return static_cast<const double *>(region->get_address());
}

SEXP vm_open(SEXP path, SEXP length, SEXP sparse, SEXP readonly) {
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 ||
      STRING_ELT(path, 0) == NA_STRING || TYPEOF(length) != REALSXP ||
      XLENGTH(length) != 1 || TYPEOF(sparse) != LGLSXP ||
      XLENGTH(sparse) != 1 || TYPEOF(readonly) != LGLSXP ||
      XLENGTH(readonly) != 1) {
    vm_stopf("vortani_argument_error",
             "vm_open() needs one path, one length and two flags.");
  }
  const bool read_only = LOGICAL(readonly)[0] == TRUE;
  const char *file = Rf_translateChar(STRING_ELT(path, 0));

  // Everything R allocates exists before the file is mapped, so that an
  // allocation failure cannot leak the mapping.
  SEXP state = PROTECT(Rf_allocVector(INTSXP, vm_state_length));
  memset(INTEGER(state), 0, sizeof(int) * vm_state_length);
  if (read_only) INTEGER(state)[vm_state_flags] = VM_STATE_READONLY;
  INTEGER(state)[vm_state_file] = -1;
  // The mapping's size goes with its state, for writers that are handed
  // `data` without `bytes` (vm_state_bytes()).
  SEXP size_of_state = PROTECT(Rf_ScalarReal(0));
  Rf_setAttrib(state, Rf_install("bytes"), size_of_state);
  SEXP handle = PROTECT(R_MakeExternalPtr(NULL, state, R_NilValue));
  SEXP data = PROTECT(R_MakeExternalPtr(NULL, tag_symbol(), handle));
  R_RegisterCFinalizerEx(data, finalize, TRUE);
  pending++;
  SEXP bytes = PROTECT(Rf_ScalarReal(0));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, data);
  SET_VECTOR_ELT(out, 1, bytes);

  Message msg = "";
  uintmax_t size = 0;
  int fd = -1;
  bip::mapped_region *region =
      open_mapping(file, REAL(length)[0], LOGICAL(sparse)[0] == TRUE,
                   read_only, &size, &fd, msg);
  if (region == NULL) vm_stopf("vortani_file_error", "%s", msg);
  INTEGER(state)[vm_state_file] = fd;

  R_SetExternalPtrAddr(handle, region);
  R_SetExternalPtrAddr(data, region->get_address());
  REAL(bytes)[0] = (double)size;
  REAL(size_of_state)[0] = (double)size;
  UNPROTECT(6);
  return out;
}

SEXP vm_flush(SEXP data) {
  if (!flush_region(open_region_of(data))) {
    vm_stopf("vortani_file_error", "Flushing the mapping to its file failed.");
  }
  return R_NilValue;
}

SEXP vm_close(SEXP data) {
  const int *state = vm_state_of(data);
  if (vm_state_writing(state)) {
    vm_stopf("vortani_in_progress_error",
             "The mapping cannot be closed while a write into it is in "
             "progress; close it once the write has ended.");
  }
  if (vm_state_reading(state)) {
    vm_stopf("vortani_in_progress_error",
             "The mapping cannot be closed while a read of it is in "
             "progress; close it once the read has ended.");
  }
  if (!release(data)) {
    vm_stopf(
        "vortani_file_error",
        "Flushing the mapping to its file failed; it is closed all the same.");
  }
  return R_NilValue;
}

SEXP vm_status(SEXP data) {
  const char *status;
  if (region_of(data) != NULL) {
    status = vm_state_readonly(vm_state_of(data)) ? "read-only" : "open";
  } else if (R_ExternalPtrProtected(R_ExternalPtrProtected(data)) ==
             closed_symbol()) {
    status = "closed";
  } else {
    status = "unmapped";  // restored from a file of another session
  }
  return Rf_mkString(status);
}

// Whether code of this library may still run: a mapping whose finalizer has
// not run, or a call under way (which holds its mapping). Unloading the
// library then would leave R to call code that is gone.
SEXP vm_in_use(void) { return Rf_ScalarLogical(pending > 0 || writes > 0); }

int vm_interface(void) { return VORTANIMAP_INTERFACE; }

void *vm_write_begin(SEXP data, double given, double *bytes) {
  int *state = vm_state_of(data);
  if (R_ExternalPtrAddr(data) == NULL) {
    if (state != NULL) vm_stopf("vortani_closed_error", "%s", kClosed);
    vm_stopf("vortani_closed_error",
             "`data` in `env` is a null pointer: the mapping has been "
             "released (closed).");
  }
  if (vm_state_readonly(state)) {
    vm_stopf("vortani_readonly_error",
             "The mapping is read-only: map its file with `readonly = FALSE` "
             "to write into it.");
  }
  // The write stays within `given` where it is given, and within the
  // mapping's own size where `data` is one of map_doubles(): the smaller of
  // the two bounds it.
  const double own = vm_state_bytes(data);
  *bytes = given < 0 || (own >= 0 && own < given) ? own : given;
  if (*bytes < 0) {
    vm_stopf("vortani_argument_error",
             "`env` binds `data` with no `bytes` next to it, and `data` is "
             "not a mapping made by `map_doubles()`: the write has no size to "
             "stay within. Bind the array's size in bytes to `bytes` beside "
             "`data`.");
  }
  return state;
}

void vm_write_enter(void *state) {
  writes++;
  vm_state_enter(static_cast<int *>(state));
}

void vm_write_leave(void *state) {
  if (writes > 0) writes--;
  vm_state_leave(static_cast<int *>(state));
}

int vm_writing(void) { return writes > 0; }
