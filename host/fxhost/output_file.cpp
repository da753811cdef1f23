/*
 * Writes to a hidden temporary file in the target's own directory and renames it into place once
 * its data is flushed, synced and closed.
 */
#include "host/fxhost/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fxhost {
namespace {

mode_t NewFileMode() {
  static const mode_t mode = [] {
    // umask can only be read by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

}  // namespace

bool WriteWhole(const std::string& path, const std::function<bool(std::FILE*, std::string*)>& write,
                std::string* error) {
  const std::size_t slash = path.rfind('/');
  // The slash stays with the directory: "out/a.png" gives "out/", "a.png" and the template
  // "out/.a.png.XXXXXX".
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) {
    *error = path + ": not a file name";
    return false;
  }
  std::string name = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
  std::vector<char> temp(name.begin(), name.end());
  temp.push_back('\0');
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = path + ": cannot create a file in " + dir + ": " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const std::string& reason) {
    unlink(temp.data());
    *error = path + ": " + reason;
    return false;
  };
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    return fail(std::strerror(errno));
  }
  std::string reason;
  bool ok = write(file, &reason);
  // The order matters: fsync sees only what fflush has handed to the kernel. mkstemp made the file
  // 0600, hence the fchmod.
  if (ok && (std::fflush(file) != 0 || fchmod(fd, NewFileMode()) != 0 || fsync(fd) != 0)) {
    ok = false;
    reason = std::strerror(errno);
  }
  // Closes after a failure too, but then the first reason is kept.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    reason = std::strerror(errno);
  }
  if (!ok) return fail(reason.empty() ? "cannot write the file" : reason);
  if (std::rename(temp.data(), path.c_str()) != 0) return fail(std::strerror(errno));
  return true;
}

}  // namespace fxhost
