// The key file of the development runtime: the library as shipped,
// with the same SONAME and exports, pointed at the platform simulator on
// loopback, so that a program built against the shipped library runs
// unchanged against zentro-sim ("zentro-sim run -- PROGRAM").
//
// The key file lies in a folder of the calling user under /tmp: each
// "zentro-sim run" makes one of its own, /tmp/zentro-sim-<uid>/run-<pid>-XXXXXX,
// and names it in ZENTRO_SIM_KEY_FOLDER, so that two runs at once never read
// each other's key; without that variable the key file is
// /tmp/zentro-sim-<uid>/secret_key. A place under /tmp is writable on every
// machine (also where the home folder is read-only or missing), and the uid
// keeps the users of one machine apart. Since any user may create a folder
// in /tmp first, a folder only counts when it is a real folder of this user
// that nobody else may enter (mode 0700, as zentro-sim run makes it), and a
// named run folder only when it lies directly in the user's folder, itself
// checked so; otherwise no key file is read at all and every call fails
// with -10001, rather than using a key someone else planted.
//
// Its port is the simulator's default port, unless ZENTRO_SIM_PORT holds
// another one (spec_config.cpp): zentro-sim run sets it when it serves on
// another port (--port). These two are the only environment variables any
// build of the library reads; the shipped library reads none.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ZentroSpecSdk.h"
#include "spec_config.h"
#include "zentro_config.h"

namespace Velmora {
namespace Zentro {
namespace {

bool PrivateFolder(const std::string& folder) {
  struct stat st;
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

// The run's folder, or the user's folder itself; "" when the named folder
// is not one of this user's run folders.
std::string KeyFolder() {
  const std::string base = ZENTRO_SIM_KEY_FOLDER_PREFIX + std::to_string(getuid());
  if (!PrivateFolder(base)) return "";
  const char* named = std::getenv("ZENTRO_SIM_KEY_FOLDER");
  if (named == nullptr || *named == '\0') return base;
  const std::string folder = named;
  const std::string name = folder.compare(0, base.size() + 1, base + "/") == 0
                               ? folder.substr(base.size() + 1)
                               : std::string();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      !PrivateFolder(folder)) {
    return "";
  }
  return folder;
}

const char* KeyFilePath() {
  static const std::string folder = KeyFolder();
  static const std::string path = folder.empty() ? "" : folder + "/secret_key";
  return path.c_str();
}

}  // namespace

const char* const SECRET_KEY_FILE_PATH = KeyFilePath();

}  // namespace Zentro
}  // namespace Velmora
