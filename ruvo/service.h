// Page services: values bound under a name whose methods pages call by
// "Service.Method" with JSON arguments. Methods are registered explicitly:
// each is a member function whose signature says what it takes (the call's
// context first or not, its parameters, a variadic tail, channels) and what
// it answers (nothing, a value, an error, or a value or an error).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "ruvo/channel.h"
#include "ruvo/describe.h"
#include "ruvo/window.h"

namespace ruvo {

// What a method that asks for it gets first: a context that ends when the
// page navigates, its window closes or (for methods with channels) the page
// closes a channel; the calling window (an embedded web view's host); and
// the window or web view whose page called.
struct CallContext {
  base::Context Context;
  WindowPtr Window;
  WindowPtr Page;
};

// The last parameter of a method that takes any number of values.
template <typename E>
struct Variadic {
  std::vector<E> Values;
};

// One call being run: the raw arguments and the channels made for it.
struct callRun {
  CallContext cc;
  std::string key;
  std::vector<base::json::RawMessage> args;
  std::vector<std::shared_ptr<channel>> chans;
  // The page context of the call's document, for channels.
  base::Context pageCtx;
  base::CancelFunc cancel;
};

// What a call answers: an error, else a value's JSON ("" for no value).
struct callOutcome {
  base::Error err;
  std::string value;
};

// A method of a bound service.
struct method {
  std::string service, name;
  std::function<callOutcome(callRun&)> fn;
  bool ctx = false, variadic = false, streams = false, hasErr = false;
  std::vector<std::string> params;
  std::vector<bool> chans;
  // The value result's type; empty for none.
  std::string result;
  // The first fault found in the signature ("" when none): a parameter or
  // result that holds a channel.
  std::string fault;
  // For the typed page client: the parameters' types (a channel's element
  // type, a variadic tail's list type), the result's type (none without a
  // value), the declared parameter names (the context included) and doc,
  // and where the method was registered.
  std::vector<const tsgen::Type*> paramTypes;
  const tsgen::Type* resultType = nullptr;
  std::vector<std::string> paramNames;
  std::string doc;
  std::string file;
  int line = 0;

  // Runs the method for a call: arguments decoded in order, channels made,
  // a thrown exception turned into "panic: …".
  callOutcome call(callRun& r) const;
};

struct service {
  std::string name, typ;
  std::vector<std::shared_ptr<const method>> methods;
  bool internal = false;
  // The bound value's type, for the typed page client.
  const tsgen::Type* desc = nullptr;
};

// One method of a value of type T, before binding.
template <typename T>
struct MethodOf {
  std::string name;
  std::function<std::shared_ptr<method>(const std::shared_ptr<T>&)> make;
};

// What the typed page client tells about a method: its parameter names in
// order (the context parameter included; "" or "_" for an unnamed one) and
// its doc.
struct MethodDecl {
  std::vector<std::string> params{};
  std::string doc{};
};

namespace servicesDetail {

template <typename P>
struct isChannel : std::false_type {};
template <typename E>
struct isChannel<Channel<E>> : std::true_type {
  using elem = E;
};
template <typename P>
struct isVariadic : std::false_type {};
template <typename E>
struct isVariadic<Variadic<E>> : std::true_type {
  using elem = E;
};

// Whether a type holds a channel anywhere: itself, or through the
// elements of lists, optionals, pairs, maps and variadic tails.
template <typename P>
struct holdsChannel : isChannel<P> {};
template <typename E, typename A>
struct holdsChannel<std::vector<E, A>> : holdsChannel<E> {};
template <typename E>
struct holdsChannel<std::optional<E>> : holdsChannel<E> {};
template <typename E>
struct holdsChannel<std::shared_ptr<E>> : holdsChannel<E> {};
template <typename E>
struct holdsChannel<Variadic<E>> : holdsChannel<E> {};
template <typename K, typename V, typename C, typename A>
struct holdsChannel<std::map<K, V, C, A>> : std::bool_constant<holdsChannel<K>::value || holdsChannel<V>::value> {};
template <typename A, typename B>
struct holdsChannel<std::pair<A, B>> : std::bool_constant<holdsChannel<A>::value || holdsChannel<B>::value> {};

template <typename R>
struct resultOf {
  using value = R;
  static constexpr bool err = false;
};
template <>
struct resultOf<void> {
  using value = void;
  static constexpr bool err = false;
};
template <>
struct resultOf<base::Error> {
  using value = void;
  static constexpr bool err = true;
};
template <typename V>
struct resultOf<base::Result<V>> {
  using value = V;
  static constexpr bool err = true;
};

template <typename P>
std::string typeName() {
  if constexpr (isChannel<P>::value) {
    return "Channel[" + typeName<typename isChannel<P>::elem>() + "]";
  } else if constexpr (isVariadic<P>::value) {
    return "..." + typeName<typename isVariadic<P>::elem>();
  } else if constexpr (holdsChannel<P>::value) {
    // Types the JSON codec cannot name: only the ones holding channels.
    if constexpr (base::json::detail::IsVector<P>::value) {
      return "[]" + typeName<typename P::value_type>();
    } else if constexpr (base::json::detail::IsOptional<P>::value) {
      return typeName<typename P::value_type>();
    } else {
      return "value";
    }
  } else {
    return base::json::TypeName<P>();
  }
}

// A parameter's type as pages send it: a channel's element, a variadic
// tail's list of values.
template <typename P>
const tsgen::Type* describeParam() {
  if constexpr (isChannel<P>::value) {
    return describeParam<typename isChannel<P>::elem>();
  } else if constexpr (isVariadic<P>::value) {
    return describeParam<std::vector<typename isVariadic<P>::elem>>();
  } else if constexpr (holdsChannel<P>::value) {
    // Refused when the method is made.
    return nullptr;
  } else {
    return Describe<P>();
  }
}

base::Error invalidArgument(size_t j, const base::Error& cause);
base::Error notAChannel(size_t j);
// Makes the channel of argument j (counted from 1) for the call.
base::Result<std::shared_ptr<channel>> channelArg(callRun& r, size_t j);
// The demangled name of a type without its namespaces.
std::string shortTypeName(const char* mangled);

// Decodes parameter j (counted from 1, the context not counted) of type P.
template <typename P>
P decodeParam(callRun& r, size_t j, base::Error& err) {
  P out{};
  if (err) return out;
  if constexpr (isChannel<P>::value) {
    auto c = channelArg(r, j);
    if (!c.ok()) {
      err = c.error();
    } else {
      out.init(*c);
    }
  } else if constexpr (isVariadic<P>::value) {
    for (size_t i = j - 1; i < r.args.size() && !err; ++i) {
      typename isVariadic<P>::elem e{};
      if (auto bad = base::json::Unmarshal(r.args[i].bytes, e)) {
        err = invalidArgument(i + 1, bad);
      } else {
        out.Values.push_back(std::move(e));
      }
    }
  } else if constexpr (holdsChannel<P>::value) {
    // Refused when the method was made; never called.
  } else {
    if (j - 1 < r.args.size()) {
      if (auto bad = base::json::Unmarshal(r.args[j - 1].bytes, out)) err = invalidArgument(j, bad);
    }
  }
  return out;
}

template <typename T, typename R, typename... A>
struct memberFn {
  using args = std::tuple<std::decay_t<A>...>;
  static constexpr size_t count = sizeof...(A);
  static constexpr bool takesCtx = [] {
    if constexpr (sizeof...(A) == 0) {
      return false;
    } else {
      return std::is_same_v<std::decay_t<std::tuple_element_t<0, std::tuple<A...>>>, CallContext>;
    }
  }();
  static constexpr size_t first = takesCtx ? 1 : 0;
};

// Runs obj.fn with the call's decoded arguments.
template <typename T, typename F, typename R, typename... A, size_t... I>
callOutcome invoke(T& obj, F fn, callRun& r, std::index_sequence<I...>) {
  using MF = memberFn<T, R, A...>;
  base::Error err;
  // Braced initialisation decodes the arguments left to right.
  std::tuple<std::decay_t<A>...> values{[&]() -> std::decay_t<A> {
    using P = std::decay_t<A>;
    if constexpr (std::is_same_v<P, CallContext>) {
      return r.cc;
    } else {
      return decodeParam<P>(r, I + 1 - MF::first, err);
    }
  }()...};
  if (err) return {err, {}};
  using RO = resultOf<R>;
  callOutcome out;
  if constexpr (std::is_void_v<R>) {
    (obj.*fn)(std::move(std::get<I>(values))...);
  } else if constexpr (holdsChannel<typename RO::value>::value) {
    // Refused when the method was made; never called.
    return {base::Error::New("ruvo: a result cannot hold a Channel"), {}};
  } else {
    R res = (obj.*fn)(std::move(std::get<I>(values))...);
    if constexpr (std::is_same_v<R, base::Error>) {
      out.err = res;
    } else if constexpr (RO::err) {
      if (!res.ok()) return {res.error(), {}};
      auto enc = base::json::Marshal(*res);
      if (!enc.ok()) return {base::Wrap(enc.error(), "cannot encode result"), {}};
      out.value = std::move(*enc);
    } else {
      auto enc = base::json::Marshal(res);
      if (!enc.ok()) return {base::Wrap(enc.error(), "cannot encode result"), {}};
      out.value = std::move(*enc);
    }
  }
  return out;
}

template <typename T, typename F, typename R, typename... A>
std::shared_ptr<method> makeMethod(const std::shared_ptr<T>& value, F fn) {
  using MF = memberFn<T, R, A...>;
  using RO = resultOf<R>;
  auto m = std::make_shared<method>();
  m->ctx = MF::takesCtx;
  m->hasErr = RO::err;
  if constexpr (!std::is_void_v<typename RO::value>) {
    m->result = typeName<typename RO::value>();
    if constexpr (!holdsChannel<typename RO::value>::value) m->resultType = Describe<typename RO::value>();
    if (holdsChannel<typename RO::value>::value && m->fault.empty())
      m->fault = "result: type " + m->result + " holds a Channel, which can only be a parameter";
  }
  size_t j = 0;
  bool last = false;
  (
      [&] {
        using P = std::decay_t<A>;
        if constexpr (std::is_same_v<P, CallContext>) {
          return;
        } else {
          ++j;
          last = j == MF::count - MF::first;
          m->params.push_back(typeName<P>());
          m->chans.push_back(isChannel<P>::value);
          m->paramTypes.push_back(describeParam<P>());
          if (isChannel<P>::value) m->streams = true;
          if (isVariadic<P>::value) {
            if (last) {
              m->variadic = true;
            } else if (m->fault.empty()) {
              m->fault = "parameter " + std::to_string(j) + ": only the last parameter may be variadic";
            }
          }
          bool inner = false;
          if constexpr (isChannel<P>::value) {
            inner = holdsChannel<typename isChannel<P>::elem>::value;
          } else {
            inner = holdsChannel<P>::value;
          }
          if (inner && m->fault.empty())
            m->fault = "parameter " + std::to_string(j) + ": type " + typeName<P>() +
                       " holds a Channel, which can only be a parameter";
        }
      }(),
      ...);
  (void)j;
  (void)last;
  // The registry keeps the bound value for the process's life.
  m->fn = [value, fn](callRun& r) {
    return invoke<T, F, R, A...>(*value, fn, r, std::index_sequence_for<A...>{});
  };
  return m;
}

// The description of a service value's type: its name, namespace and doc
// (`static constexpr std::string_view kDoc` in T).
template <typename T>
const tsgen::Type* describeService() {
  static const tsgen::Type* t = [] {
    auto* d = new tsgen::Type{.kind = tsgen::Kind::Record, .name = shortTypeName(typeid(T).name()),
                              .pkg = describeDetail::packageOf(typeid(T).name())};
    if constexpr (requires { T::kDoc; }) d->doc = std::string(T::kDoc);
    return d;
  }();
  return t;
}

}  // namespace servicesDetail

// A method of T named for pages: Method("Add", &Calc::Add), or with what the
// typed page client tells about it: Method("Add", &Calc::Add, {{"a", "b"},
// "Adds two numbers."}). The place of the call keys the declaration.
namespace servicesDetail {
template <typename T, typename F, typename R, typename... A>
MethodOf<T> declaredMethod(std::string name, F fn, MethodDecl decl, std::source_location where) {
  return {std::move(name), [fn, decl = std::move(decl), where](const std::shared_ptr<T>& v) {
            auto m = makeMethod<T, F, R, A...>(v, fn);
            m->paramNames = decl.params;
            m->doc = decl.doc;
            m->file = where.file_name();
            m->line = static_cast<int>(where.line());
            return m;
          }};
}
}  // namespace servicesDetail
template <typename T, typename R, typename... A>
MethodOf<T> Method(std::string name, R (T::*fn)(A...), MethodDecl decl = {},
                   std::source_location where = std::source_location::current()) {
  return servicesDetail::declaredMethod<T, decltype(fn), R, A...>(std::move(name), fn, std::move(decl), where);
}
template <typename T, typename R, typename... A>
MethodOf<T> Method(std::string name, R (T::*fn)(A...) const, MethodDecl decl = {},
                   std::source_location where = std::source_location::current()) {
  return servicesDetail::declaredMethod<T, decltype(fn), R, A...>(std::move(name), fn, std::move(decl), where);
}

// Binds a service: its methods, sorted by name, each checked.
base::Error bindService(service s, std::vector<std::pair<std::string, std::shared_ptr<method>>> methods);

// Writes the binding error and ends the program.
[[noreturn]] void fatalBind(const base::Error& err);

// Binds value's methods under name; an empty name takes T's name. Errors
// come back (set-up code usually treats one as fatal: see BindAs).
template <typename T>
base::Error Bind(const std::string& name, const std::shared_ptr<T>& value, const std::vector<MethodOf<T>>& methods) {
  if (!value) return base::Error::New("ruvo: cannot bind nil");
  service s;
  s.typ = servicesDetail::shortTypeName(typeid(T).name());
  s.name = name;
  s.desc = servicesDetail::describeService<T>();
  std::vector<std::pair<std::string, std::shared_ptr<method>>> made;
  for (const auto& m : methods) made.emplace_back(m.name, m.make(value));
  return bindService(std::move(s), std::move(made));
}

// Installs the typed page client's writer (RUVO_GENERATE).
void linkClient();

// Bind, stopping the program with the error's message on failure. The
// program can then write the typed page client of its services.
template <typename T>
void BindAs(const std::string& name, const std::shared_ptr<T>& value, const std::vector<MethodOf<T>>& methods) {
  linkClient();
  if (auto err = Bind(name, value, methods)) fatalBind(err);
}

// The method under "Service.Method", or none.
std::shared_ptr<const method> lookupMethod(std::string_view fullName);
// The services in binding order.
std::vector<std::shared_ptr<const service>> boundServices();

// The reply envelope of a call: value JSON ("" encodes as null) or error.
pageMessage encodeReply(int64_t id, std::string_view key, const callOutcome& o);

// Most calls of one document that run at once; the next is refused.
inline constexpr int kCallsInFlight = 256;

// Runs one call of w's page (the message text after the secret): a call
// of another document than the bound key's is dropped, a refused one is
// answered at once, and a method runs on the call pool. Main thread.
void handlePageCall(Window& w, std::string_view text, const std::string& boundKey, bool untrustedWindow,
                    bool trustedPage);

// Forgets every bound service but the built-in one (tests).
void resetServicesForTest();

}  // namespace ruvo
