/*
 * Carries connection and engine calls to the native module. Arguments are encoded in a fixed
 * order, the object is called by name, and the reply is decoded in the order it was written. A
 * reply counts only once its decoder closes without error. WriteValues and ReadOutcome share one
 * layout for a value, so a change to one needs the same change in the other.
 */
#include "ruvo/plugins/sqlite/internal/sqlitecore/sqlitecore.h"

namespace ruvo::plugins::sqlite::sqlitecore {
namespace {

class ConnImpl final : public Conn {
 public:
  explicit ConnImpl(native::Object o) : o_(std::move(o)) {}

  base::Result<Outcome> Run(const std::string& sql, const std::vector<Value>& args, bool wantRows) override {
    native::EncoderPtr e = native::NewEncoder();
    e->String(sql);
    WriteValues(*e, args);
    e->Bool(wantRows);
    auto d = o_.Call("Conn_Run", 0, std::move(e));
    if (!d) return d.error();
    // Reading past a short reply shows up as an error only in Close, so the outcome must not be
    // returned before that check.
    Outcome out = ReadOutcome(*d);
    if (base::Error err = d->Close()) return err;
    return out;
  }

  base::Error Control(const std::string& sql) override {
    native::EncoderPtr e = native::NewEncoder();
    e->String(sql);
    auto d = o_.Call("Conn_Control", 0, std::move(e));
    if (!d) return d.error();
    return d->Close();
  }

  bool Autocommit() override { return o_.Direct("Conn_Autocommit_direct") != 0; }
  void Interrupt() override { o_.Direct("Conn_Interrupt_direct"); }
  base::Error Close() override { return o_.Close(); }
  native::Object NativeObject() const override { return o_; }

 private:
  native::Object o_;
};

class EngineImpl final : public Engine {
 public:
  explicit EngineImpl(native::Object o) : o_(std::move(o)) {}

  base::Result<std::shared_ptr<Conn>> Open(const std::string& path, bool readOnly, int64_t timeoutMs) override {
    native::EncoderPtr e = native::NewEncoder();
    e->String(path);
    e->Bool(readOnly);
    e->Int(timeoutMs);
    auto d = o_.Call("Engine_Open", 0, std::move(e));
    if (!d) return d.error();
    uint64_t h = d->Uint();
    if (base::Error err = d->Close()) return err;
    // Handle 0 is never wrapped, so callers must test the pointer even when the result holds no
    // error.
    if (h == 0) return std::shared_ptr<Conn>();
    return std::shared_ptr<Conn>(std::make_shared<ConnImpl>(native::ObjectFor(Module(), h)));
  }

  std::string Version() override {
    auto d = o_.Call("Engine_Version");
    if (!d) return "";
    std::string v = d->String();
    // A failed call and a malformed reply both come back as an empty string.
    return d->Close() ? "" : v;
  }

  native::Object NativeObject() const override { return o_; }

 private:
  native::Object o_;
};

}  // namespace

native::Module& Module() {
  // Built and registered once, on the first call, even with several threads. It is never deleted,
  // so the reference stays valid during static destruction.
  static native::Module* m = [] {
    auto* out = new native::Module{.Name = "Sqlitecore", .Symbol = "sqlitecore", .Langs = {"zig"}};
    native::Register(*out);
    return out;
  }();
  return *m;
}

base::Result<std::shared_ptr<Engine>> NewEngine() {
  auto o = native::New(Module(), "Engine");
  if (!o) return o.error();
  return std::shared_ptr<Engine>(std::make_shared<EngineImpl>(*o));
}

// Every value writes all five fields whatever its type, so the reader needs no branching. An empty
// list is just the count 0.
void WriteValues(native::Encoder& e, const std::vector<Value>& args) {
  e.Len(int64_t(args.size()));
  for (const Value& v : args) {
    e.Uint(uint64_t(v.Type));
    e.Int(v.Int);
    e.Float(v.Real);
    e.String(v.Text);
    e.Bytes(v.Blob);
  }
}

Outcome ReadOutcome(native::Decoder& d) {
  Outcome o;
  o.Changes = d.Int();
  o.LastInsertID = d.Int();
  int64_t nc = d.Len();
  o.Columns.reserve(size_t(nc));
  for (int64_t i = 0; i < nc; i++) o.Columns.push_back(d.String());
  int64_t nv = d.Len();
  o.Values.reserve(size_t(nv));
  // The error test stops a large count from looping on after the data has run out. The last value
  // pushed may then be incomplete, which the caller learns from Close.
  for (int64_t i = 0; i < nv && !d.Err(); i++) {
    Value v;
    v.Type = sqlitecore::Type(d.Uint());
    v.Int = d.Int();
    v.Real = d.Float();
    v.Text = d.String();
    v.Blob = d.Bytes();
    o.Values.push_back(std::move(v));
  }
  return o;
}

}  // namespace ruvo::plugins::sqlite::sqlitecore
