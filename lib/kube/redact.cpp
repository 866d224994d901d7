/*
 * Overwrites secret values in a JSON document with a fixed marker, keeping the keys so that its
 * shape can still be read. A recursive walk looks for Secret objects, JSON patch operations on
 * environment paths, environment lists and "parameters", and hands each to a helper that edits in
 * place. `RedactedBody` wraps this for body text: parse, redact, write out again.
 */
#include "lib/kube/redact.h"

namespace zevo::kube {
namespace {

// An object keeps its keys and loses each value; anything else is replaced whole, except null,
// which holds nothing to hide.
template <typename Json>
void RedactEach(Json& values) {
  if (values.is_object()) {
    for (auto& [key, value] : values.items()) value = kRedacted;
  } else if (!values.is_null()) {
    values = kRedacted;
  }
}

template <typename Json>
void RedactEnvList(Json& list) {
  if (!list.is_array()) return;
  for (auto& var : list) {
    if (var.is_object()) {
      if (auto value = var.find("value"); value != var.end()) *value = kRedacted;
    } else if (var.is_string()) {
      // Docker's "NAME=value".
      std::string text = var.template get<std::string>();
      // Cut at the first '=', since a value may hold more: of "A=b=c" only "A=" is kept before the
      // marker.
      auto eq = text.find('=');
      if (eq != std::string::npos) var = text.substr(0, eq + 1) + std::string(kRedacted);
    }
  }
}

// Matches the list itself or anything beneath it, such as "/spec/containers/0/env/2/value", but
// not "/environment".
bool IsEnvPath(std::string_view path) {
  return path.ends_with("/env") || path.ends_with("/Env") ||
         path.find("/env/") != std::string_view::npos;
}

template <typename Json>
void Walk(Json& node, int depth) {
  if (depth > 256) return;  // documents from outside are bounded in depth
  if (node.is_array()) {
    for (auto& item : node) Walk(item, depth + 1);
    return;
  }
  if (!node.is_object()) return;
  if (auto kind = node.find("kind"); kind != node.end() && kind->is_string() && *kind == "Secret") {
    for (const char* key : {"data", "stringData"}) {
      if (auto data = node.find(key); data != node.end()) RedactEach(*data);
    }
  }
  // A JSON patch operation on an environment list or variable.
  if (auto op = node.find("op"), path = node.find("path");
      op != node.end() && path != node.end() && path->is_string() &&
      IsEnvPath(path->template get<std::string>())) {
    if (auto value = node.find("value"); value != node.end()) {
      if (value->is_array()) {
        RedactEnvList(*value);
      } else if (value->is_object()) {
        // The operation carries one whole variable, so its name stays; a bare value is replaced
        // outright below.
        if (auto inner = value->find("value"); inner != value->end()) *inner = kRedacted;
      } else {
        *value = kRedacted;
      }
    }
  }
  for (auto& [key, value] : node.items()) {
    if (key == "env" || key == "Env") {
      RedactEnvList(value);
    } else if (key == "parameters") {
      RedactEach(value);
    } else {
      Walk(value, depth + 1);
    }
  }
}

}  // namespace

void RedactSecretValues(nlohmann::json& doc) { Walk(doc, 0); }
void RedactSecretValues(nlohmann::ordered_json& doc) { Walk(doc, 0); }

std::string RedactedBody(std::string_view body) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(body, nullptr, false);
  if (doc.is_discarded()) return std::string(body);
  RedactSecretValues(doc);
  try {
    // `dump` throws on strings that are not valid UTF-8, which the parse may have let through.
    return doc.dump();
  } catch (const nlohmann::json::exception&) {
    return "[not logged: the body is not valid UTF-8]";
  }
}

}  // namespace zevo::kube
