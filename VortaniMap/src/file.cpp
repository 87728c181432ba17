// Files of doubles on disk, for a mapping: creating one with its size (its
// space reserved, or left sparse), so that other processes see it whole or
// not at all, and opening one to map it, read-only or read-write, with the
// words of why a path cannot be mapped (a missing file or directory, a broken
// link, a size that is not whole doubles, permissions). A mapping's life
// once it is made is map.cpp's.
//
// The C++ work happens in functions that catch every exception and report
// through a message buffer; R errors are raised by their caller, once they
// have returned and no C++ object is alive.

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>

#include "vortanimap.h"

namespace bip = boost::interprocess;
namespace fs = std::filesystem;

namespace {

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
void creation_failed(const char *path, int err, vm_message msg) {
  std::error_code ec;
  const fs::path folder = fs::path(path).parent_path();
  if (err == ENOENT && !folder.empty() && !fs::exists(folder, ec)) {
    snprintf(msg, sizeof(vm_message),
             "Cannot create '%s': its directory '%s' does not exist; "
             "create it first (`dir.create()`).",
             path, folder.string().c_str());
  } else {
    snprintf(msg, sizeof(vm_message), "Cannot create '%s': %s.", path,
             strerror(err));
  }
}

#if defined(__unix__) || defined(__APPLE__)

// Reserves the space of the open file `fd` unless `sparse` and gives it its
// `wanted` bytes. Returns 0, or an errno value with the reason (that `path`
// cannot be created) in `msg`.
int size_file(int fd, const char *path, double length, uintmax_t wanted,
              bool sparse, vm_message msg) {
  int err = sparse ? 0 : reserve(fd, wanted);
  if (err != 0) {
    snprintf(msg, sizeof(vm_message),
             "Cannot create '%s' with %.0f doubles (%.0f bytes): %s.", path,
             length, (double)wanted, strerror(err));
  } else if (ftruncate(fd, (off_t)wanted) != 0) {
    err = errno;
    snprintf(msg, sizeof(vm_message),
             "Cannot create '%s' with %.0f doubles: %s.", path, length,
             strerror(err));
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
                   uintmax_t wanted, bool sparse, vm_message msg) {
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
                bool sparse, vm_message msg) {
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
    snprintf(msg, sizeof(vm_message), "Cannot create '%s': %s.", path,
             strerror(err));
  }
  unlink(temporary.c_str());
  return -1;
}

#else

// Creates `path` with `wanted` bytes of zeros, as above, where there are no
// POSIX files: in place, only if it does not exist yet.
int create_file(const char *path, double length, uintmax_t wanted,
                bool sparse, vm_message msg) {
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
    snprintf(msg, sizeof(vm_message),
             "Cannot create '%s' with %.0f doubles: %s.", path, length,
             err != 0 ? strerror(err) : ec.message().c_str());
    return -1;
  }
  return 1;
}

#endif

// Says why the symbolic link `path` leads to no file: its target does not
// exist, or the links lead round in a loop.
void broken_link(const char *path, vm_message msg) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec == std::errc::too_many_symbolic_link_levels) {
    snprintf(msg, sizeof(vm_message),
             "'%s' is a symbolic link in a loop of links, which leads to no "
             "file: remove the link (`unlink()`) or point it at a file.",
             path);
    return;
  }
  const fs::path target = fs::read_symlink(path, ec);
  snprintf(msg, sizeof(vm_message),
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

// As vm_map_file(), but a file that it created and then failed to map is
// left in place, with `*created` set.
bip::mapped_region *map_file(const char *path, double length, bool sparse,
                             bool readonly, uintmax_t *bytes, bool *created,
                             int *fd, vm_message msg) noexcept {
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
        snprintf(msg, sizeof(vm_message),
                 "'%s' does not exist; give `length` to create it.", path);
      }
      return NULL;
    }
    if (!fs::is_regular_file(status)) {
      snprintf(msg, sizeof(vm_message), "'%s' is not a regular file.", path);
      return NULL;
    }
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) {
      snprintf(msg, sizeof(vm_message), "Cannot read the size of '%s': %s.",
               path, ec.message().c_str());
      return NULL;
    }
    const uintmax_t doubles = size / 8;  // whole doubles in the file
    if (doubles == 0) {
      snprintf(msg, sizeof(vm_message),
               "'%s' holds %.0f bytes, less than one double: a mapping needs "
               "at least one. Remove it (`unlink()`) and give `length` to "
               "create it with zeros.",
               path, (double)size);
      return NULL;
    }
    if (size % 8 != 0) {
      snprintf(msg, sizeof(vm_message),
               "'%s' holds %.0f bytes, not a whole number of doubles (8 bytes "
               "each): it is not a file of doubles, or it was cut short. Cut "
               "it to a multiple of 8 bytes (%.0f) to map its whole doubles.",
               path, (double)size, (double)(8 * doubles));
      return NULL;
    }
    if (length >= 0 && size != wanted) {
      snprintf(msg, sizeof(vm_message),
               "'%s' holds %.0f doubles, not the %.0f of `length`; it is left "
               "as it is. Leave out `length` to map its %.0f doubles, or "
               "remove it (`unlink()`) to create it anew.",
               path, (double)doubles, length, (double)doubles);
      return NULL;
    }

    // The region stays valid once the file handle is closed again.
    const bip::mode_t mode = readonly ? bip::read_only : bip::read_write;
    bip::file_mapping file(path, mode);
    bip::mapped_region *region = new bip::mapped_region(file, mode);
    if (region->get_size() != size) {
      delete region;
      snprintf(msg, sizeof(vm_message),
               "'%s' changed its size while it was mapped.", path);
      return NULL;
    }
#if defined(__unix__) || defined(__APPLE__)
    *fd = fcntl(file.get_mapping_handle().handle, F_DUPFD_CLOEXEC, 0);
    if (*fd < 0) {
      const int err = errno;
      delete region;
      snprintf(msg, sizeof(vm_message), "Cannot map '%s': %s.", path,
               strerror(err));
      return NULL;
    }
#endif
    *bytes = size;
    return region;
  } catch (const bip::interprocess_exception &e) {
    if (!readonly && e.get_error_code() == bip::security_error &&
        !can_read(path)) {
      snprintf(msg, sizeof(vm_message),
               "Cannot map '%s': it can be neither read nor written (%s). "
               "Give yourself read access to it (`Sys.chmod()`), and write "
               "access to write into it.",
               path, e.what());
    } else if (!readonly && e.get_error_code() == bip::security_error) {
      snprintf(msg, sizeof(vm_message),
               "Cannot map '%s' for writing: %s. Give `readonly = TRUE` to "
               "map it for reading only.",
               path, e.what());
    } else {
      snprintf(msg, sizeof(vm_message), "Cannot map '%s': %s.", path, e.what());
    }
  } catch (const std::exception &e) {
    snprintf(msg, sizeof(vm_message), "Cannot map '%s': %s.", path, e.what());
  } catch (...) {
    snprintf(msg, sizeof(vm_message), "Cannot map '%s'.", path);
  }
  return NULL;
}

}  // namespace

bip::mapped_region *vm_map_file(const char *path, double length, bool sparse,
                                bool readonly, uintmax_t *bytes, int *fd,
                                vm_message msg) noexcept {
  bool created = false;
  bip::mapped_region *region =
      map_file(path, length, sparse, readonly, bytes, &created, fd, msg);
  if (region == NULL && created) remove(path);
  return region;
}

