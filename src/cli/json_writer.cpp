/*
 * Implements the writer: Key emits the comma and the quoted key for each member, the Begin and End
 * calls push and pop the per-container flag, and the Value overloads write the value text.
 */
#include "cli/json_writer.h"

#include <cmath>
#include <cstdio>

namespace tonalith::cli {

std::string JsonEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// With no container open no comma is written; a null key writes the value bare, as array elements
// and the top level need.
void TJsonWriter::Key(const char* key) {
  if (!first_.empty()) {
    if (!first_.back()) out_ << ',';
    first_.back() = false;
  }
  if (key) out_ << '"' << JsonEscape(key) << "\":";
}

void TJsonWriter::BeginObject(const char* key) {
  Key(key);
  out_ << '{';
  first_.push_back(true);
}
void TJsonWriter::EndObject() {
  first_.pop_back();
  out_ << '}';
}
void TJsonWriter::BeginArray(const char* key) {
  Key(key);
  out_ << '[';
  first_.push_back(true);
}
void TJsonWriter::EndArray() {
  first_.pop_back();
  out_ << ']';
}
void TJsonWriter::Value(const char* key, const std::string& v) {
  Key(key);
  out_ << '"' << JsonEscape(v) << '"';
}
void TJsonWriter::Value(const char* key, int64_t v) {
  Key(key);
  out_ << v;
}
void TJsonWriter::Value(const char* key, double v) {
  Key(key);
  // JSON has no NaN or infinity, so those values are written as null.
  if (std::isfinite(v))
    out_ << v;
  else
    out_ << "null";
}
void TJsonWriter::Value(const char* key, bool v) {
  Key(key);
  out_ << (v ? "true" : "false");
}
void TJsonWriter::Null(const char* key) {
  Key(key);
  out_ << "null";
}

} // namespace tonalith::cli
