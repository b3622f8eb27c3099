#include "compat/lazyload/lazyload.h"

#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>

namespace {

bool loaded(const char* soname) {
  void* h = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

// Each call below is the first of its function, so it goes through the
// resolver, which must hand every argument on untouched: integers, pointers
// and floating-point values in registers, the vector-register count of a
// variadic call, and an argument passed on the stack.
TEST(LazyLoad, TheFirstCallOpensTheLibraryAndPassesEveryArgumentOn) {
  ASSERT_FALSE(loaded("libglib-2.0.so.0"));

  gchar* s = g_strdup_printf("%.2f %d %s %.1f", 1.25, 7, "x", -3.5);
  EXPECT_TRUE(loaded("libglib-2.0.so.0"));
  EXPECT_STREQ(s, "1.25 7 x -3.5");
  g_free(s);

  GDateTime* t = g_date_time_new_utc(2024, 2, 29, 23, 59, 58.5);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(g_date_time_get_year(t), 2024);
  EXPECT_EQ(g_date_time_get_day_of_month(t), 29);
  EXPECT_EQ(g_date_time_get_minute(t), 59);
  EXPECT_DOUBLE_EQ(g_date_time_get_seconds(t), 58.5);
  g_date_time_unref(t);

  GRegex* re = g_regex_new("b+", GRegexCompileFlags(0), GRegexMatchFlags(0), nullptr);
  ASSERT_NE(re, nullptr);
  GError* err = nullptr;
  gchar* r = g_regex_replace(re, "abbbc", -1, 0, "-", GRegexMatchFlags(0), &err);
  EXPECT_STREQ(r, "a-c");
  g_free(r);
  // The error pointer is the seventh argument, on the stack: a bad
  // replacement is reported through it.
  r = g_regex_replace(re, "abbbc", -1, 0, "\\", GRegexMatchFlags(0), &err);
  EXPECT_EQ(r, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err->message, nullptr);
  g_error_free(err);
  g_regex_unref(re);
}

// Later calls go straight to the function: the slot holds its address.
TEST(LazyLoad, AResolvedSlotHoldsTheFunction) {
  g_free(g_strdup("x"));
  void* h = ::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  void* fn = ::dlsym(h, "g_strdup");
  ::dlclose(h);
  bool found = false;
  for (size_t i = 0; nadro_lazy_symbols[i].name; i++)
    if (std::string_view(nadro_lazy_symbols[i].name) == "g_strdup") {
      EXPECT_EQ(nadro_lazy_slots[i], fn);
      found = true;
    }
  EXPECT_TRUE(found);
}

}  // namespace
