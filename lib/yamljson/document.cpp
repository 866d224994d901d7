/*
 * Turns YAML text into trees of shared nodes by pulling events from libyaml one at a time.
 * Builder::Run hands each event to a handler, which checks nesting and node count before it makes
 * a node. Open collections wait on a stack, and Add hangs each finished node on the innermost one
 * or makes it the document's root. Anchors map to finished nodes, so an alias shares a node but is
 * charged for its full unfolded size. The first failure ends the run, and no documents are
 * returned with it.
 */
#include "lib/yamljson/document.h"

#include <yaml.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace zevo::yamljson {
namespace {

bool IsNullText(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Where byte `offset` of `text` is: lines counted by "\n", columns by
// characters.
Mark MarkAt(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  Mark mark;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++mark.line;
      line_start = i + 1;
    }
  }
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so the six bytes of
  // "日本" count as 2 columns.
  for (std::size_t i = line_start; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++mark.column;
  }
  return mark;
}

// Owns a libyaml parser. The parser reads from the caller's text without copying it, so the text
// must outlive this object. Copying is disabled because two copies would free the same buffers.
class LibyamlParser {
 public:
  explicit LibyamlParser(std::string_view yaml) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (ready_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(yaml.data()),
                                   yaml.size());
    }
  }
  ~LibyamlParser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  LibyamlParser(const LibyamlParser&) = delete;
  LibyamlParser& operator=(const LibyamlParser&) = delete;

  bool ready() const { return ready_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_{};
  bool ready_ = false;
};

// Owns the current event. Next frees the previous one, so pointers into an event, such as scalar
// text or anchor names, are good only until the following Next; handlers copy what they keep.
class Event {
 public:
  Event() = default;
  ~Event() { Clear(); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Reads the next event; false when the parser fails.
  bool Next(yaml_parser_t* parser) {
    Clear();
    filled_ = yaml_parser_parse(parser, &event_) != 0;
    return filled_;
  }
  const yaml_event_t& operator*() const { return event_; }
  const yaml_event_t* operator->() const { return &event_; }

 private:
  void Clear() {
    if (filled_) yaml_event_delete(&event_);
    filled_ = false;
  }
  yaml_event_t event_{};
  bool filled_ = false;
};

// The number of the last line, counted from 0, as libyaml counts lines.
std::size_t LastLine(std::string_view text) {
  std::size_t line = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "\r\n" pair counts once, at its "\n", and a lone "\r" counts too: "a\r\nb\rc" gives 2.
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++line;
    }
  }
  return line;
}

ParseFailure FailureOf(const yaml_parser_t& parser, std::string_view yaml) {
  if (parser.error == YAML_MEMORY_ERROR) return {"out of memory", std::nullopt};
  std::string problem = parser.problem ? parser.problem : "unknown problem parsing YAML content";
  // Reader errors carry a byte offset instead of a line and column.
  if (parser.error == YAML_READER_ERROR) return {problem, MarkAt(yaml, parser.problem_offset)};
  // At the end of a text without a final line break, libyaml counts one
  // more line: the end is shown where it is.
  if (parser.problem_mark.line > LastLine(yaml)) return {problem, MarkAt(yaml, yaml.size())};
  return {problem, Mark{parser.problem_mark.line, parser.problem_mark.column}};
}

// Adds without passing `most` or wrapping around. With a = 1000, b = 100 and most = 1025, b is at
// least the 25 left, so the result is 1025. Testing `a` first keeps `most - a` from wrapping.
std::size_t SaturatingAdd(std::size_t a, std::size_t b, std::size_t most) {
  return a >= most || b >= most - a ? most : a + b;
}

std::string TagText(const yaml_char_t* tag) {
  return tag ? std::string(reinterpret_cast<const char*>(tag)) : std::string("?");
}

// Builds the node tree from libyaml's events, with the bounds applied as the
// events come, so that a hostile document costs no more than the bounds.
class Builder {
 public:
  Builder(std::string_view yaml, bool first_only)
      : yaml_(yaml), first_only_(first_only), budget_(ExpansionBudget(yaml.size())) {}

  // Meant for one call per Builder, since the stack, counts and documents are not reset at the
  // start.
  std::expected<std::vector<NodePtr>, ParseFailure> Run() {
    LibyamlParser parser(yaml_);
    if (!parser.ready()) return std::unexpected(ParseFailure{"out of memory", std::nullopt});
    Event event;
    while (true) {
      if (!event.Next(parser.get())) return std::unexpected(FailureOf(*parser.get(), yaml_));
      switch (event->type) {
        case YAML_STREAM_END_EVENT:
          return std::move(documents_);
        case YAML_DOCUMENT_START_EVENT:
          // Anchors belong to one document, so an alias cannot reach back into an earlier one. The
          // node count is not reset: the budget covers the whole stream.
          anchors_.clear();
          root_.reset();
          break;
        case YAML_DOCUMENT_END_EVENT:
          documents_.push_back(root_ ? std::move(root_) : std::make_shared<const Node>());
          // Returns before the next event is read, so an error in a later document goes unnoticed.
          if (first_only_) return std::move(documents_);
          break;
        case YAML_SCALAR_EVENT:
          if (auto failed = Scalar(*event)) return std::unexpected(std::move(*failed));
          break;
        case YAML_ALIAS_EVENT:
          if (auto failed = Alias(*event)) return std::unexpected(std::move(*failed));
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          if (auto failed = Open(*event)) return std::unexpected(std::move(*failed));
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          if (auto failed = Close()) return std::unexpected(std::move(*failed));
          break;
        case YAML_STREAM_START_EVENT:
        case YAML_NO_EVENT:
          break;
      }
    }
  }

 private:
  // A collection still being read. Its node can be changed here because nobody else holds it yet:
  // the anchor stays null until Close, so an alias can only see a node whose contents and
  // `expanded` are final.
  struct Frame {
    std::shared_ptr<Node> node;
    NodePtr key;  // a mapping's key that waits for its value
    std::string anchor;
    std::uint64_t anchor_serial = 0;
  };
  struct Anchor {
    NodePtr node;  // null while the anchored collection is still open
    std::uint64_t serial = 0;
  };

  static Mark MarkOf(const yaml_event_t& event) {
    return Mark{event.start_mark.line, event.start_mark.column};
  }

  std::optional<ParseFailure> CheckDepth(const yaml_event_t& event) const {
    // The new node would sit one level below the open collections. With 498 open it is at level
    // 499 and passes; with 499 open it fails.
    if (stack_.size() + 1 > kMaxNesting)
      return ParseFailure{std::string(kNestingError), MarkOf(event)};
    return std::nullopt;
  }

  std::optional<ParseFailure> Count(std::size_t nodes) {
    // Capping at one past the budget is enough, as that value already fails the test below.
    produced_ = SaturatingAdd(produced_, nodes, budget_ + 1);
    if (produced_ > budget_) return ParseFailure{std::string(kExpansionError), std::nullopt};
    return std::nullopt;
  }

  void Define(const yaml_char_t* anchor, NodePtr node) {
    if (anchor == nullptr) return;
    // A repeated name replaces the earlier anchor, and the fresh serial lets Close notice that.
    anchors_[reinterpret_cast<const char*>(anchor)] = Anchor{std::move(node), ++serial_};
  }

  std::optional<ParseFailure> Scalar(const yaml_event_t& event) {
    if (auto failed = CheckDepth(event)) return failed;
    if (auto failed = Count(1)) return failed;
    const auto& scalar = event.data.scalar;
    auto node = std::make_shared<Node>();
    node->text.assign(reinterpret_cast<const char*>(scalar.value), scalar.length);
    if (scalar.tag) {
      node->tag = reinterpret_cast<const char*>(scalar.tag);
    } else {
      // The style separates a plain null, tagged "?", from a quoted "null", tagged "!", which
      // stays a string. An explicit tag also prevents kNull.
      node->tag = scalar.style == YAML_PLAIN_SCALAR_STYLE ? "?" : "!";
    }
    node->kind =
        node->tag == "?" && IsNullText(node->text) ? Node::Kind::kNull : Node::Kind::kScalar;
    node->line = event.start_mark.line;
    node->column = event.start_mark.column;
    // Must come before Add, which takes over the pointer.
    Define(scalar.anchor, node);
    Add(std::move(node));
    return std::nullopt;
  }

  std::optional<ParseFailure> Alias(const yaml_event_t& event) {
    if (auto failed = CheckDepth(event)) return failed;
    auto found = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
    if (found == anchors_.end()) {
      return ParseFailure{"the referenced anchor is not defined", MarkOf(event)};
    }
    // An alias inside the node it names would unfold for ever.
    if (!found->second.node) return ParseFailure{std::string(kExpansionError), std::nullopt};
    NodePtr node = found->second.node;
    // A sequence of ten scalars has `expanded` 11, so each alias to it costs 11 though nothing is
    // copied. This catches aliases of aliases, whose sizes multiply.
    if (auto failed = Count(node->expanded)) return failed;
    Add(std::move(node));
    return std::nullopt;
  }

  std::optional<ParseFailure> Open(const yaml_event_t& event) {
    if (auto failed = CheckDepth(event)) return failed;
    if (auto failed = Count(1)) return failed;
    bool mapping = event.type == YAML_MAPPING_START_EVENT;
    const yaml_char_t* tag = mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
    const yaml_char_t* anchor =
        mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
    auto node = std::make_shared<Node>();
    node->kind = mapping ? Node::Kind::kMapping : Node::Kind::kSequence;
    node->tag = TagText(tag);
    node->line = event.start_mark.line;
    node->column = event.start_mark.column;
    Frame frame;
    frame.node = std::move(node);
    if (anchor != nullptr) {
      frame.anchor = reinterpret_cast<const char*>(anchor);
      frame.anchor_serial = ++serial_;
      // The null entry also hides an earlier anchor of the same name, so an alias inside this
      // collection is refused rather than bound to the older node.
      anchors_[frame.anchor] = Anchor{nullptr, frame.anchor_serial};
    }
    stack_.push_back(std::move(frame));
    return std::nullopt;
  }

  std::optional<ParseFailure> Close() {
    if (stack_.empty()) return ParseFailure{"unbalanced collection end", std::nullopt};
    Frame frame = std::move(stack_.back());
    // Popped before Add, so that the node goes to its parent and not into itself.
    stack_.pop_back();
    NodePtr node = std::move(frame.node);
    if (!frame.anchor.empty()) {
      // Named again inside: the later name holds.
      auto& anchor = anchors_[frame.anchor];
      // In "&a [&a x]" the sequence gets serial 1 and x gets 2. When the sequence closes, the
      // entry holds 2, so "a" goes on naming x.
      if (anchor.serial == frame.anchor_serial) anchor.node = node;
    }
    Add(std::move(node));
    return std::nullopt;
  }

  void Add(NodePtr node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    Frame& parent = stack_.back();
    // Read before the node is moved away below. The sum is capped like the running count, so
    // nested aliases cannot overflow it.
    parent.node->expanded = SaturatingAdd(parent.node->expanded, node->expanded, budget_ + 1);
    if (parent.node->kind == Node::Kind::kSequence) {
      parent.node->items.push_back(std::move(node));
    } else if (!parent.key) {
      // Mapping children arrive as key, value, key, value. A null `key` means the next child is a
      // key.
      parent.key = std::move(node);
    } else {
      parent.node->entries.emplace_back(std::move(parent.key), std::move(node));
      parent.key.reset();
    }
  }

  std::string_view yaml_;
  bool first_only_;
  std::size_t budget_;
  std::size_t produced_ = 0;
  std::uint64_t serial_ = 0;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchor> anchors_;
  NodePtr root_;
  std::vector<NodePtr> documents_;
};

}  // namespace

std::size_t ExpansionBudget(std::size_t source_size) {
  constexpr std::size_t kMost = 1'000'000;
  constexpr std::size_t kFactor = 100;
  // Comparing before multiplying keeps the product from overflowing. 5 bytes scale to 500 and are
  // raised to 1024; 5,000 give 500,000; 20,000 stop at 1,000,000; 3,000,000 keep their own size.
  std::size_t scaled = source_size > kMost / kFactor ? kMost : source_size * kFactor;
  constexpr std::size_t kLeast = 1024;
  return std::max({scaled, source_size, kLeast});
}

std::expected<std::vector<NodePtr>, ParseFailure> ParseDocuments(std::string_view yaml,
                                                                 bool first_only) {
  // Nodes hold copies of their text, so the result does not depend on `yaml` staying alive.
  return Builder(yaml, first_only).Run();
}

}  // namespace zevo::yamljson
