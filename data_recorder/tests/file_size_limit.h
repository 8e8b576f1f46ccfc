#pragma once
// The process's file-size limit lowered for a test's scope, with SIGXFSZ ignored so that a write past it
// fails with EFBIG ("File too large") instead of ending the process. Restored on leaving, or earlier.
//
//   vrec_test::FileSizeLimit limit(64 * 1024);
//   ... wait for the writer's failure ...
//   limit.restore();
#include <signal.h>
#include <sys/resource.h>

namespace vrec_test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() { restore(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  void restore() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

}  // namespace vrec_test
