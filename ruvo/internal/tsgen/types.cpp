#include "ruvo/internal/tsgen/types.h"

#include <algorithm>
#include <set>

#include "base/strconv.h"
#include "ruvo/internal/tsgen/names.h"

namespace ruvo::tsgen {

namespace {

bool numeric(const Type* t) { return t->kind == Kind::Int || t->kind == Kind::Uint || t->kind == Kind::Float; }

bool hasOption(const std::vector<std::string>& opts, std::string_view o) {
  return std::find(opts.begin(), opts.end(), o) != opts.end();
}

// A type with a fixed client type: the time point, the duration, the raw
// JSON value, a type with its own JSON or text encoding, a byte list.
bool special(const Type* t) {
  return t->fixed != Fixed::None || t->ownJSON || t->textMarshaler || t->textAppender ||
         ((t->kind == Kind::List || t->kind == Kind::Array) && t->bytes);
}

void walk(const Type* rec, int depth, bool optional, std::vector<const Type*>& path, std::vector<field>& out) {
  for (const Field& f : rec->fields) {
    if (f.tag == "-") continue;
    auto [tname, opts] = parseTag(f.tag);
    bool fallback = false;
    if ((f.embedded && tname.empty()) || hasOption(opts, "embed")) {
      const Type* inner = f.type;
      bool viaRef = false;
      if (inner->kind == Kind::Ref) {
        inner = inner->elem;
        viaRef = true;
      }
      if (inner->kind == Kind::Record && !special(inner)) {
        // A record met again on its own embedding path adds nothing.
        if (std::find(path.begin(), path.end(), inner) != path.end()) continue;
        path.push_back(inner);
        walk(inner, depth + 1, optional || viaRef, path, out);
        path.pop_back();
        continue;
      }
      fallback = f.type->fixed == Fixed::Raw || (f.type->kind == Kind::Map && f.type->key->kind == Kind::String);
    }
    if (!f.exported) continue;
    field j;
    j.name = !tname.empty() ? tname : fallback ? "" : f.name;
    j.typ = f.type;
    j.tagged = !tname.empty();
    j.optional = optional || hasOption(opts, "omitempty") || hasOption(opts, "omitzero");
    j.quoted = hasOption(opts, "string");
    j.goName = f.name;
    j.owner = rec;
    j.depth = depth;
    j.fallback = fallback;
    out.push_back(std::move(j));
  }
}

base::Error validate(const Type* t, std::set<const Type*>& visited) {
  if (!visited.insert(t).second) return {};
  if (special(t)) return {};
  switch (t->kind) {
    case Kind::Complex:
    case Kind::Chan:
    case Kind::Func:
    case Kind::Pointer:
      return base::Errorf("type {} cannot be encoded as JSON", printed(t));
    case Kind::Array:
    case Kind::Ref:
    case Kind::List:
      return validate(t->elem, visited);
    case Kind::Map: {
      const Type* k = t->key;
      bool plain = k->kind == Kind::String || k->kind == Kind::Int || k->kind == Kind::Uint || k->kind == Kind::Float;
      if (!plain && !k->textMarshaler) return base::Errorf("map key type {} cannot be encoded as JSON", printed(k));
      return validate(t->elem, visited);
    }
    case Kind::Record:
      for (const field& f : structFields(t))
        if (auto err = validate(f.typ, visited)) return base::Wrap(err, "field " + f.goName);
      return {};
    default:
      return {};
  }
}

constBase baseOf(const Type* t) {
  switch (t->kind) {
    case Kind::String:
      return constBase::String;
    case Kind::Int:
      return constBase::Int;
    case Kind::Uint:
      return constBase::Uint;
    case Kind::Float:
      return constBase::Float;
    default:
      return constBase::Other;
  }
}

std::string lastElement(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

class generator {
 public:
  explicit generator(const Facts& facts) : facts_(facts) {}

  // Names taken before any type is named.
  void take(const std::string& name) { taken_.emplace(name, nullptr); }

  std::string ts(const Type* t) {
    if (t->kind == Kind::Ref) {
      std::string s = ts(t->elem);
      if (!endsWith(s, " | null")) s += " | null";
      return s;
    }
    if (t->themePreferences) {
      imported_.insert("ThemePreferences");
      return "ThemePreferences";
    }
    if (special(t)) {
      if (t->fixed == Fixed::Time) return "string";
      if (t->fixed == Fixed::Duration) return "number";
      if (t->fixed == Fixed::Raw || t->ownJSON) return "unknown";
      return "string";
    }
    switch (t->kind) {
      case Kind::Bool:
        return alias(t, "boolean");
      case Kind::Int:
      case Kind::Uint:
      case Kind::Float:
        return alias(t, "number");
      case Kind::String:
        return alias(t, "string");
      case Kind::Array:
      case Kind::List:
      case Kind::Map:
        return alias(t, "");
      case Kind::Interface:
        return "unknown";
      case Kind::Record:
        return t->name.empty() ? inlineObject(t) : declareStruct(t);
      default:
        return "unknown";
    }
  }

  std::string typeDoc(const Type* t) { return t->doc; }

  const std::map<std::string, std::string>& declarations() const { return decls_; }
  const std::set<std::string>& imported() const { return imported_; }

 private:
  std::string alias(const Type* t, const std::string& base) {
    if (t->name.empty() || t->pkg.empty()) return base.empty() ? structural(t) : base;
    if (auto it = names_.find(t); it != names_.end()) return it->second;
    std::string name = nameFor(t);
    marked_.insert(t);
    std::vector<std::string> lits = literals(t);
    std::string body = !lits.empty() ? join(lits, " | ") : !base.empty() ? base : structural(t);
    std::string decl;
    writeDoc(decl, "", typeDoc(t));
    decl += "export type " + name + " = " + body + ";\n";
    decls_[name] = std::move(decl);
    return name;
  }

  std::vector<std::string> literals(const Type* t) {
    if (!t->literals.empty()) return t->literals;
    auto it = facts_.consts.find(t->pkg);
    if (it == facts_.consts.end()) return {};
    return enumValues(it->second, t->name, baseOf(t));
  }

  std::string structural(const Type* t) {
    if (t->kind == Kind::Array || t->kind == Kind::List) return arrayOf(ts(t->elem));
    if (t->kind == Kind::Map) {
      std::string key = numeric(t->key) && !special(t->key) ? "number" : "string";
      return "Record<" + key + ", " + ts(t->elem) + ">";
    }
    return "unknown";
  }

  std::string nameFor(const Type* t) {
    if (auto it = names_.find(t); it != names_.end()) return it->second;
    std::string name = typeName(t->name);
    auto takenByOther = [&](const std::string& n) {
      auto it = taken_.find(n);
      return it != taken_.end() && it->second != t;
    };
    if (takenByOther(name)) {
      std::string prefixed = typeName(lastElement(t->pkg)) + name;
      name = prefixed;
      for (int n = 2; takenByOther(name); ++n) name = prefixed + std::to_string(n);
    }
    names_[t] = name;
    taken_[name] = t;
    return name;
  }

  std::string declareStruct(const Type* t) {
    std::string name = nameFor(t);
    if (decls_.count(name) || marked_.count(t)) return name;
    marked_.insert(t);
    std::vector<field> fields = structFields(t);
    std::string body;
    if (fields.empty()) {
      body = "{}";
    } else {
      body = "{\n";
      for (const field& f : fields) {
        if (f.fallback) {
          body += "  [key: string]: unknown;\n";
          continue;
        }
        writeDoc(body, "  ", fieldDoc(f));
        body += "  " + propertyName(f.name) + (f.optional ? "?" : "") + ": " + fieldType(f) + ";\n";
      }
      body += "}";
    }
    std::string decl;
    writeDoc(decl, "", typeDoc(t));
    decl += "export interface " + name + " " + body + "\n";
    decls_[name] = std::move(decl);
    return name;
  }

  std::string inlineObject(const Type* t) {
    std::vector<field> fields = structFields(t);
    if (fields.empty()) return "{}";
    std::vector<std::string> parts;
    for (const field& f : fields) {
      if (f.fallback) {
        parts.push_back("[key: string]: unknown");
      } else {
        parts.push_back(propertyName(f.name) + (f.optional ? "?" : "") + ": " + fieldType(f));
      }
    }
    return "{ " + join(parts, "; ") + " }";
  }

  std::string fieldDoc(const field& f) {
    for (const Field& d : f.owner->fields)
      if (d.name == f.goName && !d.embedded) return d.doc;
    return "";
  }

  std::string fieldType(const field& f) {
    std::string s;
    const Type* inner = f.typ;
    while (inner->kind == Kind::Ref) inner = inner->elem;
    if (f.quoted && numeric(inner) && !inner->ownJSON) {
      s = f.typ->kind == Kind::Ref ? "string | null" : "string";
    } else {
      s = ts(f.typ);
    }
    if (f.optional && endsWith(s, " | null")) s.resize(s.size() - 7);
    return s;
  }

  const Facts& facts_;
  std::map<const Type*, std::string> names_;
  std::map<std::string, const Type*> taken_;
  std::map<std::string, std::string> decls_;
  std::set<const Type*> marked_;
  std::set<std::string> imported_;
};

}  // namespace

std::string printed(const Type* t) {
  if (!t->name.empty()) return t->pkg.empty() ? t->name : lastElement(t->pkg) + "." + t->name;
  switch (t->kind) {
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return t->bits ? "int" + std::to_string(t->bits) : "int";
    case Kind::Uint:
      return t->bits ? "uint" + std::to_string(t->bits) : "uint";
    case Kind::Uintptr:
      return "uintptr";
    case Kind::Float:
      return "float" + std::to_string(t->bits ? t->bits : 64);
    case Kind::Complex:
      return "complex" + std::to_string(t->bits ? t->bits : 128);
    case Kind::String:
      return "string";
    case Kind::Array:
      return "[…]" + printed(t->elem);
    case Kind::List:
      return "[]" + printed(t->elem);
    case Kind::Map:
      return "map[" + printed(t->key) + "]" + printed(t->elem);
    case Kind::Record:
      return "struct {…}";
    case Kind::Ref:
      return "*" + printed(t->elem);
    case Kind::Interface:
      return "interface {}";
    case Kind::Chan:
      return "chan " + printed(t->elem);
    case Kind::Func:
      return "func()";
    case Kind::Pointer:
      return "unsafe.Pointer";
  }
  return "?";
}

std::vector<field> structFields(const Type* t) {
  std::vector<field> walked;
  std::vector<const Type*> path{t};
  walk(t, 0, false, path, walked);
  // Fields sharing a key: the shallowest compete; one alone, or the only
  // tagged one among several, stays.
  std::map<std::string, std::vector<size_t>> byKey;
  for (size_t i = 0; i < walked.size(); ++i) byKey[walked[i].name].push_back(i);
  std::vector<bool> keep(walked.size(), false);
  for (const auto& [key, idx] : byKey) {
    int least = walked[idx[0]].depth;
    for (size_t i : idx) least = std::min(least, walked[i].depth);
    std::vector<size_t> top;
    for (size_t i : idx)
      if (walked[i].depth == least) top.push_back(i);
    if (top.size() == 1) {
      keep[top[0]] = true;
      continue;
    }
    std::vector<size_t> tagged;
    for (size_t i : top)
      if (walked[i].tagged) tagged.push_back(i);
    if (tagged.size() == 1) keep[tagged[0]] = true;
  }
  std::vector<field> out;
  for (size_t i = 0; i < walked.size(); ++i)
    if (keep[i]) out.push_back(std::move(walked[i]));
  return out;
}

base::Error Validate(const Type* t) {
  std::set<const Type*> visited;
  return validate(t, visited);
}

base::Result<std::string> Generate(const std::vector<Service>& services, const std::vector<Event>& events,
                                   const Facts& facts) {
  for (const Service& s : services) {
    if (!IsIdentifier(s.Name) || reserved(s.Name))
      return base::Errorf("service {} is not a TypeScript binding name", base::Quote(s.Name));
    if (s.Name == "call" || (!events.empty() && (s.Name == "event" || s.Name == "events")))
      return base::Errorf("service {} conflicts with a generated TypeScript binding", base::Quote(s.Name));
  }
  generator g(facts);
  g.take("Promise");
  g.take("Record");
  g.take("ThemePreferences");
  bool channels = false;
  for (const Service& s : services)
    for (const Method& m : s.Methods)
      for (bool c : m.Channels) channels = channels || c;
  if (channels) g.take("Channel");

  std::string servicesText;
  bool wroteChannel = false;
  for (const Service& s : services) {
    if (s.Type) writeDoc(servicesText, "", g.typeDoc(s.Type->kind == Kind::Ref ? s.Type->elem : s.Type));
    servicesText += "export const " + s.Name + " = {\n";
    std::map<std::string, std::string> clientNames;  // client name → method name
    for (const Method& m : s.Methods) {
      std::string client = camel(m.Name);
      if (auto [it, fresh] = clientNames.emplace(client, m.Name); !fresh)
        return base::Errorf("service {}: methods {} and {} both generate TypeScript name {}", s.Name, it->second,
                            m.Name, base::Quote(client));
      std::vector<std::string> declared;
      std::string doc;
      if (auto it = facts.funcs.find({m.File, m.Line, m.Name}); it != facts.funcs.end()) {
        declared = it->second.params;
        doc = it->second.doc;
        if (m.HasCtx && !declared.empty()) declared.erase(declared.begin());
      }
      std::set<std::string> used{"call"};
      std::vector<std::string> params, args;
      for (size_t k = 0; k < m.Params.size(); ++k) {
        bool named = k < declared.size() && !declared[k].empty() && declared[k] != "_";
        std::string name = named ? declared[k] : "arg" + std::to_string(k);
        name = safeName(name);
        while (used.count(name)) name += "_";
        used.insert(name);
        bool channel = k < m.Channels.size() && m.Channels[k];
        if (m.Variadic && k + 1 == m.Params.size()) {
          const Type* list = m.Params[k];
          params.push_back("..." + name + ": " + arrayOf(g.ts(list->elem ? list->elem : list)));
          args.push_back("..." + name);
        } else if (channel) {
          params.push_back(name + ": Channel<" + g.ts(m.Params[k]) + ">");
          wroteChannel = true;
          args.push_back(name);
        } else {
          params.push_back(name + ": " + g.ts(m.Params[k]));
          args.push_back(name);
        }
      }
      std::string result = m.Result ? g.ts(m.Result) : "void";
      writeDoc(servicesText, "  ", doc);
      std::string callArgs = quote(s.Name + "." + m.Name);
      if (!args.empty()) callArgs += ", " + join(args, ", ");
      servicesText += "  " + client + "(" + join(params, ", ") + "): Promise<" + result + "> {\n    return call(" +
                      callArgs + ");\n  },\n";
    }
    servicesText += "} as const;\n\n";
  }

  std::string eventsText;
  if (!events.empty()) {
    eventsText += "/** Events the application sends; a page subscribes to one with `events.name.on(listener)`. */\n";
    eventsText += "export const events = {\n";
    std::map<std::string, std::string> keys;  // key → event name
    for (const Event& e : events) {
      std::string key = eventKey(e.Name);
      if (auto [it, fresh] = keys.emplace(key, e.Name); !fresh)
        return base::Errorf("events {} and {} both generate TypeScript name {}", base::Quote(it->second),
                            base::Quote(e.Name), key);
      if (auto it = facts.values.find({e.File, e.Line}); it != facts.values.end()) writeDoc(eventsText, "  ", it->second);
      eventsText += "  " + key + ": event<" + g.ts(e.Type) + ">(" + quote(e.Name) + "),\n";
    }
    eventsText += "} as const;\n";
  }

  std::string out = "// Code generated by `ruvo generate`. DO NOT EDIT.\n\n";
  std::vector<std::string> imports;
  if (!servicesText.empty()) imports.push_back("call");
  if (!eventsText.empty()) imports.push_back("event");
  if (wroteChannel) imports.push_back("type Channel");
  for (const std::string& t : g.imported()) imports.push_back("type " + t);
  if (!imports.empty()) out += "import { " + join(imports, ", ") + " } from \"ruvo-runtime\";\n";
  const auto& decls = g.declarations();
  if (!decls.empty()) {
    out += "\n// ---- Types ----\n\n";
    for (const auto& [name, decl] : decls) out += decl + "\n";
  }
  if (!servicesText.empty()) {
    if (decls.empty()) out += "\n";
    out += "// ---- Services ----\n\n" + servicesText;
  }
  if (!eventsText.empty()) out += "// ---- Events ----\n\n" + eventsText;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace ruvo::tsgen
