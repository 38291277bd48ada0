// Ending the player on Linux.
//
// The window: when DISPLAY is set, the display's EWMH client list (_NET_CLIENT_LIST, the
// top-level windows the window manager manages) is searched for a title (_NET_WM_NAME in
// UTF-8, else WM_NAME) equal to the name; its owner is _NET_WM_PID, taken only when it is a
// process of the updater's user whose executable's file name is the name as well (else the
// search goes on, and then to the process walk). The connection is XCB,
// whose errors come back as values: Xlib's error handlers are process-wide and its default
// ones end the process, and the window's own toolkit installs its own. A display that
// cannot be reached is no error: the process walk follows.
// The process: /proc in ascending id order, the file name of /proc/<pid>/exe (" (deleted)"
// dropped) against the name converted to UTF-8, only processes of the updater's user and
// never the updater itself.
// The end: a process descriptor (pidfd) is taken on the target and checked against the
// start time read with its name, so that neither SIGTERM nor the later SIGKILL can hit a
// process that has taken over a reused id. Where pidfd_open is missing (ENOSYS) or
// forbidden (EPERM, a sandbox), the start time is checked again before each signal.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/process.h"

namespace zemvo::platform {
namespace {

// ---- the name rule in UTF-8 ------------------------------------------------------------

// In UTF-8 every byte of a multi-byte character is 0x80 or more, so folding only ASCII
// letters and comparing every other byte exactly is the code page 936 rule.
bool sameUtf8Name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// ---- /proc -------------------------------------------------------------------------------

std::optional<std::string> readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string contents;
  contents.resize(4096);
  in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
  contents.resize(static_cast<std::size_t>(in.gcount()));
  return contents;
}

// Field 22 of /proc/<pid>/stat (the start time in clock ticks since boot) and whether the
// process is a zombie; nothing when the process is gone.
struct ProcessStat {
  unsigned long long startTime = 0;
  bool zombie = false;
};

std::optional<ProcessStat> readProcessStat(long pid) {
  const std::optional<std::string> stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The command name in parentheses may hold spaces and ')': the fields follow the last ')'.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;  // fields[0] is field 3, the state
  std::size_t at = close + 1;
  while (at < stat->size() && fields.size() < 20) {
    while (at < stat->size() && (*stat)[at] == ' ') ++at;
    const std::size_t end = std::min(stat->find(' ', at), stat->size());
    if (end > at) fields.push_back(stat->substr(at, end - at));
    at = end;
  }
  if (fields.size() < 20) return std::nullopt;
  ProcessStat result;
  result.zombie = fields[0] == "Z" || fields[0] == "X";
  result.startTime = std::strtoull(fields[19].c_str(), nullptr, 10);
  return result;
}

bool ownedByUs(long pid) {
  struct stat status {};
  return stat(("/proc/" + std::to_string(pid)).c_str(), &status) == 0 && status.st_uid == geteuid();
}

// The file name of the process's executable, or nothing (another user's process, a kernel
// thread).
std::optional<std::string> executableName(long pid) {
  std::string target(4096, '\0');
  const ssize_t n =
      readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() &&
      std::string_view(target).substr(target.size() - kDeleted.size()) == kDeleted) {
    target.resize(target.size() - kDeleted.size());
  }
  const std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

std::vector<long> processIds() {
  std::vector<long> ids;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return ids;
  while (const dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && end && *end == '\0') ids.push_back(pid);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A process that may be ended as the player: found by its id, with the start time read
// before its executable's name was compared.
struct Target {
  long pid = 0;
  unsigned long long startTime = 0;
};

// pid as a target when it is not the updater, belongs to our user, runs, and its
// executable's file name is the name. The start time is read first: the same start time
// later proves that the process there is still the one whose name was compared.
std::optional<Target> namedProcess(long pid, const std::string& utf8Name) {
  if (pid <= 0 || pid == getpid() || !ownedByUs(pid)) return std::nullopt;
  const std::optional<ProcessStat> stat = readProcessStat(pid);
  if (!stat || stat->zombie) return std::nullopt;
  const std::optional<std::string> name = executableName(pid);
  if (!name || !sameUtf8Name(*name, utf8Name)) return std::nullopt;
  return Target{pid, stat->startTime};
}

std::optional<Target> processByExecutableName(const std::string& utf8Name) {
  for (const long pid : processIds()) {
    if (std::optional<Target> target = namedProcess(pid, utf8Name)) return target;
  }
  return std::nullopt;
}

// ---- the display ---------------------------------------------------------------------------

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// At most 64 KiB of a property, as bytes.
std::optional<std::string> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                    xcb_atom_t type) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 16384), nullptr));
  // A property of another type comes back without its value: taken as absent.
  if (!reply || reply->type == XCB_ATOM_NONE || (type != XCB_ATOM_ANY && reply->type != type)) {
    return std::nullopt;
  }
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  if (length < 0) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(length));
}

// The owner of a window titled with the name, only when that owner is a process of the
// name too: any client of the display can give a window any title and any _NET_WM_PID, so
// the window alone proves nothing about its process.
std::optional<Target> processByWindowTitle(const std::string& utf8Name,
                                           const std::string& cp936Name) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::nullopt;
  Connection c(xcb_connect(display, nullptr));
  if (!c || xcb_connection_has_error(c.get())) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  const xcb_atom_t clientList = atom(c.get(), "_NET_CLIENT_LIST");
  const xcb_atom_t netName = atom(c.get(), "_NET_WM_NAME");
  const xcb_atom_t utf8String = atom(c.get(), "UTF8_STRING");
  const xcb_atom_t netPid = atom(c.get(), "_NET_WM_PID");
  for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup); screen.rem;
       xcb_screen_next(&screen)) {
    const std::optional<std::string> list =
        property(c.get(), screen.data->root, clientList, XCB_ATOM_WINDOW);
    if (!list) continue;
    const std::size_t count = list->size() / sizeof(xcb_window_t);
    for (std::size_t i = 0; i < count; ++i) {
      xcb_window_t window;
      std::memcpy(&window, list->data() + i * sizeof window, sizeof window);
      std::optional<std::string> title = property(c.get(), window, netName, utf8String);
      bool same = title && sameUtf8Name(*title, utf8Name);
      if (!title) {
        // WM_NAME is Latin-1 or compound text: only its bytes can be compared.
        title = property(c.get(), window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
        same = title && (sameUtf8Name(*title, utf8Name) || sameUtf8Name(*title, cp936Name));
      }
      if (!same) continue;
      const std::optional<std::string> pidBytes =
          property(c.get(), window, netPid, XCB_ATOM_CARDINAL);
      if (!pidBytes || pidBytes->size() < sizeof(std::uint32_t)) continue;
      std::uint32_t pid = 0;
      std::memcpy(&pid, pidBytes->data(), sizeof pid);
      if (std::optional<Target> target = namedProcess(static_cast<long>(pid), utf8Name)) {
        return target;
      }
    }
  }
  return std::nullopt;
}

// ---- process descriptors -------------------------------------------------------------------

int openProcess(long pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Through the descriptor; without one (a kernel or a sandbox without pidfd_open) by the id,
// only while the process there is still the one that started at startTime.
bool signalProcess(long pid, int pidfd, unsigned long long startTime, int signal) {
  if (pidfd >= 0) return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
  const std::optional<ProcessStat> now = readProcessStat(pid);
  return now && !now->zombie && now->startTime == startTime && kill(pid, signal) == 0;
}

}  // namespace

PlayerEnding::PlayerEnding(PlayerEnding&& other) noexcept
    : processId_(std::exchange(other.processId_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      startTime_(std::exchange(other.startTime_, 0)) {}

PlayerEnding& PlayerEnding::operator=(PlayerEnding&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    processId_ = std::exchange(other.processId_, 0);
    handle_ = std::exchange(other.handle_, -1);
    startTime_ = std::exchange(other.startTime_, 0);
  }
  return *this;
}

PlayerEnding::~PlayerEnding() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

PlayerEnding endPlayer(const Text& name) {
  PlayerEnding ending;
  if (name.empty()) return ending;
  const std::string utf8Name = cp936ToUtf8(name.view());
  if (utf8Name.empty()) return ending;
  std::optional<Target> target = processByWindowTitle(utf8Name, std::string(name.view()));
  if (!target) target = processByExecutableName(utf8Name);
  if (!target) return ending;

  const long pid = target->pid;
  const int pidfd = openProcess(pid);
  if (pidfd < 0 && errno != ENOSYS && errno != EPERM) return ending;
  // The descriptor may have been taken on a process that reused the id since the name was
  // read: the same start time proves it is the same process.
  const std::optional<ProcessStat> after = readProcessStat(pid);
  if (!after || after->startTime != target->startTime ||
      !signalProcess(pid, pidfd, target->startTime, SIGTERM)) {
    if (pidfd >= 0) close(pidfd);
    return ending;
  }
  ending.processId_ = pid;
  ending.handle_ = pidfd;
  ending.startTime_ = target->startTime;
  return ending;
}

void finishEndingPlayer(PlayerEnding& ending) {
  // A process that has ended already is gone or a zombie; a signal to either changes
  // nothing, and the descriptor never reaches another process.
  if (ending.processId_ != 0) {
    signalProcess(static_cast<long>(ending.processId_), static_cast<int>(ending.handle_),
                  ending.startTime_, SIGKILL);
  }
  ending = PlayerEnding();
}

void pauseMilliseconds(unsigned milliseconds) {
  timespec rest{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, &rest) == EINTR) {
  }
}

}  // namespace zemvo::platform
