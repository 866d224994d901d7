/*
 * Builds JSON documents and writes them to standard output or standard error. Builders fill an
 * ordered object, so the order of the assignments is the order of the keys in the text. Writing
 * goes through Output, which encodes with MarshalJSONIndented, whose text in turn passes through
 * WebSafe. The two stream pointers are the only shared state and are looked up anew for each
 * write.
 */
#include "pkg/machineoutput/machineoutput.h"

#include <atomic>
#include <cstdio>

namespace zevo::machineoutput {
namespace {

// Null stands for the standard stream, which is picked at the time of use. Each pointer is atomic
// by itself; the two do not change as a pair.
std::atomic<std::FILE*> g_out{nullptr};
std::atomic<std::FILE*> g_err{nullptr};

std::FILE* Out() {
  std::FILE* f = g_out.load();
  return f != nullptr ? f : stdout;
}
std::FILE* Err() {
  std::FILE* f = g_err.load();
  return f != nullptr ? f : stderr;
}

// Rewrites the encoder's text into the common web-safe form: the characters
// "<", ">" and "&" and the line and paragraph separators appear only inside
// strings, so they can be replaced wherever they stand; "\b" and "\f" escapes
// become \u0008 and \u000c.
std::string WebSafe(const std::string& text) {
  std::string out;
  // A lower bound: no replacement is shorter than what it replaces.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '\\':
        if (i + 1 < text.size()) {
          char next = text[i + 1];
          if (next == 'b') {
            out += "\\u0008";
          } else if (next == 'f') {
            out += "\\u000c";
          } else {
            out += c;
            out += next;
          }
          ++i;
        } else {
          out += c;
        }
        break;
      // U+2028 and U+2029 are the bytes e2 80 a8 and e2 80 a9. Other characters that start with e2
      // are copied byte by byte.
      case '\xe2':
        if (i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
          out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += c;
        }
        break;
      default:
        out += c;
    }
  }
  return out;
}

Json Document(std::string kind, std::string api_version, std::string message, Json metadata) {
  Json doc = Json::object();
  if (!kind.empty()) doc["kind"] = std::move(kind);
  if (!api_version.empty()) doc["apiVersion"] = std::move(api_version);
  doc["metadata"] = metadata.is_null() ? EmptyObjectMeta() : std::move(metadata);
  doc["message"] = std::move(message);
  return doc;
}

void Output(std::FILE* stream, const Json& value) {
  auto text = MarshalJSONIndented(value);
  // The failure is reported on the error stream even when the document was meant for the other
  // one, and nothing of the document is written.
  if (!text) {
    std::string line = "Unable to unmarshal JSON: " + text.error().What() + "\n";
    std::fwrite(line.data(), 1, line.size(), Err());
    std::fflush(Err());
    return;
  }
  *text += '\n';
  std::fwrite(text->data(), 1, text->size(), stream);
  std::fflush(stream);
}

}  // namespace

Json EmptyObjectMeta() {
  Json meta = Json::object();
  meta["creationTimestamp"] = nullptr;
  return meta;
}

void PutTypeMeta(Json& doc, const TypeMeta& type) {
  if (!type.Kind.empty()) doc["kind"] = type.Kind;
  if (!type.APIVersion.empty()) doc["apiVersion"] = type.APIVersion;
}

Json ObjectDocument(const TypeMeta& type, const ObjectMeta& meta, Json spec, Json status) {
  Json doc = Json::object();
  PutTypeMeta(doc, type);
  doc["metadata"] = ObjectMetaJson(meta);
  // Written even when null, unlike the status below.
  doc["spec"] = std::move(spec);
  if (!status.is_null()) doc["status"] = std::move(status);
  return doc;
}

Json ObjectMetaJson(const ObjectMeta& meta) {
  Json out = Json::object();
  if (!meta.Name.empty()) out["name"] = meta.Name;
  if (!meta.Namespace.empty()) out["namespace"] = meta.Namespace;
  out["creationTimestamp"] = nullptr;
  return out;
}

Json WithKeyOrder(const Json& value, std::initializer_list<std::string_view> order) {
  if (!value.is_object()) return value;
  Json out = Json::object();
  // Two passes: first the listed keys that exist, then the rest. With the keys b, c, a and the
  // order a, x the result is a, b, c; the absent x adds nothing. Nested objects keep their own
  // order.
  for (auto key : order) {
    auto it = value.find(std::string(key));
    if (it != value.end()) out[std::string(key)] = *it;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!out.contains(it.key())) out[it.key()] = it.value();
  }
  return out;
}

Json GenericSuccess(std::string kind, std::string api_version, std::string message, Json metadata) {
  return Document(std::move(kind), std::move(api_version), std::move(message), std::move(metadata));
}

Json GenericError(std::string kind, std::string api_version, std::string message, Json metadata) {
  return Document(std::move(kind), std::move(api_version), std::move(message), std::move(metadata));
}

Result<std::string> MarshalJSONIndented(const Json& value) {
  try {
    // Non-ASCII text is left as raw UTF-8, which WebSafe needs to find the two separators by their
    // bytes. The replace handler keeps invalid UTF-8 from throwing.
    return WebSafe(value.dump(4, ' ', false, Json::error_handler_t::replace));
  } catch (const std::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
}

void OutputSuccess(const Json& value) { Output(Out(), value); }
void OutputError(const Json& value) { Output(Err(), value); }

// The streams stay the caller's: they are not closed here, and must be put back to null before the
// caller closes them.
void SetStreamsForTesting(std::FILE* out, std::FILE* err) {
  g_out = out;
  g_err = err;
}

}  // namespace zevo::machineoutput
