// Type descriptions of the values pages and the application exchange, the
// JSON fields of a record as the encoder writes them, which types can travel
// at all, and the typed page client's generator.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/tsgen/consts.h"

namespace ruvo::tsgen {

enum class Kind {
  Bool,
  Int,
  Uint,
  Uintptr,  // an address-sized unsigned integer
  Float,
  Complex,
  String,
  Array,
  List,
  Map,
  Record,
  Ref,  // a reference that may be null
  Interface,
  Chan,
  Func,
  Pointer,  // a raw address
};

// The three types with fixed forms.
enum class Fixed { None, Time, Duration, Raw };

struct Type;

// One field of a record as declared.
struct Field {
  std::string name{};  // in the source
  const Type* type = nullptr;
  std::string tag{};   // the value under the "json" key; empty without one
  bool exported = true;
  bool embedded = false;
  std::string doc{};
};

// A type description. Descriptions are compared by address: one type, one
// description.
struct Type {
  Kind kind = Kind::Interface;
  int bits = 0;             // integers, floats, complex numbers
  std::string name{}, pkg{};  // a defined type's name and package path
  const Type* elem = nullptr;  // arrays, lists, maps, references, channels
  const Type* key = nullptr;   // maps
  std::vector<Field> fields{};   // records
  bool ownJSON = false;        // has its own JSON encoding
  bool textMarshaler = false;  // has its own text encoding (a marshaller)
  bool textAppender = false;   // has a text appender
  bool bytes = false;          // a list or array of bytes written as base64
  bool themePreferences = false;  // the framework's theme preferences
  Fixed fixed = Fixed::None;
  std::string doc{};
  // Literal texts of its enumerated constants, when declared with the type.
  std::vector<std::string> literals{};
};

// The printed name of a type, for messages.
std::string printed(const Type* t);

// One JSON field of a record.
struct field {
  std::string name{};  // the JSON key
  const Type* typ = nullptr;
  bool optional = false, quoted = false;
  std::string goName{};  // the source name
  const Type* owner = nullptr;
  int depth = 0;
  bool tagged = false, fallback = false;
};

// The record's JSON fields, embedded records flattened, conflicts settled.
std::vector<field> structFields(const Type* t);

// Why the type cannot be encoded as JSON, or no error.
base::Error Validate(const Type* t);

// Declaration facts: parameter names and docs of methods, docs of events,
// and enumerated constants of defined types, by package path.
struct FuncDecl {
  std::vector<std::string> params{};  // empty entries for unnamed parameters
  std::string doc{};
};
struct Facts {
  std::map<std::tuple<std::string, int, std::string>, FuncDecl> funcs{};  // file, line, method name
  std::map<std::pair<std::string, int>, std::string> values{};            // event docs by file and line
  std::map<std::string, std::vector<constGroup>> consts{};                // by package path
};

struct Method {
  std::string Name{};
  std::vector<const Type*> Params{};  // a channel parameter as its element type
  std::vector<bool> Channels{};
  bool Variadic = false;
  const Type* Result = nullptr;
  bool HasCtx = false;
  // Where the method was registered: its declaration's key with the name.
  std::string File{};
  int Line = 0;
};

struct Service {
  std::string Name{};
  const tsgen::Type* Type = nullptr;
  std::vector<Method> Methods{};
};

struct Event {
  std::string Name{};
  const tsgen::Type* Type = nullptr;
  std::string File{};
  int Line = 0;
};

// The typed client module of the services and events, without a final line
// feed.
base::Result<std::string> Generate(const std::vector<Service>& services, const std::vector<Event>& events,
                                   const Facts& facts = {});

}  // namespace ruvo::tsgen
