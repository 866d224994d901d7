// A parsed YAML document as a tree of nodes, for readers that need more than
// JSON gives them (tags, lines, the difference between plain and quoted
// text). Internal to the YAML readers: lib/yamljson and the settings files.
//
// Parsing bounds what outside YAML can cost: nesting deeper than
// kMaxNesting fails, and so does a document whose aliases would unfold it
// into more nodes than ExpansionBudget allows (an alias shares the node it
// names, so nothing is copied while parsing).
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevo::yamljson {

// The message of a document past its expansion budget.
inline constexpr std::string_view kExpansionError = "document expands too much (YAML aliases)";

// How deep nodes may nest: a node inside kMaxNesting collections fails.
inline constexpr std::size_t kMaxNesting = 499;
// The message of a document nested past kMaxNesting.
inline constexpr std::string_view kNestingError =
    "document nested too deeply (more than 499 levels)";

// How many nodes a document of `source_size` bytes may unfold into: 100 times
// its size, at most a million, but never fewer than its own size (a document
// without aliases holds fewer nodes than bytes) nor than 1024.
std::size_t ExpansionBudget(std::size_t source_size);

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
  enum class Kind { kNull, kScalar, kSequence, kMapping };
  // A plain scalar without a tag that reads as null ("", "~", "null",
  // "Null", "NULL") is kNull; any other scalar is kScalar.
  Kind kind = Kind::kNull;
  // "?" for a plain scalar or a collection without a tag, "!" for a quoted
  // or block scalar without one, else the tag in full
  // ("tag:yaml.org,2002:int").
  std::string tag;
  // A scalar's text (also kept for kNull).
  std::string text;
  // Where the node starts, counted from 0.
  std::size_t line = 0;
  std::size_t column = 0;
  // Sequence items and mapping entries, in document order.
  std::vector<NodePtr> items;
  std::vector<std::pair<NodePtr, NodePtr>> entries;
  // How many nodes the node unfolds into, counting every alias at each use.
  std::size_t expanded = 1;
};

// A position in the text, counted from 0.
struct Mark {
  std::size_t line = 0;
  std::size_t column = 0;
};

// Why a text could not be parsed: the problem and, for most, where it is.
struct ParseFailure {
  std::string message;
  std::optional<Mark> mark;
};

// The documents of `yaml` (just the first when `first_only`; nothing after
// it is read). An empty stream has no documents; an empty document is a
// kNull node.
std::expected<std::vector<NodePtr>, ParseFailure> ParseDocuments(std::string_view yaml,
                                                                 bool first_only);

}  // namespace zevo::yamljson
