// Scripts evaluated in a window's page: the script runs as an awaited
// expression, else (when it does not parse as one) as statements that
// return their value; the page hands back a JSON record of the value or
// the thrown error's text.

#include "base/json/json.h"
#include "base/strconv.h"
#include "ruvo/window_internal.h"

namespace ruvo {

namespace {

// What the page hands back.
struct evalResult {
  bool ok = false;
  base::json::RawMessage v;
  std::string e;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("evalResult", json::Field("ok", &evalResult::ok), json::Field("v", &evalResult::v),
                        json::Field("e", &evalResult::e));
  }
};

constexpr std::string_view kAsExpression =
    "try{return JSON.stringify({ok:true,v:await(\n%s\n)})}catch(e){return JSON.stringify({ok:false,e:String(e&&e.message||e)})}";
constexpr std::string_view kAsStatements =
    "try{return JSON.stringify({ok:true,v:await(async()=>{\n%s\n})()})}catch(e){return JSON.stringify({ok:false,e:String(e&&e.message||e)})}";

std::string placed(std::string_view form, std::string_view script) {
  size_t at = form.find("%s");
  return std::string(form.substr(0, at)) + std::string(script) + std::string(form.substr(at + 2));
}

// The script without trailing white space and semicolons.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' || s.back() == ';'))
    s.remove_suffix(1);
  return s;
}

using evalSlot = awaited<std::pair<std::string, base::Error>>;

const base::Error& destroyedErr() {
  static const base::Error e = base::Error::New("ruvo: window has been destroyed");
  return e;
}

}  // namespace

base::Error evalError(std::string message) {
  std::string text = "ruvo: javascript error: " + message;
  return base::Error::WithPayload(EvalError{std::move(message)}, std::move(text));
}

base::Result<std::string> Window::evalRaw(base::Context ctx, const std::string& script) {
  if (content_) return base::Error::New("ruvo: the window shows Content, not a web page");
  auto slot = std::make_shared<evalSlot>();
  std::function<bool()> unhook = ctx.AfterDone([slot, ctx] { slot->put({"", ctx.Err()}); });
  Remove removeClosed;
  bool ran = false;
  auto self = shared_from_this();
  loop().onMain([&] {
    if (!native_) return;
    ran = true;
    if (loop().stopped()) {
      slot->put({"", base::Error::New("ruvo: the event loop has stopped")});
      return;
    }
    removeClosed = onClosed.add([slot] { slot->put({"", destroyedErr()}); });
    native_->CallAsyncFunction(placed(kAsExpression, trimmed(script)), [self, slot, script](std::string text,
                                                                                            base::Error err) {
      if (!err || !err.Message().starts_with("SyntaxError")) {
        slot->put({std::move(text), std::move(err)});
        return;
      }
      // Not an expression: statements that return the value.
      if (!self->native_) {
        slot->put({"", destroyedErr()});
        return;
      }
      self->native_->CallAsyncFunction(placed(kAsStatements, script), [slot](std::string text, base::Error err) {
        slot->put({std::move(text), std::move(err)});
      });
    });
  });
  if (!ran) {
    if (unhook) unhook();
    return destroyedErr();
  }
  auto [text, err] = slot->take();
  if (unhook) unhook();
  if (removeClosed) removeClosed();
  if (err) return err;
  evalResult r;
  if (base::Error e = base::json::Unmarshal(text, r))
    return base::Error::WithCause("ruvo: unexpected eval result " + base::Quote(text) + ": " + e.Message(), e);
  if (!r.ok) return evalError(r.e);
  return r.v.bytes;
}

base::Result<std::optional<base::json::Value>> Window::EvalContext(base::Context ctx, const std::string& script) {
  auto raw = evalRaw(std::move(ctx), script);
  if (!raw.ok()) return raw.error();
  if (raw->empty()) return std::optional<base::json::Value>();
  auto v = base::json::Parse(*raw);
  if (!v.ok()) return v.error();
  return std::optional<base::json::Value>(std::move(*v));
}

base::Result<std::optional<base::json::Value>> Window::Eval(const std::string& script) {
  return EvalContext(base::Context::Background(), script);
}

}  // namespace ruvo
