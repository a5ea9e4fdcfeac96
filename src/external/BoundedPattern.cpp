// The matcher of description patterns: a parser of extended regular
// expressions, a compiler to a small program and a simulation of all its
// threads at once (one pass over the text, each program step at most once
// per text position). See PatternGuard.h for what it accepts and what a
// match costs.
#include <ctype.h>
#include <string.h>

#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "PatternGuard.h"

namespace HY {

namespace {

const long kNoBound = -1;
// The largest count of an interval the library accepted.
const long kMostCount = 0x7fff;

// Carried as a plain int in a node's value and then in a step's x, where assertionHolds reads it
// again. "^" and "$" mean the two ends of the whole text, so a line break inside it starts or ends
// nothing.
enum AssertKind { kTextStart, kTextEnd, kWordEdge, kNotWordEdge, kWordStart, kWordEnd };

// One node of the parsed pattern; parts owns the children, so dropping the root frees the tree.
// What value means depends on kind, and least and most count only for kRepeat. A group and a
// repetition have exactly one part, which the compiler reads as parts[0] without a check.
struct Node {
  enum Kind { kByte, kAny, kSet, kAssert, kGroup, kConcat, kAlternation, kRepeat } kind;
  int value = 0;      // byte, set index, assertion kind, group number
  long least = 0;     // repetitions
  long most = 0;      // kNoBound: no upper bound
  std::vector<std::unique_ptr<Node>> parts;
  explicit Node(Kind k) : kind(k) {}
};

using NodePtr = std::unique_ptr<Node>;
using ByteSet = std::bitset<256>;

bool isWordByte(int c) { return c >= 0 && (isalnum(c) || c == '_'); }

// Adds to set and never clears it, so "[[:digit:]_]" can gather a class and a single byte in one
// set. Byte 0 is left out because it ends the text. Bytes above 127 belong to a class as the C
// locale in force at compile time says. An unknown name returns false with set unchanged.
bool classMembers(const std::string& name, ByteSet* set) {
  int (*test)(int) = nullptr;
  if (name == "alpha") test = isalpha;
  else if (name == "digit") test = isdigit;
  else if (name == "alnum") test = isalnum;
  else if (name == "upper") test = isupper;
  else if (name == "lower") test = islower;
  else if (name == "space") test = isspace;
  else if (name == "blank") test = isblank;
  else if (name == "punct") test = ispunct;
  else if (name == "print") test = isprint;
  else if (name == "graph") test = isgraph;
  else if (name == "cntrl") test = iscntrl;
  else if (name == "xdigit") test = isxdigit;
  else return false;
  for (int c = 1; c < 256; ++c)
    if (test(c)) set->set(size_t(c));
  return true;
}

// A recursive descent: alternation calls concatenation, that calls repetition, that calls atom,
// and atom goes back to alternation for each "(". m_at is the one shared reading position and
// moves only forward. A null from any level means the pattern is refused, and each level hands it
// up at once.
class Parser {
 public:
  Parser(const char* p, size_t n, std::vector<ByteSet>* sets) : m_p(p), m_n(n), m_sets(sets) {}

  // The whole pattern; null when it does not parse.
  NodePtr parse() {
    NodePtr whole = alternation(0);
    if (!whole || m_at != m_n) return nullptr;
    return whole;
  }

 private:
  bool atEnd() const { return m_at >= m_n; }
  char peek() const { return m_p[m_at]; }

  // depth is the number of open groups, which tells concatenation whether a ")" closes something.
  // A pattern without "|" gets its concatenation back unwrapped. A branch may be empty: "a|" gives
  // two parts, the second a concatenation without parts that matches without reading.
  NodePtr alternation(int depth) {
    NodePtr first = concatenation(depth);
    if (!first) return nullptr;
    if (atEnd() || peek() != '|') return first;
    NodePtr alt(new Node(Node::kAlternation));
    alt->parts.push_back(std::move(first));
    while (!atEnd() && peek() == '|') {
      ++m_at;
      NodePtr next = concatenation(depth);
      if (!next) return nullptr;
      alt->parts.push_back(std::move(next));
    }
    return alt;
  }

  NodePtr concatenation(int depth) {
    NodePtr seq(new Node(Node::kConcat));
    while (!atEnd() && peek() != '|') {
      // A ")" without a group to close is an ordinary character.
      if (peek() == ')' && depth > 0) break;
      NodePtr piece = repetition(depth);
      if (!piece) return nullptr;
      seq->parts.push_back(std::move(piece));
    }
    return seq;
  }

  NodePtr repetition(int depth) {
    NodePtr operand = atom(depth);
    if (!operand) return nullptr;
    if (atEnd()) return operand;
    long least = 0, most = 0;
    const char c = peek();
    if (c == '*') {
      least = 0, most = kNoBound, ++m_at;
    } else if (c == '+') {
      least = 1, most = kNoBound, ++m_at;
    } else if (c == '?') {
      least = 0, most = 1, ++m_at;
    } else if (c == '{') {
      if (!interval(&least, &most)) return nullptr;
    } else {
      return operand;
    }
    // A repetition of a repetition has no defined meaning.
    if (!atEnd() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) return nullptr;
    NodePtr rep(new Node(Node::kRepeat));
    rep->least = least;
    rep->most = most;
    rep->parts.push_back(std::move(operand));
    return rep;
  }

  bool count(long* value) {
    const size_t start = m_at;
    long v = 0;
    while (!atEnd() && isdigit(static_cast<unsigned char>(peek()))) {
      v = v * 10 + (peek() - '0');
      // Stopping here leaves m_at on the digit that went over, and that digit then makes interval
      // fail too. With "{40000}" v is 4000 after four digits, the fifth would make it 40000, above
      // 32767, and interval finds "0" where it needs "}" or ",".
      if (v > kMostCount) return false;
      ++m_at;
    }
    *value = v;
    return m_at > start;
  }

  // "{m}", "{m,}", "{m,n}" or "{,n}" at m_p[m_at] == '{'.
  bool interval(long* least, long* most) {
    ++m_at;
    long m = 0, x = 0;
    const bool hasLeast = count(&m);
    if (atEnd()) return false;
    if (peek() == '}') {
      if (!hasLeast) return false;
      ++m_at;
      *least = *most = m;
      return true;
    }
    if (peek() != ',') return false;
    ++m_at;
    // A missing number leaves x at 0 and hasMost false, so "{2,}" becomes 2 and kNoBound while
    // "{,3}" becomes 0 and 3. "{,}" names neither end and is refused, as is "{3,2}".
    const bool hasMost = count(&x);
    if (atEnd() || peek() != '}' || (!hasLeast && !hasMost)) return false;
    ++m_at;
    if (hasMost && x < m) return false;
    *least = hasLeast ? m : 0;
    *most = hasMost ? x : kNoBound;
    return true;
  }

  NodePtr set(const ByteSet& members) {
    m_sets->push_back(members);
    NodePtr node(new Node(Node::kSet));
    node->value = int(m_sets->size() - 1);
    return node;
  }

  NodePtr assertion(AssertKind kind) {
    NodePtr node(new Node(Node::kAssert));
    node->value = kind;
    return node;
  }

  NodePtr atom(int depth) {
    const char c = peek();
    ++m_at;
    switch (c) {
      case '(': {
        const int number = ++m_groups;
        NodePtr inner = alternation(depth + 1);
        if (!inner || atEnd() || peek() != ')') return nullptr;
        ++m_at;
        NodePtr group(new Node(Node::kGroup));
        group->value = number;
        group->parts.push_back(std::move(inner));
        return group;
      }
      case '*':
      case '+':
      case '?':
      case '{':
        return nullptr;  // a repetition of nothing
      case '.':
        return NodePtr(new Node(Node::kAny));
      case '^':
        return assertion(kTextStart);
      case '$':
        return assertion(kTextEnd);
      case '[':
        return bracket();
      case '\\':
        return escape();
      default: {
        NodePtr node(new Node(Node::kByte));
        node->value = static_cast<unsigned char>(c);
        return node;
      }
    }
  }

  NodePtr escape() {
    if (atEnd()) return nullptr;
    const unsigned char c = static_cast<unsigned char>(peek());
    ++m_at;
    if (c >= '1' && c <= '9') return nullptr;  // back-references are refused
    ByteSet members;
    switch (c) {
      case 'w':
      case 'W':
        for (int b = 1; b < 256; ++b)
          if (isWordByte(b)) members.set(size_t(b));
        if (c == 'W') members.flip(), members.reset(0);
        return set(members);
      case 's':
      case 'S':
        classMembers("space", &members);
        if (c == 'S') members.flip(), members.reset(0);
        return set(members);
      case 'b':
        return assertion(kWordEdge);
      case 'B':
        return assertion(kNotWordEdge);
      case '<':
        return assertion(kWordStart);
      case '>':
        return assertion(kWordEnd);
      case '`':
        return assertion(kTextStart);
      case '\'':
        return assertion(kTextEnd);
      // Other escaped bytes stand for themselves: "\." is a dot, and "\n" is the letter n, not a
      // line break.
      default: {
        NodePtr node(new Node(Node::kByte));
        node->value = c;
        return node;
      }
    }
  }

  // One end of a range: a byte or "[.c.]"; false for a class or an
  // equivalence, which cannot end a range.
  bool rangeEnd(int* out) {
    if (atEnd()) return false;
    if (peek() == '[' && m_at + 1 < m_n && m_p[m_at + 1] == '.') {
      if (m_at + 4 >= m_n || m_p[m_at + 3] != '.' || m_p[m_at + 4] != ']') return false;
      *out = static_cast<unsigned char>(m_p[m_at + 2]);
      m_at += 5;
      return true;
    }
    *out = static_cast<unsigned char>(peek());
    ++m_at;
    return true;
  }

  // A bracket expression after its "[".
  NodePtr bracket() {
    ByteSet members;
    bool negated = false;
    if (!atEnd() && peek() == '^') negated = true, ++m_at;
    // A "]" right after "[" or "[^" is a member and not the end, so "[]a]" holds "]" and "a".
    // first stays true past the "^" for this reason.
    bool first = true;
    for (;;) {
      if (atEnd()) return nullptr;
      const char c = peek();
      if (c == ']' && !first) {
        ++m_at;
        break;
      }
      first = false;
      if (c == '[' && m_at + 1 < m_n && (m_p[m_at + 1] == ':' || m_p[m_at + 1] == '=')) {
        const char close = m_p[m_at + 1];
        const size_t start = m_at + 2;
        size_t end = start;
        while (end + 1 < m_n && !(m_p[end] == close && m_p[end + 1] == ']')) ++end;
        if (end + 1 >= m_n) return nullptr;
        const std::string name(m_p + start, end - start);
        m_at = end + 2;
        if (close == ':') {
          if (!classMembers(name, &members)) return nullptr;
        } else {
          if (name.size() != 1) return nullptr;
          members.set(static_cast<unsigned char>(name[0]));
        }
        continue;
      }
      int low = 0;
      if (!rangeEnd(&low)) return nullptr;
      // A "-" makes a range only with an end behind it: in "[a-]" the next byte is "]", so "a" and
      // then "-" are added singly. "[a-c]" sets 97 to 99, and "[c-a]" is refused.
      if (m_at + 1 < m_n && peek() == '-' && m_p[m_at + 1] != ']') {
        ++m_at;
        int high = 0;
        if (!rangeEnd(&high) || high < low) return nullptr;
        for (int b = low; b <= high; ++b) members.set(size_t(b));
      } else {
        members.set(size_t(low));
      }
    }
    if (negated) members.flip();
    members.reset(0);
    return set(members);
  }

  const char* m_p;
  size_t m_n;
  size_t m_at = 0;
  int m_groups = 0;
  std::vector<ByteSet>* m_sets;
};

}  // namespace

namespace {

using Step = BoundedPattern::Step;

// Turns the tree into a flat list of steps. Jump and split targets are indexes into m_out, because
// push_back may move the steps and would leave pointers dangling. Targets that lie ahead are
// emitted as 0 and filled in once here() has reached them.
class Compiler {
 public:
  Compiler(std::vector<Step>* out, size_t most) : m_out(out), m_most(most) {}

  // False once the program has m_most steps. Callers pass it up, so counts that multiply, as in
  // "(a{1000}){1000}", end at the cap instead of growing the list to a million steps.
  bool emit(Step::Op op, int x = 0, int y = 0) {
    if (m_out->size() >= m_most) return false;
    m_out->push_back(Step{op, x, y});
    return true;
  }

  int here() const { return int(m_out->size()); }

  bool node(const Node& n) {
    switch (n.kind) {
      case Node::kByte:
        return emit(Step::kByte, n.value);
      case Node::kAny:
        return emit(Step::kAny);
      case Node::kSet:
        return emit(Step::kSet, n.value);
      case Node::kAssert:
        return emit(Step::kAssert, n.value);
      case Node::kGroup:
        // Only the first group's place is reported.
        if (n.value != 1) return node(*n.parts[0]);
        return emit(Step::kSave, 1) && node(*n.parts[0]) && emit(Step::kSave, 2);
      case Node::kConcat:
        for (const NodePtr& part : n.parts)
          if (!node(*part)) return false;
        return true;
      // "a|b|c" becomes 0 split 1,3; 1 a; 2 jump 7; 3 split 4,6; 4 b; 5 jump 7; 6 c. The last
      // branch needs neither split nor jump. The earlier branch goes into x, which search follows
      // first.
      case Node::kAlternation: {
        std::vector<int> jumps;
        for (size_t i = 0; i < n.parts.size(); ++i) {
          int split = -1;
          if (i + 1 < n.parts.size()) {
            split = here();
            if (!emit(Step::kSplit)) return false;
            (*m_out)[size_t(split)].x = here();
          }
          if (!node(*n.parts[i])) return false;
          if (i + 1 < n.parts.size()) {
            jumps.push_back(here());
            if (!emit(Step::kJump)) return false;
            (*m_out)[size_t(split)].y = here();
          }
        }
        for (int j : jumps) (*m_out)[size_t(j)].x = here();
        return true;
      }
      case Node::kRepeat:
        return repeat(*n.parts[0], n.least, n.most);
    }
    return false;
  }

  // There is no counter at run time: "a{2,4}" is written out as 0 a; 1 a; 2 split 3,6; 3 a; 4
  // split 5,6; 5 a, and both splits leave to 6. "a*" is 0 split 1,3; 1 a; 2 jump 0.
  bool repeat(const Node& operand, long least, long most) {
    for (long i = 0; i < least; ++i)
      if (!node(operand)) return false;
    if (most == kNoBound) {
      // L: split body, out; body; jump L; out:
      const int loop = here();
      if (!emit(Step::kSplit)) return false;
      (*m_out)[size_t(loop)].x = here();
      if (!node(operand) || !emit(Step::kJump, loop)) return false;
      (*m_out)[size_t(loop)].y = here();
      return true;
    }
    // Each optional copy is tried only after the one before it matched.
    std::vector<int> splits;
    for (long i = least; i < most; ++i) {
      splits.push_back(here());
      if (!emit(Step::kSplit)) return false;
      m_out->back().x = here();
      if (!node(operand)) return false;
    }
    for (int s : splits) (*m_out)[size_t(s)].y = here();
    return true;
  }

 private:
  std::vector<Step>* m_out;
  size_t m_most;
};

}  // namespace

BoundedPattern::BoundedPattern() {}
BoundedPattern::~BoundedPattern() {}

// The earlier program is dropped first and m_compiled turns true only at the end, so after a
// failure the object matches nothing. Sets left by a failed parse do not matter, since search
// returns before it would read them.
bool BoundedPattern::compile(const char* pattern) {
  m_steps.clear();
  m_sets.clear();
  m_compiled = false;
  if (!patternWithinBounds(pattern)) return false;
  const size_t n = strlen(pattern);
  NodePtr tree = Parser(pattern, n, &m_sets).parse();
  if (!tree) return false;
  Compiler compiler(&m_steps, kMostProgramSteps);
  if (!compiler.node(*tree) || !compiler.emit(Step::kMatch)) {
    m_steps.clear();
    m_sets.clear();
    return false;
  }
  m_compiled = true;
  return true;
}

namespace {

// One thread of the simulation: where it is in the program, where its
// match started, and the first group's start and end so far.
struct Thread {
  int pc;
  int slot[3];
};

// The threads waiting at one text position, best first. mark has one entry per program step and,
// with the current generation, admits each step once, so the first thread to reach a step keeps
// it.
struct ThreadList {
  std::vector<Thread> threads;
  std::vector<unsigned> mark;  // the generation a step was last added in
};

// before and after are -1 outside the text. On "cat" a word starts at 0 (-1, c) and ends at 3 (t,
// -1). With an empty text both are -1, so kNotWordEdge holds and kWordEdge does not.
bool assertionHolds(int kind, const unsigned char* text, size_t n, size_t at) {
  const int before = at > 0 ? text[at - 1] : -1;
  const int after = at < n ? text[at] : -1;
  switch (kind) {
    case kTextStart:
      return at == 0;
    case kTextEnd:
      return at == n;
    case kWordEdge:
      return isWordByte(before) != isWordByte(after);
    case kNotWordEdge:
      return isWordByte(before) == isWordByte(after);
    case kWordStart:
      return !isWordByte(before) && isWordByte(after);
    case kWordEnd:
      return isWordByte(before) && !isWordByte(after);
  }
  return false;
}

}  // namespace

// Walks the text with two thread lists, current for this position and next for the one after.
// False can mean no match, no compiled program, a null text or a used-up budget. The group's
// places are byte offsets with the end exclusive, and stay -1 if the group took no part in the
// match.
bool BoundedPattern::search(const char* text, long* groupStart, long* groupEnd, unsigned long long* work) const {
  if (groupStart) *groupStart = -1;
  if (groupEnd) *groupEnd = -1;
  if (work) *work = 0;
  if (!m_compiled || !text) return false;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const size_t n = strlen(text);
  const bool wantGroup = groupStart || groupEnd;
  const size_t size = m_steps.size();
  unsigned long long steps = 0;

  ThreadList lists[2];
  for (ThreadList& l : lists) {
    l.threads.reserve(size);
    l.mark.assign(size, 0);
  }
  unsigned generation = 0;
  using Pending = Thread;
  std::vector<Pending> stack;
  stack.reserve(2 * size + 2);

  // Adds the thread and every step it reaches without reading a byte, the
  // first branch of a split before the second (the order is the priority).
  auto add = [&](ThreadList& list, int pc, const int* slot, size_t at) {
    stack.clear();
    stack.push_back(Pending{pc, {slot[0], slot[1], slot[2]}});
    while (!stack.empty()) {
      Pending p = stack.back();
      stack.pop_back();
      // Followed without reading while the step is new at this position.
      for (;;) {
        ++steps;
        unsigned& mark = list.mark[size_t(p.pc)];
        // Also ends loops that read nothing: in "(a*)*" the jumps lead back to a split already
        // marked at this position.
        if (mark == generation) break;
        mark = generation;
        const Step& s = m_steps[size_t(p.pc)];
        if (s.op == Step::kJump) {
          p.pc = s.x;
        } else if (s.op == Step::kSplit) {
          stack.push_back(Pending{s.y, {p.slot[0], p.slot[1], p.slot[2]}});
          p.pc = s.x;
        } else if (s.op == Step::kSave) {
          p.slot[s.x] = int(at);
          // A new pass through the group must not pair its start with the end of the pass before.
          if (s.x == 1) p.slot[2] = -1;
          ++p.pc;
        } else if (s.op == Step::kAssert) {
          if (!assertionHolds(s.x, t, n, at)) break;
          ++p.pc;
        } else {
          list.threads.push_back(p);
          break;
        }
      }
    }
  };

  bool found = false;
  int best[3] = {-1, -1, -1};
  long bestEnd = -1;
  ThreadList* current = &lists[0];
  ThreadList* next = &lists[1];
  ++generation;
  for (size_t at = 0;; ++at) {
    // A new start at this position, after every earlier start: the
    // leftmost match wins, then the longest from that start.
    if (!found) {
      // The list still carries the generation it was filled under, so a step that an earlier start
      // holds is not given to this later one.
      const int start[3] = {int(at), -1, -1};
      add(*current, 0, start, at);
    }
    // Needed before next is filled, and also when the loop continues with an empty list: marks
    // made at this position must not block steps at the following one.
    ++generation;
    if (current->threads.empty()) {
      if (found || at >= n) break;
      continue;
    }
    next->threads.clear();
    for (const Thread& th : current->threads) {
      if (++steps > kMostSearchWork) break;
      // Once a match is known, later starts are out of the race, while threads from the same start
      // go on and may still reach a longer end.
      if (found && th.slot[0] > best[0]) continue;
      const Step& s = m_steps[size_t(th.pc)];
      bool advances = false;
      switch (s.op) {
        case Step::kMatch:
          // For "(a+)" on "baa" the first match comes at 2 with the group from 1 to 2; the thread
          // that goes on matches again at 3, which is longer, and makes it 1 to 3. At an equal end
          // the earlier thread stays, as it has priority.
          if (!found || th.slot[0] < best[0] || long(at) > bestEnd) {
            found = true;
            best[0] = th.slot[0], best[1] = th.slot[1], best[2] = th.slot[2];
            bestEnd = long(at);
          }
          break;
        case Step::kByte:
          advances = at < n && t[at] == s.x;
          break;
        case Step::kAny:
          advances = at < n;
          break;
        case Step::kSet:
          advances = at < n && m_sets[size_t(s.x)].test(t[at]);
          break;
        default:
          break;
      }
      if (found && !wantGroup) break;  // any match answers
      if (advances) add(*next, th.pc + 1, th.slot, at + 1);
    }
    if (steps > kMostSearchWork) {
      // Too costly: given up, and answered as no match.
      if (work) *work = steps;
      return false;
    }
    // Position n is visited too, though it has no byte, so that "$" and matches ending with the
    // text are seen before the loop ends.
    if ((found && !wantGroup) || at >= n) break;
    std::swap(current, next);
  }
  if (work) *work = steps;
  if (!found) return false;
  if (groupStart && best[1] >= 0 && best[2] >= 0) *groupStart = best[1];
  if (groupEnd && best[1] >= 0 && best[2] >= 0) *groupEnd = best[2];
  return true;
}

}  // namespace HY
