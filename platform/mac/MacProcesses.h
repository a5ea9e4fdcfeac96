// Process and pipe services that the Mac gives through its Process Manager
// and its process model, done here with Linux system calls.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <atomic>

// True when a process with this id exists. One that cannot be signalled for
// lack of permission (another user's) exists too.
bool MacProcessExists(pid_t pid);

// Writes all bytes to fd, retrying short writes. A reading end that is gone
// gives false (EPIPE) instead of killing the calling process with SIGPIPE.
bool MacWriteAll(int fd, const void* data, size_t size);

// Gives the whole process pid (every one of its threads) the nice value.
// False when the change of the process's main thread fails.
bool MacSetProcessNice(pid_t pid, int nice);

// The nice value of process pid (its main thread); 100 when unknown.
int MacGetProcessNice(pid_t pid);

// For a freshly forked child only (async-signal-safe): closes every
// descriptor from 3 up, at any number, except those listed in keep.
void MacCloseDescriptorsExcept(const int* keep, int count);

// Reads lines from a pipe on one thread; another thread can wake it.
// The reading side owns the descriptor given to open() and closes it.
class MacPipeReader {
 public:
  MacPipeReader();
  ~MacPipeReader();
  MacPipeReader(const MacPipeReader&) = delete;
  MacPipeReader& operator=(const MacPipeReader&) = delete;

  // Takes the descriptor; a wake-up of an earlier stream is forgotten.
  void open(int fd);
  void close();
  bool isOpen() const { return m_fd >= 0; }

  // One line of at most n-1 characters into buf (zero-terminated), its
  // newline included when it fits. A line without newline before the end of
  // input is returned as it stands. False at end of input, on a read error,
  // or after wake(); buf then holds an empty text.
  bool readLine(char* buf, int n);

  // Makes the waiting (or the next) readLine return false. Safe from any
  // thread.
  void wake();
  bool wasWoken() const { return m_woken; }

 private:
  int m_fd;
  int m_wakeFd;
  char m_buffer[4096];
  size_t m_start;
  size_t m_length;
  bool m_endOfInput;
  std::atomic<bool> m_woken;
};
