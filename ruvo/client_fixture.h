// A small shop bound as page services for the typed page client tests:
// records with docs, an enum with names, optional, list, map, time and raw
// fields, a twin record of the same name in another namespace, a service
// with a context, a channel, a variadic tail and declared parameter names,
// and two events.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/json/time.h"
#include "ruvo/client.h"
#include "ruvo/service.h"

namespace shop::catalog {

enum class Size { Small, Large };

struct Item {
  std::string ID;
  int64_t Price = 0;
  std::optional<std::string> Note;
  std::vector<std::string> Tags;
  Size Fit = Size::Small;
  std::map<std::string, double> Scores;
  base::Time Added;
  base::json::RawMessage Extra;

  static constexpr std::string_view kDoc = "One thing for sale.";
  // Keyed by the JSON name given in JsonMembers, not by the C++ member: "id" goes with &Item::ID.
  // A field without an entry, such as "note", has no doc.
  static constexpr std::pair<std::string_view, std::string_view> kFieldDocs[] = {
      {"id", "Stable identifier."},
      {"price", "In cents."},
  };
  // The JSON names differ from the members in more than case: Fit travels as "size". Only tags and
  // extra carry omitempty.
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("Item", json::Field("id", &Item::ID), json::Field("price", &Item::Price),
                        json::Field("note", &Item::Note), json::Field("tags", &Item::Tags, json::omitempty),
                        json::Field("size", &Item::Fit), json::Field("scores", &Item::Scores),
                        json::Field("added", &Item::Added), json::Field("extra", &Item::Extra, json::omitempty));
  }
};

}  // namespace shop::catalog

// Stands outside shop::catalog because a specialization must be declared in a namespace that
// encloses its template.
template <>
struct base::json::EnumNames<shop::catalog::Size> {
  static constexpr std::pair<shop::catalog::Size, std::string_view> kNames[] = {
      {shop::catalog::Size::Small, "small"},
      {shop::catalog::Size::Large, "large"},
  };
  static constexpr std::string_view kTypeName = "Size";
};

namespace legacy::catalog {

// Passes the same name "Item" to Fields while holding a list of the other Item, so one module has
// to keep both types apart.
struct Item {
  std::string Code;
  std::vector<shop::catalog::Item> Parts;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("Item", json::Field("code", &Item::Code), json::Field("parts", &Item::Parts));
  }
};

}  // namespace legacy::catalog

namespace shop {

struct Shop {
  static constexpr std::string_view kDoc = "The shop's catalogue.";

  // Gives each of the eight fields a non-empty value, so the page test can check all their types;
  // only the id depends on the argument.
  catalog::Item Get(std::string id) {
    catalog::Item it;
    it.ID = id;
    it.Price = 250;
    it.Note = "fresh";
    it.Tags = {"new"};
    it.Fit = catalog::Size::Large;
    it.Scores = {{"taste", 4.5}};
    it.Added = base::Time::Unix(1700000000, 0);
    it.Extra.bytes = R"({"any":[1]})";
    return it;
  }
  // Numbers the ids from zero: Search("q", 2) yields "q0" and "q1". A limit of zero or less yields
  // an empty list.
  std::vector<catalog::Item> Search(ruvo::CallContext, std::string query, int32_t limit) {
    std::vector<catalog::Item> out;
    for (int32_t i = 0; i < limit; ++i) out.push_back(Get(query + std::to_string(i)));
    return out;
  }
  base::Error Watch(ruvo::Channel<catalog::Item> out) { return out.Send(Get("watched")); }
  // Puts sep before each part but the first: "-" with a, b, c gives "a-b-c", and no parts give an
  // empty string.
  std::string Join(std::string sep, ruvo::Variadic<std::string> parts) {
    std::string s;
    for (size_t i = 0; i < parts.Values.size(); ++i) s += (i ? sep : "") + parts.Values[i];
    return s;
  }
  legacy::catalog::Item Legacy() { return {"L1", {Get("p")}}; }
  // Covers both sides of an optional result: true gives no value, which the page sees as null, and
  // false gives 3.
  std::optional<int64_t> Count(bool none) { return none ? std::nullopt : std::optional<int64_t>(3); }
  void Ping() {}
};

// Binds the shop as "Shop" and declares its events.
inline void bindShop() {
  // Parameter names are listed by position, so the context and the channel have entries too.
  ruvo::BindAs("Shop", std::make_shared<Shop>(),
               {
                   ruvo::Method("Get", &Shop::Get, {{"id"}, "The item with this id."}),
                   ruvo::Method("Search", &Shop::Search, {{"ctx", "query", "limit"}, "Items matching query."}),
                   ruvo::Method("Watch", &Shop::Watch, {{"out"}}),
                   ruvo::Method("Join", &Shop::Join, {{"sep", "parts"}}),
                   ruvo::Method("Legacy", &Shop::Legacy),
                   ruvo::Method("Count", &Shop::Count, {{"none"}}),
                   ruvo::Method("Ping", &Shop::Ping),
               });
  // The default location is taken at each call, so these two lines have different keys.
  ruvo::DeclareEvent<catalog::Item>("shop:item-added", "An item was added.");
  ruvo::DeclareEvent<int64_t>("shop.closed");
}

}  // namespace shop
