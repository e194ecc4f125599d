// Configuration files: ".cfg" text files, turned into the binary form by the converter
// "cfg-conv.pl" under perl and loaded from there, and the binary form written next to the caller.
//
// The converter is a program of its own so that the text syntax stays outside the library and a
// site may put its own "cfg-conv.pl" in NOX_CONFIG_DIR; without one, the converter installed
// beside libnox_darozu.so runs. perl is started directly (from NOX_PERL_DIR, else the system's
// perl by its fixed path, never a search), with no command interpreter: every argument is quoted
// so that it comes back whole, and none of them is read by a shell.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "config_internal.h"
#include "entry_guard.h"
#include "nox_config.h"
#include "nox_file.h"
#include "nox_misc.h"
#include "nox_report.h"
#include "nox_string.h"
#include "nox_task.h"
#include "platform/cmdline/QuoteArgument.h"
#include "winnls.h"

namespace {

#define TEXT_REPORT(text) CFG_REPORT(text)

constexpr size_t kTextPathSize = 260;   // with its NUL
constexpr size_t kBinaryPathSize = 259;
constexpr size_t kCommandLineSize = 812;
constexpr const char kScriptName[] = "cfg-conv.pl";
constexpr const char kSystemPerl[] = "/usr/bin/perl";
constexpr const char kBinarySuffix[] = ".bin";
constexpr int kShownPathLength = 64;

const char *Env(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The name with ".cfg" unless its part from the last '.' is exactly that.
std::string CompleteName(const char *name) {
  std::string completed = name;
  const char *dot = std::strrchr(name, '.');
  if (dot == nullptr || std::strcmp(dot, ".cfg") != 0) completed += ".cfg";
  return completed;
}

// A path of the library's virtual roots as a path of this system (as given when it has none).
std::string SystemPath(const std::string &path) {
  char buffer[kTextPathSize];
  const char *translated = nox_FileTranslatePathEx(buffer, sizeof buffer, path.c_str(), 0);
  return translated != nullptr ? std::string(translated) : path;
}

std::string Absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

std::string Folder(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

bool Exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// What tells one version of a file from the next: a converter renames a new file into place.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};
  off_t size = 0;

  static FileStamp Of(const std::string &path) {
    FileStamp stamp;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.modified = st.st_mtim;
    stamp.size = st.st_size;
    return stamp;
  }
  bool Same(const FileStamp &o) const {
    return exists == o.exists && device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && size == o.size;
  }
};

// The folder of the loaded libnox_darozu.so, where its own converter is kept.
std::string LibraryFolder() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&cfg_GroupLoadFromFile), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  return Folder(Absolute(info.dli_fname));
}

void ReportPath(const char *format, const std::string &path) {
  nox_PathFormat_t shown;
  if (nox_PathFormat(&shown, path.c_str(), 0, kShownPathLength) != 0) {
    TEXT_REPORT(nox_AssertStr(format, 0, "", "", 0, ""));
    return;
  }
  TEXT_REPORT(nox_AssertStr(format, static_cast<int>(shown.headLength), shown.path,
                            shown.path[shown.tailStart] != '\0' ? "..." : "", static_cast<int>(shown.padWidth),
                            shown.path + shown.tailStart));
}

// Runs the converter on the text file; true when it ran and answered 0.
bool Convert(const std::string &script, const std::string &outFolder, const std::string &textPath,
             const char *perlDir) {
  std::string perl;
  if (perlDir != nullptr) {
    perl = perlDir;
    if (perl.back() != '/' && perl.back() != '\\') perl += '/';
    perl += "perl";
  } else {
    perl = kSystemPerl;
  }
  // The program's own name is taken up to the next quote, without escapes.
  if (perl.find('"') != std::string::npos) return false;
  std::string line = w32cmdline::QuoteProgramName(perl, w32cmdline::Quoting::kAlways);
  for (const std::string &arg : {script, std::string("-o"), outFolder, textPath})
    line += " " + w32cmdline::QuoteArgument(arg, w32cmdline::Quoting::kAlways);
  if (line.size() + 1 > kCommandLineSize) {
    TEXT_REPORT("config file name or path is too long");
    return false;
  }
  nox::ProcessExecuteResult result = {-1, -1};
  nox::ProcessExecuteArgs args = {nox::ProcessExecuteArgs::kStamp, nullptr, &result};
  const nox::_StringAny program(perl.c_str());
  // Paths are UTF-8 here; the narrow process start reads its texts in the thread's code page.
  W32SetThreadAnsiCodePage(CP_UTF8);
  const int answer =
      _nox::_ProcExec(&program, nox::_StringAny(line.c_str()), _nox::PROCEXEC_NO_PROGRAM_IN_LINE, &args);
  W32SetThreadAnsiCodePage(CP_ACP);
  return answer == 0 && result.status == 0 && result.value == 0;
}

// Opens the binary file under a shared lock, so that a writer holding an exclusive one has
// finished; an empty file gets one more moment to be filled.
FILE *OpenLocked(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  const int fd = fileno(file);
  nox_flock(fd, 1);
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size == 0) {
    nox_flock(fd, 8);
    nox_TaskSleep(1);
    nox_flock(fd, 1);
  }
  return file;
}

cfg_Handle_t LoadFromFile(const char *name, cfg_Handle_t h, int existingOnly, const char *groupName) {
  if (name == nullptr || *name == '\0') {
    TEXT_REPORT("config file name or path is too long");
    return 0;
  }
  const char *configDir = Env("NOX_CONFIG_DIR");
  const char *overridesDir = Env("NOX_CONFIG_OVERRIDES_DIR");
  const char *perlDir = Env("NOX_PERL_DIR");
  if (overridesDir == nullptr) overridesDir = configDir;

  const std::string completed = CompleteName(name);
  if (std::strpbrk(name, "/\\") != nullptr) TEXT_REPORT("config file name should not contain path");
  std::string textPath, binaryPath;
  if (configDir != nullptr) {
    textPath = std::string(configDir) + "/" + completed;
    binaryPath = std::string(overridesDir) + "/" + completed + kBinarySuffix;
  } else {
    textPath = completed;
    binaryPath = completed + kBinarySuffix;
  }
  if (textPath.size() + 1 > (configDir != nullptr ? kTextPathSize : kTextPathSize - 1) ||
      binaryPath.size() + 1 > kBinaryPathSize) {
    TEXT_REPORT("config file name or path is too long");
    return 0;
  }
  const std::string textFile = Absolute(SystemPath(textPath));
  const std::string binaryFile = Absolute(SystemPath(binaryPath));

  if (Exists(textFile)) {
    // A site's own converter beside its text files (under the name's folder part), else ours.
    std::string script;
    if (configDir != nullptr) {
      const size_t slash = completed.find_last_of("/\\");
      const std::string dirPart = slash == std::string::npos ? std::string() : completed.substr(0, slash + 1);
      script = Absolute(SystemPath(std::string(configDir) + "/" + dirPart + kScriptName));
    }
    if (script.empty() || !Exists(script)) script = LibraryFolder() + "/" + kScriptName;
    // A converter that fails, or answers 0 but leaves the file as it was, leaves no file to
    // trust: an older binary is never loaded instead.
    const FileStamp before = FileStamp::Of(binaryFile);
    if (!Convert(script, Folder(binaryFile), textFile, perlDir) || !Exists(binaryFile) ||
        FileStamp::Of(binaryFile).Same(before)) {
      ReportPath("unable to build %-.*s%s%-*s", binaryPath);
      return 0;
    }
  } else if (!Exists(binaryFile)) {
    nox_PathFormat_t a, b;
    if (nox_PathFormat(&a, textPath.c_str(), 0, kShownPathLength) == 0 &&
        nox_PathFormat(&b, binaryPath.c_str(), 0, kShownPathLength) == 0)
      TEXT_REPORT(nox_AssertStr("neither %-.*s%s%-*s nor %-.*s%s%-*s found", static_cast<int>(a.headLength), a.path,
                                a.path[a.tailStart] != '\0' ? "..." : "", static_cast<int>(a.padWidth),
                                a.path + a.tailStart, static_cast<int>(b.headLength), b.path,
                                b.path[b.tailStart] != '\0' ? "..." : "", static_cast<int>(b.padWidth),
                                b.path + b.tailStart));
  }

  FILE *file = OpenLocked(binaryFile);
  if (file == nullptr) {
    TEXT_REPORT(nox_AssertStr("unable to build %s", binaryPath.c_str()));
    return 0;
  }
  // Given back and closed however the load ends, so that no writer waits on a lock left behind.
  const auto release = [](FILE *locked) {
    nox_flock(fileno(locked), 8);
    std::fclose(locked);
  };
  std::unique_ptr<FILE, decltype(release)> held(file, release);
  cfg_Handle_t target = h;
  int rc = 0;
  if (h == 0) {
    rc = cfg_Create(nullptr, 0, &target);
    if (rc != 0) TEXT_REPORT("unable to create a new config root");
  }
  if (rc == 0) rc = cfg_GroupLoad(target, existingOnly, groupName, file, nullptr);
  held.reset();
  if (rc != 0) {
    if (h == 0 && target != 0) cfg_GroupDelete(target, nullptr);
    return 0;
  }
  return target;
}

}  // namespace

cfg_Handle_t cfg_GroupLoadFromFile(const char *name, cfg_Handle_t h, int existingOnly, const char *groupName) {
  return _nox::GuardEntry<cfg_Handle_t>(
      0, [&] { return LoadFromFile(name, h, existingOnly, groupName); },
      [](bool outOfMemory) {
        if (outOfMemory) TEXT_REPORT("allocation failed");
      });
}

int cfg_GroupSaveFile(cfg_Handle_t h, const char *name) {
  if (name == nullptr) return cfg_E_OPEN_FOR_WRITE;
  char path[kBinaryPathSize];
  std::string completed;
  try {
    completed = CompleteName(name);
  } catch (const std::bad_alloc &) {
    return cfg_E_NO_MEMORY;
  }
  const int n = std::snprintf(path, sizeof path, "%s%s", completed.c_str(), kBinarySuffix);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
    TEXT_REPORT("string overflow");
    return cfg_E_OPEN_FOR_WRITE;
  }
  char translated[kTextPathSize];
  const char *systemPath = nox_FileTranslatePathEx(translated, sizeof translated, path, 0);
  if (systemPath == nullptr) systemPath = path;
  // Written beside the file and renamed into its place once complete: a reader meets either the
  // old file or the whole new one, and a failed save leaves the old file as it was.
  std::string temporary;
  try {
    temporary = std::string(systemPath) + ".XXXXXX";
  } catch (const std::bad_alloc &) {
    return cfg_E_NO_MEMORY;
  }
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  FILE *file = fd >= 0 ? fdopen(fd, "wb+") : nullptr;
  if (file == nullptr) {
    if (fd >= 0) {
      ::close(fd);
      ::unlink(temporary.c_str());
    }
    TEXT_REPORT(nox_AssertStr("cfg_GroupSaveFile(%s)=%d", path, cfg_E_OPEN_FOR_WRITE));
    return cfg_E_OPEN_FOR_WRITE;
  }
  struct stat existing;
  ::fchmod(fd, ::stat(systemPath, &existing) == 0 ? (existing.st_mode & 07777) : 0644);
  int rc = cfg_GroupSave(h, file, nullptr);
  if (std::fclose(file) != 0 && rc == 0) rc = cfg_E_TRANSFER;
  if (rc == 0 && ::rename(temporary.c_str(), systemPath) != 0) rc = cfg_E_OPEN_FOR_WRITE;
  if (rc != 0) {
    ::unlink(temporary.c_str());
    TEXT_REPORT(nox_AssertStr("cfg_GroupSaveFile(%s)=%d", path, rc));
  }
  return rc;
}
