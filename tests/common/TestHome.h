// Private, throw-away folders for tests.
//
// TestMain points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR of every
// test process at a fresh folder made with mkdtemp, and removes it when the
// process ends; nothing a test does reaches the real home folder.
#pragma once

#include <string>

namespace testhome {

// The private root made for this test process.
const std::string& root();

// A new empty folder below the private root.
std::string makeTempDir(const std::string& stem = "t");

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// Writes a whole file; false on failure.
bool writeFile(const std::string& path, const std::string& contents);

// Adds text at the end of a file (made when missing) with one write, as the
// programs add their own answer lines: a reader sees all of it or none of
// it, and nothing another process added meanwhile is lost. False on failure.
bool appendFile(const std::string& path, const std::string& text);

// Removes a folder tree (no shell).
void removeTree(const std::string& path);

// Builds the private folders and points the environment at them.
void setUp();
void tearDown();

}  // namespace testhome
