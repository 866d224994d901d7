/*
 * Compiles a glob pattern into a nondeterministic automaton and runs text through it. Parser turns
 * the decoded pattern into a tree of Nodes, Builder turns the tree into States linked by index,
 * and Glob::Match follows all the states reachable at once, one character at a time. There is no
 * backtracking, so a pattern with many stars does not blow up on a long text. A match covers the
 * whole text, and "*" and "?" treat "/" like any other character.
 */
#include "lib/glob/glob.h"

#include <memory>

#include "lib/base/strings.h"

namespace zevo::glob {

// One NFA state: consumes a character that satisfies its predicate and moves
// to next[0], or (epsilon) moves without consuming to every state in next,
// or accepts.
struct Glob::State {
  enum class Kind { Consume, Epsilon, Accept };
  enum class Pred { Exact, Anything, Range, List };
  Kind kind = Kind::Epsilon;
  Pred pred = Pred::Anything;
  bool negate = false;
  char32_t lo = 0, hi = 0;  // Exact uses lo
  std::u32string list;
  // Indexes into the state vector rather than pointers, since the vector may move its elements as
  // it grows.
  std::vector<int> next;

  bool Accepts(char32_t c) const {
    bool in = false;
    switch (pred) {
      case Pred::Anything:
        return true;
      case Pred::Exact:
        return c == lo;
      case Pred::Range:
        in = c >= lo && c <= hi;
        break;
      case Pred::List:
        in = list.find(c) != std::u32string::npos;
        break;
    }
    // Negation applies to ranges and lists alone. For "[!a-c]", "b" is in the range and is
    // refused, while "z" is outside and accepted.
    return in != negate;
  }
};

namespace {

using State = Glob::State;

// Decodes UTF-8; a byte that starts no valid sequence stands for itself in a
// range no valid character uses, so that it matches only itself (and ? and *).
std::u32string Decode(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    auto [rune, size] = DecodeRune(text);
    if (rune == kRuneError && size == 1) {
      // Valid characters end at 0x10FFFF, so the byte 0xFF becomes 0x1100FF and cannot be taken
      // for one. The size test keeps a properly encoded U+FFFD, three bytes long, out of this
      // branch.
      out.push_back(0x110000 + static_cast<unsigned char>(text[0]));
    } else {
      out.push_back(rune);
    }
    text.remove_prefix(size);
  }
  return out;
}

// The pattern's syntax tree.
struct Node {
  enum class Kind { Char, Single, Any, Range, List, Alternatives };
  explicit Node(Kind k) : kind(k) {}
  Kind kind;
  char32_t c = 0, lo = 0, hi = 0;
  bool negate = false;
  std::u32string list;
  // Each alternative is a full sequence of its own, which is what lets braces nest.
  std::vector<std::vector<Node>> alternatives;
};

// Recursive descent over the pattern with one shared position, i_, which is not rewound, so a
// Parser serves for one Parse().
class Parser {
 public:
  explicit Parser(std::u32string pattern) : p_(std::move(pattern)) {}

  Result<std::vector<Node>> Parse() { return Sequence(0); }

 private:
  // A sequence up to the end, or (inside braces) up to "," or "}".
  Result<std::vector<Node>> Sequence(int depth) {
    std::vector<Node> seq;
    while (i_ < p_.size()) {
      char32_t c = p_[i_];
      // The delimiter is left unread so that the caller can tell "," from "}". At depth 0 both are
      // ordinary characters.
      if (depth > 0 && (c == U',' || c == U'}')) return seq;
      ++i_;
      if (c == U'*') {
        while (i_ < p_.size() && p_[i_] == U'*') ++i_;
        // A run such as "***" matches just what one star does, so it becomes a single node.
        seq.push_back(Node{Node::Kind::Any});
      } else if (c == U'?') {
        seq.push_back(Node{Node::Kind::Single});
      } else if (c == U'[') {
        auto node = Bracket();
        if (!node) return Fail(node.error());
        seq.push_back(std::move(*node));
      } else if (c == U'{') {
        Node node{Node::Kind::Alternatives};
        while (true) {
          auto alternative = Sequence(depth + 1);
          if (!alternative) return alternative;
          node.alternatives.push_back(std::move(*alternative));
          if (i_ >= p_.size()) return Fail("unexpected end of input: unclosed '{'");
          // A "}" ends the group and a "," starts another alternative. "{a,}" therefore yields "a"
          // and an empty sequence, which matches nothing or "a".
          if (p_[i_++] == U'}') break;
        }
        seq.push_back(std::move(node));
      } else {
        // There is no escape character, so a backslash ends up here too; a special character is
        // taken literally by putting it in brackets, as in "[*]".
        Node node{Node::Kind::Char};
        node.c = c;
        seq.push_back(std::move(node));
      }
    }
    return seq;
  }

  // After "[": "!"?, then "lo-hi" or a list of characters, then "]".
  Result<Node> Bracket() {
    Node node{Node::Kind::List};
    auto eof = [] { return Fail("unexpected end of input: unclosed '['"); };
    if (i_ >= p_.size()) return eof();
    if (p_[i_] == U'!') {
      node.negate = true;
      ++i_;
    }
    if (i_ >= p_.size()) return eof();
    // A "-" in second place is what makes a range. "[a-z]" is one, while "[abc-z]" is a list of
    // the five characters a, b, c, "-" and z.
    if (i_ + 1 < p_.size() && p_[i_ + 1] == U'-') {
      node.kind = Node::Kind::Range;
      node.lo = p_[i_];
      i_ += 2;
      if (i_ >= p_.size()) return eof();
      node.hi = p_[i_++];
    } else {
      while (i_ < p_.size() && p_[i_] != U']') node.list.push_back(p_[i_++]);
    }
    if (i_ >= p_.size()) return eof();
    // Reached for a range with something after its upper end, such as "[a-zx]".
    if (p_[i_] != U']') return Fail("expected close range character");
    ++i_;
    return node;
  }

  std::u32string p_;
  size_t i_ = 0;
};

class Builder {
 public:
  explicit Builder(std::vector<State>& states) : states_(states) {}

  int Add(State state) {
    states_.push_back(std::move(state));
    return static_cast<int>(states_.size()) - 1;
  }

  // States for `seq` that continue to `out`; returns the entry state.
  int Build(const std::vector<Node>& seq, int out) {
    int cur = out;
    // Goes from last to first because a state needs the index of its successor. For "ab" with
    // accept at 0, "b" becomes 1 and leads to 0, "a" becomes 2 and leads to 1, and 2 is the entry.
    for (auto it = seq.rbegin(); it != seq.rend(); ++it) cur = BuildNode(*it, cur);
    return cur;
  }

 private:
  int Consume(State::Pred pred, int out) {
    State s;
    s.kind = State::Kind::Consume;
    s.pred = pred;
    s.next = {out};
    return Add(std::move(s));
  }

  int BuildNode(const Node& node, int out) {
    switch (node.kind) {
      case Node::Kind::Char: {
        int id = Consume(State::Pred::Exact, out);
        // Looked up by index after Add, because a reference taken earlier could dangle once the
        // vector grows.
        states_[id].lo = node.c;
        return id;
      }
      case Node::Kind::Single:
        return Consume(State::Pred::Anything, out);
      case Node::Kind::Range: {
        int id = Consume(State::Pred::Range, out);
        states_[id].lo = node.lo;
        states_[id].hi = node.hi;
        states_[id].negate = node.negate;
        return id;
      }
      case Node::Kind::List: {
        int id = Consume(State::Pred::List, out);
        states_[id].list = node.list;
        states_[id].negate = node.negate;
        return id;
      }
      case Node::Kind::Any: {
        // The loop state is added before its links are known, as the step must lead back to it.
        // From the loop one either takes a character and returns, or goes on to `out` having taken
        // none.
        int loop = Add(State{});
        int step = Consume(State::Pred::Anything, loop);
        states_[loop].next = {step, out};
        return loop;
      }
      case Node::Kind::Alternatives: {
        std::vector<int> entries;
        for (const auto& alternative : node.alternatives)
          entries.push_back(Build(alternative, out));
        State s;
        // A default State is an epsilon state, so entering it enters all the alternatives; an
        // empty one contributes `out` itself.
        s.next = std::move(entries);
        return Add(std::move(s));
      }
    }
    return out;
  }

  std::vector<State>& states_;
};

// Adds a state and whatever can be reached from it without consuming a character. The in_set mark
// keeps a state from being listed twice and ends the recursion when epsilon links form a cycle, as
// in "{*,}*" or similar patterns.
void AddClosure(const std::vector<State>& states, int id, std::vector<char>& in_set,
                std::vector<int>& set) {
  if (in_set[id]) return;
  in_set[id] = 1;
  set.push_back(id);
  if (states[id].kind == State::Kind::Epsilon) {
    for (int next : states[id].next) AddClosure(states, next, in_set, set);
  }
}

}  // namespace

Result<Glob> Glob::Compile(std::string_view pattern) {
  Parser parser(Decode(pattern));
  auto tree = parser.Parse();
  if (!tree)
    return Failf("invalid glob pattern {}: {}", gofmt::Quote(pattern), tree.error().What());
  Glob glob;
  glob.pattern_ = std::string(pattern);
  auto states = std::make_shared<std::vector<State>>();
  State accept;
  accept.kind = State::Kind::Accept;
  // Accept must be added first: Build is given 0 as the state that follows the whole pattern.
  states->push_back(accept);
  Builder builder(*states);
  glob.start_ = builder.Build(*tree, 0);
  glob.states_ = std::move(states);
  return glob;
}

bool Glob::Match(std::string_view text) const {
  const std::vector<State>& states = *states_;
  std::u32string chars = Decode(text);
  std::vector<char> in_set(states.size(), 0);
  std::vector<int> current;
  AddClosure(states, start_, in_set, current);
  for (char32_t c : chars) {
    std::vector<int> next;
    // The marks describe the set being built, so they are cleared for each character.
    std::fill(in_set.begin(), in_set.end(), 0);
    for (int id : current) {
      const State& s = states[id];
      if (s.kind == State::Kind::Consume && s.Accepts(c))
        AddClosure(states, s.next[0], in_set, next);
    }
    // No state survived, so no further text can match. This is also how "a" refuses "ab": the
    // accept state consumes nothing.
    if (next.empty()) return false;
    current = std::move(next);
  }
  for (int id : current) {
    if (states[id].kind == State::Kind::Accept) return true;
  }
  return false;
}

// Compiles the pattern on each call; code that tests many texts against one pattern does better to
// keep a Glob.
Result<bool> Match(std::string_view pattern, std::string_view text) {
  auto glob = Glob::Compile(pattern);
  if (!glob) return Fail(glob.error());
  return glob->Match(text);
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // "}" and "," need no brackets because they are literal outside braces, so the result must not
    // be placed inside a brace group. "a*b" becomes "a[*]b". Working on bytes is fine, as no byte
    // of a multi-byte UTF-8 character equals one of these four.
    if (c == '*' || c == '?' || c == '[' || c == '{') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zevo::glob
