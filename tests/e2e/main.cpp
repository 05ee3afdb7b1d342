// Each end-to-end test process gets a network namespace of its own, so that every test can use
// the fixed port 1337 and tests can run in parallel.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Moves the process into a new network namespace, brings up its loopback interface and then runs
// the tests. Root can unshare the network directly; another user also needs a user namespace, in
// which its own ids are mapped to 0. This must be finished before the first test opens a socket.
bool writeFile(const char* path, const std::string& s) {
  std::ofstream f(path);
  f << s;
  return static_cast<bool>(f);
}

bool enterNetworkNamespace() {
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNET) != 0) return false;
  } else {
    // Read the ids before unshare: until the maps are written, the new user namespace does not
    // show the real ones.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // The kernel refuses an unprivileged gid_map write until setgroups is denied, so this goes
    // first.
    writeFile("/proc/self/setgroups", "deny");
    writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return false;
  // Loopback starts down in a new namespace.
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  bool ok = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing tests opens no port, so it also works where namespaces are not permitted.
  bool listing = ::testing::GTEST_FLAG(list_tests);
  if (!listing && !enterNetworkNamespace()) {
    std::fprintf(stderr, "cannot enter a network namespace of its own\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
