// Finding, reading and writing the configuration file.
#include <cstring>
#include <string>

#include "config/config.h"
#include "system/files.h"
#include "system/platform.h"
#include "base/ascii.h"

namespace zok {

namespace {

// The program's TempDir check: a relative value is taken from the current
// directory, and it must name a directory (temporary files are created in
// it; a plain file could never hold them).
bool usableTempDir(char* path) {
  uint32_t attributes = 0;
  return MakeAbsolute(path) && platform::GetAttributes(path, attributes) == 0 && (attributes & kAttrDirectory) != 0;
}

// The configuration file in `directory`, or "".
std::string findIn(const char* directory) {
  if (directory == nullptr || directory[0] == '\0') return "";
  std::string base = directory;
  if (base.back() != '/') base += '/';
  const std::string pattern = base + "*";
  if (base.size() + std::strlen(kConfigFileName) >= kPathBuffer) return "";
  // Plain files only (attributes 0), in byte order of their names. The
  // file's name is taken in any case (a file copied from a system that
  // changed it), the lower-case one first.
  platform::DirectorySearch search;
  platform::FoundFile found;
  std::string chosen;
  if (search.first(pattern.c_str(), 0, found) != 0) return "";
  do {
    if (!equalsIgnoringCase(found.name, kConfigFileName)) continue;
    if (chosen.empty()) chosen = found.name;
    if (std::strcmp(found.name, kConfigFileName) == 0) chosen = found.name;
  } while (search.next(found) == 0);
  search.end();
  return chosen.empty() ? "" : base + chosen;
}

}  // namespace

std::string userConfigDir(const char* xdg_config_home, const char* home) {
  // A relative XDG_CONFIG_HOME is ignored, as that variable's convention
  // says.
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
    std::string dir = xdg_config_home;
    if (dir.back() != '/') dir += '/';
    return dir + "zok";
  }
  if (home == nullptr || home[0] == '\0') return "";
  std::string dir = home;
  if (dir.back() != '/') dir += '/';
  return dir + ".config/zok";
}

std::string findConfigFile(const char* user_dir, const char* program_dir) {
  std::string path = findIn(user_dir);
  if (path.empty()) path = findIn(program_dir);
  return path;
}

void loadSettingsFrom(const char* path, Settings& s, KeptOptions& kept) {
  SetDefaults(s, kept);
  const int handle = platform::openFile(path, platform::kRead);
  if (handle < 0) return;
  // One byte beyond the limit tells a file that was cut.
  std::string bytes(kConfigReadLimitBytes + 1, '\0');
  const int64_t got = platform::readFile(handle, bytes.data(), bytes.size());
  platform::closeFile(handle);
  if (got < 0) return;
  bytes.resize(static_cast<size_t>(got));
  if (bytes.size() > kConfigReadLimitBytes) {
    // Only whole lines of a file beyond the limit count: a value cut in the
    // middle would read as a different one.
    bytes.resize(kConfigReadLimitBytes);
    const size_t end = bytes.find_last_of("\r\n");
    bytes.resize(end == std::string::npos ? 0 : end);
  }
  parseSettings(bytes, s, kept, usableTempDir);
}

void LoadSettings(const char* program_dir, KeptOptions& kept) {
  const std::string user_dir =
      userConfigDir(platform::getEnv("XDG_CONFIG_HOME"), platform::getEnv("HOME"));
  const std::string path = findConfigFile(user_dir.c_str(), program_dir);
  if (path.empty()) {
    SetDefaults(settings, kept);
    return;
  }
  loadSettingsFrom(path.c_str(), settings, kept);
}

}  // namespace zok
