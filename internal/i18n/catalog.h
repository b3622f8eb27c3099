// The decoded message catalogs and the built-in desktop table, and the
// lookup of a key through them.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "internal/i18n/i18n.h"

namespace nadro::i18n {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct Node;
using NodeMap = std::unordered_map<std::string, Node, TextHash, std::equal_to<>>;

// One decoded catalog value; numbers keep their decimal text.
struct Node {
  enum class Kind : uint8_t { kNull, kBool, kNumber, kText, kList, kMap };
  Kind kind = Kind::kNull;
  std::string text;  // a text, a number's digits, "true" or "false"
  std::vector<Node> list;
  std::shared_ptr<const NodeMap> map;
};

const Node* findIn(const NodeMap& m, std::string_view key);
const NodeMap* asMap(const Node& v);
const Var* findIn(const Vars& m, std::string_view key);
const Vars* asMap(const Var& v);

// One text of the desktop table.
struct DesktopEntry {
  std::string_view lang, key, text;
};

class Catalogs {
 public:
  // Decodes each (code, JSON text) pair; a file that is no JSON object fails
  // with "locales/<code>.json: <decoder error>".
  static base::Result<std::shared_ptr<const Catalogs>> Decode(
      const std::vector<std::pair<std::string, std::string_view>>& files,
      std::span<const DesktopEntry> desktop);

  // The decoded catalog of lang, or null.
  const NodeMap* catalog(std::string_view lang) const;
  // The desktop table's text of key in lang, or null. Its keys are flat.
  const std::string_view* desktop(std::string_view lang, std::string_view key) const;

 private:
  std::unordered_map<std::string, NodeMap, TextHash, std::equal_to<>> catalogs_;
  std::unordered_map<std::string, std::unordered_map<std::string_view, std::string_view>,
                     TextHash, std::equal_to<>>
      desktop_;
};

// The embedded files ("de", bytes of locales/de.json), in code order.
std::vector<std::pair<std::string, std::string_view>> EmbeddedCatalogFiles();
// The desktop table, generated from the files of desktop/.
std::span<const DesktopEntry> EmbeddedDesktopMessages();
// The embedded catalogs, decoded on the first call from any thread; a broken
// file stops the program.
const Catalogs& Embedded();
// How many times this process decoded the embedded catalogs.
int embeddedDecodes();

// A catalog's value under key: the dotted path, else the walk for member
// names that hold ".".
const Node* lookup(const NodeMap& catalog, std::string_view key);

// The text of key in language (then English, then the desktop table) for the
// count in vars; false when none has it. current names the language in the
// message about a key that names a section.
bool resolveIn(const Catalogs& c, std::string_view language, std::string_view key,
               const Vars* vars, std::string_view current, std::string& out);
std::string translateIn(const Catalogs& c, std::string_view language, std::string_view key,
                        const Vars* vars, std::string_view current);
std::vector<Segment> transSegmentsIn(const Catalogs& c, std::string_view language,
                                     std::string_view key, const Vars* vars,
                                     std::string_view current);

// The count argument of vars: absent (false) for none, null or text; a value
// that is no number gives NaN.
bool countOf(const Vars* vars, double& out);

// The rich-text element of segments (see Trans).
ruvo::ui::Element transFrom(ruvo::ui::Context& c, const std::vector<Segment>& segments,
                            const std::map<std::string, Component, std::less<>>& components);

}  // namespace nadro::i18n
