// For tests that need a folder on a small file system of its own: a 64 MiB
// tmpfs mounted over it in a private mount namespace of the test's process
// (processes the test starts afterwards inherit it; nothing outside sees
// it). What the folder held is copied onto the new file system.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestHome.h"

namespace testhome {

// Mounts the tmpfs over folder. Where this process cannot (not the
// superuser, or no private mount namespace here), *skip says why and
// nothing is mounted: the test skips with it. Fails the test where a step
// after the namespace fails.
inline void mountSmallTmpfsOver(const std::string& folder, std::string* skip) {
  skip->clear();
  if (geteuid() != 0) {
    *skip = "a file system of its own can be mounted only by the superuser";
    return;
  }
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *skip = "no private mount namespace here";
    return;
  }
  const std::string kept = makeTempDir("tmpkept");
  ASSERT_EQ(0, system(("cp -a '" + folder + "/.' '" + kept + "/'").c_str()));
  ASSERT_EQ(0, mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64m,mode=0700"));
  ASSERT_EQ(0, system(("cp -a '" + kept + "/.' '" + folder + "/'").c_str()));
}

// Writes file (made when missing) until the file system holding it takes
// no more: its last block used, an empty file still fits, data does not.
inline void fillToTheLastBlock(const std::string& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<char> block(1 << 16, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

}  // namespace testhome
