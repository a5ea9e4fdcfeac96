// What the patterns of renderer descriptions cost under the matcher the
// system uses: for each pattern its compile time, its program size (or
// why it is refused), what it is charged a line (BoundedPattern::lineCost),
// the time it takes a console line and the memory it holds and peaks at,
// over lines of 1024 bytes (1000 by default). Then the worst descriptions
// found within the bounds, given the same lines as the render controller
// gives them (every line through every matcher).
//
// The search for the worst case: parts that may match nothing counted many
// times ("((a?)?){0,50}c", "([ab]?){0,99}c"), windows that make the
// automaton build a new state at every byte ("a[ab]{20}z"), large classes
// and multi-byte characters ("a[[:alpha:]]{20}z" on UTF-8 lines), anchors,
// many alternatives, nested optional parts. A pattern is charged for the
// instructions its search may keep alive at each byte, at most its
// program's size for every byte read; the worst found is about 0.009 ms a
// line for every instruction charged, for programs of every size up to the
// bound, where every instruction is alive at every byte. A pattern whose
// sets hold characters beyond ASCII ("." and most classes) is matched over
// a byte for each character, so each of its sets is one instruction; over
// UTF-8 lines it has fewer characters than bytes to go through, so ASCII
// lines stay the worst.
//
// Shapes charged less than their programs are measured at the largest
// count admitted, on the lines that keep most of them alive: patterns
// anchored at the start ("^([ab]?){0,300}c" reads 302 bytes of a line,
// "^.{0,%d}x.{0,%d}y(.{0,%d})z" enters its later parts at many places),
// literal runs before counted sets on lines of nothing but those runs
// ("ERROR: (.{1,%d})" on "ERROR: ERROR: ..."), loops before counted sets.
// Each is measured alone, two to a description and 32 to a description.
//
// Likely patterns: those of descriptions a renderer is likely to be given
// (errors after a prefix with spaces that vary, errors of time-stamped
// lines, a frame's error after its number, a folder checked by a
// validator), and descriptions made of them.
//
// Each pattern runs in a child process of its own, so that its peak memory
// (the growth of the child's maximum resident size) is its own.
//
// The lines: "ab" (random a and b, the worst for patterns that keep many
// threads alive), "console" (random text ending in "Rendering frame <n>"),
// "error" (an error line naming a file in a folder "zoë"), "utf8" (random
// "a", "é" and "日"), "rep:<text>" (the text again and again, after a
// first text before "|"), "pre:<text>" (the text, then random a and b) and
// "val:<text>" (the same as long as the longest value of a parameter).
//
// Usage: bench_patterns [lines, default 1000] [lines for the description, default 50]
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "PatternGuard.h"

namespace {

// Times are the process's CPU time, so that other work on the machine
// does not count.
double now() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

long maxRssKiB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

long heapKiB() { return long(mallinfo2().uordblks / 1024); }

struct Lcg {
  unsigned long long state;
  unsigned next(unsigned bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return unsigned(state >> 33) % bound;
  }
};

std::vector<std::string> makeLines(const std::string& kind, int count) {
  Lcg random{11};
  std::vector<std::string> lines;
  // "rep:<first>|<text>": first, then the text again and again ("rep:<text>":
  // the text from the start); "pre:<text>": the text, then random a and b;
  // "val:<text>": the same as "pre:", as long as the longest value.
  if (kind.compare(0, 4, "rep:") == 0 || kind.compare(0, 4, "pre:") == 0 || kind.compare(0, 4, "val:") == 0) {
    const size_t size = kind[0] == 'v' ? HY::kValueBytes : 1024;
    const std::string text = kind.substr(4);
    const size_t bar = kind[0] == 'r' ? text.find('|') : std::string::npos;
    const std::string first = bar == std::string::npos ? text : text.substr(0, bar);
    const std::string again = bar == std::string::npos ? text : text.substr(bar + 1);
    for (int i = 0; i < count; ++i) {
      std::string line = first;
      while (line.size() < size) line += kind[0] == 'r' ? again : std::string(1, "ab"[random.next(2)]);
      line.resize(size);
      lines.push_back(line);
    }
    return lines;
  }
  for (int i = 0; i < count; ++i) {
    std::string tail;
    const char* letters = "ab";
    if (kind == "utf8") letters = "a\xc3\xa9\xe6\x97\xa5";
    if (kind == "console") {
      tail = "Rendering frame " + std::to_string(i + 1);
      letters = "abc xyz:/.0123";
    } else if (kind == "error") {
      tail = "";
      letters = "abc xyz:/.";
    }
    std::string line;
    if (kind == "error") line = "Error: /Users/zo\xc3\xab/";
    const size_t n = strlen(letters);
    if (kind == "utf8") {
      static const char* const characters[] = {"a", "\xc3\xa9", "\xe6\x97\xa5"};
      for (;;) {
        const char* c = characters[random.next(3)];
        if (line.size() + strlen(c) > 1024) break;
        line += c;
      }
      while (line.size() < 1024) line += 'a';
      lines.push_back(line);
      continue;
    }
    while (line.size() < 1024 - tail.size()) line += letters[random.next(unsigned(n))];
    line += tail;
    lines.push_back(line);
  }
  return lines;
}

struct Case {
  std::string what;
  std::string pattern;
  std::string lines;
  // A "pattern" validator, which meets one value the user typed (the lines
  // are then values).
  bool value = false;
};

// How a row names its lines.
std::string shownLines(const std::string& kind) { return kind.size() > 20 ? kind.substr(0, 17) + "..." : kind; }

// The matcher's code and first allocations, so that they count for no
// pattern.
void warmUp(const std::vector<std::string>& lines) {
  HY::BoundedPattern p;
  if (p.compile("(x)")) p.search(lines[0].c_str());
}

// Measures one pattern (in the child) and prints its row.
void measure(const Case& c, int count) {
  const std::vector<std::string> lines = makeLines(c.lines, count);
  warmUp(lines);
  const long rss0 = maxRssKiB();
  const long heap0 = heapKiB();
  HY::BoundedPattern p;
  const double t0 = now();
  const bool compiled = p.compile(c.pattern.c_str(), c.value ? HY::BoundedPattern::PatternText::kTypedValue
                                                             : HY::BoundedPattern::PatternText::kConsoleLine);
  const double compileMs = (now() - t0) * 1000;
  std::string shown = c.pattern.size() > 34 ? c.pattern.substr(0, 31) + "..." : c.pattern;
  if (!compiled) {
    printf("%-34s %-20s %10.3f %8s %8s %10s %7s %9s %9s\n", shown.c_str(), shownLines(c.lines).c_str(), compileMs,
           "refused", "-", "-", "-", "-", "-");
    return;
  }
  int found = 0;
  const double t1 = now();
  for (const std::string& line : lines) {
    long start = -1, end = -1;
    if (p.search(line.c_str(), &start, &end)) ++found;
  }
  const double perLine = (now() - t1) * 1000 / lines.size();
  printf("%-34s %-20s %10.3f %8d %8ld %10.4f %7d %9ld %9ld\n", shown.c_str(), shownLines(c.lines).c_str(), compileMs,
         p.programSize(), p.lineCost(), perLine, found, heapKiB() - heap0, maxRssKiB() - rss0);
}

// A description of these matchers in one state, every line through all of
// them (with the first group asked for, as an extraction does). It is
// first counted as reading a description counts it (what the matchers a
// line meets cost it), so a description over the bounds is shown refused.
void measureDescription(const std::vector<std::string>& patterns, const std::string& shown, int count,
                        const std::string& kind = "ab") {
  const std::vector<std::string> lines = makeLines(kind, count);
  warmUp(lines);
  HY::DescriptionPatterns counted;
  long programs = 0;
  for (const std::string& pattern : patterns) {
    HY::BoundedPattern one;
    if (one.compile(pattern.c_str())) {
      counted.costliestState += one.lineCost();
      programs += one.programSize();
    }
    counted.count += 1;
    counted.bytes += pattern.size();
  }
  if (!counted.withinBounds()) {
    printf("description of %s: refused (%ld instructions a line)\n", shown.c_str(), counted.lineCost());
    fflush(stdout);
    return;
  }
  const long rss0 = maxRssKiB();
  const long heap0 = heapKiB();
  std::vector<std::unique_ptr<HY::BoundedPattern>> matchers;
  const double t0 = now();
  for (const std::string& pattern : patterns) {
    matchers.emplace_back(new HY::BoundedPattern());
    matchers.back()->compile(pattern.c_str());
  }
  const double compileMs = (now() - t0) * 1000;
  const double t1 = now();
  for (const std::string& line : lines)
    for (const auto& m : matchers) {
      long start = -1, end = -1;
      m->search(line.c_str(), &start, &end);
    }
  const double perLine = (now() - t1) * 1000 / lines.size();
  printf("description of %s (%ld instructions a line, programs of %ld): compile %.1f ms, %.2f ms a line (%d %s "
         "lines), heap %ld KiB, peak +%ld KiB\n",
         shown.c_str(), counted.lineCost(), programs, compileMs, perLine, count, kind.c_str(), heapKiB() - heap0,
         maxRssKiB() - rss0);
}

void measureDescription(const std::string& pattern, size_t patterns, int count, const std::string& kind = "ab") {
  measureDescription(std::vector<std::string>(patterns, pattern), std::to_string(patterns) + " x " + pattern, count,
                     kind);
}

// The shape ("%d" for the count) with the largest count up to most that is
// admitted and, when cost is given, costs a line at most that much.
std::string largestAdmitted(const char* shape, int most, long cost = HY::kMostPatternProgram) {
  std::string best;
  int low = 0, high = most;
  while (low <= high) {
    const int mid = (low + high) / 2;
    char pattern[256];
    snprintf(pattern, sizeof pattern, shape, mid, mid, mid);  // every count of the shape the same
    HY::BoundedPattern p;
    if (p.compile(pattern) && p.lineCost() <= cost) {
      best = pattern;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return best;
}

template <class F>
void inChild(F f) {
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    f();
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? atoi(argv[1]) : 1000;
  const int descriptionLines = argc > 2 ? atoi(argv[2]) : 50;
  if (count <= 0 || descriptionLines <= 0) {
    fprintf(stderr, "usage: bench_patterns [lines] [lines for the description]\n");
    return 2;
  }
  const Case cases[] = {
      {"compile", "()((a{0}){32767}){32767}", "ab"},
      {"compile", "()(((a{0}){32767}){32767}){32767}", "ab"},
      {"progress", ".{0,80}Rendering frame ([0-9]+)", "console"},
      {"progress", "^Rendering frame ([0-9]+)", "console"},
      {"copies", ".{2047}", "ab"},
      {"error", "^Error: ([[:print:]]*)", "error"},
      {"threads", ".*a.{1000}$", "ab"},
      {"threads", ".*a.{60}$", "ab"},
      {"refused", "(((.?)?)?){0,1000}c", "ab"},
      {"refused", ".{0,1000}c", "ab"},
      {"refused", "([ab]?){0,100}c", "ab"},
      {"empty", "(((.?)?)?){0,29}c", "ab"},
      {"empty", "((a?)?){0,50}c", "ab"},
      {"empty", "(a?){0,99}c", "ab"},
      {"empty", "([ab]?){0,99}c", "ab"},
      {"empty", "(()?){0,80}c", "ab"},
      {"counted", "[ab]{0,200}c", "ab"},
      {"counted", ".{0,60}c", "utf8"},
      {"states", "a[ab]{8}z", "ab"},
      {"states", "a[ab]{20}z", "ab"},
      {"states", "a[ab]{100}z", "ab"},
      {"states", "^(a|b)*a(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)z", "ab"},
      {"states", "a[ab]{16}z|b[ab]{16}z|a[ab]{15}y|b[ab]{15}y|a[ab]{14}x", "ab"},
      {"classes", "a[[:alpha:]]{20}z", "utf8"},
      {"classes", "a.{60}z", "utf8"},
      {"alternatives", "(abc|abd|aef|bcd|bce|cde|xyz|xya|yab|zab)+Q", "ab"},
      {"boundaries", "\\b(a|b)\\b", "ab"},
      {"boundaries", "\\b(\\w+)\\b", "utf8"},
      {"boundaries", "^Error: (\\w+)\\b", "error"},
      {"boundaries", "(\\b|a)*(\\ba|\\bb|\\B.)*x", "ab"},
      {"boundaries", "\\b(a|b)[ab]{20}\\bz", "ab"},
      {"boundaries", "(\\b.?\\B){0,99}c", "utf8"},
      {"boundaries", "(\\B.?){0,60}c", "utf8"},
      {"worst", "(.*)(.*)x", "ab"},
      // Ordinary patterns of descriptions: "." and classes over UTF-8 lines.
      {"ordinary", ".{0,80}Rendering frame ([0-9]+)", "utf8"},
      {"ordinary", "^Error: ([[:print:]]{1,50})", "error"},
      {"ordinary", "^Error: ([[:print:]]{1,255})", "error"},
      {"ordinary", "^Error: (.{1,255})", "error"},
      {"ordinary", "^Error: (.{1,255})", "utf8"},
      {"ordinary", "\\w{1,64}", "utf8"},
      {"ordinary", "[^ ]{1,100}$", "utf8"},
      {"ordinary", "[[:alpha:]]{0,40} frame ([0-9]+)", "utf8"},
      {"ordinary", ".{0,40}Rendering frame ([0-9]+)", "console"},
      {"ordinary", "(.{0,40})error", "utf8"},
      {"ordinary", "^Error: ([^:]{1,255})", "error"},
      {"ordinary", "written to ([^ ]{1,255})", "utf8"},
      {"ordinary", "^Saving ([^ ]{1,255})", "utf8"},
      {"ordinary", "^Error: (.{1,500})", "error"},
      // The same shapes at their worst over UTF-8 lines.
      {"classes", "(.?){0,99}c", "utf8"},
      {"classes", "([^c]?){0,99}c", "utf8"},
      {"classes", "[[:alpha:]]{0,240}c", "utf8"},
      {"classes", ".*a.{200}$", "utf8"},
      {"classes", "(\\w?){0,99}c", "utf8"},
  };
  printf("patterns: RE2, memory bound %lld KiB a pattern; %d lines of 1024 bytes\n", HY::kPatternMemory / 1024,
         count);
  printf("%-34s %-20s %10s %8s %8s %10s %7s %9s %9s\n", "pattern", "lines", "compile ms", "program", "cost",
         "ms a line", "matched", "heap KiB", "peak KiB");
  for (const Case& c : cases) inChild([&] { measure(c, count); });
  // Patterns a renderer is likely to be given, on lines that go as far into
  // them as lines can: an error after a prefix whose spaces vary, errors of
  // time-stamped lines, a frame's error after its number; a folder checked
  // by a validator, on values as long as a parameter's longest.
  const std::string fatal = "^[A-Z]{2,4} +[0-9]+\\.[0-9]+ +fatal +[0-9]+: (.{1,255})";
  const std::string stamped = "ERROR: ([[:print:]]{1,255})";
  const std::string frameError = "^Fra:[0-9]+ .{0,120}Error: ([^|]{1,200})";
  const Case likely[] = {
      {"likely", fatal, "pre:AB 1.2 fatal 3: "},
      {"likely", fatal, "rep:AB| "},
      {"likely", fatal, "rep:AB 1.2 fatal 3: |:"},
      {"likely", fatal, "console"},
      {"likely", stamped, "rep:12:00:01.250 ERROR: |x"},
      {"likely", stamped, "rep:ERROR: "},
      {"likely", stamped, "console"},
      {"likely", frameError, "rep:Fra:12 |Error: "},
      {"likely", frameError, "pre:Fra:12 "},
      {"likely", "^/[^\"]{0,1000}$", "val:/", true},
      {"likely", "^/[^\"]{0,1000}$", "val:/Users/zo\xc3\xab/", true},
  };
  for (const Case& c : likely) inChild([&] { measure(c, count); });
  // Charged less than their programs: at the largest count admitted.
  static const char* const anchoredShapes[][2] = {
      {"^(([ab]?)?){0,%d}c", "ab"}, {"^([ab]?){0,%d}c", "ab"},     {"^[ab]{0,%d}c", "ab"},
      {"^(.?){0,%d}c", "utf8"},     {"^(.?){0,%d}c", "ab"},         {"^(\\w?){0,%d}c", "utf8"},
      {"^.{0,%d}c", "ab"},          {"^(a|b|ab|ba){0,%d}c", "ab"},  {"^[ab]{0,%d}a[ab]{20}z", "ab"},
      {"^(\\b[ab]?){0,%d}c", "ab"}, {"^Error: (.{1,%d})", "error"}, {"^Error: ([^:]{1,%d})", "error"},
      // Shapes that match every line, so that the first group is looked
      // for over the whole match too.
      {"^((([ab]?)?){0,%d})", "ab"}, {"^(([ab]?){0,%d})", "ab"},      {"^((.?){0,%d})b", "utf8"},
      {"^((a|b|ab|ba){0,%d})", "ab"},
      // Parts entered at many places, loops before counted sets, literal
      // runs before counted sets on lines of nothing but the runs, and
      // what reading a match backwards costs.
      {"^.{0,%d}x.{0,%d}y(.{0,%d})z", "rep:xy"},
      {"^.{0,%d}x.{0,%d}y(.{0,%d})z", "rep:x"},
      {"^[ab]{0,%d}a[ab]{0,%d}z", "ab"},
      {"^[ab]*a[ab]{%d}z", "ab"},
      {"^[ab]+(a{0,%d})b", "ab"},
      {"^ *[a-z]+ +(.{1,%d})$", "rep:a| "},
      {"ERROR: (.{1,%d})", "rep:ERROR: "},
      {"\\bERROR\\b: (.{1,%d})", "rep:ERROR: "},
      {"ab([^c]{1,%d})", "rep:ab"},
      {"a(.{1,%d})", "rep:a"},
      {"x.{0,%d}", "rep:x"},
      {"[ab]{0,%d}a(.{1,%d})", "ab"},
      {"^Fra:[0-9]+ .{0,%d}Error: ([^|]{1,%d})", "rep:Fra:12 |Error: "},
      {"^[0-9]+ (.{0,%d}):(.{0,%d}):(.{0,%d})$", "rep:1 |:"},
      {"E: ([[:alpha:]]{0,%d})x", "rep:E: |\xc3\xa9"},
      {"^([^ ]{0,%d}) (.{0,%d})$", "rep: "},
  };
  std::vector<Case> anchored;
  for (const auto& shape : anchoredShapes) {
    const std::string pattern = largestAdmitted(shape[0], 1000);
    if (!pattern.empty()) anchored.push_back(Case{"anchored", pattern, shape[1]});
  }
  for (const Case& c : anchored) inChild([&] { measure(c, count); });
  // The review's description, then the worst found within the bounds.
  inChild([&] { measureDescription("(((.?)?)?){0,1000}c", 28, descriptionLines); });
  inChild([&] { measureDescription("([ab]?){0,119}c", 2, descriptionLines); });
  inChild([&] { measureDescription("([ab]?){0,109}c", 2, descriptionLines); });
  inChild([&] { measureDescription("(a?){0,109}c", 2, descriptionLines); });
  inChild([&] { measureDescription("((a?)?){0,68}c", 2, descriptionLines); });
  inChild([&] { measureDescription("[ab]{0,272}c", 2, descriptionLines); });
  inChild([&] { measureDescription("(a?){0,72}c", 3, descriptionLines); });
  inChild([&] { measureDescription("(.?){0,109}c", 2, descriptionLines); });
  inChild([&] { measureDescription("(.?){0,109}c", 2, descriptionLines, "utf8"); });
  inChild([&] { measureDescription("(\\w?){0,109}c", 2, descriptionLines, "utf8"); });
  inChild([&] { measureDescription("a[ab]{20}z", HY::kMostDescriptionPatterns, descriptionLines); });
  inChild([&] { measureDescription("a[ab]{8}z", HY::kMostDescriptionPatterns, descriptionLines); });
  inChild([&] {
    std::vector<std::string> mixed(31, "a[ab]{8}z");
    mixed.push_back("([ab]?){0,119}c");
    measureDescription(mixed, "([ab]?){0,119}c and 31 x a[ab]{8}z", descriptionLines);
  });
  // Many patterns read over classes: each line is read as a byte for each
  // character once for every pattern.
  inChild([&] {
    measureDescription("[\xc3\xa0-\xc3\xa5\xe6\x97\xa5]{2}[^ /]{0,8}\xc3\xa9x", HY::kMostDescriptionPatterns,
                       descriptionLines, "utf8");
  });
  // Ordinary patterns together: a frame, an error and a file name.
  const std::vector<std::string> ordinary = {".{0,80}Rendering frame ([0-9]+)", "^Error: (.{1,255})",
                                             "[^ ]{1,100}$", "(.{0,40})error"};
  for (const char* kind : {"console", "utf8", "error"})
    inChild([&] { measureDescription(ordinary, "ordinary patterns", descriptionLines, kind); });
  // What a console line of the LightWave description meets in its state
  // "rendering", with an error of up to 255 characters and the frame in the
  // first 80 (the monitor's pattern first).
  const std::vector<std::string> lightwave = {"^Loading scene", ".{0,80}Rendering frame ([0-9]+)",
                                              "^ERROR: ([[:print:]]{1,255})", "^Render complete"};
  for (const char* kind : {"console", "error"})
    inChild([&] { measureDescription(lightwave, "the LightWave state \"rendering\"", descriptionLines, kind); });
  const std::vector<std::string> together = {".{0,40}Rendering frame ([0-9]+)", "(.{0,40})error"};
  inChild([&] { measureDescription(together, ".{0,40}Rendering frame ([0-9]+) and (.{0,40})error", descriptionLines,
                                   "console"); });
  // Descriptions made of the likely patterns: errors after prefixes, errors
  // of time-stamped lines, a frame's error.
  const std::vector<std::string> prefixed = {"^Loading (.{1,255})", "^Fra:([0-9]+) ", fatal,
                                             "^[A-Z]{2,4} +[0-9]+\\.[0-9]+ +error +[0-9]+: (.{1,255})",
                                             "^Render complete"};
  for (const char* kind : {"pre:AB 1.2 fatal 3: ", "rep:AB| ", "console"})
    inChild([&] { measureDescription(prefixed, "errors after prefixes", descriptionLines, kind); });
  const std::vector<std::string> timeStamped = {".{0,80}Rendering frame ([0-9]+)", stamped,
                                                "FATAL: ([[:print:]]{1,255})", "Render complete"};
  for (const char* kind : {"rep:12:00:01.250 ERROR: |x", "rep:ERROR: ", "console"})
    inChild([&] { measureDescription(timeStamped, "errors of time-stamped lines", descriptionLines, kind); });
  const std::vector<std::string> frames = {frameError, "^Fra:([0-9]+) ", "^Finished"};
  for (const char* kind : {"rep:Fra:12 |Error: ", "pre:Fra:12 "})
    inChild([&] { measureDescription(frames, "a frame's error", descriptionLines, kind); });
  // What one line meets, at the bound, of the shapes charged less than
  // their programs: two at the bound of a pattern, and 32 that share it.
  for (const auto& shape : anchoredShapes) {
    const std::string two = largestAdmitted(shape[0], 1000, HY::kMostDescriptionProgram / 2);
    const std::string many =
        largestAdmitted(shape[0], 1000, HY::kMostDescriptionProgram / long(HY::kMostDescriptionPatterns));
    if (!two.empty()) inChild([&] { measureDescription(two, 2, descriptionLines, shape[1]); });
    if (!many.empty())
      inChild([&] { measureDescription(many, HY::kMostDescriptionPatterns, descriptionLines, shape[1]); });
  }
  return 0;
}
