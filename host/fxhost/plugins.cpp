/*
 * Finds modules along the search path, checks each file's ELF headers, and opens it with dlopen.
 * The classes of a module are found by comparing the registry before and after the open, since
 * opening is what registers them. The list of loaded modules is the shared state: it answers the
 * lookups, and its handles stay open until destruction.
 */
#include "host/fxhost/plugins.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>

#include "host/registry.h"

namespace fxhost {
namespace {

std::uint32_t OrderCode(const Registry* entry) {
  // A class without an order code counts as 0 and so sorts among the first.
  const Code* code = entry->Tags().Get<Code>(RegOrderCode.code);
  return code ? code->value : 0;
}

std::string ExecutableDir() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  // readlink adds no terminating null, so the length it returned bounds the string.
  return std::filesystem::path(std::string(path, static_cast<std::size_t>(n))).parent_path().string();
}

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

bool ReadAt(int fd, void* into, std::size_t size, std::uint64_t offset) {
  // A short read counts as failure, so a structure is never used half filled.
  return pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// Why the file cannot be a 64-bit shared object of this machine whose
// loadable segments lie inside it; empty when it can. dlopen maps the
// segments as the header gives them, and a page mapped past the end of the
// file raises SIGBUS when it is touched, so a truncated module must never
// reach it.
std::string ModuleFault(const std::string& path) {
  FileCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::strerror(errno);
  struct stat info {};
  if (fstat(file.fd, &info) != 0) return std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  Elf64_Ehdr header{};
  if (!ReadAt(file.fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return "not an ELF file";
  }
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN) {
    return "not a 64-bit little-endian shared object";
  }
  // The offset is compared first so that the subtraction cannot wrap. With a size of 1000 and an
  // offset of 64, 936 / 56 leaves room for 16 headers.
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phoff > size ||
      (size - header.e_phoff) / sizeof(Elf64_Phdr) < header.e_phnum) {
    return "truncated: its program headers run past the end of the file";
  }
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!ReadAt(file.fd, &segment, sizeof segment, header.e_phoff + i * sizeof(Elf64_Phdr))) {
      return "truncated: its program headers run past the end of the file";
    }
    // Subtracting instead of adding offset and length keeps a huge value in the file from
    // overflowing past the check. In a 4096-byte file, a segment at 4000 with 200 bytes fails, as
    // only 96 remain.
    if (segment.p_type == PT_LOAD && (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)) {
      return "truncated: its segments run past the end of the file (" + std::to_string(size) + " bytes)";
    }
  }
  return "";
}

}  // namespace

PlugIns::~PlugIns() {
  // The newest module is closed first, the reverse of loading.
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) dlclose(it->handle);
}

std::vector<std::string> PlugIns::SearchPath() {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("FXHOST_PLUGIN_PATH")) {
    std::string list = path;
    for (std::size_t start = 0; start <= list.size();) {
      // With no further colon, find gives npos and min turns it into the list's length; start then
      // passes the end and the loop stops. Empty entries, as in "a::b", are skipped.
      const std::size_t end = std::min(list.find(':', start), list.size());
      if (end > start) dirs.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  dirs.push_back(ExecutableDir());
  return dirs;
}

bool PlugIns::Load(const std::string& file, std::string* error) {
  std::error_code ec;
  // The resolved path is what identifies a module, so the same file reached through a link or
  // another spelling is not loaded twice.
  const std::string path = std::filesystem::weakly_canonical(file, ec).string();
  for (const Module& module : modules_) {
    if (module.path == path) return true;  // already loaded
  }
  if (const std::string fault = ModuleFault(path); !fault.empty()) {
    *error = "cannot load the plug-in " + file + ": " + fault;
    return false;
  }
  // Taken before dlopen, because whatever the module registers while opening is recognised by its
  // absence here.
  const std::vector<const Registry*> before = ClassRegistry.Entries();
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the module's symbols from serving modules loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    *error = "cannot load the plug-in " + file + ": " + (reason ? reason : "unknown error");
    return false;
  }
  Module module{handle, path, {}};
  for (const Registry* entry : ClassRegistry.Entries()) {
    if (std::find(before.begin(), before.end(), entry) == before.end()) {
      module.classes.push_back(const_cast<Registry*>(entry));
    }
  }
  // The module joins modules_ only after the checks below, so a refusal has just the handle to
  // undo. The reason is a finished string by then, which matters because it is built from an entry
  // that closing unregisters.
  auto close = [&](const std::string& reason) {
    dlclose(handle);
    *error = file + ": " + reason;
    return false;
  };
  if (module.classes.empty()) return close("not a plug-in: it registers no operator class");
  for (const Registry* entry : module.classes) {
    for (const Registry* earlier : before) {
      if (earlier->Id() == entry->Id()) return close(entry->Id() + " is already loaded from " + ModuleOf(earlier));
    }
  }
  modules_.push_back(std::move(module));
  return true;
}

void PlugIns::LoadAll(std::vector<std::string>* warnings) {
  for (const std::string& dir : SearchPath()) {
    std::error_code ec;
    std::vector<std::string> files;
    // A directory that cannot be opened yields no items and no warning.
    for (const auto& item : std::filesystem::directory_iterator(dir, ec)) {
      if (item.path().extension() == ".so" && item.is_regular_file(ec)) files.push_back(item.path().string());
    }
    // Directory order is unspecified; sorting makes it repeatable which of two modules with the
    // same class id is kept, namely the first.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      std::string error;
      if (!Load(file, &error)) warnings->push_back(error);
    }
  }
}

std::vector<Registry*> PlugIns::Classes() const {
  std::vector<Registry*> classes;
  for (const Module& module : modules_) classes.insert(classes.end(), module.classes.begin(), module.classes.end());
  std::sort(classes.begin(), classes.end(), [](const Registry* a, const Registry* b) {
    // Equal order codes fall back to the id, so the list does not depend on load order.
    return OrderCode(a) != OrderCode(b) ? OrderCode(a) < OrderCode(b) : a->Id() < b->Id();
  });
  return classes;
}

Registry* PlugIns::Find(const std::string& name) const {
  for (Registry* entry : Classes()) {
    const std::string* display = entry->Tags().Get<std::string>(RegName.code);
    // Both names ignore case. If several classes match, the first in the order of Classes() is
    // returned.
    if (strcasecmp(entry->Id().c_str(), name.c_str()) == 0 ||
        (display && strcasecmp(display->c_str(), name.c_str()) == 0)) {
      return entry;
    }
  }
  return nullptr;
}

std::string PlugIns::ModuleOf(const Registry* entry) const {
  for (const Module& module : modules_) {
    if (std::find(module.classes.begin(), module.classes.end(), entry) != module.classes.end()) return module.path;
  }
  return "";
}

}  // namespace fxhost
