// SVG markup: a lenient XML pull tokenizer, the element tree, the subset of
// CSS style sheets SVG icons use, and the cascade that gives every element
// its ordered list of property declarations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ruvo::svg {

constexpr int64_t kMaxElements = 262144;
constexpr int kMaxOpen = 256;
constexpr size_t kMaxRules = 4096;

struct decl {
  std::string name, value;
  bool operator==(const decl&) const = default;
};

struct elem {
  std::string name;
  std::map<std::string, std::string, std::less<>> attrs;
  std::vector<std::unique_ptr<elem>> kids;
  elem* parent = nullptr;
  std::string text;
  std::vector<decl> props;

  // The attribute's value, or nullptr when it is absent.
  const std::string* attr(std::string_view n) const {
    auto it = attrs.find(n);
    return it == attrs.end() ? nullptr : &it->second;
  }
};

struct selector {
  std::string tag, id;
  std::vector<std::string> classes;
  int weight = 0;
  bool match(const elem& e) const;
};

struct rule {
  selector sel;
  std::shared_ptr<const std::vector<decl>> decls;
};

// The 22 known presentation properties.
bool isProperty(std::string_view name);

// XML tokens as the tokenizer yields them.
struct xmlName {
  std::string space, local;
};
struct xmlAttr {
  xmlName name;
  std::string value;
};
struct xmlToken {
  enum Kind { Start, End, Text, Other, Eof } kind = Other;
  xmlName name;                // Start, End
  std::vector<xmlAttr> attrs;  // Start
  std::string text;            // Text
};

// charsetReader turns input in the named encoding into UTF-8.
base::Result<std::string> charsetReader(std::string_view label, std::string_view input);

// xmlTokenizer: a lenient pull tokenizer (see markup.cpp for its rules).
class xmlTokenizer {
 public:
  explicit xmlTokenizer(std::string_view data) : buf_(data) {}
  // The next token, or an error. Kind Eof marks the end of input.
  base::Result<xmlToken> next();

 private:
  base::Error syntax(std::string_view msg) const;
  bool nameAt(std::string& out);
  std::string decodeText(std::string_view raw) const;
  base::Error declaration(std::string_view body);

  std::string owned_;  // input after a character-set conversion
  std::string_view buf_;
  size_t pos_ = 0;
  int line_ = 1;
  std::vector<std::string> stack_;  // open element names as written
  std::vector<std::map<std::string, std::string>> ns_;
  std::string pendingEnd_;  // an end tag still to close after invented ones
  bool hasPendingEnd_ = false;
  bool selfClose_ = false;
  xmlName selfName_;
};

base::Result<std::unique_ptr<elem>> parseXML(std::string_view data);
base::Result<std::unique_ptr<elem>> finishDOM(std::unique_ptr<elem> root);
void walk(elem& e, const std::function<void(elem&)>& visit);
void cascade(elem& root);

std::vector<rule> parseCSS(std::string_view text);
std::string stripComments(std::string_view text);
bool parseSelector(std::string_view text, selector& out);
std::vector<decl> parseDecls(std::string_view text);

}  // namespace ruvo::svg
