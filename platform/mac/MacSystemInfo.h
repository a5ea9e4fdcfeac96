// Processor and memory figures of this machine, standing in for the Mac's
// "hw.ncpu", "hw.memsize" and the free memory that its process monitor
// prints. They come from sysconf, the scheduler's affinity mask, the
// process's control group and /proc/meminfo. The parsers take the files'
// text so they can be checked on fixtures.
#pragma once

#include <stdint.h>

#include <string>

// The processors this process may use: the online processors, bounded by
// the affinity mask and by the control group's processor quota. 0 when the
// system does not say.
int MacProcessorCount();

// Installed memory in bytes ("MemTotal", else sysconf); 0 when unknown.
uint64_t MacTotalMemoryBytes();

// Memory available to new work in bytes ("MemAvailable", else "MemFree" +
// "Buffers" + "Cached"); false when unknown.
bool MacAvailableMemoryBytes(uint64_t* bytes);

// The value of field (e.g. "MemTotal") in /proc/meminfo text, in kB;
// false when the field is missing or is not given in kB.
bool MacParseMemInfoField(const std::string& text, const char* field, uint64_t* kB);
// Total and available memory in kB from /proc/meminfo text.
bool MacParseMemInfoTotal(const std::string& text, uint64_t* kB);
bool MacParseMemInfoAvailable(const std::string& text, uint64_t* kB);

// The processor quota of a control group's "cpu.max" text ("<quota>
// <period>", or "max <period>" for none), rounded up to whole processors.
// False when the text sets no quota or cannot be read.
bool MacParseCgroupCpuMax(const std::string& text, int* cpus);

// The path of the unified control group in /proc/self/cgroup text (the
// "0::<path>" line); false when there is none.
bool MacParseCgroupPath(const std::string& text, std::string* path);

// Reads a small text file (such as a /proc file) whole; false on failure.
bool MacReadTextFile(const char* path, std::string* text);
