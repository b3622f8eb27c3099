#include "ruvo/internal/platform/platform.h"

#include <gtest/gtest.h>

#include "ruvo/internal/platform/menu.h"

namespace ruvo::platform {
namespace {

TEST(Unsupported, MatchesTheGeneralConditionNotByIdentity) {
  base::Error err = Unsupported();
  EXPECT_EQ(err.Message(), "not supported on this platform");
  EXPECT_TRUE(base::Is(err, ErrUnsupported()));
  EXPECT_FALSE(err == ErrUnsupported());
  EXPECT_TRUE(base::Is(base::Wrap(err, "tray"), ErrUnsupported()));
  EXPECT_FALSE(base::Is(base::Error::New("not supported on this platform"), ErrUnsupported()));
}

TEST(CookieMatchesURL, DomainPathAndSecureRules) {
  struct Case {
    std::string domain, path;
    bool secure;
    std::string url;
    bool want;
  };
  const Case cases[] = {
      {".example.test", "", false, "http://example.test/", true},
      {".example.test", "", false, "http://a.example.test/x", true},
      {".example.test", "", false, "http://badexample.test/", false},
      {".EXAMPLE.test", "", false, "http://A.Example.Test:8080/", true},
      {".0.0.1", "", false, "http://127.0.0.1/", false},  // domain cookies never match IP hosts
      {"127.0.0.1", "", false, "http://127.0.0.1/", true},
      {"example.test", "", false, "http://a.example.test/", false},  // host-only
      {"", "", false, "http://example.test/", false},
      {"", "", false, "file:///tmp/x", true},  // empty domain matches an empty host
      {"h", "/docs", false, "http://h/docs", true},
      {"h", "/docs", false, "http://h/docs/", true},
      {"h", "/docs", false, "http://h/docs/a", true},
      {"h", "/docs", false, "http://h/docsx", false},
      {"h", "/docs/", false, "http://h/docs/a", true},
      {"h", "/docs/", false, "http://h/docs", false},
      {"h", "/", false, "http://h", true},  // empty URL path is "/"
      {"h", "/a", false, "http://h?q=/a", false},
      {"h", "", true, "HTTPS://h/", true},
      {"h", "", true, "http://h/", false},
      {"h", "", false, "http://user:pw@h/", true},
  };
  for (const auto& c : cases) {
    Cookie k;
    k.Domain = c.domain;
    k.Path = c.path;
    k.Secure = c.secure;
    EXPECT_EQ(CookieMatchesURL(k, c.url), c.want)
        << "domain " << c.domain << " path " << c.path << " url " << c.url;
  }
}

TEST(SiteData, AllNeedsEveryKindAndTheOtherBit) {
  SiteData every{SiteData::Cookies | SiteData::Storage | SiteData::Databases | SiteData::Caches |
                 SiteData::ServiceWorkers};
  EXPECT_FALSE(every.All());
  EXPECT_TRUE(every.Has(SiteData::Caches));
  EXPECT_FALSE(every.Has(SiteData::Other));
  every.bits |= SiteData::Other;
  EXPECT_TRUE(every.All());
  EXPECT_FALSE(SiteData{SiteData::Other}.All());
}

std::shared_ptr<MenuItem> item(int64_t id, MenuItemType t, bool visible = true) {
  auto m = std::make_shared<MenuItem>();
  m->ID = id;
  m->Type = t;
  m->Visible = visible;
  m->Label = "item" + std::to_string(id);
  return m;
}

std::string shape(const Menu& m) {
  std::string s;
  for (const auto& it : m.Items) {
    s += it->Type == MenuItemType::Separator ? "-" : std::to_string(it->ID);
    if (!it->Visible) s += "h";
    s += " ";
  }
  return s;
}

TEST(MenuSnapshot, TidySeparatorsKeepsHiddenItemsInPlace) {
  using T = MenuItemType;
  Menu m;
  m.Items = {item(1, T::Separator), item(2, T::Normal),    item(3, T::Separator),
             item(4, T::Normal, false), item(5, T::Separator), item(6, T::Normal),
             item(7, T::Separator),  item(8, T::Separator, false)};
  auto sub = std::make_shared<Menu>();
  sub->Items = {item(20, T::Separator), item(21, T::Normal), item(22, T::Separator)};
  m.Items[1]->Submenu = sub;
  m.TidySeparators();
  // The second separator of a run is dropped even with a hidden item between.
  EXPECT_EQ(shape(m), "2 - 4h 6 -h ");
  EXPECT_EQ(shape(*sub), "21 ");

  Menu onlySeps;
  onlySeps.Items = {item(1, T::Separator), item(2, T::Separator)};
  onlySeps.TidySeparators();
  EXPECT_TRUE(onlySeps.Items.empty());
}

TEST(MenuSnapshot, ApplyReplacesMatchingItemsRecursively) {
  using T = MenuItemType;
  Menu m;
  m.Items = {item(1, T::Normal), item(2, T::Submenu)};
  m.Items[1]->Submenu = std::make_shared<Menu>();
  m.Items[1]->Submenu->Items = {item(3, T::Checkbox), item(1, T::Normal)};
  auto before = m.Items[0];
  MenuItem changed = *item(1, T::Normal);
  changed.Label = "changed";
  m.Apply(changed);
  EXPECT_EQ(m.Items[0]->Label, "changed");
  EXPECT_NE(m.Items[0], before);  // a copy, the old snapshot is untouched
  EXPECT_EQ(before->Label, "item1");
  EXPECT_EQ(m.Items[1]->Submenu->Items[1]->Label, "changed");
  EXPECT_EQ(m.Items[1]->Submenu->Items[0]->Label, "item3");
}

TEST(MenuSnapshot, LabelWithSubtitleAndIconCache) {
  MenuItem it;
  it.Label = "Open";
  EXPECT_EQ(it.LabelWithSubtitle(), "Open");
  it.Subtitle = "recent";
  EXPECT_EQ(it.LabelWithSubtitle(), "Open \u2014 recent");

  MenuIcon icon({1, 2, 3}, true);
  int made = 0;
  auto make = [&] { return static_cast<NativeHandle>(++made + 100); };
  EXPECT_EQ(icon.Native(make), 101u);
  EXPECT_EQ(icon.Native(make), 101u);
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace ruvo::platform
