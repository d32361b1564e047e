/*
 * Each call writes at once to the stream, with first_ holding one flag per open object or array to
 * place commas; calls must nest, each End closing the latest Begin.
 */
#pragma once
// A minimal streaming JSON writer for the command line's --json output.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tonalith::cli {

class TJsonWriter {
 public:
  explicit TJsonWriter(std::ostream& out) : out_(out) {}
  void BeginObject(const char* key = nullptr);
  void EndObject();
  void BeginArray(const char* key = nullptr);
  void EndArray();
  // A string literal given as v picks the bool overload, so pass std::string, and int64_t for
  // integers.
  void Value(const char* key, const std::string& v);
  void Value(const char* key, int64_t v);
  void Value(const char* key, double v);
  void Value(const char* key, bool v);
  void Null(const char* key);

 private:
  void Key(const char* key);
  std::ostream& out_;
  std::vector<bool> first_;
};

std::string JsonEscape(const std::string& s);

} // namespace tonalith::cli
