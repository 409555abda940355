// A secret key file of a test's own in a fresh temporary folder, for an
// environment (SpecEnv) of the test's own: tests that use it need neither the
// local variant's key file nor its lock.
#ifndef ZENTRO_TESTS_TEMP_KEY_FILE_H_
#define ZENTRO_TESTS_TEMP_KEY_FILE_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class TempKeyFile {
 public:
  explicit TempKeyFile(const std::string& line) {
    char tmpl[] = "/tmp/zentro-keys-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir_ = tmpl;
    std::FILE* f = std::fopen(Path().c_str(), "w");
    if (f == nullptr) std::abort();
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
  ~TempKeyFile() {
    std::remove(Path().c_str());
    rmdir(dir_.c_str());
  }
  TempKeyFile(const TempKeyFile&) = delete;
  TempKeyFile& operator=(const TempKeyFile&) = delete;

  std::string Path() const { return dir_ + "/secret_key"; }

 private:
  std::string dir_;
};

#endif  // ZENTRO_TESTS_TEMP_KEY_FILE_H_
