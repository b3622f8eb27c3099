// The binding to the "Sqlitecore" native module: an engine that opens
// connections, and connections that run SQL with argument values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "ruvo/native/module.h"

namespace ruvo::plugins::sqlite::sqlitecore {

// SQLite's fundamental datatypes.
enum class Type : uint64_t { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

struct Value {
  sqlitecore::Type Type = Type::Null;
  int64_t Int = 0;
  double Real = 0;
  std::string Text{};
  std::vector<uint8_t> Blob{};
};

struct Outcome {
  int64_t Changes = 0;
  int64_t LastInsertID = 0;
  std::vector<std::string> Columns;
  std::vector<Value> Values;
};

class Conn {
 public:
  virtual ~Conn() = default;
  virtual base::Result<Outcome> Run(const std::string& sql, const std::vector<Value>& args, bool wantRows) = 0;
  virtual base::Error Control(const std::string& sql) = 0;
  virtual bool Autocommit() = 0;
  virtual void Interrupt() = 0;
  virtual base::Error Close() = 0;
  virtual native::Object NativeObject() const = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // A connection, or none (and no error) when the module answers handle 0.
  virtual base::Result<std::shared_ptr<Conn>> Open(const std::string& path, bool readOnly, int64_t timeoutMs) = 0;
  virtual std::string Version() = 0;
  virtual native::Object NativeObject() const = 0;
};

// The module record, registered on first use.
native::Module& Module();

base::Result<std::shared_ptr<Engine>> NewEngine();

// Reads an Outcome record (exposed for tests).
Outcome ReadOutcome(native::Decoder& d);
void WriteValues(native::Encoder& e, const std::vector<Value>& args);

}  // namespace ruvo::plugins::sqlite::sqlitecore
